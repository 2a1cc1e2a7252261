// The cause screens driven as a user would, against a scripted engine.
#include "editor-ui/causes.h"

#include <gtest/gtest.h>

#include "cf_fixture_test.h"
#include "editor-ui/find.h"

namespace qneditor {
namespace {

using testing::cause_rows;
using testing::list_reply;
using testing::Strings;

// Base of the tests here. The script in ch_.answers must be set before the action that uses it,
// and ch_.sent records the requests in order. After open_list, entry 0 is the list request, which
// is why many tests compare from sent_from(1) on. In a reply the second field is the status: 0 for
// success, 1 for an error, 2 for a question.
class CauseScreenTest : public testing::CfScreenTest {
protected:
    // Opens the cause list from the main panel with `rows`.
    void open_list(const Strings& rows) {
        // Queued first, because choosing the menu item sends the request and reads its reply
        // before it returns. A failing ASSERT in this helper leaves only the helper, not the test
        // that called it.
        ch_.answers.push_back({list_reply(15, rows)});
        ASSERT_EQ(driver_.choose(kMainPanel, kCmdCauseList), pnx::PNX_OK);
        ASSERT_TRUE(driver_.shown(kCauseListPanel));
    }
    // Turns a row position counted from 0 into the item's id, which is what the driver selects by.
    // A position past the end throws from at() and fails the test.
    std::uint16_t item(std::size_t k) const {
        return driver_.rows(kCauseListPanel, kCauseList).at(k).id;
    }
    void select(std::size_t k) {
        ASSERT_EQ(driver_.select(kCauseListPanel, kCauseList, item(k)), pnx::PNX_OK);
    }
};

TEST_F(CauseScreenTest, MainPanelOpensTheFilledListOnce) {
    open_list(cause_rows(1, 2));
    // Request 15 with a leading 0, the page size 30 and an empty start, which asks for the first
    // page.
    EXPECT_EQ(ch_.sent, (Strings{"15$0$30$"}));
    EXPECT_EQ(texts(kCauseListPanel, kCauseList),
              (Strings{"KPC0010\tname 1\ttext 1", "KPC0020\tname 2\ttext 2"}));
    // The property word holds several flags, so the hidden bit is masked out rather than compared
    // as a whole.
    EXPECT_TRUE(driver_.properties(kCauseListPanel, kCauseOpenButton) & pnx::PNX_PROP_HIDDEN);
    // Chosen again: brought forward, not refilled.
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdCauseList), pnx::PNX_OK);
    EXPECT_EQ(ch_.sent.size(), 1u);
}

// The rows run from KPC0010 to KPC0650 in steps of ten, so row 30 is KPC0300 and row 60 is
// KPC0600. Each further request names the last row received, and the script answers with the rows
// after it. The third page holds 5 rows, fewer than 30, and no fourth request follows.
TEST_F(CauseScreenTest, SixtyFiveCausesArePagedOnTheFirstFieldOfEach30thRow) {
    const auto rows = cause_rows(1, 65);
    ch_.answers = {{list_reply(15, Strings(rows.begin(), rows.begin() + 30))},
                   {list_reply(15, Strings(rows.begin() + 30, rows.begin() + 60))},
                   {list_reply(15, Strings(rows.begin() + 60, rows.end()))}};
    ASSERT_EQ(driver_.choose(kMainPanel, kCmdCauseList), pnx::PNX_OK);
    EXPECT_EQ(ch_.sent, (Strings{"15$0$30$", "15$0$30$KPC0300", "15$0$30$KPC0600"}));
    const auto shown = driver_.rows(kCauseListPanel, kCauseList);
    ASSERT_EQ(shown.size(), 65u);
    // Item ids run on across the pages: 267 is the first, 267 + 30 = 297 starts the second page
    // and 267 + 60 = 327 the third. Numbering anew for each page would give two rows the same id.
    EXPECT_EQ(shown[0].id, 267);
    EXPECT_EQ(shown[30].id, 297);
    EXPECT_EQ(shown[60].id, 327);
}

