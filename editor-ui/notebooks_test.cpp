/*
 * Drives the message and cause notebooks, their pages, and the conditions, undelete and
 * add-message panels against a scripted engine. A test scripts replies by exact request text,
 * opens a notebook, acts through the driver and compares what the engine was sent with what the
 * panels show. Replies have to be in place before the action that needs them, since an unscripted
 * request comes back as an engine error. Checks on traffic take the size of `sent` as a mark just
 * before the action and compare what follows it, so the expected lists fix the order of the
 * requests as well as their content.
 */
#include "editor-ui/notebooks.h"

#include <gtest/gtest.h>

#include <map>

#include "editor-ui/app.h"
#include "editor-ui/conditions.h"
#include "editor-ui/messages.h"
#include "editor-ui/pages.h"
#include "editor-ui/undelete.h"
#include "ui_fixture_test.h"

namespace qneditor {
namespace {

// An engine that answers each request by its text; a request it was not told about fails
// with the engine's "could not carry out" error.
class Engine : public testing::FakeChannel {
public:
    // The reply to `request` from now on.
    void on(const std::string& request, const std::string& reply) { replies_[request] = {reply}; }
    // Replies to `request` in turn; the last one stays.
    void in_turn(const std::string& request, std::vector<std::string> replies) {
        // Replaces whatever was scripted for this request, including replies not yet used. An
        // empty vector makes the request fail like one that was never scripted.
        replies_[request] = std::move(replies);
    }
    // The request is recorded before its reply is looked up, so `sent` and since() also show
    // requests that fail. One reply is queued in `waiting` for each recorded request.
    hrx::APIRET send(std::string_view message) override {
        // With the channel down nothing is recorded and no reply is queued.
        if (!up) return hrx::ERROR_BROKEN_PIPE;
        const std::string m(message);
        sent.push_back(m);
        auto it = replies_.find(m);
        if (it == replies_.end() || it->second.empty()) {
            // The error reply keeps the request's code, the part before the first '$': "26$6"
            // gives "26$1$0065$0". A request without a '$', such as "99", makes find return npos,
            // and substr then keeps the whole text.
            waiting.push_back(m.substr(0, m.find('$')) + "$1$0065$0");
            return hrx::NO_ERROR;
        }
        waiting.push_back(it->second.front());
        // The front reply was copied into `waiting` just above, so it can go. With replies a and
        // b, the first send gets a and all later ones get b.
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        return hrx::NO_ERROR;
    }
    // The requests sent since `mark` (a former size of `sent`).
    std::vector<std::string> since(std::size_t mark) const {
        // Returns a copy, so requests sent later do not change a result already taken. A mark
        // equal to the present size gives an empty list; a larger one is not allowed.
        return {sent.begin() + static_cast<std::ptrdiff_t>(mark), sent.end()};
    }

private:
    // Keyed by the whole request, arguments included: a reply to "26$5" does not answer "26$6".
    std::map<std::string, std::vector<std::string>> replies_;
};

// The page numbers have to agree with the lists in open_message_notebook and open_cause_notebook.
// Both notebooks use 258 to 260, so it is the panel part of the address that keeps their pages
// apart.
constexpr std::uint32_t kCauses = page_address(kMessageNotebook, 258);
constexpr std::uint32_t kTriggers = page_address(kMessageNotebook, 259);
constexpr std::uint32_t kTriggeredBy = page_address(kMessageNotebook, 260);
// In the cause notebook 259 holds the fixes and 260 the implied causes, although the lists are
// read in the order 258, 260, 261, 259.
constexpr std::uint32_t kCsMsgs = page_address(kCauseNotebook, 258);
constexpr std::uint32_t kFixes = page_address(kCauseNotebook, 259);
constexpr std::uint32_t kImplies = page_address(kCauseNotebook, 260);
constexpr std::uint32_t kImpliedBy = page_address(kCauseNotebook, 261);
constexpr std::uint16_t kEnabled = pnx::PNX_PROP_ENABLED;
constexpr std::uint16_t kHidden = pnx::PNX_PROP_HIDDEN;

class NotebookTest : public testing::UiTest {
protected:
    // The base fixture is set up first, then the boxes, then the App, which takes the boxes and
    // the engine. If the main panel does not open, the fatal assertion here keeps the test body
    // from running.
    void SetUp() override {
        UiTest::SetUp();
        boxes_ = std::make_unique<Boxes>(client_);
        app_ = std::make_unique<App>(*boxes_, eng_, 0);
        ASSERT_EQ(app_->open_main(), pnx::PNX_OK);
    }

    // BLF3195 ("The server %1 could not be reached from %2") causes KPC0010 (record 5) and
    // KPC0020 (6) and triggers GHW0001 (7); nothing triggers it, nothing was removed.
    void message_kb() {
        // A list reply holds the code, a status (0 for success), the number of rows and the rows.
        // Each row is an identifier, a tab and the record number that later requests use, here 5
        // and 6.
        eng_.on("21$BLF3195", "21$0$2$KPC0010\t5$KPC0020\t6");
        eng_.on("24$BLF3195", "24$0$1$GHW0001\t7");
        eng_.on("23$BLF3195", "23$0$0");
        eng_.on("161$KPC0010", "161$0$Disk full$The disk %1 is full");
        eng_.on("161$KPC0020", "161$0$Net down$The net is down");
        // A link's reply holds two counted lists and the machine. Here the 2 message values are
        // "srv" and "ws", the 2 cause values are "BLF3195 %1" and an empty one, and the machine
        // comes last.
        eng_.on("26$5", "26$0$2$srv$ws$2$BLF3195 %1$$Reporting machine");
        eng_.on("26$6", "26$0$2$a$b$1$disk$Domain Controller");
        eng_.on("33$7", "33$0$2$s$w$1$$Reporting machine");
        // Requests 51, 52 and 53 ask for the removed links of the causes, triggers and
        // triggered-by pages. A count of 0 leaves the Undelete button of that page disabled.
        eng_.on("51$BLF3195", "51$0$0");
        eng_.on("52$BLF3195", "52$0$0");
        eng_.on("53$BLF3195", "53$0$0");
    }
    void open_message() {
        // The text has the placeholders %1 and %2, in line with the two values that records 5 and
        // 6 carry for the message.
        open_message_notebook(200, "BLF3195", "The server %1 could not be reached from %2",
                              pnx::PNX_SRC_MENU);
    }

    // KPC0010 "Disk full" has the messages GHW0001 (100) and BLF3195 (101), the fix KPF0001
    // (200), implies nothing and is implied by KPC0020 (30).
    void cause_kb() {
        eng_.on("61$KPC0010", "61$0$2$GHW0001\t100$BLF3195\t101");
        eng_.on("63$KPC0010", "63$0$0");
        // This request has a second argument, the mode. 11 is tried first; another test shows 12
        // being asked after a reply with status 2.
        eng_.on("62$KPC0010$11", "62$0$1$KPC0020\t30");
        eng_.on("87$KPC0010", "87$0$1$KPF0001\t200");
        eng_.on("86$KPF0001", "86$0$Replace the disk %1");
        // A fix's reply has the same shape as a link's: one value "sda", one value "KPC0010 %1",
        // then the machine.
        eng_.on("89$200", "89$0$1$sda$1$KPC0010 %1$Reporting machine");
        eng_.on("161$KPC0020", "161$0$Net down$The net is down");
        // Both counts are 0 and no machine follows, as an implication has none.
        eng_.on("67$30", "67$0$0$0");
        eng_.on("26$100", "26$0$1$eth0$1$$Reporting machine");
        eng_.on("71$KPC0010", "71$0$0");
        eng_.on("72$KPC0010", "72$0$0");
        eng_.on("73$KPC0010", "73$0$0");
        eng_.on("88$KPC0010", "88$0$0");
    }
    void open_cause() {
        // The row is split at its first two field ends into identifier, name and text, which is
        // why the notebook needs no request for the cause's own text.
        open_cause_notebook(200, "KPC0010\tDisk full\tThe disk %1 is full", pnx::PNX_SRC_MENU);
    }

