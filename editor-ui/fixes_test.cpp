// The fix screens driven as a user would, against a scripted engine.
#include "editor-ui/fixes.h"

#include <gtest/gtest.h>

#include "cf_fixture_test.h"
#include "editor-ui/find.h"

namespace qneditor {
namespace {

using testing::list_reply;
using testing::Strings;

// The gap between KPF0020 and KPF0040 leaves room for KPF0030, the identifier that the create
// tests hand out.
const Strings kFixes = {"KPF0010\tReboot the server", "KPF0020\tCheck the cable",
                        "KPF0040\tCall the help desk"};

// Queues engine replies, acts through the driver, and then compares the requests sent, the rows
// shown and the boxes raised. A reply has to be queued before the action that needs it, because
// the request is answered while the action runs.
class FixScreenTest : public testing::CfScreenTest {
protected:
    // Opens the fix list from the main panel with `rows`.
    void open_list(const Strings& rows) {
        ch_.answers.push_back({list_reply(81, rows)});
        ASSERT_EQ(driver_.choose(kMainPanel, kCmdFixList), pnx::PNX_OK);
        ASSERT_TRUE(driver_.shown(kFixListPanel));
    }
    // Takes the row's position, counted from 0, and looks up the item number that the driver
    // needs; at() throws when there is no such row.
    void select(std::uint32_t panel, std::uint16_t list, std::size_t k) {
        const auto id = driver_.rows(panel, list).at(k).id;
        ASSERT_EQ(driver_.select(panel, list, id), pnx::PNX_OK);
    }
    // Opens the add-fix list for cause KPC0010's fixes page.
    void open_add(const Strings& rows) {
        page_.type = PageType::kFixes;
        page_.page = (255u << 16) | 259;
        page_.a.name = "KPC0010-Disk full";
        page_.cause_id = "KPC0010";
        // Appended rather than assigned, so replies a test has already queued stay ahead of this
        // one.
        ch_.answers.push_back({list_reply(81, rows)});
        open_add_fixes(kMainPanel, "KPC0010", &page_, pnx::PNX_SRC_BUTTON);
        ASSERT_TRUE(driver_.shown(kFixAddPanel));
    }
    // A member and not a local of open_add, because the screens keep its address until the add
    // button is pressed.
    PageRecord page_;
};

TEST_F(FixScreenTest, MainPanelOpensTheFilledList) {
    open_list(kFixes);
    // List type 0, pages of 30 rows, and an empty start, which means from the first fix.
    EXPECT_EQ(ch_.sent, (Strings{"81$0$30$"}));
    EXPECT_EQ(texts(kFixListPanel, kFixList), kFixes);
}

TEST_F(FixScreenTest, TheListsOwnCommandAndTheMenuOpenTheChangePanel) {
    open_list(kFixes);
    ASSERT_EQ(driver_.press(kFixListPanel, kFixList), pnx::PNX_OK);  // nothing selected
    EXPECT_EQ(box_texts(), (Strings{"EDT1021E: Nothing is selected."}));
    select(kFixListPanel, kFixList, 1);
    ASSERT_EQ(driver_.press(kFixListPanel, kFixList), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kFixChangePanel));
    EXPECT_EQ(driver_.text(kFixChangePanel, kFixIdField), "KPF0020");
    EXPECT_EQ(driver_.text(kFixChangePanel, kFixTextField), "Check the cable");
    // Closed so that the next change opens the panel anew; only a new opening fills the fields
    // from the selected row.
    driver_.close(kFixChangePanel);
    select(kFixListPanel, kFixList, 2);
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuChange), pnx::PNX_OK);
    EXPECT_EQ(driver_.text(kFixChangePanel, kFixIdField), "KPF0040");
    // The one request is the list's own 81: the change panel is filled from the row, not by
    // reading the fix with 86.
    EXPECT_EQ(ch_.sent.size(), 1u);
}