TEST_F(CauseScreenTest, SortByNameThenByIdentifierRefillsEachTime) {
    open_list(cause_rows(1, 2));
    // Each sort takes two replies, one for request 98 and one for the refill. The order shown is
    // the one the scripted engine returns: by name, A of KPC0020 comes before B of KPC0010.
    ch_.answers = {{"98$0"},
                   {list_reply(15, {"KPC0020\tA\tx", "KPC0010\tB\ty"})},
                   {"98$0"},
                   {list_reply(15, {"KPC0010\tB\ty", "KPC0020\tA\tx"})}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuSortByName), pnx::PNX_OK);
    EXPECT_EQ(texts(kCauseListPanel, kCauseList), (Strings{"KPC0020\tA\tx", "KPC0010\tB\ty"}));
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuSortById), pnx::PNX_OK);
    EXPECT_EQ(texts(kCauseListPanel, kCauseList), (Strings{"KPC0010\tB\ty", "KPC0020\tA\tx"}));
    EXPECT_EQ(sent_from(1), (Strings{"98$1", "15$0$30$", "98$0", "15$0$30$"}));
}

TEST_F(CauseScreenTest, FailedSortKeepsTheList) {
    open_list(cause_rows(1, 2));
    // Only the sort has a reply here. The status 1 must stop the command before a refill, so the
    // sent list holds 98 alone and both rows remain.
    ch_.answers = {{"98$1$0065$0"}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuSortByName), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"98$1"}));
    EXPECT_EQ(texts(kCauseListPanel, kCauseList).size(), 2u);
}

// Follows a create from the menu to the marked row. The identifier comes from the reply to request
// 17, and the same one has to appear in the field, in request 18 and in the mark.
TEST_F(CauseScreenTest, CreateShowsTheNewIdentifierAndMarksTheCreatedCause) {
    open_list(cause_rows(1, 2));
    ch_.answers = {{"17$0$KPC0040"}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuCreate), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kCauseCreatePanel));
    EXPECT_EQ(driver_.text(kCauseCreatePanel, kCauseIdField), "KPC0040");
    ASSERT_EQ(driver_.type(kCauseCreatePanel, kCauseNameField, "Disk"), pnx::PNX_OK);
    // The line end typed after the text is not sent, while "%1" must pass through unchanged.
    ASSERT_EQ(driver_.type(kCauseCreatePanel, kCauseTextField, "The disk %1 is full\r\n"),
              pnx::PNX_OK);
    auto rows = cause_rows(1, 2);
    // Placed between the two old rows, so the mark is shown to follow the identifier and not the
    // last position.
    rows.insert(rows.begin() + 1, "KPC0040\tDisk\tThe disk %1 is full");
    ch_.answers = {{"18$0"}, {list_reply(15, rows)}};
    ASSERT_EQ(driver_.press(kCauseCreatePanel, kCauseDoButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"17$1", "18$KPC0040\tDisk\tThe disk %1 is full", "15$0$30$"}));
    EXPECT_FALSE(driver_.exists(kCauseCreatePanel));
    EXPECT_EQ(marked(kCauseListPanel, kCauseList), (Strings{"KPC0040\tDisk\tThe disk %1 is full"}));
    EXPECT_TRUE(driver_.boxes().empty());
}

// The mark goes to the created identifier followed by its tab, never to one it only begins.
struct MarkCase {
    const char* name;
    // The identifier the engine gives out for request 17.
    const char* created;
    // The rows of the refill after the create, and below them the ones expected to be marked.
    Strings rows;
    Strings marked;
};

class CauseMarkTest : public CauseScreenTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(CauseMarkTest, MarksOnlyTheCreatedCause) {
    const auto& c = GetParam();
    // Starts with an empty list, so the rows compared at the end can only come from the refill.
    open_list({});
    ch_.answers = {{std::string("17$0$") + c.created}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuCreate), pnx::PNX_OK);
    driver_.type(kCauseCreatePanel, kCauseNameField, "n");
    driver_.type(kCauseCreatePanel, kCauseTextField, "t");
    ch_.answers = {{"18$0"}, {list_reply(15, c.rows)}};
    ASSERT_EQ(driver_.press(kCauseCreatePanel, kCauseDoButton), pnx::PNX_OK);
    EXPECT_EQ(marked(kCauseListPanel, kCauseList), c.marked);
}

