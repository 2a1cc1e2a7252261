/*
 * Drives the message screens as a user would and checks the requests sent, the boxes shown and the
 * panels left open. A test queues the engine's replies in ch_.answers, acts through driver_, and
 * then compares ch_.sent, which is why the replies must be set before the action that needs them.
 * A reply reads request number, status and data, separated by "$"; status 0 is success, 1 an error
 * and 2 a question. Boxes add up over a test, while ch_.sent is cleared between steps.
 */
#include "editor-ui/messages.h"

#include <gtest/gtest.h>

#include "messages_fixture_test.h"

namespace qneditor {
namespace {

using testing::kThreeMessages;

// The blank after the tab belongs to the text. The row is compared whole, tab and blank included,
// because requests 12 and 13 carry it unchanged.
constexpr const char* kRow2102 = "BLF2102\t The workstation service has not been started.";
constexpr const char* kRowGen5 = "GEN5\tA bare text of a general message";

class MessagesTest : public testing::MessageScreenTest {};

TEST_F(MessagesTest, MainPanelOpensTheListAndASecondOpeningOnlyBringsItForward) {
    ch_.answers = {{kThreeMessages}};
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdMessageList), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kMessageListPanel));
    // One request fills the list; the three identifiers in its answer become three rows, with
    // their texts added on the editor's side.
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"8$0$30$"}));
    const auto rows = texts(kMessageListPanel, kMessageList);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], kRow2102);
    EXPECT_EQ(rows[1], kRowGen5);
    EXPECT_TRUE(driver_.properties(kMessageListPanel, kMessageOpenButton) & pnx::PNX_PROP_HIDDEN);
    // The main panel's button opens it as well: shown already, so not filled again.
    ASSERT_EQ(driver_.press(kMainPanel, kCmdMessageList), pnx::PNX_OK);
    // ch_.sent was not cleared since the first opening, so a count of 1 proves that the second one
    // asked the engine nothing.
    EXPECT_EQ(ch_.sent.size(), 1u);
    EXPECT_EQ(driver_.rows(kMessageListPanel, kMessageList).size(), 3u);
    EXPECT_TRUE(driver_.boxes().empty());
}

// Receives the procedure that InvalidProc replaces, so that other messages still reach the list.
pnx::PNXWNDPROC g_next = nullptr;
pnx::MRESULT InvalidProc(pnx::HWND hwnd, std::uint32_t msg, pnx::MPARAM mp1, pnx::MPARAM mp2) {
    // The second value 1 reports the panel as invalid; the rest of the messages pass through
    // unchanged.
    if (msg == pnx::PNX_VALIDATEPANEL) return pnx::mr_make(pnx::PNX_OK, 1);
    return g_next(hwnd, msg, mp1, mp2);
}

TEST_F(MessagesTest, CommandOnAPanelWithInvalidInputShows1011AndNothingElse) {
    open_list();
    // Done after the list is open, so InvalidProc sits in front of the list's own procedure and
    // answers the validation first.
    ASSERT_EQ(pnx::PnxSubclassObject(client_, kMessageListPanel, 0, &InvalidProc, &g_next),
              pnx::PNX_OK);
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuCreate), pnx::PNX_OK);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"EDT1011E: The panel is not valid."}));
    // The create panel was not made, so the refusal comes before the command handler runs.
    EXPECT_FALSE(driver_.exists(kCreateMessagePanel));
    EXPECT_TRUE(ch_.sent.empty());
}