TEST_F(FixScreenTest, ChangeShowsTheTextAsTheEngineStoredIt) {
    open_list(kFixes);
    select(kFixListPanel, kFixList, 1);
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuChange), pnx::PNX_OK);
    // Three forms of the text are told apart here. The typed one ends in a line break, the sent
    // one has lost it but keeps the double blank, and the stored one has a single blank; the row
    // must show the last.
    driver_.type(kFixChangePanel, kFixTextField, "Check  the cable %1\n");
    ch_.answers = {{"85$0"}, {"86$0$Check the cable %1"}};
    ASSERT_EQ(driver_.press(kFixChangePanel, kFixDoButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"85$KPF0020\tCheck  the cable %1", "86$KPF0020"}));
    EXPECT_FALSE(driver_.exists(kFixChangePanel));
    EXPECT_EQ(texts(kFixListPanel, kFixList),
              (Strings{kFixes[0], "KPF0020\tCheck the cable %1", kFixes[2]}));
}

TEST_F(FixScreenTest, ChangeRefusesAnEmptyTextAndUndoReadsItBack) {
    open_list(kFixes);
    select(kFixListPanel, kFixList, 0);
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuChange), pnx::PNX_OK);
    // A lone line break counts as no text once typed_text has dropped it, so the refusal comes
    // before any request.
    driver_.type(kFixChangePanel, kFixTextField, "\r\n");
    ASSERT_EQ(driver_.press(kFixChangePanel, kFixDoButton), pnx::PNX_OK);
    EXPECT_EQ(box_texts(), (Strings{"EDT1008E: The recommended action needs a text."}));
    EXPECT_EQ(ch_.sent.size(), 1u);
    EXPECT_TRUE(driver_.shown(kFixChangePanel));
    // Undo needs a reply of its own, since it fetches the stored text with request 86.
    ch_.answers = {{"86$0$Reboot the server"}};
    ASSERT_EQ(driver_.press(kFixChangePanel, kFixClearButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"86$KPF0010"}));
    EXPECT_EQ(driver_.text(kFixChangePanel, kFixTextField), "Reboot the server");
}

TEST_F(FixScreenTest, EngineErrorOnChangeKeepsThePanelAndTheRow) {
    open_list(kFixes);
    select(kFixListPanel, kFixList, 0);
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuChange), pnx::PNX_OK);
    driver_.type(kFixChangePanel, kFixTextField, "Reboot %1");
    // Status 1 makes take_reply show the error box and return a result other than kOk, so the
    // read-back with 86 is never sent.
    ch_.answers = {{"85$1$0038$1$KPF0010"}};
    ASSERT_EQ(driver_.press(kFixChangePanel, kFixDoButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"85$KPF0010\tReboot %1"}));
    EXPECT_TRUE(driver_.shown(kFixChangePanel));
    EXPECT_EQ(texts(kFixListPanel, kFixList), kFixes);
}

TEST_F(FixScreenTest, CreateFromTheFixListRefillsItWithTheNewFixMarked) {
    open_list(kFixes);
    ch_.answers = {{"84$0$KPF0030"}};
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuCreate), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kFixCreatePanel));
    EXPECT_EQ(driver_.text(kFixCreatePanel, kFixIdField), "KPF0030");
    driver_.type(kFixCreatePanel, kFixTextField, "Replace the disk\r\n");
    auto rows = kFixes;
    // Position 2 puts the new row between KPF0020 and KPF0040, as the engine would list it in
    // identifier order.
    rows.insert(rows.begin() + 2, "KPF0030\tReplace the disk");
    ch_.answers = {{"85$0"}, {list_reply(81, rows)}};
    ASSERT_EQ(driver_.press(kFixCreatePanel, kFixDoButton), pnx::PNX_OK);
    // The order matters: the identifier is fetched when the panel opens, the fix is stored on the
    // button, and only then is the list read again.
    EXPECT_EQ(sent_from(1), (Strings{"84$1", "85$KPF0030\tReplace the disk", "81$0$30$"}));
    EXPECT_FALSE(driver_.exists(kFixCreatePanel));
    EXPECT_EQ(marked(kFixListPanel, kFixList), (Strings{"KPF0030\tReplace the disk"}));
}

