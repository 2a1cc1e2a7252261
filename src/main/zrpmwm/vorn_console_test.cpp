/*
 * Drives a Vorn_Console through its public calls and through a headless panel driver, then checks
 * what its panels show. A typical test builds a packet with result() or set_event(), hands it to
 * AddResultRec, presses, selects or closes through the Driver, and reads back rows, texts and
 * attributes. Two side channels reach the tests through globals: error reports collected by
 * hook(), and the close callback, which counts itself and posts g_closed. The fixture sets the
 * environment and these globals before a test body builds its console, and the console, a local
 * there, is gone before TearDown closes the semaphore.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hrx/msg.h"
#include "hrx/sem.h"
#include "lan_fixture.h"
#include "pnx24/driver.h"
#include "zrpmwm/report.h"
#include "zrpmwm/vorn_console.h"

using namespace pnx;

namespace {

// Guards g_reports in hook() and reported(), because a report may arrive on a thread other than
// the one running the test.
std::mutex g_mu;
std::vector<std::string> g_reports;
void hook(std::uint32_t, const char* text, const char*) {
    std::lock_guard lk(g_mu);
    // A std::string must not be built from a null pointer, so a null text is stored as an empty
    // entry.
    g_reports.push_back(text ? text : "");
}
// Matches a substring of any report gathered since the last clear, so a check for absence has to
// come before the step that provokes the same text.
bool reported(const std::string& what) {
    std::lock_guard lk(g_mu);
    for (auto& r : g_reports)
        if (r.find(what) != std::string::npos) return true;
    return false;
}

hrx::HEV g_closed = 0;
std::atomic<int> g_callbacks{0};
// Counts before posting: a test that wakes from its wait on g_closed then finds g_callbacks
// already raised.
void on_close() {
    ++g_callbacks;
    hrx::post_event_sem(g_closed);
}

template <std::size_t N>
void put(char (&dst)[N], const std::string& s) {
    // Zeroing the whole field first and copying at most N - 1 bytes leaves a terminating zero even
    // when the text is cut. The cut goes by bytes and may split a multi-byte character.
    std::memset(dst, 0, N);
    std::memcpy(dst, s.data(), std::min(s.size(), N - 1));
}

// Only the minute of the timestamp varies; minute 5 gives 1993-09-01 13:05:09. That lets a test
// tell events of one packet apart by their time.
void set_event(zrsrdisc::VORN_EVENT_ENTRY& e, const char* prefix, const char* number, int vars,
               const char* text, int minute) {
    put(e.prefix, prefix);
    put(e.msg_number, number);
    e.var_count = vars;
    put(e.variables, text);
    e.year = 1993;
    e.month = 9;
    e.day = 1;
    e.hour = 13;
    e.minute = minute;
    e.second = 9;
}

// Fills the p.result part of a packet with numbered causes (PC1, cause 1, fix 1, then PC2 and so
// on) and events at minutes 0, 1, 2. The counts serve as array indexes unchecked, so they must fit
// the packet's arrays. Type '5' packets carry their single event in p.event instead, and the tests
// build those by hand.
VORN_PACKET result(char type, const std::string& cluster, int causes, int events) {
    VORN_PACKET p;
    std::memset(&p, 0, sizeof p);
    p.type = type;
    put(p.result.cluster_id, cluster);
    p.result.cause_count = causes;
    for (int i = 0; i < causes; ++i) {
        put(p.result.causes[i].location, "PC" + std::to_string(i + 1));
        put(p.result.causes[i].cause_text, "cause " + std::to_string(i + 1));
        put(p.result.causes[i].fix_text, "fix " + std::to_string(i + 1));
    }
    p.result.event_count = events;
    for (int i = 0; i < events; ++i) set_event(p.result.events[i], "BLF", "2102", 0, "", i);
    return p;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUILLON_MSGPATH", ZRPMWM_TESTDATA ":" QUILLON_PANELS, 1);
        setenv("QUILLON_DISPLAY", "headless", 1);
        // Comes after the path is set, so that messages are looked up along this test's path and
        // not served from what an earlier test loaded; one test below uses a different path.
        hrx::clear_message_cache();
        zrpmwm::set_report_hook(hook);
        g_reports.clear();
        // The counters and reports are globals that outlive a test, so each test starts them from
        // nothing.
        g_callbacks = 0;
        hrx::create_event_sem(nullptr, &g_closed, false);
    }
    void TearDown() override {
        zrpmwm::set_report_hook(nullptr);
        hrx::close_event_sem(g_closed);
    }
    hrx::testing::ScopedLan lan;
    Driver d;
};

}  // namespace

// The expected values fit adding one in 16 bits and raising any result below 2000 to 2000: 65535 +
// 1 overflows to 0 and gives 2000, 0 gives 1 and then 2000, while 1999 reaches 2000 by itself. The
// first record gets 2001 because the counter starts from 2000.
TEST_F(ConsoleTest, ItemIdsStartAt2001AndWrapTo2000) {
    struct Case {
        std::uint16_t last, next;
    };
    for (auto c :
         {Case{2000, 2001}, Case{65534, 65535}, Case{65535, 2000}, Case{0, 2000}, Case{1999, 2000}})
        EXPECT_EQ(Vorn_Console::NextItemId(c.last), c.next) << c.last;
}

// Both refusals return 999, but only a packet type the console handles leaves a report. The silent
// types are tried first, since reports pile up and a later one would spoil the check for absence.
TEST_F(ConsoleTest, RefusesPacketsWhileNotShown) {
    Vorn_Console con(on_close);
    EXPECT_EQ(con.rc, 0u);
    for (char t : {'0', '6', '7', '8', '9'}) {
        VORN_PACKET p = result(t, "X", 0, 0);
        EXPECT_EQ(con.AddResultRec(&p), 999) << t;
    }
    EXPECT_FALSE(reported("Thread ID not running"));  // other types are ignored silently
    VORN_PACKET p = result('2', "X", 1, 1);
    EXPECT_EQ(con.AddResultRec(&p), 999);
    EXPECT_TRUE(reported("Vorn_Console::AddResultRec Thread ID not running "));
    EXPECT_EQ(con.DismissPanel(), 999);
    EXPECT_TRUE(reported("Vorn_Console::DismissPanel Thread ID not running "));
    EXPECT_EQ(con.RecordCount(), 0u);
}

// Adds 25 records, so the first five drop out and ids 2006 to 2025 remain.
TEST_F(ConsoleTest, KeepsTheNewest20FromOtherThreadsNewestFirst) {
    Vorn_Console con(on_close);
    ASSERT_EQ(con.DisplayPanel(), 0);
    ASSERT_TRUE(d.shown(1001));
    // Problem reports, unresolved events and alerts from two threads, in turn.
    auto add = [&](int i) {
        VORN_PACKET p;
        // The remainder by 5 picks the kind: 3 an unresolved event, 4 an alert, the rest a problem
        // report whose type is '4' for odd i and '2' for even. Record 23 is thus an event, 24 an
        // alert and 25 a late report.
        if (i % 5 == 3) {
            std::memset(&p, 0, sizeof p);
            p.type = '5';
            set_event(p.event, "BLF", "2102", 0, "", i % 60);
        } else if (i % 5 == 4) {
            p = result('A', "***>", 1, 1);
        } else {
            p = result(i % 2 ? '4' : '2', "C" + std::to_string(i), 1, 1);
        }
        EXPECT_EQ(con.AddResultRec(&p), 0) << i;
    };
    for (int i = 1; i <= 25; i += 2) {
        std::thread t(add, i);
        // Joining before the next add keeps the arrival order fixed although odd records come from
        // fresh threads; the row checks below depend on that order.
        t.join();
        if (i + 1 <= 25) add(i + 1);
    }
    EXPECT_EQ(con.RecordCount(), 20u);
    auto rows = d.rows(1001, 250);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().id, 2025);
    EXPECT_EQ(rows.back().id, 2006);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Row 0 holds the newest record, number 25, and row 19 holds number 6, which matches ids
        // counted as 2000 + i.
        int i = 25 - static_cast<int>(k);
        const auto& c = rows[k].cells;
        ASSERT_EQ(c.size(), 6u);
        if (i % 5 == 3) {
            // An event has no cluster, and its cell holds one blank, not an empty string; the
            // location and cause cells are empty.
            EXPECT_EQ(c[0], " ");
            EXPECT_EQ(c[1], "UNRESOLVED EVENT");
            EXPECT_EQ(c[4], "");
            EXPECT_EQ(c[5], "");
        } else if (i % 5 == 4) {
            EXPECT_EQ(c[0], "***>");
            EXPECT_EQ(c[1], "GENERIC ALERT");
        } else {
            EXPECT_EQ(c[0], "C" + std::to_string(i));
            EXPECT_EQ(c[1], i % 2 ? "LATE PROBLEM REPORT" : "PROBLEM REPORT");
            EXPECT_EQ(c[2], "13:00:09");
            EXPECT_EQ(c[3], "1993-09-01");
            EXPECT_EQ(c[4], "PC1");
            EXPECT_EQ(c[5], "cause 1");
        }
    }
    // The newest is marked and selected; the details button is enabled.
    EXPECT_EQ(rows.front().attribute & 40, 40);
    EXPECT_EQ(con.SelectedRecordId(), 2025);
    EXPECT_TRUE(d.properties(1001, 293) & PNX_PROP_ENABLED);
    EXPECT_EQ(con.DismissPanel(), 0);
    EXPECT_EQ(con.DismissPanel(), 999);
    EXPECT_EQ(g_callbacks.load(), 0);   // a dismissal runs no close callback
    EXPECT_EQ(con.RecordCount(), 20u);  // and keeps the records
}

TEST_F(ConsoleTest, LongTextsAreCutAtACharacterBoundary) {
    Vorn_Console con;
    ASSERT_EQ(con.DisplayPanel(), 0);
    VORN_PACKET p = result('2', "C1", 1, 1);
    // A cell takes up to 255 bytes. Here byte 255 is the first half of a two-byte character, so
    // the cut moves back to 254 and drops the character whole.
    std::string loc(254, 'x');
    loc += "\xC3\xA9tail";  // a two-byte character across the 255th byte
    put(p.result.causes[0].location, loc);
    ASSERT_EQ(con.AddResultRec(&p), 0);
    EXPECT_EQ(d.rows(1001, 250).at(0).cells.at(4), std::string(254, 'x'));
}

TEST_F(ConsoleTest, DetailsOfAProblemReport) {
    Vorn_Console con;
    ASSERT_EQ(con.DisplayPanel(), 0);
    VORN_PACKET p = result('2', "CL7", 2, 3);
    // The variables form one string in which each value ends with '$'. The count of 2 goes with
    // SRV1 and PCA, which land in the two gaps of message 3195.
    set_event(p.result.events[1], "BLF", "3195", 2, "SRV1$PCA$", 1);
    set_event(p.result.events[2], "BLF", "1", 0, "", 2);
    ASSERT_EQ(con.AddResultRec(&p), 0);
    // The second packet becomes the selected one on arrival, so selecting 2001 below is a real
    // change and the details must follow the selection, not the newest record.
    VORN_PACKET other = result('2', "CL8", 1, 1);
    ASSERT_EQ(con.AddResultRec(&other), 0);
    // Choose the older record and open its details with the button.
    ASSERT_EQ(d.select(1001, 250, 2001), PNX_OK);
    EXPECT_EQ(con.SelectedRecordId(), 2001);
    ASSERT_EQ(d.press(1001, 293), PNX_OK);
    ASSERT_TRUE(d.shown(1002));
    EXPECT_EQ(d.text(1002), "Result details: CL7");
    auto msgs = d.rows(1002, 251);
    ASSERT_EQ(msgs.size(), 3u);
    // A details row is a single cell whose fields are joined by tabs: a two-digit number, date,
    // time, message id, text.
    EXPECT_EQ(msgs[0].cells[0],
              "01\t1993-09-01\t13:00:09\tBLF2102\tThe workstation service has not been started.");
    EXPECT_EQ(msgs[1].cells[0],
              "02\t1993-09-01\t13:01:09\tBLF3195\tThe server SRV1 could not be reached from PCA.");
    EXPECT_EQ(msgs[2].cells[0], "03\t1993-09-01\t13:02:09\tBLF1\tOneword");  // one word: whole
    auto causes = d.rows(1002, 267);
    ASSERT_EQ(causes.size(), 2u);
    EXPECT_EQ(causes[0].cells[0], "01\tPC1\tcause 1\tfix 1");
    EXPECT_EQ(causes[0].attribute, 40);
    EXPECT_EQ(causes[1].cells[0], "02\tPC2\tcause 2\tfix 2");
    // Opening the details already picks the first cause: its row is marked and its actions and
    // number are shown without a selection by the user.
    EXPECT_EQ(d.text(1002, 283), "fix 1");
    EXPECT_EQ(d.text(1002, 282), "Recommended actions (cause #01):");
    EXPECT_EQ(d.color(1002, 250), 0x00FF0000u);
    // Choosing cause 2 shows its actions; the rest of the label stays.
    ASSERT_EQ(d.select(1002, 267, causes[1].id), PNX_OK);
    EXPECT_EQ(d.text(1002, 283), "fix 2");
    EXPECT_EQ(d.text(1002, 282), "Recommended actions (cause #02):");
    // Opening again while shown changes nothing; closing lets it open again.
    d.press(1001, 293);
    // Still three rows, where a second fill of the open panel would have given six.
    EXPECT_EQ(d.rows(1002, 251).size(), 3u);
    d.close(1002);
    EXPECT_FALSE(d.exists(1002));
    d.press(1001, 250);  // Enter on the container opens it too
    EXPECT_TRUE(d.shown(1002));
}

TEST_F(ConsoleTest, DetailsOfAnEventAnAlertAndAMissingMessageFile) {
    Vorn_Console con;
    ASSERT_EQ(con.DisplayPanel(), 0);
    // One packet with the details expected for it. A null report means that nothing is checked
    // about reports for that case.
    struct Case {
        VORN_PACKET p;
        std::vector<std::string> msgs, causes;
        std::string actions, label;
        const char* report;
    };
    VORN_PACKET ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = '5';
    set_event(ev.event, "BLF", "2102", 0, "", 5);
    VORN_PACKET alert = result('A', "***>", 1, 1);
    // With prefix and number blank there is no message to look up. The row keeps its number, date
    // and time and ends in two empty fields, and the failed lookup is reported.
    std::memset(alert.result.events[0].prefix, 0, sizeof alert.result.events[0].prefix);
    std::memset(alert.result.events[0].msg_number, 0, sizeof alert.result.events[0].msg_number);
    put(alert.result.causes[0].location, "PCB");
    put(alert.result.causes[0].cause_text, "disk full");
    put(alert.result.causes[0].fix_text, "");
    VORN_PACKET missing = result('3', "CLM", 0, 1);
    // Only the prefix changes, so the number stays 2102 and the row still shows XYZ2102, with an
    // empty text because no message is found.
    put(missing.result.events[0].prefix, "XYZ");
    Case cases[] = {
        {ev,
         {"01\t1993-09-01\t13:05:09\tBLF2102\tThe workstation service has not been started."},
         {},
         "",
         "Recommended actions (cause #00):",
         nullptr},
        {alert,
         {"01\t1993-09-01\t13:00:09\t\t"},
         {"01\tPCB\tdisk full\t"},
         "",
         "Recommended actions (cause #01):",
         "get_message"},
        {missing,
         {"01\t1993-09-01\t13:00:09\tXYZ2102\t"},
         {},
         "",
         "Recommended actions (cause #00):",
         "get_message"},
    };
    for (auto& c : cases) {
        // The last two cases expect the same report, so the one left by the alert must not satisfy
        // the check for the missing file.
        g_reports.clear();
        ASSERT_EQ(con.AddResultRec(&c.p), 0);
        ASSERT_EQ(d.press(1001, 293), PNX_OK);  // the newest is selected
        ASSERT_TRUE(d.shown(1002));
        std::vector<std::string> m, k;
        for (auto& r : d.rows(1002, 251)) m.push_back(r.cells[0]);
        for (auto& r : d.rows(1002, 267)) k.push_back(r.cells[0]);
        EXPECT_EQ(m, c.msgs);
        EXPECT_EQ(k, c.causes);
        EXPECT_EQ(d.text(1002, 283), c.actions);
        EXPECT_EQ(d.text(1002, 282), c.label);
        if (c.report) {
            EXPECT_TRUE(reported(c.report));
        }
        // Needed before the next round: pressing the button while the details are open changes
        // nothing, and the next case would read the old rows.
        d.close(1002);
    }
}

TEST_F(ConsoleTest, DetailsWithoutARecordReportAndOpenNothing) {
    Vorn_Console con;
    ASSERT_EQ(con.DisplayPanel(), 0);
    // With no record in the list nothing is selected. Enter on the container reaches the details
    // command here, and the command reports the failed search instead of opening a panel.
    d.press(1001, 250);
    EXPECT_TRUE(reported("_MsgHandlerM: Selected rec # for details NOT FOUND!"));
    EXPECT_FALSE(d.exists(1002));
    VORN_PACKET p = result('2', "C1", 1, 1);
    ASSERT_EQ(con.AddResultRec(&p), 0);
    d.press(1001, 293);
    EXPECT_TRUE(d.shown(1002));  // a failed open leaves nothing behind
}

// A message number reads as a decimal number that ends at its first non-digit: "2102x" is
// message 2102.
TEST_F(ConsoleTest, AMessageNumberEndsAtItsFirstNonDigit) {
    Vorn_Console con;
    ASSERT_EQ(con.DisplayPanel(), 0);
    VORN_PACKET p = result('3', "CLN", 0, 1);
    set_event(p.result.events[0], "BLF", "2102x", 0, "", 0);
    ASSERT_EQ(con.AddResultRec(&p), 0);
    ASSERT_EQ(d.press(1001, 293), PNX_OK);
    ASSERT_TRUE(d.shown(1002));
    auto msgs = d.rows(1002, 251);
    ASSERT_EQ(msgs.size(), 1u);
    // The row shows the number as it was sent, x included; only the lookup stops at the x and
    // finds message 2102, hence no get_message report.
    EXPECT_EQ(msgs[0].cells[0],
              "01\t1993-09-01\t13:00:09\tBLF2102x\tThe workstation service has not been started.");
    EXPECT_FALSE(reported("get_message"));
}

// A call that fails while the first cause's actions are shown ends the command: it is
// reported and the details are not shown.
TEST_F(ConsoleTest, AFailedCauseActionsCallEndsTheDetailsCommand) {
    // Replaces the path set by SetUp and puts the no_actions directory first. This has to happen
    // before DisplayPanel, so that the console works with the changed path from the start.
    setenv("QUILLON_MSGPATH", ZRPMWM_TESTDATA "/no_actions:" ZRPMWM_TESTDATA ":" QUILLON_PANELS, 1);
    Vorn_Console con;
    ASSERT_EQ(con.DisplayPanel(), 0);
    VORN_PACKET p = result('2', "CLF", 1, 1);
    ASSERT_EQ(con.AddResultRec(&p), 0);
    // The press itself succeeds even though the command behind it fails; the failure shows only in
    // the report and in the absent panel.
    ASSERT_EQ(d.press(1001, 293), PNX_OK);
    EXPECT_TRUE(reported("PnxSendMessage:PNX_SETUSERDATA"));
    EXPECT_FALSE(d.exists(1002));
}

TEST_F(ConsoleTest, ClosingAsksFirstThenRunsTheCallbackOnce) {
    Vorn_Console con(on_close);
    ASSERT_EQ(con.DisplayPanel(), 0);
    VORN_PACKET p = result('2', "C1", 1, 1);
    ASSERT_EQ(con.AddResultRec(&p), 0);
    d.press(1001, 293);
    // The answer is queued before the close, because closing raises box 1005 and takes the waiting
    // answer. Answer 2 keeps the panel and its records, answer 1 lets the close go on.
    d.answer_next(1005, 2);
    d.close(1001);
    EXPECT_TRUE(d.shown(1001));
    EXPECT_EQ(con.RecordCount(), 1u);
    d.answer_next(1005, 1);
    d.close(1001);
    // The callback may run on another thread, so the test waits for its post before it looks at
    // the panels, the records and the count.
    ASSERT_EQ(hrx::wait_event_sem(g_closed, hrx::kIndefinite), hrx::NO_ERROR);
    EXPECT_FALSE(d.exists(1001));
    EXPECT_FALSE(d.exists(1002));
    // A close by the user empties the list, unlike DismissPanel, which keeps the records.
    EXPECT_EQ(con.RecordCount(), 0u);
    EXPECT_EQ(g_callbacks.load(), 1);
    ASSERT_EQ(d.boxes().size(), 2u);
    EXPECT_EQ(con.AddResultRec(&p), 999);
    // Shown again, the ids start over.
    ASSERT_EQ(con.DisplayPanel(), 0);
    ASSERT_EQ(con.AddResultRec(&p), 0);
    EXPECT_EQ(d.rows(1001, 250).at(0).id, 2001);
}

TEST_F(ConsoleTest, DestroyingAShownConsoleDismissesItFirst) {
    {
        Vorn_Console con(on_close);
        ASSERT_EQ(con.DisplayPanel(), 0);
        EXPECT_TRUE(d.shown(1001));
    }
    // Leaving the block ran the destructor, which takes the panel down like a dismissal: the close
    // callback stays uncalled.
    EXPECT_FALSE(d.exists(1001));
    EXPECT_EQ(g_callbacks.load(), 0);
}

// The digits right after the first '#' are replaced by the number in two digits, however many
// there were: "#7" becomes "#04", and a bare "#" gains "03". Later marks stay as they are, and a
// label without a mark comes back unchanged.
TEST(ConsoleLabel, TheCauseNumberGoesAfterTheFirstHash) {
    struct Case {
        const char* label;
        int n;
        const char* expect;
    };
    const Case cases[] = {
        {"Actions (cause #00):", 1, "Actions (cause #01):"},
        {"Actions (cause #01):", 12, "Actions (cause #12):"},
        {"#", 3, "#03"},
        {"# of cause", 2, "#02 of cause"},
        {"#7 and #00", 4, "#04 and #00"},
        {"no mark", 5, "no mark"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vorn_Console::NumberLabel(c.label, c.n), c.expect) << c.label;
}

// Four threads add 15 records each, 60 in all, while the test's own thread keeps opening and
// closing the details. Afterwards the list must still hold exactly 20 rows in strict order with
// the newest selected.
TEST_F(ConsoleTest, ConcurrentAddersAndDetailsKeepTheListWhole) {
    Vorn_Console con;
    ASSERT_EQ(con.DisplayPanel(), 0);
    std::vector<std::thread> adders;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        adders.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                VORN_PACKET p =
                    result('2', "T" + std::to_string(t) + "-" + std::to_string(i), 2, 3);
                // The comparison adds 1 for each refused packet; the atomic lets four threads
                // count together.
                failures += con.AddResultRec(&p) != 0;
            }
        });
    for (int i = 0; i < 10; ++i) {  // the window opens and closes details meanwhile
        // The outcome is ignored on purpose: depending on timing there may be no record yet, or no
        // details panel to close.
        d.press(1001, 293);
        d.close(1002);
    }
    // All threads are joined before the next ASSERT, since leaving the test early with a joinable
    // std::thread would terminate the program.
    for (auto& a : adders) a.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(con.RecordCount(), 20u);
    auto rows = d.rows(1001, 250);
    ASSERT_EQ(rows.size(), 20u);
    // Newest first; details rows draw ids from the same counter, so ids may skip.
    for (std::size_t k = 1; k < rows.size(); ++k) EXPECT_GT(rows[k - 1].id, rows[k].id);
    // Sixty records starting at 2001 use at least the ids up to 2060; rows of opened details can
    // only push the newest id higher.
    EXPECT_GE(rows[0].id, 2060);
    EXPECT_EQ(con.SelectedRecordId(), rows[0].id);
}

// Reads the console's client, to send to its window as the console itself does.
struct Vorn_Console_Access {
    static ULCLIENT client(const Vorn_Console& c) { return c.ulclient_.load(); }
};

namespace {
// Receives the panel's former window procedure when Holder is installed. Holder passes on every
// message but kHold, so the console goes on working behind it.
PNXWNDPROC g_prev_main = nullptr;
hrx::HEV g_held = 0, g_release = 0;
constexpr std::uint32_t kHold = PNX_USER + 50;
// In front of the console's main panel: on kHold the window thread waits until released.
MRESULT Holder(HWND h, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    if (msg == kHold) {
        hrx::post_event_sem(g_held);
        hrx::wait_event_sem(g_release, hrx::kIndefinite);
        return 0;
    }
    return g_prev_main(h, msg, mp1, mp2);
}
}  // namespace

// Blocks the window thread, lets two list updates queue behind it, then releases it and checks
// that each update posted its own event exactly once. Overlap is thereby certain and not left to
// timing.
TEST_F(ConsoleTest, TwoHandshakesAtOnceEachEndWithItsOwnEvent) {
    Vorn_Console con;
    ASSERT_EQ(con.DisplayPanel(), 0);
    // Read after DisplayPanel, since the messages below go to the client of the shown console.
    const ULCLIENT client = Vorn_Console_Access::client(con);
    ASSERT_EQ(PnxSubclassObject(client, Vorn_Console::kMainPanel, 0, Holder, &g_prev_main), PNX_OK);
    ASSERT_EQ(hrx::create_event_sem(nullptr, &g_held, false), hrx::NO_ERROR);
    ASSERT_EQ(hrx::create_event_sem(nullptr, &g_release, false), hrx::NO_ERROR);
    // Two list updates, each with a record and an event of its own, as AddResultRec sends them.
    struct Update {
        std::string text;
        CONTAINER_COLUMN cols[6] = {};
        CONTAINER_RECORD rec;
        // Points into the same object, so an Update must stay where it was built; the column text
        // likewise points into the text member, which must not change after that.
        CONTAINER_RECORD* head = &rec;
        hrx::HEV ev = 0;
        // Starts at 1 so that a send that never stored its result fails the check for 0.
        std::atomic<MRESULT> result{1};
    };
    Update ups[2];
    std::vector<std::thread> senders;
    for (std::uint16_t i = 0; i < 2; ++i) {
        Update& u = ups[i];
        u.text = "U" + std::to_string(i);
        u.cols[0].text = u.text.data();
        u.rec.id = static_cast<std::uint16_t>(7001 + i);
        u.rec.columns = 6;
        u.rec.column = u.cols;
        ASSERT_EQ(hrx::create_event_sem(nullptr, &u.ev, false), hrx::NO_ERROR);
    }
    std::thread holder(
        [&] { PnxSendMessage(client, Vorn_Console::kMainPanel, 0, kHold, 0, 0, 0); });
    // EXPECT is used from here until the joins, because an ASSERT would return while threads are
    // still joinable. Once this wait ends, Holder is known to occupy the window thread.
    EXPECT_EQ(hrx::wait_event_sem(g_held, hrx::kIndefinite), hrx::NO_ERROR);  // the window is busy
    for (auto& u : ups)
        senders.emplace_back([&client, &u] {
            u.result = PnxSendMessage(client, Vorn_Console::kMainPanel, 0,
                                      Vorn_Console::USER_UPDATELIST, u.ev, mp_ptr(&u.head), 0);
        });
    EXPECT_TRUE(d.wait_queued(Vorn_Console::kMainPanel, 2));  // both wait on the window at once
    for (auto& u : ups) {
        // The value 9 is a marker: a query that wrote nothing would fail both this check and the
        // later one for a single post.
        std::uint32_t posts = 9;
        EXPECT_EQ(hrx::query_event_sem(u.ev, &posts), hrx::NO_ERROR);
        EXPECT_EQ(posts, 0u) << u.text;
    }
    hrx::post_event_sem(g_release);
    holder.join();
    for (auto& t : senders) t.join();
    std::vector<std::uint16_t> ids;
    for (auto& r : d.rows(Vorn_Console::kMainPanel, 250)) ids.push_back(r.id);
    // Which of the two senders is served first is not fixed, so the ids are sorted before they are
    // compared.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{7001, 7002}));
    for (auto& u : ups) {  // each sender's own event, posted once
        EXPECT_EQ(mp_lo(u.result.load()), 0) << u.text;
        std::uint32_t posts = 9;
        EXPECT_EQ(hrx::query_event_sem(u.ev, &posts), hrx::NO_ERROR);
        EXPECT_EQ(posts, 1u) << u.text;
        hrx::close_event_sem(u.ev);
    }
    hrx::close_event_sem(g_held);
    hrx::close_event_sem(g_release);
}