// In the first case KPC00400 also begins with the created KPC0040 and must stay unmarked. In the
// second the created KPC004 is only the beginning of KPC0040, and in the third only KPC00401 is
// listed, so nothing is marked. The case names become part of the test names, and gtest needs them
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, CauseMarkTest,
    ::testing::Values(
        MarkCase{"Exact", "KPC0040", {"KPC0040\tn\tt", "KPC00400\tm\tu"}, {"KPC0040\tn\tt"}},
        MarkCase{"ShorterIdentifierMarksNothing", "KPC004", {"KPC0040\tn\tt"}, {}},
        MarkCase{"LongerRowOnly", "KPC0040", {"KPC00401\tn\tt"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the create panel refuses before anything is sent.
struct CreateInput {
    const char* name;
    const char* cause_name;
    const char* text;
    // The full text of the one box expected, with its message number.
    const char* box;
};

class CauseCreateInputTest : public CauseScreenTest,
                             public ::testing::WithParamInterface<CreateInput> {};

// The request for an identifier goes out when the panel opens, so "17$1" is expected; what must be
// missing is request 18. The typed name has to be still there, so the user can correct the input
// instead of typing it again.
TEST_P(CauseCreateInputTest, NothingIsSentAndThePanelStays) {
    const auto& c = GetParam();
    open_list(cause_rows(1, 1));
    ch_.answers = {{"17$0$KPC0040"}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuCreate), pnx::PNX_OK);
    driver_.type(kCauseCreatePanel, kCauseNameField, c.cause_name);
    driver_.type(kCauseCreatePanel, kCauseTextField, c.text);
    ASSERT_EQ(driver_.press(kCauseCreatePanel, kCauseDoButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"17$1"}));
    EXPECT_TRUE(driver_.shown(kCauseCreatePanel));
    EXPECT_EQ(box_texts(), (Strings{c.box}));
    EXPECT_EQ(driver_.text(kCauseCreatePanel, kCauseNameField), c.cause_name);
}

// A text made only of a line end counts as empty, because the line end is removed before the
// check: "\r\n" gives message 1005's counterpart for the text, 1006. The last two cases cover both
// forbidden characters and both fields, and the box must name the field at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, CauseCreateInputTest,
    ::testing::Values(
        CreateInput{"EmptyName", "", "The disk is full", "EDT1005E: The cause needs a name."},
        CreateInput{"EmptyText", "Disk", "", "EDT1006E: The cause needs a text."},
        CreateInput{"OnlyLineEnds", "Disk", "\r\n", "EDT1006E: The cause needs a text."},
        CreateInput{"DollarInName", "Disk $", "Full",
                    "EDT1028E: The cause name may not hold \"$\" or a tab."},
        CreateInput{"TabInText", "Disk", "Full\tnow",
                    "EDT1028E: The cause text may not hold \"$\" or a tab."}),
    [](const auto& info) { return std::string(info.param.name); });

// Clearing works on the name and the text alone. The identifier was given out for this panel and
// has to survive, since the next create uses it.
TEST_F(CauseScreenTest, CreateClearEmptiesTheFields) {
    open_list({});
    ch_.answers = {{"17$0$KPC0040"}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuCreate), pnx::PNX_OK);
    driver_.type(kCauseCreatePanel, kCauseNameField, "Disk");
    driver_.type(kCauseCreatePanel, kCauseTextField, "Full");
    ASSERT_EQ(driver_.press(kCauseCreatePanel, kCauseClearButton), pnx::PNX_OK);
    EXPECT_EQ(driver_.text(kCauseCreatePanel, kCauseNameField), "");
    EXPECT_EQ(driver_.text(kCauseCreatePanel, kCauseTextField), "");
    EXPECT_EQ(driver_.text(kCauseCreatePanel, kCauseIdField), "KPC0040");
}

TEST_F(CauseScreenTest, CreateWithoutAnIdentifierAsksForOneBeforeSending) {
    open_list({});
    // An error reply to the first request for an identifier; the panel opens all the same, with
    // its identifier field empty.
    ch_.answers = {{"17$1$0065$0"}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuCreate), pnx::PNX_OK);
    EXPECT_EQ(driver_.text(kCauseCreatePanel, kCauseIdField), "");
    driver_.type(kCauseCreatePanel, kCauseNameField, "Disk");
    driver_.type(kCauseCreatePanel, kCauseTextField, "Full");
    // One press of the button uses all three replies in this order: a new identifier, the create
    // and the refill. Request 18 must carry the identifier received just before it.
    ch_.answers = {{"17$0$KPC0040"}, {"18$0"}, {list_reply(15, {"KPC0040\tDisk\tFull"})}};
    ASSERT_EQ(driver_.press(kCauseCreatePanel, kCauseDoButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"17$1", "17$1", "18$KPC0040\tDisk\tFull", "15$0$30$"}));
    EXPECT_FALSE(driver_.exists(kCauseCreatePanel));
}