TEST_F(MessagesTest, CreateAMessage) {
    open_list();
    // The cases follow the checks of create_message in their order: three identifiers refused
    // before the engine is asked, one known already, one without a host text, one refused by
    // request 11, and one created.
    struct Case {
        const char* typed;
        std::vector<std::vector<std::string>> answers;
        // Compared in full and in order. For the created message it ends with request 8, the
        // refill of the list behind the panel.
        std::vector<std::string> sent;
        std::string box;  // the box shown, "" for none; a trailing "*" matches the beginning
        // Stands for two effects: the panel closes and the new-item mark is set.
        bool created;
    } cases[] = {
        {"", {}, {}, "EDT1009E: Type the identifier of the message.", false},
        {"XYZ12", {}, {}, "EDT1041E: XYZ12 is not a valid message identifier.", false},
        {"BLF$1", {}, {}, "EDT1028E: The message identifier may not hold \"$\" or a tab.", false},
        {"BLF2102",
         {{"9$0$YES"}},
         {"9$BLF2102"},
         "EDT1018E: The message BLF2102 is already in the knowledge base.",
         false},
        {"BLF9", {{"9$0$NO"}}, {"9$BLF9"}, "SYS*", false},  // no text to count variables of
        {"GHW0005",
         {{"9$0$NO"}, {"11$1$0065$0"}},
         {"9$GHW0005", "11$GHW0005$2"},
         "EDT1095E: The editing engine could not carry out the request.",
         false},
        // Three "%" of two distinct variables: 2.
        {"GHW0005",
         {{"9$0$NO"}, {"11$0"}, {"8$0$2$BLF2102$GHW0005"}},
         {"9$GHW0005", "11$GHW0005$2", "8$0$30$"},
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // After a refused case the panel is still open, so this only brings it forward, and the
        // typing below replaces the identifier left there.
        ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuCreate), pnx::PNX_OK);
        ASSERT_TRUE(driver_.shown(kCreateMessagePanel));
        ASSERT_EQ(driver_.type(kCreateMessagePanel, kCreateIdField, c.typed), pnx::PNX_OK);
        // The driver keeps the boxes of the earlier cases too, so only those after this count
        // belong to the case.
        const auto before = driver_.boxes().size();
        ch_.sent.clear();
        // Assigning instead of appending keeps a reply left over from one case out of the next.
        ch_.answers.assign(c.answers.begin(), c.answers.end());
        ASSERT_EQ(driver_.press(kCreateMessagePanel, kCreateButton), pnx::PNX_OK);
        EXPECT_EQ(ch_.sent, c.sent);
        const auto shown = box_texts(before);
        if (c.box.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            // Searching backwards from position 0 can match only at the beginning, so SYS*
            // compares just the first three characters and leaves the host's wording open.
            if (c.box.back() == '*')
                EXPECT_EQ(shown[0].rfind(c.box.substr(0, c.box.size() - 1), 0), 0u) << shown[0];
            else
                EXPECT_EQ(shown[0], c.box);
        }
        EXPECT_EQ(driver_.exists(kCreateMessagePanel), !c.created);
        // Only a message created is marked.
        EXPECT_EQ(new_item_marks().message, c.created ? c.typed : "");
    }
    // The refilled list marks the new message.
    const auto rows = driver_.rows(kMessageListPanel, kMessageList);
    // The rows come from the last case's reply, 8$0$2$BLF2102$GHW0005.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].attribute, 0);
    // The second row is GHW0005, the message just created; BLF2102 before it keeps the plain
    // attribute 0.
    EXPECT_EQ(rows[1].attribute, 40);
    EXPECT_EQ(new_item_marks().message, "GHW0005");
}

TEST_F(MessagesTest, ShowTheTextOfAMessageToCreate) {
    open_list();
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuCreate), pnx::PNX_OK);
    ASSERT_EQ(driver_.type(kCreateMessagePanel, kCreateIdField, "GHW0005"), pnx::PNX_OK);
    ch_.answers = {{"9$0$NO"}};
    ASSERT_EQ(driver_.press(kCreateMessagePanel, kShowTextButton), pnx::PNX_OK);
    // The text appears with its variables unreplaced and its leading blank kept.
    EXPECT_EQ(driver_.text(kCreateMessagePanel, kCreateTextField),
              " The adapter %1 of %2 failed; %1 is off.");
    // Known already: 1018, the text emptied; an engine warning: its box, the text emptied.
    for (const char* answer : {"9$0$YES", "9$2$0017$1$GHW0005"}) {
        // The first round has the message known already, the second has the engine answer with
        // status 2. Both count as a refusal.
        ch_.answers = {{answer}};
        ASSERT_EQ(driver_.press(kCreateMessagePanel, kShowTextButton), pnx::PNX_OK);
        EXPECT_EQ(driver_.text(kCreateMessagePanel, kCreateTextField), "") << answer;
    }
    const auto shown = driver_.boxes();
    // The successful press showed no box, so the two boxes belong to the two refusals.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "EDT1018E: The message GHW0005 is already in the knowledge base.");
    EXPECT_EQ(shown[1].box, kWarningBox);
    // Three presses send request 9 three times and never request 11: showing the text does not
    // create the message.
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"9$GHW0005", "9$GHW0005", "9$GHW0005"}));
    EXPECT_TRUE(driver_.shown(kCreateMessagePanel));
}