    std::string text(std::uint32_t panel, std::uint16_t control) {
        return driver_.text(panel, control);
    }
    bool enabled(std::uint32_t panel, std::uint16_t control) {
        return driver_.properties(panel, control) & kEnabled;
    }
    bool hidden(std::uint32_t panel, std::uint16_t control) {
        return driver_.properties(panel, control) & kHidden;
    }
    // Takes the first cell of each row in list order. It also serves for entry fields with a
    // drop-down list, where the rows are the choices offered.
    std::vector<std::string> items(std::uint32_t panel, std::uint16_t control) {
        std::vector<std::string> out;
        for (const auto& r : driver_.rows(panel, control)) out.push_back(r.cells.at(0));
        return out;
    }
    // Returns the first row whose text matches in full, so rows with equal texts cannot be told
    // apart here.
    std::uint16_t item_id(std::uint32_t panel, std::uint16_t control, const std::string& text) {
        for (const auto& r : driver_.rows(panel, control))
            if (r.cells.at(0) == text) return r.id;
        // A fatal assertion can't be used in a function that returns a value. The failure is
        // recorded and the test goes on with id 0.
        ADD_FAILURE() << "no item " << text;
        return 0;
    }
    // Walks the rows rather than the selection, so the texts come in list order whatever the order
    // in which they were selected.
    std::vector<std::string> selected_texts(std::uint32_t panel, std::uint16_t control) {
        std::vector<std::string> out;
        const auto sel = driver_.selected(panel, control);
        for (const auto& r : driver_.rows(panel, control))
            if (std::find(sel.begin(), sel.end(), r.id) != sel.end()) out.push_back(r.cells.at(0));
        return out;
    }

    // The App is built from the engine and the boxes, so it is declared after them and destroyed
    // before them.
    Engine eng_;
    std::unique_ptr<Boxes> boxes_;
    std::unique_ptr<App> app_;
};

TEST_F(NotebookTest, FirstTurnSetsUpEveryPageOnceLaterTurnsOnlyMoveTheFocus) {
    message_kb();
    open_message();
    // The three lists are read before the first turn. That turn, for page 258, then sends turns
    // for 259 and 260, which come back through the window procedure and set up their own pages
    // before 258 is set up. This is why the causes page comes last although it is the one shown.
    EXPECT_EQ(eng_.sent, (std::vector<std::string>{
                             "21$BLF3195", "24$BLF3195", "23$BLF3195",  // the notebook's lists
                             "33$7", "52$BLF3195",                      // triggers page
                             "53$BLF3195",                              // triggered-by page
                             "161$KPC0010", "26$5", "51$BLF3195"}));    // causes page
    const auto st = notebook_status(kMessageNotebook);
    EXPECT_TRUE(st.pages_loaded);
    EXPECT_FALSE(st.first_turn);
    // One set-up per page. The set of pages already set up keeps a repeated turn from counting
    // twice.
    EXPECT_EQ(st.setups, 3);
    EXPECT_EQ(text(kMessageNotebook, kNotebookTitle), "BLF3195");
    EXPECT_TRUE(driver_.boxes().empty());

    // From here on the notebook is marked loaded, so a turn looks up the page's window and gives
    // it the focus without asking the engine for anything.
    const auto mark = eng_.sent.size();
    ASSERT_EQ(driver_.turn_page(kMessageNotebook, kNotebookControl, 259), pnx::PNX_OK);
    ASSERT_EQ(driver_.turn_page(kMessageNotebook, kNotebookControl, 258), pnx::PNX_OK);
    EXPECT_EQ(driver_.page(kMessageNotebook, kNotebookControl), 258u);
    EXPECT_TRUE(eng_.since(mark).empty());
    EXPECT_EQ(notebook_status(kMessageNotebook).setups, 3);
}

TEST_F(NotebookTest, MessageCausesPageShowsTheSelectedLink) {
    message_kb();
    open_message();
    EXPECT_EQ(items(kCauses, kPageLinks), (std::vector<std::string>{"KPC0010\t5", "KPC0020\t6"}));
    // No row was chosen by the test: setting up the page selects the first row and loads its link.
    EXPECT_EQ(selected_texts(kCauses, kPageLinks), (std::vector<std::string>{"KPC0010\t5"}));
    EXPECT_EQ(text(kCauses, kPageCaptionA), "Message");
    EXPECT_EQ(text(kCauses, kPageCaptionList), "Causes");
    EXPECT_EQ(text(kCauses, kPageNameA), "BLF3195");
    EXPECT_EQ(text(kCauses, kPageNameB), "KPC0010-Disk full");
    EXPECT_EQ(text(kCauses, kPageTextB), "The disk %1 is full");
    EXPECT_EQ(text(kCauses, 279), "srv");
    EXPECT_EQ(text(kCauses, 286), "ws");
    // Record 5 has two message values, so the third field stays hidden. The same holds for 339 on
    // the cause side below.
    EXPECT_TRUE(hidden(kCauses, 293));
    EXPECT_EQ(text(kCauses, 321), "BLF3195 %1");
    EXPECT_EQ(text(kCauses, 331), "?");  // an empty cause variable
    // The choices are one reference for each variable of the message, then "?", which stands for
    // an empty value.
    EXPECT_EQ(items(kCauses, 331), (std::vector<std::string>{"BLF3195 %1", "BLF3195 %2", "?"}));
    EXPECT_TRUE(hidden(kCauses, 339));
    EXPECT_FALSE(hidden(kCauses, kPageMachine));
    EXPECT_EQ(text(kCauses, kPageMachine), "Reporting machine");
    EXPECT_EQ(items(kCauses, kPageMachine), machine_roles());
    for (auto b : {kPageSet, kPageReset, kPageRemove, kPageConditions})
        EXPECT_TRUE(enabled(kCauses, b)) << b;
    EXPECT_FALSE(enabled(kCauses, kPageUndelete));  // the deleted-links reply "0"
    // The triggers page: a message at the other end, no machine, conditions allowed.
    EXPECT_EQ(text(kTriggers, kPageNameB), "GHW0001");
    // The triggered message's value is empty in the reply to "33$7", so it too appears as "?".
    EXPECT_EQ(text(kTriggers, 321), "?");
    EXPECT_EQ(items(kTriggers, 321), (std::vector<std::string>{"BLF3195 %1", "BLF3195 %2", "?"}));
    EXPECT_TRUE(hidden(kTriggers, kPageMachine));
    EXPECT_TRUE(enabled(kTriggers, kPageConditions));
}

TEST_F(NotebookTest, APageWithNoLinks) {
    message_kb();
    open_message();
    EXPECT_TRUE(items(kTriggeredBy, kPageLinks).empty());
    // These buttons act on a link or on removed links, and the page has neither. Add needs neither
    // and stays enabled.
    for (auto b : {kPageSet, kPageReset, kPageRemove, kPageConditions, kPageUndelete})
        EXPECT_FALSE(enabled(kTriggeredBy, b)) << b;
    EXPECT_TRUE(enabled(kTriggeredBy, kPageAdd));
    EXPECT_TRUE(hidden(kTriggeredBy, kPageMachine));
    EXPECT_TRUE(hidden(kTriggeredBy, 279));
    EXPECT_TRUE(hidden(kTriggeredBy, 321));
    EXPECT_EQ(text(kTriggeredBy, kPageNameB), "BLF3195");  // its own end
    EXPECT_EQ(text(kTriggeredBy, kPageNameA), "");
    // The page still has a record when it has no links; its empty key is what says that no link is
    // loaded.
    EXPECT_EQ(page_record(kTriggeredBy)->key, "");
}

TEST_F(NotebookTest, AChoiceSendsTheWholeMapping) {
    message_kb();
    open_message();
    // The reply is scripted before the choice is made because the choice itself sends the mapping.
    // Unscripted, it would fail and put up an error box.
    eng_.on("27$5$2$srv$ws$2$BLF3195 %1$BLF3195 %2$Reporting machine", "27$0");
    auto mark = eng_.sent.size();
    // The request carries the record, both counted lists and the machine, not just the changed
    // field: only the second cause value differs from what was loaded.
    ASSERT_EQ(driver_.select(kCauses, 331, item_id(kCauses, 331, "BLF3195 %2")), pnx::PNX_OK);
    EXPECT_EQ(
        eng_.since(mark),
        (std::vector<std::string>{"27$5$2$srv$ws$2$BLF3195 %1$BLF3195 %2$Reporting machine"}));
    // "?" is sent empty; a machine role chosen goes at once too.
    eng_.on("27$5$2$srv$ws$2$$BLF3195 %2$Reporting machine", "27$0");
    eng_.on("27$5$2$srv$ws$2$$BLF3195 %2$Unknown machine", "27$0");
    mark = eng_.sent.size();
    // The two choices build on each other and on the one before. The first empties value 1 but
    // keeps "BLF3195 %2", and the second changes only the machine.
    driver_.select(kCauses, 321, item_id(kCauses, 321, "?"));
    driver_.select(kCauses, kPageMachine, item_id(kCauses, kPageMachine, "Unknown machine"));
    EXPECT_EQ(eng_.since(mark),
              (std::vector<std::string>{"27$5$2$srv$ws$2$$BLF3195 %2$Reporting machine",
                                        "27$5$2$srv$ws$2$$BLF3195 %2$Unknown machine"}));
    EXPECT_EQ(text(kCauses, 321), "?");
    EXPECT_TRUE(driver_.boxes().empty());
}

TEST_F(NotebookTest, SelectingAnotherRowLoadsThatLink) {
    message_kb();
    open_message();
    auto mark = eng_.sent.size();
    // Choosing a row reads the other cause's text, the link's values and the removed links. The
    // list of rows itself is not read again.
    ASSERT_EQ(driver_.select(kCauses, kPageLinks, item_id(kCauses, kPageLinks, "KPC0020\t6")),
              pnx::PNX_OK);
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"161$KPC0020", "26$6", "51$BLF3195"}));
    EXPECT_EQ(page_record(kCauses)->key, "6");
    EXPECT_EQ(text(kCauses, kPageNameB), "KPC0020-Net down");
    // A value of its own is the field's last choice.
    EXPECT_EQ(text(kCauses, 321), "disk");
    EXPECT_EQ(items(kCauses, 321),
              (std::vector<std::string>{"BLF3195 %1", "BLF3195 %2", "?", "disk"}));
    // Record 6 has a single cause value, so the second field, visible for record 5, has to be
    // hidden.
    EXPECT_TRUE(hidden(kCauses, 331));
    eng_.on("27$6$2$a$b$1$disk$Domain Controller", "27$0");
    // The reply to Reset carries a full set of values, unlike the bare status that Set gets. These
    // values differ from the loaded ones so that the checks below can tell that they reached the
    // fields.
    eng_.on("29$6", "29$0$2$a0$b0$1$BLF3195 %2$Reporting machine");
    mark = eng_.sent.size();
    driver_.press(kCauses, kPageSet);
    driver_.press(kCauses, kPageReset);
    EXPECT_EQ(eng_.since(mark),
              (std::vector<std::string>{"27$6$2$a$b$1$disk$Domain Controller", "29$6"}));
    EXPECT_EQ(text(kCauses, 279), "a0");
    EXPECT_EQ(text(kCauses, 321), "BLF3195 %2");
    EXPECT_EQ(text(kCauses, kPageMachine), "Reporting machine");
}