TEST_F(CauseScreenTest, EngineErrorOnCreateKeepsThePanel) {
    open_list({});
    ch_.answers = {{"17$0$KPC0040"}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuCreate), pnx::PNX_OK);
    driver_.type(kCauseCreatePanel, kCauseNameField, "Disk");
    driver_.type(kCauseCreatePanel, kCauseTextField, "Full %");
    // The reply reports an error with "%" as its insert, the character that was typed in the text.
    ch_.answers = {{"18$1$0031$1$%"}};
    ASSERT_EQ(driver_.press(kCauseCreatePanel, kCauseDoButton), pnx::PNX_OK);
    EXPECT_TRUE(driver_.shown(kCauseCreatePanel));
    // Skips two entries, the list request and the request for an identifier. No list request
    // follows the failed create.
    EXPECT_EQ(sent_from(2), (Strings{"18$KPC0040\tDisk\tFull %"}));
    // The mark is set only after a successful create; one left behind here could mark a row at a
    // later refill.
    EXPECT_TRUE(new_item_marks().cause.empty());
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].box, kErrorBox);
}

// Three different texts are told apart here: typed "No network  \n", sent "No network  " without
// the line end but with its blanks, and stored "No network". The list must show the stored one. No
// second request 15 appears, because the row is replaced in place between its neighbours.
TEST_F(CauseScreenTest, ChangeShowsTheStoredCauseWithoutARefill) {
    open_list(cause_rows(1, 3));
    select(1);
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuChange), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kCauseChangePanel));
    EXPECT_EQ(driver_.text(kCauseChangePanel, kCauseIdField), "KPC0020");
    EXPECT_EQ(driver_.text(kCauseChangePanel, kCauseNameField), "name 2");
    EXPECT_EQ(driver_.text(kCauseChangePanel, kCauseTextField), "text 2");
    driver_.type(kCauseChangePanel, kCauseNameField, "Network");
    driver_.type(kCauseChangePanel, kCauseTextField, "No network  \n");
    ch_.answers = {{"20$0"}, {"161$0$Network$No network"}};
    ASSERT_EQ(driver_.press(kCauseChangePanel, kCauseDoButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"20$KPC0020\tNetwork\tNo network  ", "161$KPC0020"}));
    EXPECT_FALSE(driver_.exists(kCauseChangePanel));
    EXPECT_EQ(texts(kCauseListPanel, kCauseList),
              (Strings{"KPC0010\tname 1\ttext 1", "KPC0020\tNetwork\tNo network",
                       "KPC0030\tname 3\ttext 3"}));
}

// The panel was opened for KPC0020 and the selection then moved to KPC0030. Taking the identifier
// from the selection would change the wrong cause, so the third row must stay untouched. The text
// field was not typed in and still holds "text 2" from the row.
TEST_F(CauseScreenTest, ChangeGoesToTheChangedCauseEvenWhenTheSelectionMoved) {
    open_list(cause_rows(1, 3));
    select(1);
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuChange), pnx::PNX_OK);
    select(2);  // the user picks another row while the change panel is open
    driver_.type(kCauseChangePanel, kCauseNameField, "Network");
    ch_.answers = {{"20$0"}, {"161$0$Network$text 2"}};
    ASSERT_EQ(driver_.press(kCauseChangePanel, kCauseDoButton), pnx::PNX_OK);
    EXPECT_EQ(texts(kCauseListPanel, kCauseList),
              (Strings{"KPC0010\tname 1\ttext 1", "KPC0020\tNetwork\ttext 2",
                       "KPC0030\tname 3\ttext 3"}));
}