TEST_F(MessagesTest, DeleteAMessageTheEngineAsksAbout) {
    open_list();
    // Nothing selected: 1021, nothing sent.
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuDelete), pnx::PNX_OK);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"EDT1021E: Nothing is selected."}));
    EXPECT_TRUE(ch_.sent.empty());
    // Links use it; the question declined: nothing more is sent, the item stays.
    ASSERT_EQ(driver_.select(kMessageListPanel, kMessageList, kMessageList + 1), pnx::PNX_OK);
    ch_.answers = {{"12$2$0017$1$BLF2102"}};
    // No answer is queued for the warning box, and the driver then declines it.
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuDelete), pnx::PNX_OK);
    // Request 13 is missing, which shows that declining stops the deletion after the question.
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{std::string("12$") + kRow2102}));
    EXPECT_EQ(driver_.rows(kMessageListPanel, kMessageList).size(), 3u);
    auto shown = driver_.boxes();
    // The box 1021 from the first step is still counted, so the question is the second one.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].box, kWarningBox);
    EXPECT_EQ(shown[1].text,
              "The message BLF2102 is used by a link and was not deleted. Delete it with its "
              "links?");
    // Confirmed: 13 deletes it with its links; the first item is selected.
    ch_.sent.clear();
    ASSERT_EQ(driver_.select(kMessageListPanel, kMessageList, kMessageList + 1), pnx::PNX_OK);
    // The answer has to be queued before the command, since the box comes up while the command is
    // being handled.
    driver_.answer_next(kWarningBox, kAffirmative);
    ch_.answers = {{"12$2$0017$1$BLF2102"}, {"13$0"}};
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuDelete), pnx::PNX_OK);
    // Both requests name the same row; 13 follows only because the question was accepted.
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{std::string("12$") + kRow2102,
                                                  std::string("13$") + kRow2102}));
    EXPECT_EQ(texts(kMessageListPanel, kMessageList)[0], kRowGen5);
    // Items keep their numbers when a row goes: GEN5 is now the first row but still kMessageList +
    // 2.
    EXPECT_EQ(driver_.selected(kMessageListPanel, kMessageList),
              (std::vector<std::uint16_t>{kMessageList + 2}));
    // No link uses it: 12 alone deletes it.
    ch_.sent.clear();
    ch_.answers = {{"12$0"}};
    // Nothing is selected by the test here; the command relies on the first row having been
    // selected after the previous deletion.
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuDelete), pnx::PNX_OK);
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{std::string("12$") + kRowGen5}));
    // Of the three rows BLF2102 and GEN5 are gone, so BLF3195 is the one left.
    EXPECT_EQ(driver_.rows(kMessageListPanel, kMessageList).size(), 1u);
    // An engine error keeps the item.
    ch_.answers = {{"12$1$0065$0"}};
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuDelete), pnx::PNX_OK);
    // Status 1 makes delete_message return non-zero, and the row is kept.
    EXPECT_EQ(driver_.rows(kMessageListPanel, kMessageList).size(), 1u);
    EXPECT_EQ(box_texts().back(), "EDT1095E: The editing engine could not carry out the request.");
}

