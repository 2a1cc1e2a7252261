/*
 * These tests drive the log through WritePacket, AddToFile and AddToFile1, then read the file back
 * and compare it byte for byte. A fixture gives each test a scratch directory, a small message
 * file of its own and output level 3, and puts the settings back afterwards because they outlive a
 * single test. Packets are either filled in by hand or decoded from the engine's "$" text, and
 * WritePacket turns them into report text, a changed setting or a diagnostic. Dates in the
 * headings come from the running clock, so they are masked before the comparison. The last tests
 * need no log file and check the traces of outgoing packets and the default diagnostics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "diag_capture.h"
#include "hrx/clock.h"
#include "hrx/file.h"
#include "lan_fixture.h"
#include "zrsrdisc/englog.h"
#include "zrsrdisc/packet.h"

namespace zrsrdisc {
namespace {

using testing::ScopedDiagnostics;

// Each test gets a new fixture object, and with it a new scratch LAN, so a log left by one test is
// not seen by the next. The members are built before SetUp runs, which is why SetUp can already
// ask lan_ for its scratch directory.
class EngineLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The 50 ms pauses after each open pass in a moment.
        hrx::set_clock(std::make_shared<hrx::ScaledClock>(1000.0, 1'800'000'000));
        dir_ = lan_.scratch().string();
        // The reports quote these texts, so the two must be changed together. With the prefix ENG,
        // the line "0002 I Problem %1 was reported." and the cluster c7, the log shows "ENG0002I:
        // Problem c7 was reported."
        const std::string msg = dir_ + "/ENGINE.MSG";
        std::ofstream(msg) << "prefix ENG\n"
                              "0002 I Problem %1 was reported.\n"
                              "0003 I Problem %1 was reported after resolution.\n"
                              "0004 I A better report of problem %1.\n"
                              "0005 I Event %1 is not explained.\n"
                              "0006 I Event %1 belongs to a reported problem.\n";
        // These three calls change settings that the fixture object does not hold, so TearDown has
        // to set them again by name.
        SetLogMessageFile(msg);
        SetLogDirectory(dir_);
        SetLogLevel(3);
    }
    // Takes back what SetUp and the test body changed, including a level or directory set by a
    // packet. Without it a later test would go on writing to a scratch directory of this one.
    void TearDown() override {
        SetLogMessageFile("ENGINE.MSG");
        SetLogDirectory(".");
        SetLogLevel(3);
        hrx::set_clock(nullptr);
    }
    // Reads in binary so that the CR LF pairs arrive unchanged on every platform. A missing file
    // gives an empty string, so comparing with "" also covers a log that was never created.
    std::string log() {
        std::ifstream in(dir_ + "/YQVORN.LOG", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the date and time of every heading by D and T.
    static std::string undated(const std::string& s) {
        // The two groups keep the runs of 14 spaces, so the column layout is still compared while
        // the digits are not. Text with another spacing after the time is left as it is. The
        // pattern is compiled once and shared by all calls.
        static const std::regex heading(
            "\\d{4}-\\d{2}-\\d{2}( {14})\\d{2}:\\d{2}:\\d{2}\\.\\d{2}( {14})");
        return std::regex_replace(s, heading, "D$1T$2");
    }

    hrx::testing::ScopedLan lan_;
    ScopedDiagnostics quiet_;
    std::string dir_;
};

// The line under each heading: 70 bytes of value 0xC4, written as a number so that the source
// file's encoding has no influence.
const std::string kRule = std::string(70, char(0xC4));

// Copies the terminating NUL too, hence size() + 1. There is no bounds check, so dst must have
// room for one byte more than the text.
void set(char* dst, const std::string& s) { std::memcpy(dst, s.c_str(), s.size() + 1); }

// Fills one event with fixed values, so every report ends in the same creation time, 1993-09-01
// 13:05:09. The count is not worked out from vars: the caller has to pass a matching pair, such as
// "a$b$" with 2 or "" with 0.
void fill_event(VORN_EVENT_ENTRY& e, int id, const char* vars, int count) {
    e.event_id = id;
    set(e.prefix, "BLF");
    set(e.msg_number, "2102");
    // Single digits in month, day, minute and second make the report show its zero padding: 9, 1,
    // 5 and 9 come out as 09, 01, 05 and 09.
    e.var_count = count;
    set(e.variables, vars);
    e.year = 1993;
    e.month = 9;
    e.day = 1;
    e.hour = 13;
    e.minute = 5;
    e.second = 9;
}

// A report goes after what the log already holds and leaves those bytes alone. Two causes and one
// event show the numbering, which starts again at 1 for the events.
TEST_F(EngineLog, ProblemReportBesideTheEnginesOwnEntries) {
    const std::string engine_entry =
        "\r\n\r\n\r\n1993-09-01              13:05:00.00             engine"
        "\r\n" +
        kRule + "\r\nENG0100I: Started.";
    // The stream is a temporary, closed at the end of this statement, so the entry is in the file
    // before WritePacket appends to it.
    std::ofstream(dir_ + "/YQVORN.LOG", std::ios::binary) << engine_entry;

    VORN_PACKET p;
    // Clearing comes first because the test fills in only some of the fields.
    clear(p);
    p.type = '2';
    set(p.result.cluster_id, "c7");
    // The count must agree with the number of causes filled in below, as the report prints it and
    // then lists that many.
    p.result.cause_count = 2;
    set(p.result.causes[0].location, "PCA");
    set(p.result.causes[0].cause_text, "Cable loose");
    set(p.result.causes[0].fix_text, "Plug it in");
    set(p.result.causes[1].location, "The Domain Controller");
    set(p.result.causes[1].cause_text, "Server down");
    set(p.result.causes[1].fix_text, "Start it");
    p.result.event_count = 1;
    fill_event(p.result.events[0], 12, "a$b$", 2);
    ASSERT_EQ(WritePacket(p), 0);

    std::ifstream in(dir_ + "/YQVORN.LOG", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The engine's entry is expected with its own date, so its heading must not match the pattern
    // in undated: fewer than 14 spaces follow its time.
    EXPECT_EQ(undated(s.str()),
              engine_entry + "\r\n\r\n\r\nD              T              \r\n" + kRule +
                  "\r\nENG0002I: Problem c7 was reported."
                  "\r\nPossible problem causes: 2"
                  "\r\n1) Machine: PCA \r\n   Cause: Cable loose"
                  "\r\n   Recommended Action(s): \r\n\tPlug it in\r\n"
                  "\r\n2) Machine: The Domain Controller \r\n   Cause: Server down"
                  "\r\n   Recommended Action(s): \r\n\tStart it\r\n"
                  "\r\nNumber Of Events = 1"
                  "\r\n1) EventID: 12\r\n   Message: BLF2102 Variables: a$b$"
                  "\r\n   Creation Time: 1993-09-01 13:05:09\r\n");
}

// Each result kind opens its report with its own message (2, 3 and 4); the rest is the same.
// Output level 0 (the engine's "8$0$") still logs whole reports, heading included.
TEST_F(EngineLog, ResultKindsAndTheirMessages) {
    // A case that names no level takes "8$3$" from the default initializer; only the last one sets
    // level 0.
    struct {
        char type;
        const char* message;
        const char* level = "8$3$";
    } cases[] = {
        {'2', "ENG0002I: Problem c9 was reported."},
        {'3', "ENG0003I: Problem c9 was reported after resolution."},
        {'4', "ENG0004I: A better report of problem c9."},
        {'2', "ENG0002I: Problem c9 was reported.", "8$0$"},
    };
    for (const auto& c : cases) {
        // The log is appended to, so without this each case would also find the reports of the
        // cases before it.
        hrx::file_delete(dir_ + "/YQVORN.LOG");
        VORN_PACKET p;
        clear(p);
        // The level is set the way the engine does it, by a decoded packet. The same packet object
        // then carries the result, so it is cleared again in between.
        ASSERT_EQ(DecodeEvent(p, c.level), 0);
        ASSERT_EQ(WritePacket(p), 0);
        clear(p);
        p.type = c.type;
        set(p.result.cluster_id, "c9");
        p.result.cause_count = 1;
        set(p.result.causes[0].location, "PCA");
        set(p.result.causes[0].cause_text, "Hub down");
        set(p.result.causes[0].fix_text, "Power it");
        p.result.event_count = 1;
        fill_event(p.result.events[0], 4, "h$", 1);
        ASSERT_EQ(WritePacket(p), 0) << c.type;
        EXPECT_EQ(undated(log()), "\r\n\r\n\r\nD              T              \r\n" + kRule +
                                      "\r\n" + c.message +
                                      "\r\nPossible problem causes: 1"
                                      "\r\n1) Machine: PCA \r\n   Cause: Hub down"
                                      "\r\n   Recommended Action(s): \r\n\tPower it\r\n"
                                      "\r\nNumber Of Events = 1"
                                      "\r\n1) EventID: 4\r\n   Message: BLF2102 Variables: h$"
                                      "\r\n   Creation Time: 1993-09-01 13:05:09\r\n")
            << c.type << " at " << c.level;
    }
}

// These two types take their data from p.event, not from p.result. The log is not deleted between
// them, so the second report has to follow the first with a heading of its own. With no variables
// the line still ends in "Variables: " and its blank.
TEST_F(EngineLog, UnresolvedAndLateEvents) {
    for (char type : {'5', '6'}) {
        VORN_PACKET p;
        clear(p);
        p.type = type;
        fill_event(p.event, 12, "", 0);
        ASSERT_EQ(WritePacket(p), 0);
    }
    EXPECT_EQ(undated(log()), "\r\n\r\n\r\nD              T              \r\n" + kRule +
                                  "\r\nENG0005I: Event 12 is not explained."
                                  "\r\n1) EventID: 12\r\n   Message: BLF2102 Variables: "
                                  "\r\n   Creation Time: 1993-09-01 13:05:09\r\n"
                                  "\r\n\r\n\r\nD              T              \r\n" +
                                  kRule +
                                  "\r\nENG0006I: Event 12 belongs to a reported problem."
                                  "\r\n1) EventID: 12\r\n   Message: BLF2102 Variables: "
                                  "\r\n   Creation Time: 1993-09-01 13:05:09\r\n");
}

// Two writers share one log file here: a thread appending short entries and the test writing
// reports. Afterwards the file is cut up again into whole pieces, which works only if each report
// went in as one unit.
TEST_F(EngineLog, EngineEntriesNeverLandInsideAReport) {
    // The engine's side appends its entries through the shared append while reports are written.
    const std::string engine_entry = "\r\nENGINE ENTRY";
    // Both are atomic because the two threads use them at the same time.
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    // The entry is counted only after its append succeeded, so the count can be compared with the
    // file later. The wait that follows the start makes sure at least one entry is written and the
    // thread is running before the first report.
    std::thread engine([&] {
        while (!stop) {
            ASSERT_EQ(hrx::append_record(dir_ + "/YQVORN.LOG", engine_entry), hrx::NO_ERROR);
            ++appended;
        }
    });
    while (appended == 0) std::this_thread::yield();

    VORN_PACKET result;
    clear(result);
    result.type = '2';
    set(result.result.cluster_id, "c7");
    result.result.cause_count = 2;
    // The list holds pointers, so the loop fills the packet's own causes and not copies of them.
    for (auto& c : {&result.result.causes[0], &result.result.causes[1]}) {
        set(c->location, "PCA");
        set(c->cause_text, "Cable loose");
        set(c->fix_text, "Plug it in");
    }
    result.result.event_count = 2;
    fill_event(result.result.events[0], 12, "a$", 1);
    fill_event(result.result.events[1], 13, "b$", 1);
    VORN_PACKET late;
    clear(late);
    late.type = '6';
    fill_event(late.event, 12, "", 0);

    constexpr int kReports = 20;
    // The two kinds alternate, giving 40 reports in a known order, long ones with causes and short
    // ones without.
    for (int i = 0; i < kReports; ++i) {
        ASSERT_EQ(WritePacket(result), 0);
        ASSERT_EQ(WritePacket(late), 0);
    }
    // The thread must have ended before the log is read; only then are the file and the count
    // final.
    stop = true;
    engine.join();

    const std::string event = "\r\n   Message: BLF2102 Variables: ";
    const std::string time = "\r\n   Creation Time: 1993-09-01 13:05:09\r\n";
    // This starts with the blank that follows the machine name in a report.
    const std::string cause =
        " \r\n   Cause: Cable loose\r\n   Recommended Action(s): \r\n\tPlug it in\r\n";
    const std::string head = "\r\n\r\n\r\nD              T              \r\n" + kRule;
    const std::string result_text = head +
                                    "\r\nENG0002I: Problem c7 was reported."
                                    "\r\nPossible problem causes: 2\r\n1) Machine: PCA" +
                                    cause + "\r\n2) Machine: PCA" + cause +
                                    "\r\nNumber Of Events = 2"
                                    "\r\n1) EventID: 12" +
                                    event + "a$" + time + "\r\n2) EventID: 13" + event + "b$" +
                                    time;
    const std::string late_text = head +
                                  "\r\nENG0006I: Event 12 belongs to a reported problem."
                                  "\r\n1) EventID: 12" +
                                  event + time;
    // With every engine entry taken out, the reports stand whole and in order; and each engine
    // entry was found between two reports (or at an end), never inside one.
    std::string rest = undated(log());
    int engine_entries = 0;
    std::string reports;
    // The loop has no step of its own: each branch moves past the piece it recognised. The pieces
    // cannot be mistaken for one another, since an entry has text after its first CR LF where a
    // report has two more CR LF, and the two reports differ in the message after the rule.
    for (std::size_t at = 0; at < rest.size();) {
        if (rest.compare(at, engine_entry.size(), engine_entry) == 0) {
            ++engine_entries;
            at += engine_entry.size();
        } else if (rest.compare(at, result_text.size(), result_text) == 0) {
            reports += result_text;
            at += result_text.size();
        } else if (rest.compare(at, late_text.size(), late_text) == 0) {
            reports += late_text;
            at += late_text.size();
        } else {
            // A report split by an entry matches none of the three texts and ends the test here,
            // showing up to 200 bytes from that place.
            FAIL() << "foreign bytes at " << at << ": " << rest.substr(at, 200);
        }
    }
    // Matching counts show that no entry was lost or overwritten by a report.
    EXPECT_EQ(engine_entries, appended.load());
    std::string expected;
    for (int i = 0; i < kReports; ++i) expected += result_text + late_text;
    EXPECT_EQ(reports, expected);
}

// Follows the two setting packets, type 8 for the level and type 9 for the directory, from their
// "$" text to their effect on later entries.
TEST_F(EngineLog, LevelAndDirectoryPackets) {
    ScopedDiagnostics d(kTraceDetail);
    VORN_PACKET p;
    clear(p);
    ASSERT_EQ(DecodeEvent(p, "8$-1$"), 0);
    ASSERT_EQ(WritePacket(p), 0);
    EXPECT_EQ(LogLevel(), -1);
    AddToFile1(0, "dropped");  // an output level below 0 stops every entry
    EXPECT_EQ(log(), "");

    const std::string other = dir_ + "/logs";
    // The directory is made first, so the entry written below has a place to go.
    std::filesystem::create_directories(other);
    clear(p);
    ASSERT_EQ(DecodeEvent(p, "9$" + other + "$"), 0);
    ASSERT_EQ(WritePacket(p), 0);
    EXPECT_EQ(LogDirectory(), other);
    // The level is still -1 from the first packet, and the entry below would be dropped without
    // this.
    SetLogLevel(0);
    AddToFile1(0, "kept");
    std::ifstream in(other + "/YQVORN.LOG", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), {});
    // A plain entry gets a CR LF in front and no heading.
    EXPECT_EQ(line, "\r\nkept");

    // Just the two packets are traced; the calls of AddToFile1 and SetLogLevel add nothing.
    const auto traces = d->traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], "zrutil: WritePacket:\nset_output_level_cmd received:-1\n");
    EXPECT_EQ(traces[1], "zrutil: WritePacket:\nset_logpathl_cmd received:" + other + "\n");
}

// A name of 108 characters is refused with a report, and the directory set before stays in force.
TEST_F(EngineLog, DirectoryTooLongIsNotTaken) {
    ScopedDiagnostics d;
    SetLogDirectory(std::string(108, 'd'));
    EXPECT_EQ(LogDirectory(), dir_);
    EXPECT_FALSE(d->reports().empty());
}

// Levels 0 and 3 give the .LOG name and -1 gives the .ERR name. The separator follows the
// directory: "." and "D:\QN" are joined with a backslash, "/var/qn" with a slash.
TEST_F(EngineLog, FileNames) {
    SetLogDirectory(".");
    EXPECT_EQ(LogFileName(0), ".\\YQVORN.LOG");
    EXPECT_EQ(LogFileName(-1), ".\\YQVORN.ERR");
    SetLogDirectory("D:\\QN");
    EXPECT_EQ(LogFileName(3), "D:\\QN\\YQVORN.LOG");
    SetLogDirectory("/var/qn");
    EXPECT_EQ(LogFileName(0), "/var/qn/YQVORN.LOG");
}

// These packets end in a report or a trace, not in a log entry. An error text is a normal packet
// and gives 0, while a type that WritePacket does not handle gives 1, although DecodeEvent
// accepted it.
TEST_F(EngineLog, ErrorTextClosedAndUnknownTypes) {
    ScopedDiagnostics d(kTraceDetail);
    struct {
        const char* packet;
        int rc;
        const char* extra;
    } cases[] = {
        {"7$knowledge base missing$", 0, "knowledge base missing"},
        {"1$", 1, "unknown packet type"},
        {"Q$", 1, "unknown packet type"},
        {"0$", 0, nullptr},
    };
    for (auto c : cases) {
        // Drops what the earlier cases left, so that the trace count below is for this packet
        // alone.
        d->clear();
        VORN_PACKET p;
        clear(p);
        ASSERT_EQ(DecodeEvent(p, c.packet), 0);
        EXPECT_EQ(WritePacket(p), c.rc) << c.packet;
        // A null extra marks the closed packet, which is expected to leave a single trace.
        if (c.extra) {
            EXPECT_TRUE(d->reported("", c.extra)) << c.packet;
        } else {
            ASSERT_EQ(d->traces().size(), 1u);
            EXPECT_EQ(d->traces()[0], "zrutil: WritePacket:\nVORN_CLOSED_RECEIVED\n");
        }
    }
    EXPECT_EQ(log(), "");  // none of them writes to the log
}

// If the message text cannot be found, AddToFile returns a nonzero code and makes one report, and
// the log gets no half-finished entry.
TEST_F(EngineLog, MissingMessageWritesNothing) {
    ScopedDiagnostics d;
    SetLogMessageFile(dir_ + "/NONE.MSG");
    EXPECT_NE(AddToFile(0, 2, 1, "c1", nullptr, nullptr, ""), 0u);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(d->reports().size(), 1u);
}

// With detail tracing on, a marker gives 1 and a banner with the text after its first four
// characters: "s   first" becomes "first". A control packet gives 0 and a trace with no text after
// the method's name.
TEST(EngineLogTrace, OutgoingPackets) {
    ScopedDiagnostics d(kTraceDetail);
    SFM_PACKET p;
    clear(p);
    p.type = kSfmMarker;
    set(p.text, "s   first");
    EXPECT_EQ(WriteSPacket(p), 1);
    p.type = kSfmControl;
    p.control = 3;
    EXPECT_EQ(WriteSPacket(p), 0);
    const auto t = d->traces();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "zrutil: WriteSPacket:\n\n******* START TEST first *******\n");
    EXPECT_EQ(t[1], "zrutil: WriteSPacket:\n");

    ScopedDiagnostics off;  // without detail tracing a marker is sent like any packet
    p.type = kSfmMarker;
    EXPECT_EQ(WriteSPacket(p), 0);
}

// Runs with no diagnostics object installed, so the calls reach the default ones. LogError must
// still give 0 there.
TEST(DefaultDiagnostics, ErrorLogAndTraceSwitches) {
    hrx::testing::ScopedLan lan;
    set_diagnostics(nullptr);
    EXPECT_EQ(LogError(999, "zrsrdisc", 1, "a test report"), 0u);
    EXPECT_FALSE(tracing(kTraceBlocks | kTraceDetail));  // a fresh computer traces nothing
}

}  // namespace
}  // namespace zrsrdisc
