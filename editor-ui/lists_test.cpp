/*
 * Drives the list functions against scripted engine answers and checks three things: the requests
 * sent, the items the windowing library then holds, and the boxes shown. A test queues answers in
 * ch_.answers, calls the function, and reads ch_.sent for the requests and driver_ for rows,
 * selection and boxes. Requests and boxes pile up within a test, so later counts include earlier
 * steps. The editor and the new-item marks are shared state that the fixture sets and resets
 * around each of its tests; a test that points the editor at local objects must point it back
 * before they go.
 */
#include "editor-ui/lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

#include "hrx/pipe.h"
#include "lists_fixture_test.h"

namespace qneditor {
namespace {

// A host panel with one list: the add-message list's panel and its list control.
constexpr std::uint32_t kPanel = 235;
// Expected numbers below are written relative to this value: the first item of a fresh fill is 255
// (kList + 1) and its second number 355 (kList + 101).
constexpr std::uint16_t kList = 254;

// Pads the number to four digits, so 30 gives KPC0030. Sixteen bytes hold the prefix, the longest
// int (11 characters) and the end mark.
std::string cause_id(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "KPC%04d", n);
    return id;
}

// The counted list of cause rows first..last.
std::string cause_page(int first, int last) {
    // The count comes first, then each row behind a "$": cause_page(61, 62) gives "2$KPC0061",
    // tab, "name 61", tab, "text", and the same for 62. A range with last below first gives a bare
    // "0", an empty page.
    std::string out = std::to_string(last < first ? 0 : last - first + 1);
    for (int n = first; n <= last; ++n)
        out += "$" + cause_id(n) + "\tname " + std::to_string(n) + "\ttext";
    return out;
}

class ListsTest : public testing::ScreenTest {
protected:
    // The base set-up must come first: it makes the boxes and the link, and show_plain needs the
    // client it has ready.
    void SetUp() override {
        ScreenTest::SetUp();
        show_plain(kPanel);
    }
    // A failed ASSERT here leaves only this helper, not the calling test, which then runs on with
    // whatever the list holds.
    void fill(std::initializer_list<std::string> items, std::uint16_t first = kList + 1) {
        ASSERT_EQ(add_some_to_list(kPanel, kList, items, first, kList + 101), kOk);
    }
};

// A page of exactly 30 cannot tell whether more follow, so a second request is needed; its answer
// "8$0$0" has no rows and ends the fill.
TEST_F(ListsTest, ExactlyThirtyMessagesAskForOneMorePage) {
    std::string page = "30";
    for (int n = 1; n <= 30; ++n) page += "$BLF" + std::to_string(n);  // no texts in BLF.MSG
    // An answer reads request number, status, then the counted list: "8$0$30$BLF1..." is request
    // 8, status 0, 30 identifiers.
    ch_.answers = {{"8$0$" + page}, {"8$0$0"}};
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kMessages), kOk);
    ASSERT_EQ(ch_.sent.size(), 2u);
    EXPECT_EQ(ch_.sent[0], "8$0$30$");
    // The second page starts at the 30th row.
    EXPECT_EQ(ch_.sent[1].rfind("8$0$30$BLF30\t********* ", 0), 0u) << ch_.sent[1];
    const auto rows = driver_.rows(kPanel, kList);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front().id, kList + 1);
    EXPECT_EQ(rows.back().id, kList + 30);
    // Thirty texts that cannot be had: one box for the fill.
    EXPECT_EQ(driver_.boxes().size(), 1u);
    // Also when they are spread over several pages.
    ch_.answers = {{"8$0$" + page}, {"8$0$1$BLF31"}};
    // The refill replaces the first 30 rows, giving 30 + 1 = 31. Box counts run on, so the 2
    // expected next is the earlier box plus a single one for both pages of this fill.
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kMessages), kOk);
    EXPECT_EQ(driver_.rows(kPanel, kList).size(), 31u);
    EXPECT_EQ(driver_.boxes().size(), 2u);
}