TEST_F(MessagesTest, OpenTheSelectedMessagesNotebook) {
    open_list();
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuOpen), pnx::PNX_OK);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"EDT1021E: Nothing is selected."}));
    EXPECT_TRUE(handoffs_->notebooks.empty());
    ASSERT_EQ(driver_.select(kMessageListPanel, kMessageList, kMessageList + 2), pnx::PNX_OK);
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuOpen), pnx::PNX_OK);
    // Still one entry after two commands: the first, with nothing selected, never reached the
    // handoff.
    ASSERT_EQ(handoffs_->notebooks.size(), 1u);
    const auto& nb = handoffs_->notebooks[0];
    EXPECT_EQ(nb.owner, kMessageListPanel);
    EXPECT_EQ(nb.id, "GEN5");
    // The row was split at its tab, so neither the identifier nor the separator is part of the
    // text.
    EXPECT_EQ(nb.text, "A bare text of a general message");
    EXPECT_EQ(nb.source, pnx::PNX_SRC_MENU);
    // Opening by itself asks the engine nothing; the recorder stands in for the notebook.
    EXPECT_TRUE(ch_.sent.empty());
}

TEST_F(MessagesTest, ReloadAsksFirstThenRefillsFromTheStart) {
    open_list();
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuReload), pnx::PNX_OK);  // declined
    // Declining stops before request 1, so the rows are not fetched again either.
    EXPECT_TRUE(ch_.sent.empty());
    driver_.answer_next(kWarningBox, kAffirmative);
    // Used up in order: the first reply answers the load, the second the refill that follows it.
    ch_.answers = {{"1$0"}, {"8$0$1$GEN5"}};
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuReload), pnx::PNX_OK);
    // Request 1 has no operands and is sent as the bare number, without a "$".
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"1", "8$0$30$"}));
    EXPECT_EQ(texts(kMessageListPanel, kMessageList), (std::vector<std::string>{kRowGen5}));
    // Three boxes for two commands: the question that was declined, the question that was
    // accepted, and the notice after the load.
    EXPECT_EQ(box_texts(), (std::vector<std::string>{
                               "Reload the knowledge base into the Message List? Changes not "
                               "saved are lost.",
                               "Reload the knowledge base into the Message List? Changes not "
                               "saved are lost.",
                               "The knowledge base is loaded."}));
    // A failed load keeps the list.
    driver_.answer_next(kWarningBox, kAffirmative);
    // Only one reply is queued, because a failed load is not followed by a refill.
    ch_.answers = {{"1$1$0067$1$YQVORN.KB"}};
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuReload), pnx::PNX_OK);
    EXPECT_EQ(driver_.rows(kMessageListPanel, kMessageList).size(), 1u);
}

TEST_F(MessagesTest, SaveFromTheMenuAndTheButton) {
    open_list();
    ch_.answers = {{"99$0"}, {"99$0"}};
    ASSERT_EQ(driver_.choose(kMessageListPanel, kMenuSave), pnx::PNX_OK);
    ASSERT_EQ(driver_.press(kMessageListPanel, kMessageSaveButton), pnx::PNX_OK);
    // The menu choice and the button lead to the same call, so the same request goes out twice.
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"99", "99"}));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"The knowledge base is saved.",
                                                     "The knowledge base is saved."}));
}

// ---- the add-message list ---------------------------------------------------------------------

class AddMessagesTest : public testing::MessageScreenTest {
protected:
    // Opens the add list on the main panel with BLF2102 and GEN5, and selects GEN5.
    void open_for(PageRecord* page, CondRecord* cond) {
        // Replaces replies left by an earlier step; the list asks for its rows while it is being
        // opened.
        ch_.answers = {{"8$0$2$BLF2102$GEN5"}};
        open_add_messages(kMainPanel, page, cond, pnx::PNX_SRC_BUTTON);
        ASSERT_TRUE(driver_.shown(kAddMessagePanel));
        ASSERT_EQ(driver_.rows(kAddMessagePanel, kAddMessageList).size(), 2u);
        // The second row is GEN5, the identifier that the tests expect in what Add sends.
        ASSERT_EQ(driver_.select(kAddMessagePanel, kAddMessageList, kAddMessageList + 2),
                  pnx::PNX_OK);
        // Drops the request that filled the list, so that a test sees only what Add sends.
        ch_.sent.clear();
    }
};

