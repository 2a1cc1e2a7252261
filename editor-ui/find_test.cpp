/*
 * Drives the find panel over the message list and the add-message list, and calls
 * find_item_by_text directly. Most searches go the user's way: menu item, typed text, find button,
 * then a look at the selection and at whether the panel closed. The scripted channel and the
 * driver's record of boxes show what the search did besides selecting.
 */
#include "editor-ui/find.h"

#include <gtest/gtest.h>

#include "messages_fixture_test.h"

namespace qneditor {
namespace {

class FindTest : public testing::MessageScreenTest {
protected:
    void SetUp() override {
        MessageScreenTest::SetUp();
        open_list();
    }
    // Opens the find panel from the message list's menu and searches `text`.
    void search(const std::string& text) {
        ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuFind), pnx::PNX_OK);
        ASSERT_TRUE(driver_.shown(kFindPanel));
        ASSERT_EQ(driver_.type(kFindPanel, kFindField, text), pnx::PNX_OK);
        ASSERT_EQ(driver_.press(kFindPanel, kFindButton), pnx::PNX_OK);
    }
    // Reads the message list's selection, also while another list is being searched, to show that
    // this one was left alone.
    std::vector<std::uint16_t> selected() const {
        return driver_.selected(kMessageListPanel, kMessageList);
    }
};

TEST_F(FindTest, FirstItemHoldingTheTextInAnyCase) {
    struct Case {
        const char* text;
        std::uint16_t item;
    } cases[] = {
        {"WORKSTATION", kMessageList + 1},
        {"general", kMessageList + 2},
        {"100%", kMessageList + 3},  // only in the last item
        {"blf", kMessageList + 1},   // the first of two
        {"", kMessageList + 1},      // an empty text: the first item
    };
    // A hit closes the panel, so each case opens it afresh with an empty field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        search(c.text);
        EXPECT_EQ(selected(), (std::vector<std::uint16_t>{c.item}));
        EXPECT_FALSE(driver_.exists(kFindPanel));
    }
    EXPECT_TRUE(driver_.boxes().empty());
    // The search reads the items already in the list, so it sends the engine nothing.
    EXPECT_TRUE(ch_.sent.empty());
}

TEST_F(FindTest, NotFoundAsksWhetherToSearchAgain) {
    driver_.answer_next(kWarningBox, kAffirmative);
    search("Disk full");
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kWarningBox);
    // The box quotes the text as typed; lower case is used only for comparing.
    EXPECT_EQ(driver_.boxes()[0].text, "Disk full was not found. Search again from the start?");
    EXPECT_TRUE(driver_.shown(kFindPanel));  // yes: another search
    EXPECT_TRUE(selected().empty());
    // The field still holds "Disk full", so this press fails too and brings the count to two
    // boxes.
    ASSERT_EQ(driver_.press(kFindPanel, kFindButton), pnx::PNX_OK);  // no (the default)
    EXPECT_FALSE(driver_.exists(kFindPanel));
    EXPECT_EQ(driver_.boxes().size(), 2u);
}

TEST_F(FindTest, EmptyListFindsNothing) {
    delete_all_from_list(kMessageListPanel, kMessageList);
    search("");
    // An empty text matches the first item, but here there is no item to compare, so the result is
    // 0 and the question comes.
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].text, " was not found. Search again from the start?");
}

TEST_F(FindTest, OpenedForAnotherListItSearchesThatOne) {
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuFind), pnx::PNX_OK);
    ASSERT_EQ(driver_.type(kFindPanel, kFindField, "general"), pnx::PNX_OK);
    // The add-message list opens find for its own list: the panel goes to it.
    PageRecord page;
    page.type = PageType::kTriggers;
    ch_.answers = {{"8$0$2$BLF3195$GEN5"}};
    open_add_messages(kMessageListPanel, &page, nullptr, pnx::PNX_SRC_BUTTON);
    ASSERT_EQ(driver_.choose(kAddMessagePanel, kMenuOpen), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kFindPanel));
    // The parent differs from the first one, so open_find closed the old panel, and "general" went
    // with it.
    EXPECT_EQ(driver_.text(kFindPanel, kFindField), "");  // made anew
    ASSERT_EQ(driver_.type(kFindPanel, kFindField, "general"), pnx::PNX_OK);
    ASSERT_EQ(driver_.press(kFindPanel, kFindButton), pnx::PNX_OK);
    EXPECT_EQ(driver_.selected(kAddMessagePanel, kAddMessageList),
              (std::vector<std::uint16_t>{kAddMessageList + 2}));
    EXPECT_TRUE(selected().empty());
    // It lives with its parent.
    ASSERT_EQ(driver_.choose(kAddMessagePanel, kMenuOpen), pnx::PNX_OK);
    ASSERT_EQ(driver_.close(kAddMessagePanel), pnx::PNX_OK);
    EXPECT_FALSE(driver_.exists(kFindPanel));
}

TEST_F(FindTest, SearchOnAnyList) {
    EXPECT_EQ(find_item_by_text(kMessageListPanel, kMessageList, "SERVER %1"), kMessageList + 3);
    // The tab between identifier and text is matched like any other character, so a search can
    // span both.
    EXPECT_EQ(find_item_by_text(kMessageListPanel, kMessageList, "gen5\ta"), kMessageList + 2);
    EXPECT_EQ(find_item_by_text(kMessageListPanel, kMessageList, "absent"), 0);
    // A list number the panel does not have yields no items, hence 0 even for an empty text.
    EXPECT_EQ(find_item_by_text(kMessageListPanel, 999, ""), 0);
}

}  // namespace
}  // namespace qneditor