TEST_F(NotebookTest, ALinkThatCannotBeLoadedIsShownAsNoneSelected) {
    message_kb();
    // Replaces the reply from message_kb. Opening the notebook is not disturbed by it, since only
    // the first row, record 5, is loaded then.
    eng_.on("26$6", "26$1$0065$0");
    open_message();
    driver_.select(kCauses, kPageLinks, item_id(kCauses, kPageLinks, "KPC0020\t6"));
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(page_record(kCauses)->key, "");  // Set cannot write record 5's values to 6
    EXPECT_FALSE(enabled(kCauses, kPageSet));
    // The fields are hidden as well, so record 5's values are not left on show beside the row of
    // record 6.
    EXPECT_TRUE(hidden(kCauses, 321));
    // Choosing the row again once the engine answers loads it.
    eng_.on("26$6", "26$0$2$a$b$1$disk$Domain Controller");
    driver_.select(kCauses, kPageLinks, item_id(kCauses, kPageLinks, "KPC0010\t5"));
    driver_.select(kCauses, kPageLinks, item_id(kCauses, kPageLinks, "KPC0020\t6"));
    EXPECT_EQ(page_record(kCauses)->key, "6");
    EXPECT_TRUE(enabled(kCauses, kPageSet));
}

TEST_F(NotebookTest, AMachineOtherThanTheRolesIsRefused) {
    message_kb();
    // The machine comes from the engine here, not from the user. It is shown as it is, and the
    // check against the roles is made when Set is pressed.
    eng_.on("26$5", "26$0$2$srv$ws$2$BLF3195 %1$$Somewhere");
    open_message();
    EXPECT_EQ(text(kCauses, kPageMachine), "Somewhere");
    const auto mark = eng_.sent.size();
    driver_.press(kCauses, kPageSet);
    // The refusal comes before the engine is asked: the one box shown is the editor's own and
    // names the rejected value.
    EXPECT_TRUE(eng_.since(mark).empty());
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kErrorBox);
    EXPECT_NE(driver_.boxes()[0].text.find("Somewhere"), std::string::npos);
    EXPECT_NE(driver_.boxes()[0].text.find("1001"), std::string::npos);
}

TEST_F(NotebookTest, TypedValuesAreSentAsTypedAndRefusedWithASeparator) {
    message_kb();
    open_message();
    // Field 279 holds the first message value and 286 the second.
    driver_.type(kCauses, 279, "srv1");
    eng_.on("27$5$2$srv1$ws$2$BLF3195 %1$$Reporting machine", "27$0");
    auto mark = eng_.sent.size();
    driver_.press(kCauses, kPageSet);
    EXPECT_EQ(eng_.since(mark),
              (std::vector<std::string>{"27$5$2$srv1$ws$2$BLF3195 %1$$Reporting machine"}));
    // '$' separates the fields of a request. Sent as typed, "a$b" would take up two fields, and
    // "b" would stand where the count of the cause values belongs.
    driver_.type(kCauses, 286, "a$b");
    mark = eng_.sent.size();
    driver_.press(kCauses, kPageSet);
    EXPECT_TRUE(eng_.since(mark).empty());
    // The single box belongs to this second Set; the first one went through without any.
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_NE(driver_.boxes()[0].text.find("1028"), std::string::npos);
}