TEST_F(AddMessagesTest, PageLinksTheSelectedMessageAndRefreshesThePage) {
    // GEN5 is the chosen message throughout. On the kTriggers page of BLF2102 it comes second,
    // 31$BLF2102$GEN5; on its kTriggeredBy page the two change places. A cause's page sends the
    // chosen message first and then the cause without its title.
    struct Case {
        PageType type;
        const char* a;
        const char* b;
        const char* reply;
        // Whether the warning box is accepted. When false, a reply with status 2 ends as declined.
        bool confirm;
        std::string sent;
        bool added;
    } cases[] = {
        {PageType::kTriggers, "BLF2102", "", "31$0", false, "31$BLF2102$GEN5", true},
        {PageType::kTriggeredBy, "", "BLF2102", "31$0", false, "31$GEN5$BLF2102", true},
        {PageType::kCauseMessages, "", "KPC0010-Disk full", "28$0", false, "28$GEN5$KPC0010", true},
        // A warning: accepted adds, declined does not.
        {PageType::kCauseMessages, "", "KPC0010-Disk full", "28$2$0017$1$GEN5", true,
         "28$GEN5$KPC0010", true},
        {PageType::kCauseMessages, "", "KPC0010-Disk full", "28$2$0017$1$GEN5", false,
         "28$GEN5$KPC0010", false},
        {PageType::kTriggers, "GEN5", "", "31$1$0059$2$GEN5$GEN5", false, "31$GEN5$GEN5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent + " " + c.reply);
        // The add list keeps a pointer to this record, which lives for one round only.
        PageRecord page;
        page.type = c.type;
        page.a.name = c.a;
        page.b.name = c.b;
        handoffs_->refreshed.clear();
        open_for(&page, nullptr);
        ch_.answers = {{c.reply}};
        if (c.confirm) driver_.answer_next(kWarningBox, kAffirmative);
        ASSERT_EQ(driver_.press(kAddMessagePanel, kAddMessageButton), pnx::PNX_OK);
        EXPECT_EQ(ch_.sent, (std::vector<std::string>{c.sent}));
        // The list closes only on success; after a refusal it stays for another choice.
        EXPECT_EQ(driver_.exists(kAddMessagePanel), !c.added);
        if (c.added)
            EXPECT_EQ(handoffs_->refreshed, (std::vector<PageRecord*>{&page}));
        else
            EXPECT_TRUE(handoffs_->refreshed.empty());
        // A list left open would still point to this round's page, which is about to go. The next
        // opening would also find it shown already and not fetch its rows.
        if (driver_.exists(kAddMessagePanel)) driver_.close(kAddMessagePanel);
    }
    // The box of the last case, in which GEN5 is chosen on its own page and the engine refuses
    // with status 1.
    EXPECT_EQ(driver_.boxes().back().text, "EDT1089E: The message GEN5 would trigger itself.");
}

TEST_F(AddMessagesTest, PageWithNothingSelectedShows1021) {
    PageRecord page;
    page.type = PageType::kTriggers;
    page.a.name = "BLF2102";
    ch_.answers = {{"8$0$2$BLF2102$GEN5"}};
    // Opened directly, because open_for would select a row.
    open_add_messages(kMainPanel, &page, nullptr, pnx::PNX_SRC_BUTTON);
    ch_.sent.clear();
    ASSERT_EQ(driver_.press(kAddMessagePanel, kAddMessageButton), pnx::PNX_OK);
    // For a page the missing selection is reported; for a condition it is passed over silently, as
    // the next test shows.
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"EDT1021E: Nothing is selected."}));
    EXPECT_TRUE(ch_.sent.empty());
    EXPECT_TRUE(driver_.shown(kAddMessagePanel));
}