TEST_F(ListsTest, SixtyFiveCausesInThreePages) {
    // 30 + 30 + 5: the third page is short and ends the fill, so no fourth request is expected.
    ch_.answers = {{"15$0$" + cause_page(1, 30)},
                   {"15$0$" + cause_page(31, 60)},
                   {"15$0$" + cause_page(61, 65)}};
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kCauses), kOk);
    // Causes page on the bare identifier; the name and text of the 30th row are not sent back.
    EXPECT_EQ(ch_.sent,
              (std::vector<std::string>{"15$0$30$", "15$0$30$KPC0030", "15$0$30$KPC0060"}));
    const auto items = list_items(kPanel, kList);
    ASSERT_EQ(items.size(), 65u);
    EXPECT_EQ(items[0].id, kList + 1);
    EXPECT_EQ(items[30].id, kList + 31);
    EXPECT_EQ(items[60].id, kList + 61);
    EXPECT_EQ(items[64].id, kList + 65);
    EXPECT_EQ(items[0].second, kList + 101);
    // Item numbers run on across pages, but second numbers do not: item 31 gets 254 + 701 = 955,
    // where counting on from 355 would have given 385.
    EXPECT_EQ(items[30].second, kList + 701);
    EXPECT_EQ(items[29].text, "KPC0030\tname 30\ttext");
    EXPECT_TRUE(driver_.boxes().empty());
}

TEST_F(ListsTest, FixesPageOnTheWholeRowAndAGivenPageSizeFetchesOnePage) {
    std::string page = "30";
    for (int n = 1; n <= 30; ++n) page += "$KPF" + std::to_string(1000 + n) + "\tfix text";
    ch_.answers = {{"81$0$" + page}, {"81$0$1$KPF2000\tlast"}};
    // The list type 2 must turn up as the first field of both requests, "81$2$30$...", and the
    // second one carries the 30th row with its tab and text.
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 2, ListKind::kFixes), kOk);
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"81$2$30$", "81$2$30$KPF1030\tfix text"}));
    EXPECT_EQ(driver_.rows(kPanel, kList).size(), 31u);
    ch_.sent.clear();
    ch_.answers = {{"15$0$" + cause_page(1, 30)}};
    // With a page size given, even a full page of 30 asks for nothing more, so one scripted answer
    // is enough.
    EXPECT_EQ(update_large_list(kPanel, kList, 30, 0, ListKind::kCauses), kOk);
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"15$0$30$"}));
    EXPECT_EQ(driver_.rows(kPanel, kList).size(), 30u);  // refilled, not added to
}

TEST_F(ListsTest, FailedPageKeepsTheItemsBeforeIt) {
    // The second answer has status 1, message number 0029 and one insert, KPC0030. Number 29 is
    // shown as 1030 + 29 = 1059, hence EDT1059E below.
    ch_.answers = {{"15$0$" + cause_page(1, 30)}, {"15$1$0029$1$KPC0030"}};
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kCauses), 1);
    EXPECT_EQ(driver_.rows(kPanel, kList).size(), 30u);
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].text, "EDT1059E: The cause KPC0030 is not in the knowledge base.");
    // A failed first page leaves the list as it was.
    ch_.answers = {{"15$1$0065$0"}};
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kCauses), 1);
    // The 30 rows survive because the old content is dropped only once a first page has arrived;
    // emptying the list before the request would lose them here.
    EXPECT_EQ(driver_.rows(kPanel, kList).size(), 30u);
}

TEST_F(ListsTest, PagingEndsWhenAPageWouldStartWhereTheLastDid) {
    // An engine that answers every page with the same 30 rows.
    ch_.answers.assign(5, {"15$0$" + cause_page(1, 30)});
    // The second page again ends with KPC0030, the row it was itself asked to start from. A third
    // request would repeat the second for ever, so the fill stops with three answers unused and
    // still returns kOk.
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kCauses), kOk);
    EXPECT_EQ(ch_.sent, (std::vector<std::string>{"15$0$30$", "15$0$30$KPC0030"}));
}