TEST_F(CauseScreenTest, ChangeRefusesAnEmptyNameAndUndoReadsTheCauseBack) {
    open_list(cause_rows(1, 1));
    select(0);
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuChange), pnx::PNX_OK);
    driver_.type(kCauseChangePanel, kCauseNameField, "");
    ASSERT_EQ(driver_.press(kCauseChangePanel, kCauseDoButton), pnx::PNX_OK);
    EXPECT_EQ(box_texts(), (Strings{"EDT1005E: The cause needs a name."}));
    // Still only the list request: the empty name was refused before anything was sent.
    EXPECT_EQ(ch_.sent.size(), 1u);
    // The reply differs on purpose from the row's "name 1" and "text 1", which shows that undo
    // reads the cause from the engine and does not copy the row back.
    ch_.answers = {{"161$0$Disk full$The disk is full"}};
    ASSERT_EQ(driver_.press(kCauseChangePanel, kCauseClearButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"161$KPC0010"}));
    EXPECT_EQ(driver_.text(kCauseChangePanel, kCauseNameField), "Disk full");
    EXPECT_EQ(driver_.text(kCauseChangePanel, kCauseTextField), "The disk is full");
    EXPECT_TRUE(driver_.shown(kCauseChangePanel));
}

// The three commands share the same rule: without a selected row each shows one box, sends nothing
// and opens no panel.
TEST_F(CauseScreenTest, CommandsOnARowNeedASelection) {
    open_list(cause_rows(1, 2));
    for (const auto menu : {kCauseMenuOpen, kCauseMenuChange, kCauseMenuDelete})
        ASSERT_EQ(driver_.choose(kCauseListPanel, menu), pnx::PNX_OK);
    EXPECT_EQ(box_texts(), (Strings(3, "EDT1021E: Nothing is selected.")));
    EXPECT_EQ(ch_.sent.size(), 1u);
    EXPECT_FALSE(driver_.exists(kCauseChangePanel));
}

// Goes through the same question twice. With no answer prepared the box counts as declined and the
// row stays; with the affirmative answer request 19 follows and the row goes.
TEST_F(CauseScreenTest, DeleteOfALinkedCauseAsks) {
    open_list(cause_rows(1, 2));
    select(0);
    ch_.answers = {{"14$2$0035$1$KPC0010"}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuDelete), pnx::PNX_OK);  // declined
    EXPECT_EQ(texts(kCauseListPanel, kCauseList).size(), 2u);
    select(0);
    ch_.answers = {{"14$2$0035$1$KPC0010"}, {"19$0"}};
    // Must be prepared before the command, because the box is modal and is answered while the
    // command runs.
    driver_.answer_next(kWarningBox, kAffirmative);
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuDelete), pnx::PNX_OK);
    // Between the two 14s there is no 19, which shows that the declined question sent nothing
    // further.
    EXPECT_EQ(sent_from(1), (Strings{"14$KPC0010", "14$KPC0010", "19$KPC0010"}));
    EXPECT_EQ(texts(kCauseListPanel, kCauseList), (Strings{"KPC0020\tname 2\ttext 2"}));
    // After the delete the first remaining row, KPC0020, is selected.
    EXPECT_EQ(driver_.selected(kCauseListPanel, kCauseList), (std::vector<std::uint16_t>{item(0)}));
    EXPECT_EQ(box_texts(),
              (Strings(2,
                       "The cause KPC0010 is used by a link and was not deleted. Delete it "
                       "with its links?")));
}

TEST_F(CauseScreenTest, ReloadAsksThenLoadsAndRefills) {
    open_list(cause_rows(1, 1));
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuReload), pnx::PNX_OK);  // declined
    EXPECT_EQ(ch_.sent.size(), 1u);
    driver_.answer_next(kWarningBox, kAffirmative);
    // Two replies, for the load itself (request 1) and for the refill, which returns two rows
    // where there was one.
    ch_.answers = {{"1$0"}, {list_reply(15, cause_rows(1, 2))}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuReload), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"1", "15$0$30$"}));
    EXPECT_EQ(texts(kCauseListPanel, kCauseList).size(), 2u);
    const auto boxes = box_texts();
    // One box for the declined question, one for the confirmed question and one that reports the
    // load.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0],
              "Reload the knowledge base into the Cause List? Changes not saved are lost.");
    EXPECT_EQ(boxes[2], "The knowledge base is loaded.");
}