TEST_F(AddMessagesTest, ConditionAddsTheSelectedMessage) {
    CondRecord cond;
    cond.type = PageType::kMessageCauses;
    cond.key = "12";
    // Nothing selected: no box, nothing added.
    ch_.answers = {{"8$0$2$BLF2102$GEN5"}};
    // With no page and a condition given, Add takes the path through add_condition.
    open_add_messages(kMainPanel, nullptr, &cond, pnx::PNX_SRC_BUTTON);
    ASSERT_EQ(driver_.press(kAddMessagePanel, kAddMessageButton), pnx::PNX_OK);
    EXPECT_TRUE(handoffs_->conditions.empty());
    EXPECT_TRUE(driver_.boxes().empty());
    // The add fails: the list stays; it succeeds: the list closes.
    ASSERT_EQ(driver_.select(kAddMessagePanel, kAddMessageList, kAddMessageList + 2), pnx::PNX_OK);
    // The recorder returns this value as the result of the add, so it decides whether the list
    // closes.
    handoffs_->condition_rc = 1;
    ASSERT_EQ(driver_.press(kAddMessagePanel, kAddMessageButton), pnx::PNX_OK);
    EXPECT_TRUE(driver_.shown(kAddMessagePanel));
    handoffs_->condition_rc = 0;
    ASSERT_EQ(driver_.press(kAddMessagePanel, kAddMessageButton), pnx::PNX_OK);
    EXPECT_FALSE(driver_.exists(kAddMessagePanel));
    // The failed attempt was recorded as well, so the entry with index 1 is the one that
    // succeeded.
    ASSERT_EQ(handoffs_->conditions.size(), 2u);
    EXPECT_EQ(handoffs_->conditions[1].cond, &cond);
    EXPECT_EQ(handoffs_->conditions[1].id, "GEN5");
    // The add list itself is handed over as the owner, not the panel it was opened for.
    EXPECT_EQ(handoffs_->conditions[1].owner, kAddMessagePanel);
}

TEST_F(AddMessagesTest, OpenAgainTakesTheNewRecordAndParent) {
    PageRecord first, second;
    first.type = second.type = PageType::kTriggers;
    first.a.name = "BLF2102";
    second.a.name = "GEN5";
    // Leaves GEN5 selected and ch_.sent empty, and the checks below rely on both.
    open_for(&first, nullptr);
    // Same parent: brought forward without a refill; the new record is the one added to.
    open_add_messages(kMainPanel, &second, nullptr, pnx::PNX_SRC_BUTTON);
    EXPECT_TRUE(ch_.sent.empty());
    ch_.answers = {{"31$0"}};
    ASSERT_EQ(driver_.press(kAddMessagePanel, kAddMessageButton), pnx::PNX_OK);
    // The first GEN5 is the name in second, the other the row still selected. Had the first record
    // been kept, the request would begin 31$BLF2102.
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"31$GEN5$GEN5"}));
    EXPECT_EQ(handoffs_->refreshed, (std::vector<PageRecord*>{&second}));
    // Another parent: the list is made anew on it (and goes with it).
    open_list();
    ch_.answers = {{"8$0$1$GEN5"}};
    // The successful Add closed the list, so this opening makes it anew on the main panel and uses
    // up the first reply.
    open_add_messages(kMainPanel, &first, nullptr, pnx::PNX_SRC_BUTTON);
    ch_.answers = {{"8$0$1$GEN5"}};
    // The parent differs from the one remembered, so the list is closed and made again; it
    // therefore needs a reply of its own.
    open_add_messages(kMessageListPanel, &first, nullptr, pnx::PNX_SRC_BUTTON);
    // One request for each of the two openings; open_list cleared the earlier ones.
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"8$0$30$", "8$0$30$"}));
    ASSERT_EQ(driver_.close(kMessageListPanel), pnx::PNX_OK);
    // The add list now belongs to the message list and disappears when that is closed.
    EXPECT_FALSE(driver_.exists(kAddMessagePanel));
}

}  // namespace
}  // namespace qneditor