TEST_F(ListsTest, NoSuchListIsRefusedBeforeAnyRequest) {
    EXPECT_EQ(update_large_list(kPanel, 999, 0, 0, ListKind::kCauses), pnx::PNXERR_BAD_OBJECT);
    EXPECT_EQ(update_large_list(kPanel, 263, 0, 0, ListKind::kCauses), pnx::PNXERR_BAD_OBJECT);
    EXPECT_TRUE(ch_.sent.empty());
}

TEST_F(ListsTest, ItemNumbersStartAtOneWhenTheyWouldPass30000) {
    // The limit is on first plus count: 29997 + 3 = 30000 is still allowed, 29998 + 3 = 30001
    // starts again at 1.
    struct Case {
        std::uint16_t first;
        std::size_t count;
        std::uint16_t expect_first;
    } cases[] = {{29997, 3, 29997}, {29998, 3, 1}, {kList + 1, 2, kList + 1}};
    for (const auto& c : cases) {
        // Each case needs an empty list, since items_now[0] must be the first item of that case.
        delete_all_from_list(kPanel, kList);
        std::vector<std::string> items(c.count, "x\ty");
        ASSERT_EQ(add_some_to_list(kPanel, kList, items, c.first, 5), kOk);
        const auto items_now = list_items(kPanel, kList);
        ASSERT_EQ(items_now.size(), c.count);
        EXPECT_EQ(items_now[0].id, c.expect_first) << c.first;
        EXPECT_EQ(items_now[1].id, c.expect_first + 1) << c.first;
        // Second numbers count from the given 5 whether or not the item numbers started again.
        EXPECT_EQ(items_now[1].second, 6) << c.first;
    }
}

TEST(NewItemMark, ByIdentifierAndTab) {
    // The fix mark is left empty on purpose: an empty mark followed by a tab would match the row
    // that begins with a tab, so empty marks must be passed over.
    new_item_marks() = {"BLF210", "KPC0040", ""};
    struct Case {
        const char* text;
        std::uint16_t attribute;
    } cases[] = {
        {"BLF210\tThe text", 40}, {"BLF2100\tThe text", 0},    {"BLF210", 0},
        {"BLF21\tx", 0},          {"KPC0040\tDisk\tfull", 40}, {"\tno identifier", 0},
        {"KPF0001\ta fix", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(new_item_attribute(c.text), c.attribute) << c.text;
    // This test has no fixture to reset the shared marks, so it clears them itself; the check
    // after it shows that no marks means attribute 0.
    new_item_marks() = {};
    EXPECT_EQ(new_item_attribute("BLF210\tThe text"), 0);
}

TEST_F(ListsTest, RefilledListMarksTheItemCreatedLast) {
    new_item_marks().cause = "KPC0040";
    // KPC00400 begins with the marked identifier but has another digit where the tab must be, so
    // it stays unmarked.
    ch_.answers = {{"15$0$3$KPC0004\ta\tb$KPC0040\tDisk full\tc$KPC00400\tx\ty"}};
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kCauses), kOk);
    const auto rows = driver_.rows(kPanel, kList);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].attribute, 0);
    EXPECT_EQ(rows[1].attribute, 40);
    EXPECT_EQ(rows[2].attribute, 0);
    // Attribute 40 also selects: the second item, 256, is selected without any call to select it.
    EXPECT_EQ(driver_.selected(kPanel, kList), (std::vector<std::uint16_t>{kList + 2}));
}

TEST_F(ListsTest, MessageCreatedLastMarksItsOwnItemOnly) {
    new_item_marks().message = "BLF210";
    // The answer holds bare identifiers. The mark needs a tab after the identifier, so it can only
    // match once the identifiers have become rows. BLF2100 and BLF21 are the near misses on either
    // side.
    ch_.answers = {{"8$0$3$BLF2100$BLF210$BLF21"}};
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kMessages), kOk);
    const auto rows = driver_.rows(kPanel, kList);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].attribute, 0);
    EXPECT_EQ(rows[1].attribute, 40);
    EXPECT_EQ(rows[2].attribute, 0);
}