TEST_F(FixScreenTest, CreateFromTheAddFixListRefillsThatListOnly) {
    open_list(kFixes);
    // With both lists open, the create panel has to remember which one asked; open_create_fix
    // records the add-fix list here.
    open_add(kFixes);
    ch_.answers = {{"84$0$KPF0030"}};
    ASSERT_EQ(driver_.choose(kFixAddPanel, kFixAddMenuCreate), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kFixCreatePanel));
    driver_.type(kFixCreatePanel, kFixTextField, "Replace the disk");
    auto rows = kFixes;
    rows.push_back("KPF0030\tReplace the disk");
    ch_.answers = {{"85$0"}, {list_reply(81, rows)}};
    ASSERT_EQ(driver_.press(kFixCreatePanel, kFixDoButton), pnx::PNX_OK);
    // Counted from 2 because each of the two lists has already sent its own 81.
    EXPECT_EQ(sent_from(2), (Strings{"84$1", "85$KPF0030\tReplace the disk", "81$0$30$"}));
    EXPECT_EQ(marked(kFixAddPanel, kFixAddList), (Strings{"KPF0030\tReplace the disk"}));
    EXPECT_EQ(texts(kFixListPanel, kFixList), kFixes);  // not refilled
    EXPECT_TRUE(driver_.shown(kFixAddPanel));
}

TEST_F(FixScreenTest, CreateRefusesAnEmptyTextAndClearEmptiesIt) {
    open_list({});
    ch_.answers = {{"84$0$KPF0030"}};
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuCreate), pnx::PNX_OK);
    // The panel already has its identifier, so this press goes straight to the empty-text refusal
    // without a second 84.
    ASSERT_EQ(driver_.press(kFixCreatePanel, kFixDoButton), pnx::PNX_OK);
    EXPECT_EQ(box_texts(), (Strings{"EDT1008E: The recommended action needs a text."}));
    // The dollar sign separates the fields of requests and replies, so it may not occur inside a
    // text.
    driver_.type(kFixCreatePanel, kFixTextField, "Pay $5");
    ASSERT_EQ(driver_.press(kFixCreatePanel, kFixDoButton), pnx::PNX_OK);
    EXPECT_EQ(box_texts().back(),
              "EDT1028E: The recommended action text may not hold \"$\" or a tab.");
    ASSERT_EQ(driver_.press(kFixCreatePanel, kFixClearButton), pnx::PNX_OK);
    EXPECT_EQ(driver_.text(kFixCreatePanel, kFixTextField), "");
    // Neither refusal nor the clear button sends anything; the one request after the list is the
    // 84 made at opening.
    EXPECT_EQ(sent_from(1), (Strings{"84$1"}));
    EXPECT_TRUE(driver_.shown(kFixCreatePanel));
}

TEST_F(FixScreenTest, DeleteOfAFixThatCausesUseAsks) {
    open_list(kFixes);
    select(kFixListPanel, kFixList, 1);
    // Status 2 is a question. No answer is set for the box, so it gets the default, which
    // declines, and 83 is not sent.
    ch_.answers = {{"82$2$0018$1$KPF0020"}};
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuDelete), pnx::PNX_OK);  // declined
    EXPECT_EQ(texts(kFixListPanel, kFixList), kFixes);
    select(kFixListPanel, kFixList, 1);
    // The confirmed round needs two replies, one for the question and one for the deletion that
    // follows the yes.
    ch_.answers = {{"82$2$0018$1$KPF0020"}, {"83$0"}};
    driver_.answer_next(kWarningBox, kAffirmative);
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuDelete), pnx::PNX_OK);
    // The first 82 belongs to the declined round; the second, followed by 83, to the confirmed
    // one.
    EXPECT_EQ(sent_from(1), (Strings{"82$KPF0020", "82$KPF0020", "83$KPF0020"}));
    EXPECT_EQ(texts(kFixListPanel, kFixList), (Strings{kFixes[0], kFixes[2]}));
    // Row KPF0020 was selected and is gone, so the command moves the selection to the first row.
    const auto first = driver_.rows(kFixListPanel, kFixList).at(0).id;
    EXPECT_EQ(driver_.selected(kFixListPanel, kFixList), (std::vector<std::uint16_t>{first}));
}