TEST_F(NotebookTest, RemoveTakesTheRowAwayAndLoadsTheFirst) {
    message_kb();
    open_message();
    eng_.on("22$5", "22$0");
    // Scripted before the removal because the page asks for its removed links again afterwards.
    // The count of 1 is what enables Undelete.
    eng_.on("51$BLF3195", "51$0$1$KPC0010\t5");
    auto mark = eng_.sent.size();
    driver_.press(kCauses, kPageRemove);
    // The row is taken out of the list without reading the list again. The first row left is then
    // loaded like a chosen one: text, values, removed links.
    EXPECT_EQ(eng_.since(mark),
              (std::vector<std::string>{"22$5", "161$KPC0020", "26$6", "51$BLF3195"}));
    EXPECT_EQ(items(kCauses, kPageLinks), (std::vector<std::string>{"KPC0020\t6"}));
    EXPECT_EQ(selected_texts(kCauses, kPageLinks), (std::vector<std::string>{"KPC0020\t6"}));
    EXPECT_TRUE(enabled(kCauses, kPageUndelete));
    // An engine error keeps the row.
    mark = eng_.sent.size();
    driver_.press(kCauses, kPageRemove);
    // "22$6" has no reply yet and fails, so nothing more is sent and the row stays.
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"22$6"}));
    EXPECT_EQ(items(kCauses, kPageLinks).size(), 1u);
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kErrorBox);
    // The last one removed: no link left, Undelete stays usable.
    eng_.on("22$6", "22$0");
    eng_.on("51$BLF3195", "51$0$2$KPC0010\t5$KPC0020\t6");
    driver_.press(kCauses, kPageRemove);
    // With no row left the page goes back to the state of a page without links.
    EXPECT_TRUE(items(kCauses, kPageLinks).empty());
    EXPECT_FALSE(enabled(kCauses, kPageRemove));
    EXPECT_TRUE(hidden(kCauses, kPageMachine));
    EXPECT_TRUE(enabled(kCauses, kPageUndelete));
}

TEST_F(NotebookTest, VariablesBeyondThreeAreShownAndSet) {
    eng_.on("21$GHW0003", "21$0$1$KPC0030\t9");
    eng_.on("24$GHW0003", "24$0$0");
    eng_.on("23$GHW0003", "23$0$0");
    eng_.on("161$KPC0030", "161$0$Many$Text %1 %2 %3 %4 %5");
    // Seven message values, then five cause values: two references, an empty one, the literal "x4"
    // and another reference.
    eng_.on("26$9",
            "26$0$7$v1$v2$v3$v4$v5$v6$v7$5$GHW0003 %1$GHW0003 %7$$x4$GHW0003 %4$Reporting machine");
    // The removed links of the three pages, all with a count of 0.
    for (auto r : {"51", "52", "53"}) eng_.on(std::string(r) + "$GHW0003", std::string(r) + "$0$0");
    open_message_notebook(200, "GHW0003", "Seven values", pnx::PNX_SRC_MENU);
    // The seventh message value. 420 and 421 hold the fourth and fifth cause values, and 422, the
    // sixth, is hidden because the link has five.
    EXPECT_EQ(text(kCauses, 413), "v7");
    EXPECT_FALSE(hidden(kCauses, 413));
    EXPECT_EQ(text(kCauses, 420), "x4");
    EXPECT_EQ(text(kCauses, 421), "GHW0003 %4");
    EXPECT_TRUE(hidden(kCauses, 422));
    // The text given to open_message_notebook above has no placeholders, so the references offered
    // here do not come from it.
    EXPECT_EQ(items(kCauses, 421).size(), 8u);  // seven references and "?"
    driver_.type(kCauses, 412, "w6");
    // Only the sixth message value changes. The empty third cause value has to keep its place, or
    // "x4" would move up to third.
    const std::string set =
        "27$9$7$v1$v2$v3$v4$v5$w6$v7$5$GHW0003 %1$GHW0003 %7$$x4$GHW0003 %4$Reporting machine";
    eng_.on(set, "27$0");
    const auto mark = eng_.sent.size();
    driver_.press(kCauses, kPageSet);
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{set}));
}

TEST_F(NotebookTest, AddRefreshesThePageAndShowsTheNewLink) {
    message_kb();
    open_message();
    // The list as the engine would give it after an addition: the old rows and a new one, record
    // 11.
    eng_.on("21$BLF3195", "21$0$3$KPC0010\t5$KPC0020\t6$KPC0040\t11");
    eng_.on("161$KPC0040", "161$0$Slow$Slow %1");
    eng_.on("26$11", "26$0$2$$$1$$Reporting machine");
    const auto mark = eng_.sent.size();
    // Called directly, so the test covers the refresh without the panel that adds the link.
    refresh_page_after_add(*page_record(kCauses));
    EXPECT_EQ(eng_.since(mark),
              (std::vector<std::string>{"21$BLF3195", "161$KPC0040", "26$11", "51$BLF3195"}));
    EXPECT_EQ(items(kCauses, kPageLinks).size(), 3u);
    EXPECT_EQ(selected_texts(kCauses, kPageLinks), (std::vector<std::string>{"KPC0040\t11"}));
    EXPECT_EQ(page_record(kCauses)->key, "11");
    EXPECT_EQ(text(kCauses, kPageNameB), "KPC0040-Slow");
}

TEST_F(NotebookTest, CauseNotebookLoadsItsFourPages) {
    cause_kb();
    std::string many = "61$0$45";
    for (int i = 0; i < 45; ++i) many += "$GHW0001\t" + std::to_string(100 + i);
    // Numbers the rows 100 to 144. Only the first row's link is loaded when the page is set up, so
    // record 100 is the only one that needs a reply.
    eng_.on("61$KPC0010", many);
    std::string fixes = "87$0$12";
    for (int i = 0; i < 12; ++i) fixes += "$KPF0001\t" + std::to_string(200 + i);
    eng_.on("87$KPC0010", fixes);
    // Status 2 is a warning, not a failure: it puts up one warning box, and the request is made
    // again with mode 12.
    eng_.on("62$KPC0010$11", "62$2$0040$1$KPC0010");  // the cause implies itself
    eng_.on("62$KPC0010$12", "62$0$1$KPC0020\t30");
    open_cause();
    // This is the order of the lists in open_cause_notebook, with the repeated request 62 between
    // the implied causes and the fixes.
    EXPECT_EQ(std::vector<std::string>(eng_.sent.begin(), eng_.sent.begin() + 5),
              (std::vector<std::string>{"61$KPC0010", "63$KPC0010", "62$KPC0010$11",
                                        "62$KPC0010$12", "87$KPC0010"}));
    ASSERT_FALSE(driver_.boxes().empty());
    EXPECT_EQ(driver_.boxes()[0].box, kWarningBox);
    EXPECT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(notebook_status(kCauseNotebook).setups, 4);
    EXPECT_EQ(text(kCauseNotebook, kNotebookTitle), "KPC0010-Disk full");
    EXPECT_EQ(items(kCsMsgs, kPageLinks).size(), 40u);  // only the first 40
    EXPECT_EQ(items(kFixes, kPageLinks).size(), 10u);   // only the first 10
    // The row comes from the reply to mode 12; the warning's own data does not get into the list.
    EXPECT_EQ(items(kImpliedBy, kPageLinks), (std::vector<std::string>{"KPC0020\t30"}));
    EXPECT_TRUE(items(kImplies, kPageLinks).empty());
    // The cause's messages page: the message is side A, the cause's empty variable shows "?"
    // and is sent empty.
    EXPECT_EQ(text(kCsMsgs, kPageNameA), "GHW0001");
    EXPECT_EQ(text(kCsMsgs, kPageNameB), "KPC0010-Disk full");
    EXPECT_EQ(text(kCsMsgs, 321), "?");
    // Here the message is at the other end, so the choices refer to GHW0001 and not to the cause
    // whose notebook this is.
    EXPECT_EQ(items(kCsMsgs, 321), (std::vector<std::string>{"GHW0001 %1", "?"}));
    EXPECT_TRUE(enabled(kCsMsgs, kPageConditions));
    eng_.on("27$100$1$eth0$1$$Reporting machine", "27$0");
    auto mark = eng_.sent.size();
    driver_.press(kCsMsgs, kPageSet);
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"27$100$1$eth0$1$$Reporting machine"}));
    // Fixes: qualified by the cause identifier, no machine, no conditions.
    EXPECT_EQ(text(kFixes, kPageNameB), "KPF0001");
    EXPECT_EQ(text(kFixes, kPageTextB), "Replace the disk %1");
    EXPECT_EQ(items(kFixes, 321), (std::vector<std::string>{"KPC0010 %1", "?"}));
    EXPECT_TRUE(hidden(kFixes, kPageMachine));
    EXPECT_FALSE(enabled(kFixes, kPageConditions));
    // Implied-by: the other cause is side A; an implication has no variables here.
    EXPECT_EQ(text(kImpliedBy, kPageNameA), "KPC0020-Net down");
    EXPECT_EQ(text(kImpliedBy, kPageNameB), "KPC0010-Disk full");
    EXPECT_FALSE(enabled(kImpliedBy, kPageConditions));
    // Both counts are 0 and the machine is empty, but its separator is still sent, hence the '$'
    // at the end.
    eng_.on("68$30$0$0$", "68$0");
    mark = eng_.sent.size();
    driver_.press(kImpliedBy, kPageSet);
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"68$30$0$0$"}));
}