TEST_F(ListsTest, SelectByPosition) {
    fill({"A\t1", "B\t2"});
    struct Case {
        std::uint16_t n;
        std::uint16_t rc;
        std::vector<std::uint16_t> selected;
    } cases[] = {
        {0, kOk, {kList + 2}},  // the last
        {1, kOk, {kList + 1}},
        {3, kListEmpty, {kList + 1}},  // beyond the list: the selection stays as it was
        {2, kOk, {kList + 2}},
    };
    // The cases build on each other: n 3 is expected to leave 255 selected, which the case before
    // it selected. Reordering them changes the expected values.
    for (const auto& c : cases) {
        EXPECT_EQ(select_item(kPanel, kList, c.n), c.rc) << c.n;
        EXPECT_EQ(driver_.selected(kPanel, kList), c.selected) << c.n;
    }
    delete_all_from_list(kPanel, kList);
    EXPECT_EQ(select_item(kPanel, kList, 0), kListEmpty);
}

TEST_F(ListsTest, SelectedItemAndNothingSelected) {
    fill({"BLF2102\tThe text", "GEN5\tOther"});
    // The same state is asked twice: without report there is no box, with report exactly one.
    auto s = selected_item(kPanel, kList, false);
    EXPECT_EQ(s.rc, kNothingSelected);
    EXPECT_TRUE(driver_.boxes().empty());
    s = selected_item(kPanel, kList, true);
    EXPECT_EQ(s.rc, kNothingSelected);
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].text, "EDT1021E: Nothing is selected.");
    ASSERT_EQ(driver_.select(kPanel, kList, kList + 2), pnx::PNX_OK);
    s = selected_item(kPanel, kList, true);
    EXPECT_EQ(s.rc, kOk);
    EXPECT_EQ(s.item.id, kList + 2);
    EXPECT_EQ(s.item.text, "GEN5\tOther");
}

TEST_F(ListsTest, SelectedItemsOfAMultipleSelectionList) {
    // Comes before the fill so that the list accepts more than one selected item at a time.
    pnx::PnxSendMessage(client_, kPanel, kList, pnx::PNX_SETOBJECTATTR, 0, pnx::PNX_ATTR_MULTIPLE,
                        1);
    std::vector<std::string> many;
    for (int n = 1; n <= 25; ++n) many.push_back("BLF" + std::to_string(n));
    ASSERT_EQ(add_some_to_list(kPanel, kList, many, kList + 1, 0), kOk);
    EXPECT_EQ(selected_items(kPanel, kList, true).rc, kNothingSelected);
    EXPECT_EQ(driver_.boxes().size(), 1u);
    // More than twenty selected: all of them come back, in list order.
    for (int n = 25; n >= 1; --n) ASSERT_EQ(driver_.select(kPanel, kList, kList + n), pnx::PNX_OK);
    // The items were selected from the last to the first, so BLF1 in front shows that the result
    // follows the list and not the order of selection.
    const auto s = selected_items(kPanel, kList, false);
    ASSERT_EQ(s.rc, kOk);
    ASSERT_EQ(s.items.size(), 25u);
    EXPECT_EQ(s.items[0].text, "BLF1");
    EXPECT_EQ(s.items[24].text, "BLF25");
}

TEST_F(ListsTest, ChangeTheSelectedItem) {
    fill({"KPF0001\told", "KPF0002\tkept"});
    // Naming an existing identifier is not enough: the change goes to the selected item, and
    // without one it is refused with no box, as the last line checks.
    EXPECT_EQ(change_list_item(kPanel, kList, "KPF0001", "new"), kNothingSelected);
    ASSERT_EQ(driver_.select(kPanel, kList, kList + 1), pnx::PNX_OK);
    EXPECT_EQ(change_list_item(kPanel, kList, "KPF0001", "new text"), kOk);
    EXPECT_EQ(texts(kPanel, kList),
              (std::vector<std::string>{"KPF0001\tnew text", "KPF0002\tkept"}));
    EXPECT_EQ(driver_.selected(kPanel, kList), (std::vector<std::uint16_t>{kList + 1}));
    EXPECT_TRUE(driver_.boxes().empty());
}

