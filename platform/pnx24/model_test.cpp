/*
 * Exercises the windowing calls end to end on a headless display, with a Driver playing the user.
 * The fixture makes the test thread a task, and open_main installs a client, shows panel 100 and
 * puts Recorder in front of its procedure. Messages then pass through Recorder into g_seen, where
 * tests check their order, parameters and thread, while Driver queries show the resulting state.
 * Later tests add second threads and tasks to check waiting sends, stops, task ends and the
 * model's lock. Such tests must have the panels ready before other threads use them, and join
 * those threads before the fixture goes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "hrx/sem.h"
#include "hrx/thread.h"
#include "lan_fixture.h"
#include "model.h"
#include "pnx24/driver.h"
#include "pnx24/pnx.h"

using namespace pnx;

namespace {

struct Seen {
    HWND hwnd;
    std::uint32_t msg;
    MPARAM mp1, mp2;
    std::thread::id thread;
};
// Taken for each push and for the copy in seen(), because a procedure may run on another thread
// than the test that reads the records.
std::mutex g_mu;
std::vector<Seen> g_seen;
// One slot serves every panel that gets Recorder, and a later subclassing overwrites it. Panels
// sharing it therefore need the same previous procedure.
PNXWNDPROC g_prev = nullptr;
PNXWNDPROC g_prev_page = nullptr;
int g_keep_open = 0;  // answers to a close request that keep the panel

// The message is recorded before anything is decided, so a close request that gets refused still
// counts in g_seen.
MRESULT Recorder(HWND h, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    {
        std::lock_guard lk(g_mu);
        g_seen.push_back({h, msg, mp1, mp2, std::this_thread::get_id()});
    }
    if (msg == PNX_USER + 1) return mp1 + mp2;  // a program message answered by the procedure
    // A PNX_DESTROY with mp1 0 is a request and can be refused by not passing it on. With mp1 1 it
    // is the notice of a destruction under way, which goes through even while g_keep_open is above
    // 0.
    if (msg == PNX_DESTROY && mp1 == 0 && g_keep_open > 0) {
        --g_keep_open;
        return 0;
    }
    return g_prev(h, msg, mp1, mp2);
}

MRESULT PageRecorder(HWND h, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    {
        std::lock_guard lk(g_mu);
        g_seen.push_back({h, msg, mp1, mp2, std::this_thread::get_id()});
    }
    return g_prev_page(h, msg, mp1, mp2);
}

// Returns a copy in order of arrival, so a test can examine the records without holding g_mu while
// procedures add more.
std::vector<Seen> seen(std::uint32_t msg) {
    std::lock_guard lk(g_mu);
    std::vector<Seen> out;
    for (auto& s : g_seen)
        if (s.msg == msg) out.push_back(s);
    return out;
}

class PnxTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUILLON_MSGPATH", PNX_TESTDATA, 1);
        // Named outright so that ensure_display does not try the terminal when the tests are
        // started from one.
        setenv("QUILLON_DISPLAY", "headless", 1);
        // The records and the counter are globals and outlive a test, so each test has to start by
        // resetting them.
        g_seen.clear();
        g_keep_open = 0;
    }
    // Makes the calling thread a task with a client and panel 100 shown and subclassed.
    void open_main() {
        ASSERT_EQ(PnxInitializeTask(&hab, &hmq, nullptr), PNX_OK);
        CLIENT_FILES files;
        files.base = "testpnx";
        DISPLAY_DATA dd{"TEST", 0};
        ASSERT_EQ(PnxInstallClient(&client, &dd, &files), PNX_OK);
        ASSERT_EQ(PnxGetPanel(client, 100, nullptr, 1, PNX_DESKTOP), PNX_OK);
        ASSERT_EQ(PnxSubclassObject(client, 100, 0, Recorder, &g_prev), PNX_OK);
        ASSERT_EQ(PnxProcessPanel(client, 100), PNX_OK);
    }
    void TearDown() override {
        // A test that ends its task itself sets hab to 0 afterwards, which keeps the task from
        // being ended a second time here.
        if (hab) PnxTerminateTask(hab, hmq);
    }
    MRESULT send(std::uint32_t panel, std::uint32_t obj, std::uint32_t msg, MPARAM mp1,
                 MPARAM mp2) {
        return PnxSendMessage(client, panel, obj, msg, mp1, mp2, 1);
    }
    hrx::testing::ScopedLan lan;
    HAB hab = 0;
    HMQ hmq = 0;
    ULCLIENT client = 0;
};

// Builds a chain of container records; texts and columns live in the holder.
struct Chain {
    // The records point into cols and texts, so the holder must outlive each use of head. A copied
    // Chain would still point into the storage of the original.
    std::vector<CONTAINER_RECORD> recs;
    std::vector<std::vector<CONTAINER_COLUMN>> cols;
    std::vector<std::string> texts;
    CONTAINER_RECORD* head = nullptr;
    Chain(std::initializer_list<std::pair<std::uint16_t, const char*>> rows) {
        // Reserving keeps push_back from reallocating. A move of the strings would leave the text
        // pointers already stored in the columns dangling.
        texts.reserve(rows.size());
        recs.resize(rows.size());
        cols.resize(rows.size());
        std::size_t i = 0;
        for (auto& [id, text] : rows) {
            recs[i].id = id;
            // A null text leaves the record with its id alone and no columns, the form that asks
            // for a row to be removed.
            if (text) {
                texts.push_back(text);
                cols[i].resize(5);
                cols[i][0].text = texts.back().data();
                cols[i][1].icon = 0;
                cols[i][2].value.time = {13, 5, 9, 0};
                // Day, month, year: {1, 9, 1993} is expected on the screen as 1993-09-01, and the
                // time {13, 5, 9, 0} above as 13:05:09.
                cols[i][3].value.date = {1, 9, 1993};
                recs[i].columns = 5;
                recs[i].column = cols[i].data();
            }
            recs[i].next = i + 1 < rows.size() ? &recs[i + 1] : nullptr;
            ++i;
        }
        head = recs.empty() ? nullptr : recs.data();
    }
};

std::vector<std::string> names(const Driver& d) {
    std::vector<std::string> out;
    for (auto& r : d.rows(100, 10)) out.push_back(r.cells.at(0));
    return out;
}

}  // namespace

TEST_F(PnxTest, ContainerUpdatesById) {
    open_main();
    Driver d;
    using V = std::vector<std::string>;
    struct Step {
        Chain chain;
        bool empty;
        V expect;
    };
    // The steps build on each other: each one starts from the rows the step before left, so their
    // order matters.
    Step steps[] = {
        {Chain{{1, "one"}, {2, "two"}}, false, V{"one", "two"}},
        {Chain{{3, "three"}}, false, V{"three", "one", "two"}},  // new rows go on top
        {Chain{{1, "uno"}}, false, V{"three", "uno", "two"}},    // replaced in place
        {Chain{{3, nullptr}}, false, V{"uno", "two"}},           // only an id: removed
        {Chain{{9, nullptr}}, false, V{"uno", "two"}},           // unknown id: nothing
        {Chain{}, true, V{}},                                    // 0: emptied
    };
    // Taken by reference, since a copied step would hold a chain that points into the original's
    // storage.
    for (auto& s : steps) {
        CONTAINER_RECORD* head = s.chain.head;
        // The parameter is the address of the head pointer, not the head itself; a plain 0 in its
        // place empties the container. The low half of the result is the return code.
        EXPECT_EQ(mp_lo(send(100, 10, PNX_UPDATELIST, 0, s.empty ? 0 : mp_ptr(&head))), PNX_OK);
        EXPECT_EQ(names(d), s.expect);
    }
    Chain c{{5, "five"}};
    CONTAINER_RECORD* head = c.head;
    send(100, 10, PNX_UPDATELIST, 0, mp_ptr(&head));
    auto rows = d.rows(100, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells.at(2), "13:05:09");
    EXPECT_EQ(rows[0].cells.at(3), "1993-09-01");
}

TEST_F(PnxTest, SelectionByPropertyAndByTheUser) {
    open_main();
    Driver d;
    Chain c{{1, "a"}, {2, "b"}, {3, "c"}};
    CONTAINER_RECORD* head = c.head;
    send(100, 10, PNX_UPDATELIST, 0, mp_ptr(&head));
    // Property 40 (selected, cursor) on item 2, given as the first parameter.
    EXPECT_EQ(mp_lo(send(100, 10, PNX_SETOBJECTPROPERTY, 2, mp_shorts(40, 40))), PNX_OK);
    EXPECT_EQ(d.selected(100, 10), std::vector<std::uint16_t>{2});
    // Single selection: the user's choice drops the previous one, with a notice for each.
    g_seen.clear();
    EXPECT_EQ(d.select(100, 10, 3), PNX_OK);
    EXPECT_EQ(d.selected(100, 10), std::vector<std::uint16_t>{3});
    auto notes = seen(PNX_SELECT);
    ASSERT_EQ(notes.size(), 2u);
    // The deselection of item 2 comes first, with 0 in the low half of mp2, then the selection of
    // item 3 with 1.
    EXPECT_EQ(notes[0].mp1, mp_shorts(10, 2));
    EXPECT_EQ(mp_lo(notes[0].mp2), 0);
    EXPECT_EQ(notes[1].mp1, mp_shorts(10, 3));
    EXPECT_EQ(mp_lo(notes[1].mp2), 1);
    // Multiple selection through the control's attribute; the query fills a zero-ended array.
    send(100, 10, PNX_SETOBJECTATTR, 0, 72);
    d.select(100, 10, 1);
    // Filled with 9 so that the closing 0 must have been written by the query and cannot be left
    // over. Item 3 was selected before item 1, yet the ids come back in row order.
    std::uint16_t ids[4] = {9, 9, 9, 9};
    EXPECT_EQ(mp_hi(send(100, 10, PNX_QUERYUSERDATA, 0, mp_ptr(ids))), 2);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 3);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(mp_hi(send(100, 10, PNX_QUERYOBJECTPROPERTY, 1, PNX_PROP_SELECTED)),
              PNX_PROP_SELECTED);
    std::uint16_t two[2] = {9, 9};  // a given size is never overrun
    // Two items are selected, but two slots hold one id and the closing 0, so the count returned
    // is 1.
    EXPECT_EQ(mp_hi(send(100, 10, PNX_QUERYUSERDATA, 2, mp_ptr(two))), 1);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 0);
    EXPECT_EQ(d.select(100, 10, 77), PNXERR_BAD_OBJECT);
}

TEST_F(PnxTest, ListItemsAndQueries) {
    open_main();
    LIST_ITEM items[3];
    char a[] = "01\tfirst", b[] = "02\tsecond";
    items[0].id = 2001;
    items[0].text = a;
    items[0].next = &items[1];
    items[1].id = 2002;
    items[1].text = b;
    items[1].next = &items[2];
    items[1].attribute = 40;  // items[2] is the all-zero end item
    EXPECT_EQ(mp_lo(send(100, 11, PNX_UPDATELIST, 0, mp_ptr(items))), PNX_OK);
    LIST_ITEM out[20];
    // The low half gives the return code and the high half the number of items. It is 2, as the
    // end item is not counted.
    MRESULT r = send(100, 11, PNX_QUERYLIST, 20, mp_ptr(out));
    EXPECT_EQ(mp_lo(r), PNX_OK);
    EXPECT_EQ(mp_hi(r), 2);
    EXPECT_EQ(out[1].id, 2002);
    EXPECT_EQ(out[1].attribute, 40);
    // A text query is cut to the buffer, never beyond it.
    char small[6];
    r = send(100, 11, PNX_QUERYOBJECTTEXT, sizeof small, mp_ptr(small));
    // Six bytes take five characters, the tab being one of them, and the closing null.
    EXPECT_EQ(std::string(small), "02\tse");
    ACCESS_BLOCK blk;
    // The call with 1 fills the block, and the chain is read before the call with 2. Unlike the
    // array passed in, this chain ends with a null next at its last real item.
    send(100, 11, PNX_ACCESSOBJECT, 1, mp_ptr(&blk));
    ASSERT_NE(blk.first, nullptr);
    EXPECT_STREQ(blk.first->next->text, "02\tsecond");
    EXPECT_EQ(blk.first->next->next, nullptr);
    send(100, 11, PNX_ACCESSOBJECT, 2, mp_ptr(&blk));
    EXPECT_EQ(mp_lo(send(100, 11, PNX_SETCOLOR, 0, 0)), PNXERR_BAD_MESSAGE);
    EXPECT_EQ(mp_lo(send(100, 99, PNX_UPDATELIST, 0, 0)), PNXERR_BAD_OBJECT);
}

TEST_F(PnxTest, EntriesRadiosAndValidity) {
    open_main();
    Driver d;
    char txt[] = "20";
    USER_DATA ud;
    // Setting passes the address of a text in the integer field, while the query below returns the
    // number itself: "20" goes in and 20 comes out.
    ud.data = reinterpret_cast<std::uintptr_t>(txt);
    send(100, 14, PNX_SETUSERDATA, 1, mp_ptr(&ud));
    EXPECT_EQ(d.text(100, 14), "20");
    USER_DATA q;
    send(100, 14, PNX_QUERYUSERDATA, 1, mp_ptr(&q));
    EXPECT_EQ(q.data, 20u);
    EXPECT_EQ(mp_hi(send(100, 0, PNX_VALIDATEPANEL, 0, 0)), 0);
    d.type(100, 14, "2x");
    // "2x" is not a number, so the numeric entry makes the panel invalid and the high half turns
    // from 0 to 1.
    EXPECT_EQ(mp_hi(send(100, 0, PNX_VALIDATEPANEL, 0, 0)), 1);
    d.type(100, 14, "12345");
    EXPECT_EQ(d.text(100, 14), "123");  // the field's limit
    // 2097184 is 32 * 65536 + 32, the value 32 in both halves, written here as one number.
    send(100, 15, PNX_SETOBJECTPROPERTY, 0, 2097184);
    EXPECT_EQ(mp_hi(send(100, 15, PNX_QUERYOBJECTPROPERTY, 0, 32)), 32);
    // Buttons 15 and 16 are in one group, so pressing 16 must also clear the selection just set on
    // 15.
    d.press(100, 16);
    EXPECT_EQ(mp_hi(send(100, 15, PNX_QUERYOBJECTPROPERTY, 0, 32)), 0);
    EXPECT_EQ(d.properties(100, 16), PNX_PROP_ENABLED | PNX_PROP_SELECTED);
}

TEST_F(PnxTest, CommandsMenusAndClose) {
    open_main();
    Driver d;
    EXPECT_EQ(d.press(100, 12), PNX_OK);
    EXPECT_EQ(d.choose(100, 50), PNX_OK);
    // The menu has no code 51. The refused choice sends no message either, which is why only two
    // commands are counted below.
    EXPECT_EQ(d.choose(100, 51), PNXERR_BAD_OBJECT);
    auto cmds = seen(PNX_ACTIONSELECTION);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(mp_lo(cmds[0].mp1), 12);
    EXPECT_TRUE(mp_lo(cmds[0].mp2) & 2);  // asks for the validity check
    EXPECT_EQ(cmds[1].mp1, mp_shorts(PNX_MENU_CONTROL, 50));
    // A close the procedure refuses keeps the panel; the next one destroys it with a notice.
    g_keep_open = 1;
    d.close(100);
    EXPECT_TRUE(d.shown(100));
    d.press(100, 13);  // a closing button
    EXPECT_FALSE(d.exists(100));
    auto destroys = seen(PNX_DESTROY);
    // The three are the refused request, the request from the closing button, and the notice with
    // mp1 1.
    ASSERT_EQ(destroys.size(), 3u);
    EXPECT_EQ(destroys[2].mp1, 1u);              // the notice while it is destroyed
    EXPECT_EQ(PnxProcessMessages(hab), PNX_OK);  // nothing left to run
    EXPECT_EQ(mp_lo(send(100, 0, PNX_DESTROY, 0, 0)), PNXERR_NOT_CREATED);
}

TEST_F(PnxTest, OwnedPanelsAndTheirLifetime) {
    open_main();
    Driver d;
    EXPECT_EQ(PnxGetPanel(client, 101, nullptr, 1, 100), PNX_OK);
    EXPECT_EQ(PnxGetPanel(client, 101, nullptr, 1, 100), PNXERR_PANEL_EXISTS);
    EXPECT_EQ(PnxProcessPanel(client, 101), PNX_OK);
    EXPECT_EQ(PnxGetPanel(client, 555, nullptr, 1, 1), PNXERR_BAD_PANEL);
    d.close(101);
    EXPECT_FALSE(d.exists(101));
    // The number is free again once the closed panel is gone, so the same panel can be made a
    // second time.
    EXPECT_EQ(PnxGetPanel(client, 101, nullptr, 1, 100), PNX_OK);
    send(100, 0, PNX_DESTROY, 0, 0);  // the owner takes its panels with it
    EXPECT_FALSE(d.exists(101));
    EXPECT_FALSE(d.exists(100));
}

TEST_F(PnxTest, PanelsOwnedByAPageGoWithTheNotebook) {
    ASSERT_EQ(PnxInitializeTask(&hab, &hmq, nullptr), PNX_OK);
    CLIENT_FILES files;
    files.base = "TESTPNX";
    ASSERT_EQ(PnxInstallClient(&client, nullptr, &files), PNX_OK);
    ASSERT_EQ(PnxGetPanel(client, 200, nullptr, 1, PNX_DESKTOP), PNX_OK);
    ASSERT_EQ(PnxProcessPanel(client, 200), PNX_OK);
    Driver d;
    // The owner is page 302 of panel 200, not the panel itself. Destroying 200 must therefore also
    // reach panels owned through its pages.
    ASSERT_EQ(PnxGetPanel(client, 101, nullptr, 1, (200u << 16) | 302), PNX_OK);
    ASSERT_EQ(PnxProcessPanel(client, 101), PNX_OK);
    send(200, 0, PNX_DESTROY, 0, 0);
    EXPECT_FALSE(d.exists(200));
    EXPECT_FALSE(d.exists(101));
}

TEST_F(PnxTest, NotebookPagesScopedByTheirNotebook) {
    ASSERT_EQ(PnxInitializeTask(&hab, &hmq, nullptr), PNX_OK);
    CLIENT_FILES files;
    files.base = "TESTPNX";
    ASSERT_EQ(PnxInstallClient(&client, nullptr, &files), PNX_OK);
    ASSERT_EQ(PnxGetPanel(client, 200, nullptr, 1, PNX_DESKTOP), PNX_OK);
    ASSERT_EQ(PnxSubclassObject(client, 200, 0, Recorder, &g_prev), PNX_OK);
    // No panel has the number 301, so find_panel goes on to the notebook pages and finds it there.
    ASSERT_EQ(PnxSubclassObject(client, 301, 0, PageRecorder, &g_prev_page), PNX_OK);
    ASSERT_EQ(PnxProcessPanel(client, 200), PNX_OK);
    Driver d;
    LIST_ITEM it[2];
    char t1[] = "BLF2102\t1000", t2[] = "GEN0001\t1010";
    it[0].id = 5;
    it[0].text = t1;
    // Both pages have a control 382. Giving each a different row shows which of the two a later
    // query reached.
    send(301, 382, PNX_UPDATELIST, 0, mp_ptr(&it[0]));
    it[1].id = 6;
    it[1].text = t2;
    send((200u << 16) | 302, 382, PNX_UPDATELIST, 0, mp_ptr(&it[1]));
    EXPECT_EQ(d.page(200, 20), 301u);
    EXPECT_EQ(d.rows(200, 382).at(0).cells.at(0), "BLF2102\t1000");  // the current page's list
    EXPECT_EQ(d.turn_page(200, 20, 302), PNX_OK);
    EXPECT_EQ(d.page(200, 20), 302u);
    EXPECT_EQ(d.rows(200, 382).at(0).cells.at(0), "GEN0001\t1010");
    auto turns = seen(PNX_PAGESELECTED);
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].mp1, mp_shorts(20, 302));
    // The program turns back; a command of a page control reaches the page's own procedure.
    send(200, 20, PNX_PAGESELECTED, mp_shorts(0, 301), 0);
    EXPECT_EQ(d.page(200, 20), 301u);
    d.press(301, 401);
    auto cmds = seen(PNX_ACTIONSELECTION);
    // Both recorders write to g_seen, so a count of one means the panel's own procedure did not
    // get the command as well; the handle below shows it went to the page.
    ASSERT_EQ(cmds.size(), 1u);
    HWND page_hwnd = 0;
    PnxQueryHWND(client, 301, 0, &page_hwnd);
    EXPECT_EQ(cmds[0].hwnd, page_hwnd);
    char tab[16];
    // A page number in the high half of the object selects that page's tab, so the text read is
    // the tab's and not the notebook's.
    send(200, mp_shorts(20, 302), PNX_QUERYOBJECTTEXT, sizeof tab, mp_ptr(tab));
    EXPECT_STREQ(tab, "Second");
    EXPECT_EQ(d.turn_page(200, 20, 999), PNXERR_BAD_OBJECT);
}

TEST_F(PnxTest, MessageBoxesTakeScriptedAnswersThenTheirDefault) {
    open_main();
    Driver d;
    d.answer_next(900, 2);
    // Starts at a value other than PNX_OK, so the check below proves that the call wrote it.
    APIRET16 rc = 99;
    EXPECT_EQ(PnxMessageBox(client, 900, 100, nullptr, &rc), 2);
    EXPECT_EQ(rc, PNX_OK);
    MSGBOX_DATA md{"Other text"};
    // The one scripted answer was used up by the first box, so this one takes its default, 1. The
    // text in `md` replaces the one from the panel file.
    EXPECT_EQ(PnxMessageBox(client, 900, 100, &md, &rc), 1);
    auto boxes = d.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Go on?");
    EXPECT_EQ(boxes[1].text, "Other text");
    EXPECT_EQ(boxes[1].answer, 1);
    PnxMessageBox(client, 901, 100, nullptr, &rc);
    EXPECT_EQ(rc, PNXERR_BAD_PANEL);
}

TEST_F(PnxTest, SendFromAnotherThreadRunsOnTheOwningTask) {
    std::thread::id window_thread;
    hrx::HEV ready = 0;
    ASSERT_EQ(hrx::create_event_sem(nullptr, &ready, false), hrx::NO_ERROR);
    std::thread w([&] {
        window_thread = std::this_thread::get_id();
        open_main();
        // Posted only after open_main, so the test thread does not read `client` or send to panel
        // 100 before both exist.
        hrx::post_event_sem(ready);
        PnxProcessMessages(hab);
        PnxTerminateTask(hab, hmq);
        // The task ended on this thread, so TearDown must not end it again; the join below makes
        // the write visible there.
        hab = 0;
    });
    ASSERT_EQ(hrx::wait_event_sem(ready, hrx::kIndefinite), hrx::NO_ERROR);
    Driver d;
    MRESULT r = PnxSendMessage(client, 100, 0, PNX_USER + 1, 40, 2, 0);
    // Recorder answers with 40 + 2, and the recorded thread shows that it ran on the window's
    // thread and not the sender's.
    EXPECT_EQ(r, 42u);
    auto prog = seen(PNX_USER + 1);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ(prog[0].thread, window_thread);
    Chain c{{1, "x"}};
    CONTAINER_RECORD* head = c.head;
    EXPECT_EQ(mp_lo(PnxSendMessage(client, 100, 10, PNX_UPDATELIST, 0, mp_ptr(&head), 0)), PNX_OK);
    EXPECT_EQ(d.rows(100, 10).size(), 1u);
    d.close(100);  // the loop ends with its last panel
    w.join();
    EXPECT_EQ(mp_lo(PnxSendMessage(client, 100, 0, PNX_USER + 1, 1, 1, 0)), PNXERR_BAD_CLIENT);
    hrx::close_event_sem(ready);
}

namespace {
ULCLIENT g_other_client = 0;
PNXWNDPROC g_prev_b = nullptr;
// Panel procedure of the second task: on a program message it sends to the first task.
MRESULT Forwarder(HWND h, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    // The factor 10 shows that the reply came through this procedure: 3 + 4 from the first task's
    // Recorder becomes 70.
    if (msg == PNX_USER + 2)
        return PnxSendMessage(g_other_client, 100, 0, PNX_USER + 1, mp1, mp2, 0) * 10;
    return g_prev_b(h, msg, mp1, mp2);
}
}  // namespace

TEST_F(PnxTest, TwoTasksInOneProcessSendToEachOther) {
    open_main();  // task A on the test thread
    // Set before the second thread starts, as Forwarder reads it there without a lock.
    g_other_client = client;
    ULCLIENT client_b = 0;
    hrx::HEV ready = 0;
    hrx::create_event_sem(nullptr, &ready, false);
    std::thread tb([&] {
        HAB hb = 0;
        HMQ qb = 0;
        ASSERT_EQ(PnxInitializeTask(&hb, &qb, nullptr), PNX_OK);
        CLIENT_FILES files;
        files.base = "TESTPNX";
        PnxInstallClient(&client_b, nullptr, &files);
        PnxGetPanel(client_b, 101, nullptr, 1, PNX_DESKTOP);
        PnxSubclassObject(client_b, 101, 0, Forwarder, &g_prev_b);
        PnxProcessPanel(client_b, 101);
        hrx::post_event_sem(ready);
        PnxProcessMessages(hb);
        PnxTerminateTask(hb, qb);
    });
    hrx::wait_event_sem(ready, hrx::kIndefinite);
    // A sends to B, whose procedure sends back to A while A waits: A answers it meanwhile.
    EXPECT_EQ(PnxSendMessage(client_b, 101, 0, PNX_USER + 2, 3, 4, 0), 70u);
    auto prog = seen(PNX_USER + 1);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ(prog[0].thread, std::this_thread::get_id());
    {
        Driver d;
        EXPECT_TRUE(d.shown(100));
        EXPECT_TRUE(d.shown(101));
        // With its only panel closed, the second task's loop ends, which lets the join return.
        d.close(101);
    }
    tb.join();
    hrx::close_event_sem(ready);
}

TEST(PnxText, CopyCutsAtACharacterBoundary) {
    struct Case {
        const char* text;
        std::size_t size;
        const char* expect;
    };
    // A size counts the closing null: "a" and a two-byte character need 4 bytes, so size 3 leaves
    // just "a". The literals are split because a following b would be read as part of the hex
    // escape.
    const Case cases[] = {
        {"abcdef", 4, "abc"},
        {"ab", 8, "ab"},
        {"a\xC3\xA9"
         "b",
         3, "a"},  // a two-byte character that would not fit whole
        {"a\xC3\xA9"
         "b",
         4, "a\xC3\xA9"},
        {"\xE2\x82\xAC"
         "x",
         3, ""},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        // The fill makes a write past the given size visible. The sizes must stay below 16 for
        // buf[c.size] to lie inside the buffer.
        std::memset(buf, 'Z', sizeof buf);
        pnx::copy_text(buf, c.size, c.text);
        EXPECT_STREQ(buf, c.expect) << c.text << " in " << c.size;
        EXPECT_EQ(buf[c.size], 'Z');  // nothing written past the buffer
    }
}

TEST_F(PnxTest, ErrorsOfTheCalls) {
    ULCLIENT c = 0;
    CLIENT_FILES files;
    files.base = "TESTPNX";
    EXPECT_EQ(PnxInstallClient(&c, nullptr, &files), PNXERR_NO_TASK);
    ASSERT_EQ(PnxInitializeTask(&hab, &hmq, nullptr), PNX_OK);
    // A thread can have one running task at a time.
    EXPECT_EQ(PnxInitializeTask(&hab, &hmq, nullptr), PNXERR_TASK_EXISTS);
    files.base = "NOSUCH";
    EXPECT_EQ(PnxInstallClient(&c, nullptr, &files), PNXERR_PANEL_FILE);
    files.base = "TESTPNX";
    ASSERT_EQ(PnxInstallClient(&c, nullptr, &files), PNX_OK);
    client = c;
    // Panel 100 is in the panel file but has not been made yet, which gives a different error from
    // a number the file does not have.
    EXPECT_EQ(PnxProcessPanel(c, 100), PNXERR_NOT_CREATED);
    HICON icon = 0;
    EXPECT_EQ(PnxLoadResource(c, 7, &icon), PNX_OK);
    EXPECT_NE(icon, 0u);
    EXPECT_EQ(PnxLoadResource(c, 8, &icon), PNXERR_BAD_RESOURCE);
    HWND h = 0;
    EXPECT_EQ(PnxQueryHWND(c, 100, 0, &h), PNXERR_NOT_CREATED);
    EXPECT_EQ(PnxGetPanel(c, 100, nullptr, 1, PNX_DESKTOP), PNX_OK);
    EXPECT_EQ(PnxQueryHWND(c, 100, 10, &h), PNX_OK);
    EXPECT_EQ(PnxEnableWindowUpdate(h, false), PNX_OK);
    EXPECT_EQ(PnxEnableWindowUpdate(h, true), PNX_OK);
    // Handles are given out from 0x10000 (65536) upwards, so 12345 belongs to nothing.
    EXPECT_EQ(PnxEnableWindowUpdate(12345, true), PNXERR_BAD_OBJECT);
}

TEST_F(PnxTest, AWaitingSenderWakesWhenAskedToStop) {
    open_main();  // the task does not run its loop: the send waits
    std::atomic<MRESULT> result{0};
    hrx::TID sender = 0;
    ASSERT_EQ(hrx::create_thread(
                  &sender, [&] { result = PnxSendMessage(client, 100, 0, PNX_USER + 1, 1, 2, 0); },
                  65536),
              hrx::NO_ERROR);
    // The stop may come before the send is queued or during its wait. In both cases run_on finds
    // the job still in the queue, removes it and returns false.
    EXPECT_EQ(hrx::kill_thread(sender), hrx::NO_ERROR);
    // Read without a join, so this counts on kill_thread returning after the sender has finished.
    EXPECT_EQ(mp_lo(result.load()), PNXERR_STOPPED);
    Driver d;
    d.press(100, 12);  // the task runs on; the abandoned send never reaches the procedure
    EXPECT_TRUE(seen(PNX_USER + 1).empty());
    EXPECT_EQ(seen(PNX_ACTIONSELECTION).size(), 1u);
}

TEST_F(PnxTest, RemovingAClientDestroysItsPanelsOnly) {
    open_main();
    ASSERT_EQ(PnxGetPanel(client, 101, nullptr, 1, 100), PNX_OK);  // owned by 100
    // This overwrites g_prev, which works because both panels had the same procedure before
    // Recorder.
    ASSERT_EQ(PnxSubclassObject(client, 101, 0, Recorder, &g_prev), PNX_OK);
    ULCLIENT other = 0;
    CLIENT_FILES files;
    files.base = "TESTPNX";
    ASSERT_EQ(PnxInstallClient(&other, nullptr, &files), PNX_OK);
    ASSERT_EQ(PnxGetPanel(other, 200, nullptr, 1, PNX_DESKTOP), PNX_OK);
    ASSERT_EQ(PnxProcessPanel(other, 200), PNX_OK);
    HWND main_hwnd = 0, child_hwnd = 0;
    PnxQueryHWND(client, 100, 0, &main_hwnd);
    PnxQueryHWND(client, 101, 0, &child_hwnd);
    Driver d;

    APIRET16 from_other = 0;  // only the task that installed the client removes it
    // The new thread has no task of its own, so it is turned away before anything of the client is
    // touched.
    std::thread([&] { from_other = PnxRemoveClient(client); }).join();
    EXPECT_EQ(from_other, PNXERR_NO_TASK);
    EXPECT_TRUE(d.shown(100));

    g_seen.clear();
    EXPECT_EQ(PnxRemoveClient(client), PNX_OK);
    auto destroys = seen(PNX_DESTROY);  // the owned panel first, each told through its chain
    ASSERT_EQ(destroys.size(), 2u);
    EXPECT_EQ(destroys[0].hwnd, child_hwnd);
    EXPECT_EQ(destroys[1].hwnd, main_hwnd);
    // Removal sends no request with mp1 0, so the procedures are told of it but cannot refuse.
    for (auto& s : destroys) EXPECT_EQ(s.mp1, 1u);
    EXPECT_FALSE(d.exists(100));
    EXPECT_FALSE(d.exists(101));
    HWND h = 0;
    EXPECT_EQ(PnxRemoveClient(client), PNXERR_BAD_CLIENT);
    EXPECT_EQ(mp_lo(send(100, 0, PNX_USER + 1, 1, 1)), PNXERR_BAD_CLIENT);
    EXPECT_EQ(PnxGetPanel(client, 100, nullptr, 1, PNX_DESKTOP), PNXERR_BAD_CLIENT);
    EXPECT_EQ(PnxQueryHWND(client, 100, 0, &h), PNXERR_BAD_CLIENT);
    EXPECT_EQ(PnxEnableWindowUpdate(main_hwnd, false), PNXERR_BAD_OBJECT);
    EXPECT_EQ(PnxRemoveClient(0x7777), PNXERR_BAD_CLIENT);

    // The other client's panel stays, and keeps the task's loop running until it closes.
    EXPECT_TRUE(d.shown(200));
    EXPECT_EQ(d.turn_page(200, 20, 302), PNX_OK);
    APIRET16 closed = 0;
    // The close needs its own thread, because this one has to run the loop that carries it out.
    std::thread closer([&] { closed = d.close(200); });
    EXPECT_EQ(PnxProcessMessages(hab), PNX_OK);
    EXPECT_FALSE(d.exists(200));
    PnxTerminateTask(hab, hmq);  // fails a close the loop never took, so the join returns
    hab = 0;
    closer.join();
    EXPECT_EQ(closed, PNX_OK);
}

TEST_F(PnxTest, AWaitingCallWakesWhenItsTaskEnds) {
    Driver d;
    APIRET16 box_rc = 0;
    // Each call is made while the task runs no loop, so it stays queued until the task ends and
    // must then fail without having had any effect.
    struct Case {
        const char* name;
        std::function<APIRET16()> call;  // made on another thread, to the test thread's task
    };
    const Case cases[] = {
        {"send", [&] { return mp_lo(PnxSendMessage(client, 100, 0, PNX_USER + 1, 1, 2, 0)); }},
        {"get panel", [&] { return PnxGetPanel(client, 101, nullptr, 1, 100); }},
        {"message box",
         [&] {
             PnxMessageBox(client, 900, 100, nullptr, &box_rc);
             return box_rc;
         }},
        {"driver action", [&] { return d.press(100, 12); }},
    };
    for (const auto& c : cases) {
        // A new task on the same thread: the ended one stays in the table but is not its task.
        open_main();
        // SetUp runs once for the whole test, so records of the previous case have to be dropped
        // here.
        g_seen.clear();
        std::atomic<APIRET16> rc{0};
        std::thread caller([&] { rc = c.call(); });
        // Ending the task before the call is queued would give PNXERR_BAD_CLIENT, as the last
        // check shows, and not the error of an interrupted wait.
        EXPECT_TRUE(d.wait_queued(100, 1)) << c.name;  // the task is not answering: the call waits
        EXPECT_EQ(PnxTerminateTask(hab, hmq), PNX_OK);
        hab = 0;
        caller.join();
        EXPECT_EQ(rc.load(), PNXERR_TASK_ENDED) << c.name;
        EXPECT_TRUE(seen(PNX_USER + 1).empty()) << c.name;  // nothing of the call was carried out
        EXPECT_TRUE(seen(PNX_ACTIONSELECTION).empty()) << c.name;
        EXPECT_TRUE(d.boxes().empty()) << c.name;
        EXPECT_EQ(mp_lo(PnxSendMessage(client, 100, 0, PNX_USER + 1, 1, 2, 0)), PNXERR_BAD_CLIENT)
            << c.name;
    }
}

namespace {
std::atomic<bool> g_display_gone{false};
std::atomic<bool> g_lock_free{false};

// A display whose end needs the model's lock on another thread, as the terminal's display
// thread does when it is joined.
struct ProbeDisplay : detail::Display {
    bool interactive() const override { return false; }
    void changed() override {}
    void box_defaulted(const detail::BoxDef&, const std::string&, std::uint16_t) override {}
    ~ProbeDisplay() override {
        std::thread t([] {
            // Tried from a second thread, because a std::mutex must not be tried by the thread
            // that already holds it. Trying, not waiting, makes a held lock a failed check and not
            // a deadlock.
            std::unique_lock lk(detail::model().mu, std::try_to_lock);
            g_lock_free = lk.owns_lock();
        });
        t.join();
        g_display_gone = true;
    }
};
}  // namespace

TEST_F(PnxTest, TheDisplayEndsOutsideTheLockWhenTheLastTaskEnds) {
    g_display_gone = g_lock_free = false;
    open_main();
    {
        // The display is a field of the model, so it is replaced under the lock like any other
        // change to it.
        std::lock_guard lk(detail::model().mu);
        detail::model().display = std::make_unique<ProbeDisplay>();
    }
    std::thread other([] {  // a second task starts and ends while the first still runs
        HAB h = 0;
        HMQ q = 0;
        ASSERT_EQ(PnxInitializeTask(&h, &q, nullptr), PNX_OK);
        EXPECT_EQ(PnxTerminateTask(h, q), PNX_OK);
    });
    // Joined first, so that the second task has surely ended when the display is checked and the
    // test's own task is the last one.
    other.join();
    EXPECT_FALSE(g_display_gone);  // a task is left: the display stays
    EXPECT_EQ(PnxTerminateTask(hab, hmq), PNX_OK);
    hab = 0;
    EXPECT_TRUE(g_display_gone);  // the ended task kept in the table does not keep it
    EXPECT_TRUE(g_lock_free);     // and it ended with the model's lock free
}