// The search ignores case, as "NAME 3" finds "name 3". It looks through the rows already in the
// list, so the engine gets no further request.
TEST_F(CauseScreenTest, FindSelectsTheRowHoldingTheText) {
    open_list(cause_rows(1, 3));
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuFind), pnx::PNX_OK);
    ASSERT_TRUE(driver_.shown(kFindPanel));
    driver_.type(kFindPanel, kFindField, "NAME 3");
    ASSERT_EQ(driver_.press(kFindPanel, kFindButton), pnx::PNX_OK);
    EXPECT_EQ(driver_.selected(kCauseListPanel, kCauseList), (std::vector<std::uint16_t>{item(2)}));
    EXPECT_EQ(ch_.sent.size(), 1u);
}

// The menu item and the button have different codes but must lead to the same request, 99 without
// arguments, and to the same closing message.
TEST_F(CauseScreenTest, SaveByMenuAndButton) {
    open_list({});
    ch_.answers = {{"99$0"}, {"99$0"}};
    ASSERT_EQ(driver_.choose(kCauseListPanel, kCauseMenuSave), pnx::PNX_OK);
    ASSERT_EQ(driver_.press(kCauseListPanel, kCauseSaveButton), pnx::PNX_OK);
    EXPECT_EQ(sent_from(1), (Strings{"99", "99"}));
    EXPECT_EQ(box_texts(), (Strings(2, "The knowledge base is saved.")));
}

// The add-cause list on the three pages that open it.
struct AddCase {
    const char* name;
    PageType type;
    const char* own;     // the page's own end: message or cause display name
    // Counted from 0: row 1 is KPC0020 and row 2 is KPC0030.
    std::size_t chosen;  // row of the add list
    const char* reply;   // the engine's answer to the link request; empty: none is sent
    const char* sent;    // the link request
    // Whether the add-cause list closes, which it does only after a link was made.
    bool closes;
    const char* box;  // the first box; empty: none
};

class CauseAddTest : public CauseScreenTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(CauseAddTest, LinksTheChosenCause) {
    const auto& c = GetParam();
    // The panel keeps a pointer to this record, so it has to stay alive until the button has been
    // pressed.
    PageRecord page;
    page.type = c.type;
    // Panel 255, the cause notebook, in the high half and 260 in the low half. The own end set
    // next is b for the implied-by page and a for the others, the same choice own_cause_id makes.
    page.page = (255u << 16) | 260;
    (c.type == PageType::kImpliedBy ? page.b : page.a).name = c.own;
    ch_.answers = {{list_reply(15, cause_rows(1, 3))}};
    open_add_causes(kMainPanel, &page, pnx::PNX_SRC_BUTTON);
    ASSERT_TRUE(driver_.shown(kCauseAddPanel));
    EXPECT_EQ(texts(kCauseAddPanel, kCauseAddList).size(), 3u);
    const auto id = driver_.rows(kCauseAddPanel, kCauseAddList).at(c.chosen).id;
    ASSERT_EQ(driver_.select(kCauseAddPanel, kCauseAddList, id), pnx::PNX_OK);
    // A case refused before sending needs no reply in the script.
    if (*c.reply) ch_.answers = {{c.reply}};
    ASSERT_EQ(driver_.press(kCauseAddPanel, kCauseAddButton), pnx::PNX_OK);
    // Entry 0 is the list fill and entry 1 the link request. The size is asserted before entry 1
    // is read, and requests after it are not compared.
    ASSERT_GE(ch_.sent.size(), 1u);
    if (*c.sent) {
        ASSERT_GE(ch_.sent.size(), 2u);
        EXPECT_EQ(ch_.sent[1], c.sent);
    } else {
        EXPECT_EQ(ch_.sent.size(), 1u);
    }
    EXPECT_EQ(driver_.exists(kCauseAddPanel), !c.closes);
    // Boxes are checked when a text is expected, or when the list stays open without one.
    if (*c.box) {
        ASSERT_FALSE(driver_.boxes().empty());
        EXPECT_EQ(driver_.boxes()[0].text, c.box);
    } else if (!c.closes) {
        EXPECT_TRUE(driver_.boxes().empty());
    }
}