TEST_F(ListsTest, DeleteOneAndAll) {
    fill({"A\t1", "B\t2", "C\t3"});
    // The item is named by its number, 256, not by its position.
    EXPECT_EQ(delete_one_from_list(kPanel, kList, kList + 2), kOk);
    EXPECT_EQ(texts(kPanel, kList), (std::vector<std::string>{"A\t1", "C\t3"}));
    EXPECT_EQ(delete_all_from_list(kPanel, kList), kOk);
    EXPECT_TRUE(driver_.rows(kPanel, kList).empty());
}

TEST_F(ListsTest, DeleteItemFromListThroughTheKindsRoutine) {
    fill({"BLF2102\tThe text", "GEN5\tOther"});
    std::vector<std::string> asked;
    std::uint16_t answer = kNotConfirmed;
    // Captures by reference, so setting answer later turns the same routine from failing to
    // succeeding.
    const DeleteRoutine del = [&](std::uint32_t owner, const std::string& row) {
        EXPECT_EQ(owner, kPanel);
        asked.push_back(row);
        return answer;
    };
    // Nothing selected: box 1021, the routine is not called.
    EXPECT_EQ(delete_item_from_list(kPanel, kList, del), kNothingSelected);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(driver_.boxes().size(), 1u);
    // The routine fails: the item stays.
    ASSERT_EQ(driver_.select(kPanel, kList, kList + 1), pnx::PNX_OK);
    EXPECT_EQ(delete_item_from_list(kPanel, kList, del), 1);
    EXPECT_EQ(driver_.rows(kPanel, kList).size(), 2u);
    // It succeeds: the item goes.
    answer = kOk;
    EXPECT_EQ(delete_item_from_list(kPanel, kList, del), kOk);
    EXPECT_EQ(texts(kPanel, kList), (std::vector<std::string>{"GEN5\tOther"}));
    // Two entries for three calls: one for the failure and one for the success, each given the
    // whole row and not just the identifier.
    EXPECT_EQ(asked, (std::vector<std::string>{"BLF2102\tThe text", "BLF2102\tThe text"}));
}

TEST_F(ListsTest, RecordListNumbering) {
    // Empty: from list + 2; a refill goes on after the last number; near 30000 from 2 again.
    ASSERT_EQ(update_record_list(kPanel, kList, {"BLF2102\t7", "GEN5\t8"}), kOk);
    auto items = list_items(kPanel, kList);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, kList + 2);
    EXPECT_EQ(items[0].second, kList + 1001);
    EXPECT_EQ(items[0].attribute, 0);
    // The first fill used 256 and 257, so the refill starts at 258 although the old items are
    // gone: the last number has to be read before the list is emptied.
    ASSERT_EQ(update_record_list(kPanel, kList, {"DMV1\t9"}), kOk);
    items = list_items(kPanel, kList);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, kList + 4);
    EXPECT_EQ(items[0].text, "DMV1\t9");
    // Nothing given: the list stays.
    ASSERT_EQ(update_record_list(kPanel, kList, {}), kOk);
    EXPECT_EQ(list_items(kPanel, kList).size(), 1u);
    delete_all_from_list(kPanel, kList);
    ASSERT_EQ(add_some_to_list(kPanel, kList, {"x"}, 29999, 0), kOk);
    // Going on after 29999 would need 30000 and 30001, which passes the limit, so numbering starts
    // at 2.
    ASSERT_EQ(update_record_list(kPanel, kList, {"a", "b"}), kOk);
    items = list_items(kPanel, kList);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, 2);
    EXPECT_EQ(items[1].id, 3);
}