TEST_F(NotebookTest, ImplyingCausesErrorOnTheFirstModeShowsNothing) {
    cause_kb();
    // Status 1, unlike status 2 in the test above, brings neither a warning nor a second request
    // with mode 12.
    eng_.on("62$KPC0010$11", "62$1$0065$0");
    open_cause();
    EXPECT_TRUE(driver_.boxes().empty());
    EXPECT_TRUE(items(kImpliedBy, kPageLinks).empty());
    // Index 3 comes straight after requests 61, 63 and 62. The loop in open_cause_notebook stops
    // at a nonzero result, so reaching the fixes shows that this error was counted as an empty
    // list.
    EXPECT_EQ(eng_.sent.at(3), "87$KPC0010");  // the loading goes on
}

TEST_F(NotebookTest, BothNotebooksOpenAtOnce) {
    message_kb();
    cause_kb();
    open_message();
    open_cause();
    ASSERT_TRUE(driver_.shown(kMessageNotebook));
    ASSERT_TRUE(driver_.shown(kCauseNotebook));
    // Each page has a record of its own, found by its address, so opening the second notebook
    // leaves the first one's records alone.
    EXPECT_EQ(page_record(kCauses)->type, PageType::kMessageCauses);
    EXPECT_EQ(page_record(kCsMsgs)->type, PageType::kCauseMessages);
    EXPECT_EQ(items(kCauses, kPageLinks).front(), "KPC0010\t5");
    EXPECT_EQ(items(kCsMsgs, kPageLinks).front(), "GHW0001\t100");
    eng_.on("29$5", "29$0$2$srv$ws$2$$$Reporting machine");
    eng_.on("29$100", "29$0$1$eth9$1$$Reporting machine");
    const auto mark = eng_.sent.size();
    driver_.press(kCauses, kPageReset);
    driver_.press(kCsMsgs, kPageReset);
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"29$5", "29$100"}));
    // Control 279 exists on both pages. "eth9" must show up on the cause notebook's page and "srv"
    // on the other.
    EXPECT_EQ(text(kCsMsgs, 279), "eth9");
    EXPECT_EQ(text(kCauses, 279), "srv");
    // Closing resets the state and the pages of the message notebook alone; the cause notebook
    // keeps its records and stays loaded.
    driver_.close(kMessageNotebook);
    EXPECT_EQ(page_record(kCauses), nullptr);
    EXPECT_NE(page_record(kCsMsgs), nullptr);
    EXPECT_TRUE(notebook_status(kCauseNotebook).pages_loaded);
}

TEST_F(NotebookTest, ReopeningAfterClosingByTheFrameStartsFresh) {
    message_kb();
    open_message();
    // Neither Save nor Cancel is used: the reset happens as the window is destroyed, so the way of
    // closing does not matter.
    ASSERT_EQ(driver_.close(kMessageNotebook), pnx::PNX_OK);
    EXPECT_FALSE(driver_.exists(kMessageNotebook));
    auto st = notebook_status(kMessageNotebook);
    EXPECT_FALSE(st.open);
    EXPECT_FALSE(st.pages_loaded);
    // A reset state expects its first turn. Were this left false, a reopened notebook would not
    // send the turns that set up its other pages.
    EXPECT_TRUE(st.first_turn);
    EXPECT_EQ(page_record(kCauses), nullptr);
    const auto mark = eng_.sent.size();
    open_message();
    // Three lists, two requests for the triggers page, one for triggered-by and three for the
    // causes, as on the first opening.
    EXPECT_EQ(eng_.since(mark).size(), 9u);
    st = notebook_status(kMessageNotebook);
    EXPECT_TRUE(st.pages_loaded);
    // Three and not six: the count starts again with each opening.
    EXPECT_EQ(st.setups, 3);
    EXPECT_EQ(items(kCauses, kPageLinks).size(), 2u);
    // Opening it again while it is shown only brings it forward.
    const auto mark2 = eng_.sent.size();
    open_message();
    // open_frame reports that the panel is already shown, and open_message_notebook returns before
    // it touches the state or reads a list.
    EXPECT_TRUE(eng_.since(mark2).empty());
}

TEST_F(NotebookTest, SaveAndCancelCloseTheNotebook) {
    message_kb();
    cause_kb();
    // "99" is what Save sends, while Cancel sends 56 from the message notebook and 57 from the
    // cause notebook. Without a reply, a Cancel would put up an engine error.
    eng_.on("99", "99$0");
    eng_.on("56", "56$0");
    eng_.on("57", "57$0");
    open_message();
    auto mark = eng_.sent.size();
    driver_.press(kMessageNotebook, kMsgnbSave);
    // Save sends its own request and not the one for Cancel as well.
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"99"}));
    EXPECT_FALSE(driver_.exists(kMessageNotebook));
    EXPECT_FALSE(notebook_status(kMessageNotebook).pages_loaded);
    open_message();
    mark = eng_.sent.size();
    driver_.press(kMessageNotebook, kMsgnbCancel);
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"56"}));
    EXPECT_FALSE(driver_.exists(kMessageNotebook));
    open_cause();
    mark = eng_.sent.size();
    driver_.press(kCauseNotebook, kCsnbCancel);
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"57"}));
    EXPECT_FALSE(driver_.exists(kCauseNotebook));
    // The cause notebook was closed by Cancel and is ready for a new first turn.
    EXPECT_TRUE(notebook_status(kCauseNotebook).first_turn);
}