// The two cases that link a cause to itself differ: on the implies page the pair is sent and the
// engine's question is declined, while on the implied-by page it is refused with nothing sent. The
// implied-by link puts the chosen KPC0030 before the own KPC0010, the reverse of the implies page.
// The last case uses a fixes page, whose type appears in the box as 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, CauseAddTest,
    ::testing::Values(
        AddCase{"Implies", PageType::kImplies, "KPC0010-name 1", 1, "65$0", "65$KPC0010$KPC0020",
                true, ""},
        AddCase{"ImpliesItselfIsTheEnginesQuestion", PageType::kImplies, "KPC0010-name 1", 0,
                "65$2$0040$1$KPC0010", "65$KPC0010$KPC0010", false,
                "The cause KPC0010 implies itself. Go on?"},
        AddCase{"ImpliedBy", PageType::kImpliedBy, "KPC0010-name 1", 2, "65$0",
                "65$KPC0030$KPC0010", true, ""},
        AddCase{"ImpliedByItselfIsRefused", PageType::kImpliedBy, "KPC0010-name 1", 0, "", "",
                false,
                "EDT1027E: The implication of a cause to itself cannot be made on the page "
                "Implies."},
        AddCase{"MessageCauses", PageType::kMessageCauses, "BLF2102", 1, "28$0",
                "28$BLF2102$KPC0020", true, ""},
        AddCase{"EngineErrorKeepsTheList", PageType::kMessageCauses, "BLF2102", 1,
                "28$1$0029$1$KPC0020", "28$BLF2102$KPC0020", false,
                "EDT1059E: The cause KPC0020 is not in the knowledge base."},
        AddCase{"OtherPageType", PageType::kFixes, "KPC0010-name 1", 1, "", "", false,
                "EDT1026E: Links of the page type 6 cannot be added on this page."}),
    [](const auto& info) { return std::string(info.param.name); });

// The page is valid and the list is filled, so the missing selection is the only thing that can
// stop the link request.
TEST_F(CauseScreenTest, AddWithNothingChosenSendsNothing) {
    PageRecord page;
    page.type = PageType::kImplies;
    page.a.name = "KPC0010-name 1";
    ch_.answers = {{list_reply(15, cause_rows(1, 2))}};
    open_add_causes(kMainPanel, &page, pnx::PNX_SRC_BUTTON);
    ASSERT_EQ(driver_.press(kCauseAddPanel, kCauseAddButton), pnx::PNX_OK);
    EXPECT_EQ(ch_.sent.size(), 1u);
    EXPECT_EQ(box_texts(), (Strings{"EDT1021E: Nothing is selected."}));
    EXPECT_TRUE(driver_.shown(kCauseAddPanel));
}

// The second call must replace the page although the list is on the screen already. Row 0 is
// KPC0010 and the second page's own cause is KPC0030, which gives "KPC0010$KPC0030". With the
// first page still in use, the request would have been "KPC0010$KPC0010".
TEST_F(CauseScreenTest, AddListTakesTheAskingPageAnew) {
    PageRecord implies, implied_by;
    implies.type = PageType::kImplies;
    implies.a.name = "KPC0010-name 1";
    implied_by.type = PageType::kImpliedBy;
    implied_by.b.name = "KPC0030-name 3";
    // Only one list reply is queued, as the second call must not ask for the rows again.
    ch_.answers = {{list_reply(15, cause_rows(1, 2))}};
    open_add_causes(kMainPanel, &implies, pnx::PNX_SRC_BUTTON);
    open_add_causes(kMainPanel, &implied_by, pnx::PNX_SRC_BUTTON);  // shown already: no refill
    EXPECT_EQ(ch_.sent.size(), 1u);
    const auto id = driver_.rows(kCauseAddPanel, kCauseAddList).at(0).id;
    ASSERT_EQ(driver_.select(kCauseAddPanel, kCauseAddList, id), pnx::PNX_OK);
    ch_.answers = {{"65$0"}};
    ASSERT_EQ(driver_.press(kCauseAddPanel, kCauseAddButton), pnx::PNX_OK);
    ASSERT_GE(ch_.sent.size(), 2u);
    EXPECT_EQ(ch_.sent[1], "65$KPC0010$KPC0030");
}

}  // namespace
}  // namespace qneditor