// Record lists and value lists of a notebook page, addressed through their notebook.
TEST_F(ListsTest, PageRecordAndValueLists) {
    pnx::CLIENT_FILES files;
    files.base = "ZRLISTTEST";
    pnx::DISPLAY_DATA dd{"LISTS", 0};
    pnx::ULCLIENT other = 0;
    ASSERT_EQ(pnx::PnxInstallClient(&other, &dd, &files), pnx::PNX_OK);
    Boxes boxes(other);
    // The list functions take no client, only the panel and the list; they reach the second client
    // through the editor's boxes, which therefore have to be the ones built on it.
    editor().boxes = &boxes;
    pnx::PANEL_BLOCK block;
    ASSERT_EQ(pnx::PnxGetPanel(other, 900, &block, 1, pnx::PNX_DESKTOP), pnx::PNX_OK);
    ASSERT_EQ(pnx::PnxProcessPanel(other, 900), pnx::PNX_OK);
    // The notebook goes in the upper 16 bits and the page in the lower: 900 * 65536 + 259.
    constexpr std::uint32_t kPage = (900u << 16) | 259;
    EXPECT_EQ(update_record_list(kPage, 382, {"BLF2102\t12", "GEN5\t13"}), kOk);
    EXPECT_EQ(select_item(kPage, 382, 0), kOk);
    EXPECT_EQ(selected_item(kPage, 382, false).item.text, "GEN5\t13");
    EXPECT_EQ(update_record_list(kPage, 321, {"BLF2102 %1", "?", "own value"}), kOk);
    EXPECT_EQ(select_item(kPage, 321, 2), kOk);
    // List 321 is a value list: selecting its second item puts that item's text in the field.
    EXPECT_EQ(driver_.text(kPage, 321), "?");
    EXPECT_EQ(list_items(kPage, 321).size(), 3u);
    // The local boxes end with this test, while the editor is used by the fixture afterwards.
    editor().boxes = boxes_.get();
}

TEST(MessageRowRequest, DollarAndTabOfTheTextBecomeBlanks) {
    // The first tab stays because it ends the identifier; only what follows is changed. The "$"
    // after a blank becomes a second blank, hence two before the 5.
    EXPECT_EQ(message_row_request("BLF1\tcosts $5\tnow"), "BLF1\tcosts  5 now");
    EXPECT_EQ(message_row_request("BLF2102\t The workstation"), "BLF2102\t The workstation");
    EXPECT_EQ(message_row_request("BLF2102"), "BLF2102");
}

TEST_F(ListsTest, MessageWithDollarInItsTextStillPages) {
    std::string page = "30";
    for (int n = 1; n <= 29; ++n) page += "$BLF" + std::to_string(n);
    page += "$DMV1";  // no DMV.MSG: the row carries the retrieval's text
    ch_.answers = {{"8$0$" + page}, {"8$0$0"}};
    update_large_list(kPanel, kList, 0, 0, ListKind::kMessages);
    ASSERT_EQ(ch_.sent.size(), 2u);
    // "8$0$30$" is seven characters long, so the search begins at the row itself, past the
    // separators that belong there.
    EXPECT_EQ(ch_.sent[1].find('$', 7), std::string::npos) << ch_.sent[1];
}

// A load error arriving unasked while the first list request waits is shown and the list still
// gets its answer; the next request is answered in step.
TEST_F(ListsTest, StartUpLoadErrorDuringTheFirstFill) {
    // Both strings of the first entry answer one request: the load error, with request number 0,
    // comes ahead of the real answer to request 15. Taking the first arrival as the answer would
    // leave the list empty.
    ch_.answers = {{"0$1$0001$1$YQVORN.KB", "15$0$" + cause_page(1, 2)}, {"99$0"}};
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kCauses), kOk);
    EXPECT_EQ(driver_.rows(kPanel, kList).size(), 2u);
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].text,
              "EDT1031E: The knowledge-base file YQVORN.KB does not exist.");
    // A leftover answer to request 15 would be read here in place of the one to 99, so a good
    // status and an empty queue show that requests and answers still pair up.
    EXPECT_EQ(editor().link->transact(99).status, 0u);
    EXPECT_TRUE(ch_.waiting.empty());
}