TEST_F(NotebookTest, UndeleteRestoresUntilTheFirstFailure) {
    message_kb();
    // Two links are already removed when the notebook opens, so Undelete is enabled from the
    // start.
    eng_.on("51$BLF3195", "51$0$2$KPC0030\t8$KPC0040\t9");
    open_message();
    ASSERT_TRUE(enabled(kCauses, kPageUndelete));
    ASSERT_EQ(driver_.press(kCauses, kPageUndelete), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kUndeletePanel));
    EXPECT_EQ(text(kUndeletePanel, kUndeleteCaption), "Causes");
    EXPECT_EQ(items(kUndeletePanel, kUndeleteList),
              (std::vector<std::string>{"KPC0030\t8", "KPC0040\t9"}));
    // The panel opens with one row selected. Choosing KPC0040 below adds to that selection, so
    // Restore works on both rows.
    EXPECT_EQ(selected_texts(kUndeletePanel, kUndeleteList).size(), 1u);
    driver_.select(kUndeletePanel, kUndeleteList,
                   item_id(kUndeletePanel, kUndeleteList, "KPC0040\t9"));
    // One success and one failure. The replies after them describe the knowledge base with record
    // 8 back and record 9 still removed.
    eng_.on("54$8", "54$0");
    eng_.on("54$9", "54$1$0065$0");
    eng_.on("21$BLF3195", "21$0$3$KPC0010\t5$KPC0020\t6$KPC0030\t8");
    eng_.on("161$KPC0030", "161$0$Slow$Slow");
    eng_.on("26$8", "26$0$2$$$0$Reporting machine");
    eng_.on("51$BLF3195", "51$0$1$KPC0040\t9");
    auto mark = eng_.sent.size();
    driver_.press(kUndeletePanel, kUndeleteRestore);
    // The failure of record 9 ends the restoring but not the work: the page is still read again,
    // loads the restored link and asks for the removed ones.
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"54$8", "54$9", "21$BLF3195",
                                                          "161$KPC0030", "26$8", "51$BLF3195"}));
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kErrorBox);
    EXPECT_TRUE(driver_.shown(kUndeletePanel));
    // The restored row has left the list; the one that failed stays, so that it can be tried
    // again.
    EXPECT_EQ(items(kUndeletePanel, kUndeleteList), (std::vector<std::string>{"KPC0040\t9"}));
    // The page shows what was restored.
    EXPECT_EQ(items(kCauses, kPageLinks).size(), 3u);
    EXPECT_EQ(selected_texts(kCauses, kPageLinks), (std::vector<std::string>{"KPC0030\t8"}));
    // The rest restored: the panel closes.
    eng_.on("54$9", "54$0");
    driver_.select(kUndeletePanel, kUndeleteList,
                   item_id(kUndeletePanel, kUndeleteList, "KPC0040\t9"));
    driver_.press(kUndeletePanel, kUndeleteRestore);
    EXPECT_FALSE(driver_.exists(kUndeletePanel));
}

TEST_F(NotebookTest, UndeleteWithNothingRemovedGivesANote) {
    message_kb();
    eng_.on("51$BLF3195", "51$0$1$KPC0030\t8");
    open_message();
    // The page was set up with one removed link, which is why its button is enabled. Pressing it
    // asks the engine again, and by now the answer is none.
    eng_.on("51$BLF3195", "51$0$0");
    driver_.press(kCauses, kPageUndelete);
    EXPECT_FALSE(driver_.exists(kUndeletePanel));
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kNoteBox);
    EXPECT_EQ(driver_.boxes()[0].text, "There is nothing to undelete.");
}

TEST_F(NotebookTest, UndeleteIsOwnedByThePageAndGoesWithTheNotebook) {
    message_kb();
    eng_.on("51$BLF3195", "51$0$1$KPC0030\t8");
    open_message();
    driver_.press(kCauses, kPageUndelete);
    ASSERT_TRUE(driver_.shown(kUndeletePanel));
    // The undelete panel was opened from a page of the notebook, so it must not outlive it.
    driver_.close(kMessageNotebook);
    EXPECT_FALSE(driver_.exists(kUndeletePanel));
}

TEST_F(NotebookTest, EveryPageKindFillsSetsResetsAddsAndRemoves) {
    struct Case {
        // `page` is the address of the page under test.
        std::uint32_t page;
        // `rows_request` and `deleted` are whole requests. `read`, `set`, `reset` and `remove` are
        // codes to which '$' and `key` are added, and `key` has to repeat the number after the tab
        // in `row`.
        std::string rows_request, row, key, read, set, reset, remove, deleted;
        // Tells whether the link's data ends with a machine, not whether the page shows one: the
        // triggers and fixes pages hide the field but still send the machine back.
        bool machine;
    };
    // Pages that show the same kind of link from its two ends share their codes, for example 26,
    // 27, 29 and 22 for message and cause. The record numbers 41 to 47 all differ, so the scripted
    // replies do not overwrite each other.
    const std::vector<Case> cases = {
        {kCauses, "21$GHW0001", "KPC0020\t41", "41", "26", "27", "29", "22", "51$GHW0001", true},
        {kTriggers, "24$GHW0001", "BLF3195\t42", "42", "33", "34", "30", "32", "52$GHW0001", true},
        {kTriggeredBy, "23$GHW0001", "BLF3195\t43", "43", "33", "34", "30", "32", "53$GHW0001",
         true},
        {kCsMsgs, "61$KPC0010", "GHW0001\t44", "44", "26", "27", "29", "22", "71$KPC0010", true},
        {kFixes, "87$KPC0010", "KPF0001\t45", "45", "89", "91", "90", "92", "88$KPC0010", true},
        {kImplies, "63$KPC0010", "KPC0020\t46", "46", "67", "68", "64", "66", "73$KPC0010", false},
        {kImpliedBy, "62$KPC0010$11", "KPC0020\t47", "47", "67", "68", "64", "66", "72$KPC0010",
         false},
    };
    eng_.on("161$KPC0020", "161$0$Net down$The net %1 is down");
    eng_.on("86$KPF0001", "86$0$Replace %1");
    for (const auto& c : cases) {
        // Replies begin with the code of their request: "21$GHW0001" gives "21", and the reply
        // becomes "21$0$1$KPC0020\t41".
        const std::string code = c.rows_request.substr(0, c.rows_request.find('$'));
        eng_.on(c.rows_request, code + "$0$1$" + c.row);
        const std::string vars = c.machine ? "1$a1$1$b1$Reporting machine" : "1$a1$1$b1";
        eng_.on(c.read + "$" + c.key, c.read + "$0$" + vars);
        eng_.on(c.reset + "$" + c.key, c.reset + "$0$" + vars);
        // For record 41 this is "27$41$1$a1$1$b1$Reporting machine". For an implication such as
        // record 46 it is "68$46$1$a1$1$b1$", where the last separator stays although no machine
        // follows.
        eng_.on(c.set + "$" + c.key + "$1$a1$1$b1$" + (c.machine ? "Reporting machine" : ""),
                c.set + "$0");
        eng_.on(c.remove + "$" + c.key, c.remove + "$0");
        const std::string dcode = c.deleted.substr(0, c.deleted.find('$'));
        eng_.on(c.deleted, dcode + "$0$0");
    }
    // Opening the two notebooks sets up all seven pages, so the loop above must have scripted
    // every case before this point.
    open_message_notebook(200, "GHW0001", "The adapter %1 does not answer.", pnx::PNX_SRC_MENU);
    open_cause();
    // A box here would mean that some request had no reply; its text is printed to help find
    // which.
    ASSERT_TRUE(driver_.boxes().empty()) << driver_.boxes()[0].text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(items(c.page, kPageLinks), (std::vector<std::string>{c.row}));
        ASSERT_EQ(page_record(c.page)->key, c.key);
        EXPECT_EQ(text(c.page, 279), "a1");
        EXPECT_EQ(text(c.page, 321), "b1");
        auto mark = eng_.sent.size();
        driver_.press(c.page, kPageSet);
        driver_.press(c.page, kPageReset);
        EXPECT_EQ(eng_.since(mark),
                  (std::vector<std::string>{
                      c.set + "$" + c.key + "$1$a1$1$b1$" + (c.machine ? "Reporting machine" : ""),
                      c.reset + "$" + c.key}));
        mark = eng_.sent.size();
        refresh_page_after_add(*page_record(c.page));
        // Only the ends are compared, the list first and the removed links last, because the
        // requests between them differ from page to page.
        EXPECT_EQ(eng_.since(mark).front(), c.rows_request);
        EXPECT_EQ(eng_.since(mark).back(), c.deleted);
        EXPECT_EQ(selected_texts(c.page, kPageLinks), (std::vector<std::string>{c.row}));
        mark = eng_.sent.size();
        driver_.press(c.page, kPageRemove);
        // The removed row was the only one, so no other link is loaded between the two requests.
        EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{c.remove + "$" + c.key, c.deleted}));
        EXPECT_TRUE(items(c.page, kPageLinks).empty());
        EXPECT_FALSE(enabled(c.page, kPageSet));
    }
    EXPECT_TRUE(driver_.boxes().empty());
}