TEST_F(FixScreenTest, ReloadAsksWithTheListsName) {
    open_list(kFixes);
    driver_.answer_next(kWarningBox, kAffirmative);
    // The reload is answered first and the list page second; without a successful reload the list
    // would not be requested.
    ch_.answers = {{"1$0"}, {list_reply(81, {kFixes[0]})}};
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuReload), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"1", "81$0$30$"}));
    EXPECT_EQ(texts(kFixListPanel, kFixList), (Strings{kFixes[0]}));
    EXPECT_EQ(box_texts().at(0),
              "Reload the knowledge base into the Recommended Action List? Changes not saved "
              "are lost.");
}

TEST_F(FixScreenTest, SaveByMenuAndButton) {
    open_list({});
    // The menu item takes the first reply and the button the second, so one run covers both a good
    // save and a failed one.
    ch_.answers = {{"99$0"}, {"99$1$0003$1$YQVORN.kb"}};
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuSave), pnx::PNX_OK);
    ASSERT_EQ(driver_.press(kFixListPanel, kFixSaveButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"99", "99"}));
    EXPECT_EQ(box_texts(),
              (Strings{"The knowledge base is saved.",
                       "EDT1033E: Writing the knowledge-base file YQVORN.kb failed."}));
}

TEST_F(FixScreenTest, FindWorksOnTheFixListAndTheAddFixList) {
    open_list(kFixes);
    ASSERT_EQ(driver_.choose(kFixListPanel, kFixMenuFind), pnx::PNX_OK);
    // Only the second row holds this word, so a hit there cannot come from matching the first item
    // by default.
    driver_.type(kFindPanel, kFindField, "cable");
    ASSERT_EQ(driver_.press(kFindPanel, kFindButton), pnx::PNX_OK);
    const auto second = driver_.rows(kFixListPanel, kFixList).at(1).id;
    EXPECT_EQ(driver_.selected(kFixListPanel, kFixList), (std::vector<std::uint16_t>{second}));
    driver_.close(kFindPanel);
    open_add(kFixes);
    ASSERT_EQ(driver_.choose(kFixAddPanel, kFixAddMenuFind), pnx::PNX_OK);
    // The text occurs only in the third row. A selection in the add-fix list shows that find took
    // its target anew at this opening.
    driver_.type(kFindPanel, kFindField, "help desk");
    ASSERT_EQ(driver_.press(kFindPanel, kFindButton), pnx::PNX_OK);
    const auto third = driver_.rows(kFixAddPanel, kFixAddList).at(2).id;
    EXPECT_EQ(driver_.selected(kFixAddPanel, kFixAddList), (std::vector<std::uint16_t>{third}));
}

TEST_F(FixScreenTest, AddLinksTheChosenFixToTheCause) {
    open_add(kFixes);
    select(kFixAddPanel, kFixAddList, 1);
    ch_.answers = {{"80$0"}};
    ASSERT_EQ(driver_.press(kFixAddPanel, kFixAddButton), pnx::PNX_OK);
    // At least two, not exactly two: the page is refreshed after the link is made and may send
    // requests of its own, so only the second request is checked.
    ASSERT_GE(ch_.sent.size(), 2u);
    EXPECT_EQ(ch_.sent[1], "80$KPC0010$KPF0020");
    EXPECT_FALSE(driver_.exists(kFixAddPanel));
}

TEST_F(FixScreenTest, AddWithNothingChosenOrAnEngineErrorKeepsTheList) {
    open_add(kFixes);
    ASSERT_EQ(driver_.press(kFixAddPanel, kFixAddButton), pnx::PNX_OK);
    // The only request is the 81 that filled the list, so pressing add without a choice reached no
    // engine call.
    EXPECT_EQ(ch_.sent.size(), 1u);
    EXPECT_TRUE(driver_.boxes().empty());  // nothing chosen: nothing happens
    select(kFixAddPanel, kFixAddList, 0);
    // An engine error stops the command before the page refresh and the closing, so the user can
    // choose another fix.
    ch_.answers = {{"80$1$0038$1$KPF0010"}};
    ASSERT_EQ(driver_.press(kFixAddPanel, kFixAddButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"80$KPC0010$KPF0010"}));
    EXPECT_TRUE(driver_.shown(kFixAddPanel));
    EXPECT_EQ(box_texts(), (Strings{"EDT1068E: The links of the recommended action KPF0010 use "
                                    "another number of variables."}));
}

}  // namespace
}  // namespace qneditor