// Numbers get 1030 added, except 70 to 92, which get 2030 because 1100 to 1122 are taken by
// captions. The cases sit on both edges: 69 gives 1099, 70 gives 2100, 92 gives 2122, 93 gives
// 1123.
TEST(EngineMessageNumber, CaptionRangeMovesTo2030) {
    struct Case {
        int id;
        std::uint32_t number;
    } cases[] = {{0, 1030},  {1, 1031},  {69, 1099}, {70, 2100},
                 {71, 2101}, {92, 2122}, {93, 1123}, {99, 1129}};
    for (const auto& c : cases) EXPECT_EQ(engine_message_number(c.id), c.number) << c.id;
}

TEST_F(ListsTest, TooLongAnswerShowsItsMovedText) {
    show_engine_error(*boxes_, kNoOwner, "0071$0");
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].text, "EDT2101E: The answer of the editing engine is too long.");
    // The caption that was behind it stays a caption.
    EXPECT_EQ(boxes_->caption(1118), "Causes");
}

// The same start-up race over the real pipe, with the engine played by a thread.
class ListsPipeTest : public testing::ScreenTest {};

TEST_F(ListsPipeTest, LoadErrorWhileTheFirstListRequestWaits) {
    hrx::HPIPE client = 0;
    // Opening needs a thread of its own, as this one is busy making and connecting the server end.
    // It retries every 5 ms while the pipe does not exist yet, for about 10 seconds of pauses at
    // most.
    std::thread opener([&] {
        for (int i = 0; i < 2000 && hrx::open_pipe("\\pipe\\pnxvn", &client) != hrx::NO_ERROR; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    hrx::HPIPE server = 0;
    ConnectPolicy policy;
    policy.attempts = 2000;
    policy.pause_ms = 5;
    // Both ends live in this process, so the expected peer is the process itself.
    policy.expected_peer = ::getpid();
    ASSERT_EQ(create_connect_pipe(&server, policy), hrx::NO_ERROR);
    // Only after the join may this thread read client, which the opener writes.
    opener.join();
    ASSERT_NE(client, 0u);
    PipeChannel channel(server);
    EngineLink link(channel,
                    {[this](std::string_view d) { show_engine_error(*boxes_, kNoOwner, d); },
                     [this] { boxes_->error(kNoOwner, kMsgPipeFailure); }},
                    20000);
    // The list functions send through the editor's link, so it must be this one during the test;
    // it is local and is replaced by the fixture's link before it ends.
    editor().link = &link;

    std::vector<std::string> requests;
    std::thread engine([&] {
        PipeChannel end(client);
        // One entry for each request; the first sends two messages, so the load error is in the
        // pipe ahead of the page. The third answers the 99 sent after the fill, which lets the
        // loop finish.
        const std::vector<std::vector<std::string>> replies = {
            {"0$1$0001$1$YQVORN.KB", "15$0$" + cause_page(1, 30)},
            {"15$0$" + cause_page(31, 31)},
            {"99$0"}};
        for (const auto& answer : replies) {
            std::string request;
            // Giving up on a failed or late receive ends the thread, so the join below cannot wait
            // for ever on a request that never comes.
            if (end.receive(&request, 20000) != hrx::NO_ERROR) return;
            requests.push_back(request);
            for (const auto& a : answer) end.send(a);
        }
    });
    show_plain(kPanel);
    EXPECT_EQ(update_large_list(kPanel, kList, 0, 0, ListKind::kCauses), kOk);
    EXPECT_EQ(link.transact(99).status, 0u);
    // The join must precede any look at requests, which the engine thread fills without a lock,
    // and the closing of client, which that thread uses.
    engine.join();
    EXPECT_EQ(requests, (std::vector<std::string>{"15$0$30$", "15$0$30$KPC0030", "99"}));
    EXPECT_EQ(driver_.rows(kPanel, kList).size(), 31u);
    ASSERT_EQ(driver_.boxes().size(), 1u);
    EXPECT_EQ(driver_.boxes()[0].text,
              "EDT1031E: The knowledge-base file YQVORN.KB does not exist.");
    editor().link = link_.get();
    hrx::close_pipe(client);
    hrx::close_pipe(server);
}

}  // namespace
}  // namespace qneditor