TEST_F(NotebookTest, ConditionsAndRemoveNeedASelectedRow) {
    message_kb();
    open_message();
    // The selection dropped by the user: the page still shows the link, but acts on no row.
    driver_.select(kCauses, kPageLinks, item_id(kCauses, kPageLinks, "KPC0010\t5"), false);
    const auto mark = eng_.sent.size();
    driver_.press(kCauses, kPageConditions);
    driver_.press(kCauses, kPageRemove);
    EXPECT_TRUE(eng_.since(mark).empty());
    EXPECT_FALSE(driver_.exists(kConditionsPanel));
    // One box for each of the two buttons.
    ASSERT_EQ(driver_.boxes().size(), 2u);
    EXPECT_EQ(driver_.boxes()[0].text, "EDT1021E: Nothing is selected.");
}

// The first row of `list` whose text begins with `prefix`.
std::uint16_t row_starting(const pnx::Driver& d, std::uint32_t panel, std::uint16_t list,
                           const std::string& prefix) {
    // With position 0, rfind can match only at the start of the text, so the comparison is a plain
    // prefix test.
    for (const auto& r : d.rows(panel, list))
        if (r.cells.at(0).rfind(prefix, 0) == 0) return r.id;
    ADD_FAILURE() << "no row " << prefix;
    return 0;
}

TEST_F(NotebookTest, AddThroughTheAddMessageListShowsTheNewTrigger) {
    message_kb();
    open_message();
    // The add panel fills its list from this request, so the reply must be there before Add is
    // pressed.
    eng_.on("8$0$30$", "8$0$2$GHW0002$BLF3195");
    ASSERT_EQ(driver_.press(kTriggers, kPageAdd), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kAddMessagePanel));
    driver_.select(kAddMessagePanel, kAddMessageList,
                   row_starting(driver_, kAddMessagePanel, kAddMessageList, "GHW0002"));
    eng_.on("31$BLF3195$GHW0002", "31$0");
    // The trigger list after the addition. GHW0002 has record 8, which is the key of the next
    // request.
    eng_.on("24$BLF3195", "24$0$2$GHW0001\t7$GHW0002\t8");
    // Two values "s" and "w", then a count of 3 followed by three empty values, then the machine.
    eng_.on("33$8", "33$0$2$s$w$3$$$$Reporting machine");
    const auto mark = eng_.sent.size();
    driver_.press(kAddMessagePanel, kAddMessageButton);
    // The link is added first and the page read again afterwards; in the other order the new row
    // would be missing from the list.
    EXPECT_EQ(eng_.since(mark),
              (std::vector<std::string>{"31$BLF3195$GHW0002", "24$BLF3195", "33$8", "52$BLF3195"}));
    EXPECT_FALSE(driver_.exists(kAddMessagePanel));
    EXPECT_EQ(selected_texts(kTriggers, kPageLinks), (std::vector<std::string>{"GHW0002\t8"}));
    EXPECT_EQ(text(kTriggers, kPageNameB), "GHW0002");
    EXPECT_FALSE(hidden(kTriggers, 339));  // GHW0002 has three variables
    EXPECT_TRUE(driver_.boxes().empty());
}

class ConditionsTest : public NotebookTest {
protected:
    // Record 5 is the link that the causes page selects on opening. A failed assertion in this
    // helper returns from the helper alone, and the calling test carries on.
    void open_conditions_of_record_5() {
        message_kb();
        // The accompanying messages are listed by identifier without record numbers. Their values
        // are therefore asked for by link and message together, as in "37$5$GHW0001".
        eng_.on("35$5", "35$0$1$GHW0001");
        eng_.on("49$5", "49$0$0");
        eng_.on("37$5$GHW0001", "37$0$1$eth0");
        open_message();
        ASSERT_EQ(driver_.press(kCauses, kPageConditions), pnx::PNX_OK);
        ASSERT_TRUE(driver_.shown(kConditionsPanel));
    }
};

TEST_F(ConditionsTest, OpensOnTheSelectedLink) {
    open_conditions_of_record_5();
    EXPECT_EQ(text(kConditionsPanel, kCondTitle), "5 Conditions");
    EXPECT_EQ(text(kConditionsPanel, kCondLink), "BLF3195 caused by  KPC0010-Disk full");
    EXPECT_EQ(items(kConditionsPanel, kCondList), (std::vector<std::string>{"GHW0001"}));
    EXPECT_EQ(text(kConditionsPanel, kCondMessage), "GHW0001");
    EXPECT_NE(text(kConditionsPanel, kCondText).find("The adapter %1 does not answer."),
              std::string::npos);
    // On this panel 286 is the first value field and 293 and 300 the next two; on the notebook
    // pages 286 is the second message value.
    EXPECT_EQ(text(kConditionsPanel, 286), "eth0");
    EXPECT_FALSE(hidden(kConditionsPanel, 286));
    // GHW0001 has one value for this link, so the other fields are not shown.
    EXPECT_TRUE(hidden(kConditionsPanel, 293));
    EXPECT_TRUE(hidden(kConditionsPanel, 300));
    EXPECT_FALSE(enabled(kConditionsPanel, kCondUndelete));
    EXPECT_TRUE(enabled(kConditionsPanel, kCondRemove));
    ASSERT_NE(condition_record(), nullptr);
    EXPECT_EQ(condition_record()->key, "5");
}

TEST_F(ConditionsTest, SetAndResetTheValues) {
    open_conditions_of_record_5();
    driver_.type(kConditionsPanel, 286, "eth1");
    // Set sends the link, the message, the count and the values.
    eng_.on("41$5$GHW0001$1$eth1", "41$0");
    eng_.on("39$5$GHW0001", "39$0$1$eth0");
    const auto mark = eng_.sent.size();
    driver_.press(kConditionsPanel, kCondSet);
    // Checked between the two buttons: Set leaves the typed value in place, and Reset then
    // replaces it with the value in the engine's reply.
    EXPECT_EQ(text(kConditionsPanel, 286), "eth1");
    driver_.press(kConditionsPanel, kCondReset);
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"41$5$GHW0001$1$eth1", "39$5$GHW0001"}));
    EXPECT_EQ(text(kConditionsPanel, 286), "eth0");
    EXPECT_TRUE(driver_.boxes().empty());
}

TEST_F(ConditionsTest, AddRemoveAndRestore) {
    open_conditions_of_record_5();
    // The new list is scripted together with the addition, because a successful addition reads the
    // conditions again.
    eng_.on("45$5$GHW0002", "45$0");
    eng_.on("35$5", "35$0$2$GHW0001$GHW0002");
    EXPECT_EQ(add_condition_message(*condition_record(), "GHW0002", kConditionsPanel), 0);
    EXPECT_EQ(items(kConditionsPanel, kCondList).size(), 2u);
    // Removing the first, then the last.
    eng_.on("43$5$GHW0001", "43$0");
    eng_.on("43$5$GHW0002", "43$0");
    // Needed by the first removal: GHW0002 is then the first message left, and its three values
    // are loaded.
    eng_.on("37$5$GHW0002", "37$0$3$a$b$c");
    driver_.press(kConditionsPanel, kCondRemove);
    EXPECT_EQ(items(kConditionsPanel, kCondList), (std::vector<std::string>{"GHW0002"}));
    EXPECT_EQ(text(kConditionsPanel, 300), "c");
    // Request 49 still answers that nothing is removed, so it is the removal itself that enables
    // the button, not a reply of the engine.
    EXPECT_TRUE(enabled(kConditionsPanel, kCondUndelete));
    driver_.press(kConditionsPanel, kCondRemove);
    EXPECT_TRUE(items(kConditionsPanel, kCondList).empty());
    for (auto b : {kCondRemove, kCondReset, kCondSet})
        EXPECT_FALSE(enabled(kConditionsPanel, b)) << b;
    // All seven value fields, since no message is left whose values they could show.
    for (int k = 1; k <= 7; ++k) EXPECT_TRUE(hidden(kConditionsPanel, condition_field(k)));
    EXPECT_EQ(text(kConditionsPanel, kCondMessage), "");
    EXPECT_TRUE(enabled(kConditionsPanel, kCondUndelete));
    // Restored through the undelete panel.
    eng_.on("49$5", "49$0$2$GHW0001$GHW0002");
    driver_.press(kConditionsPanel, kCondUndelete);
    ASSERT_TRUE(driver_.shown(kUndeletePanel));
    EXPECT_EQ(text(kUndeletePanel, kUndeleteCaption), "Removed messages");
    // Added to the row selected on opening, so that both messages are restored in one go.
    driver_.select(kUndeletePanel, kUndeleteList,
                   item_id(kUndeletePanel, kUndeleteList, "GHW0002"));
    eng_.on("47$5$GHW0001", "47$0");
    eng_.on("47$5$GHW0002", "47$0");
    eng_.on("35$5", "35$0$2$GHW0001$GHW0002");
    eng_.on("49$5", "49$0$0");
    const auto mark = eng_.sent.size();
    driver_.press(kUndeletePanel, kUndeleteRestore);
    // Both restores come first, then a single reload: the messages, the removed ones and the
    // values of the first message.
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"47$5$GHW0001", "47$5$GHW0002", "35$5",
                                                          "49$5", "37$5$GHW0001"}));
    EXPECT_FALSE(driver_.exists(kUndeletePanel));
    EXPECT_EQ(items(kConditionsPanel, kCondList).size(), 2u);
    // The reload found nothing left to restore and disabled the button again.
    EXPECT_FALSE(enabled(kConditionsPanel, kCondUndelete));
}

TEST_F(ConditionsTest, AFailedRestoreStillReloadsTheConditions) {
    open_conditions_of_record_5();
    eng_.on("49$5", "49$0$1$GHW0002");
    eng_.on("35$5", "35$0$0");
    // Reload after the open: no message left, one removed.
    reload_conditions(*condition_record());
    // Undelete is enabled by the reload above, which reported one removed message.
    driver_.press(kConditionsPanel, kCondUndelete);
    ASSERT_TRUE(driver_.shown(kUndeletePanel));
    const auto mark = eng_.sent.size();
    driver_.press(kUndeletePanel, kUndeleteRestore);  // 47 fails
    // The reload follows even though the restore failed. No values are asked for, as the list of
    // messages is empty.
    EXPECT_EQ(eng_.since(mark), (std::vector<std::string>{"47$5$GHW0002", "35$5", "49$5"}));
    EXPECT_TRUE(driver_.shown(kUndeletePanel));
    ASSERT_FALSE(driver_.boxes().empty());
    EXPECT_EQ(driver_.boxes().back().box, kErrorBox);
}

TEST_F(ConditionsTest, AddThroughTheAddMessageList) {
    open_conditions_of_record_5();
    eng_.on("8$0$30$", "8$0$2$GHW0002$BLF3195");
    ASSERT_EQ(driver_.press(kConditionsPanel, kCondAdd), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kAddMessagePanel));
    driver_.select(kAddMessagePanel, kAddMessageList,
                   row_starting(driver_, kAddMessagePanel, kAddMessageList, "GHW0002"));
    // From the conditions panel the same add panel sends request 45 with the link and the message,
    // where the triggers page sends 31.
    eng_.on("45$5$GHW0002", "45$0");
    eng_.on("35$5", "35$0$2$GHW0001$GHW0002");
    const auto mark = eng_.sent.size();
    driver_.press(kAddMessagePanel, kAddMessageButton);
    // After the reload it is the first message whose values are loaded, not the added one. A
    // notebook page, by contrast, moves to its new link.
    EXPECT_EQ(eng_.since(mark),
              (std::vector<std::string>{"45$5$GHW0002", "35$5", "49$5", "37$5$GHW0001"}));
    EXPECT_FALSE(driver_.exists(kAddMessagePanel));
    EXPECT_EQ(items(kConditionsPanel, kCondList), (std::vector<std::string>{"GHW0001", "GHW0002"}));
}

TEST_F(ConditionsTest, AnAccompanyingMessageWithoutATextShowsNoValues) {
    open_conditions_of_record_5();
    eng_.on("35$5", "35$0$2$GHW0001$XYZ12");
    reload_conditions(*condition_record());
    // Taken after the reload, so the check below covers the choice of the row alone.
    const auto mark = eng_.sent.size();
    driver_.select(kConditionsPanel, kCondList, item_id(kConditionsPanel, kCondList, "XYZ12"));
    EXPECT_TRUE(eng_.since(mark).empty());  // its values are not read
    ASSERT_FALSE(driver_.boxes().empty());
    EXPECT_NE(driver_.boxes().back().text.find("XYZ12"), std::string::npos);
    EXPECT_TRUE(hidden(kConditionsPanel, 286));  // not GHW0001's value
    // The message is still named on the panel although neither its text nor its values can be
    // shown.
    EXPECT_EQ(text(kConditionsPanel, kCondMessage), "XYZ12");
}

TEST_F(ConditionsTest, MoreThanTenOnATriggerLink) {
    message_kb();
    std::string many = "36$0$12";
    // i % 4 + 1 runs 2, 3, 4, 1 and repeats, so the first row is GHW0002 and each of the four
    // messages occurs three times.
    for (int i = 1; i <= 12; ++i) many += "$GHW000" + std::to_string(i % 4 + 1);
    // A trigger link's conditions use 36, 50 and 38 where a cause link's use 35, 49 and 37.
    eng_.on("36$7", many);
    eng_.on("50$7", "50$0$0");
    eng_.on("38$7$GHW0002", "38$0$3$a$b$c");
    open_message();
    ASSERT_EQ(driver_.press(kTriggers, kPageConditions), pnx::PNX_OK);
    EXPECT_EQ(text(kConditionsPanel, kCondLink), "BLF3195 Triggers GHW0001");
    // None of the twelve rows is cut off, and repeated messages are not merged.
    EXPECT_EQ(items(kConditionsPanel, kCondList).size(), 12u);
    EXPECT_EQ(text(kConditionsPanel, 300), "c");
}

}  // namespace
}  // namespace qneditor
