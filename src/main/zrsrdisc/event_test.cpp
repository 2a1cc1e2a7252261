/*
 * The tests build an agent's message, a fixed-size sender name followed by a binary failure
 * record, and pass it to Event_Class. The constructor takes the bytes in, and Process_Event then
 * sends an error record to the engine pipe as "$" text or an alert to the console as a packet.
 * Both ends belong to a fake engine, so a test can compare what arrived or see that nothing did.
 * Later tests damage single fields or cut the record short to check the bounds. Event numbers come
 * from a counter shared by the whole process, which the fixture sets to 0 before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag_capture.h"
#include "fake_engine.h"
#include "gthcapture_cli.h"
#include "gthpsi32/record.h"
#include "lan_fixture.h"
#include "zrsrdisc/event.h"

namespace zrsrdisc {
namespace {

namespace rec = gthpsi32::rec;
using testing::EngineFixture;
using testing::ScopedDiagnostics;

// The time is fixed so that the packets can be compared as whole strings. It has to agree with the
// numbers in kTail.
const char kTime[] = "1993-09-01 13:05:09";
// The end of every event packet: the time as numbers without leading zeros (09 becomes 9), an
// empty field, then the sender, the domain controller and the domain. It holds only for messages
// sent as PCA.
const std::string kTail = "1993$9$1$13$5$9$$PCA$The Domain Controller$This Domain$";

// A record made as the capture program makes it from its options.
std::vector<std::uint8_t> record(std::vector<std::string> args) {
    // The list was passed by value, so adding the time here does not change the caller's
    // arguments.
    args.push_back("--time");
    args.push_back(kTime);
    gthpsi32::FailureRecord r;
    std::string why;
    EXPECT_TRUE(gthpsi32::cli::parse_submit(args, r, why)) << why;
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(gthpsi32::build_record(r, bytes, &why), hrx::NO_ERROR) << why;
    return bytes;
}

// The name field is filled with NULs and the record starts right after it, at offset
// kKvanNameBytes. A sender must not be longer than that field.
std::string message(const std::vector<std::uint8_t>& rec_bytes, const std::string& sender = "PCA") {
    std::string m(kKvanNameBytes, '\0');
    std::memcpy(m.data(), sender.data(), sender.size());
    m.append(rec_bytes.begin(), rec_bytes.end());
    return m;
}

// Reads the low byte first: the bytes 34 12 give 0x1234. The caller must make sure that off + 1 is
// inside the record.
std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t off) {
    return std::uint16_t(b[off] | b[off + 1] << 8);
}
// The reverse of get16, used to damage a single offset or length in an otherwise good record.
void set16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
    b[off] = std::uint8_t(v);
    b[off + 1] = std::uint8_t(v >> 8);
}

// Members are built in this order and destroyed in reverse, so the LAN is there before the fake
// engine starts and is still there while it goes down.
class Events : public ::testing::Test {
protected:
    // The counter is not part of the fixture, so without this the "1$0$" in the expected packets
    // would depend on which tests ran before.
    void SetUp() override { Event_Class::set_next_event_id(0); }
    // Processes one message; gives what reached the engine pipe (empty when nothing did).
    std::string process(const std::string& m) {
        // The pipe keeps all packets of the test, so the size before the call tells a new packet
        // from an old one. If several were written, only the last is returned.
        const std::size_t before = fx_.host->pipe->written().size();
        Event_Class ev(m.data(), int(m.size()));
        EXPECT_EQ(ev.rc(), 0u);
        EXPECT_EQ(ev.Process_Event(), 0);
        const auto w = fx_.host->pipe->written();
        return w.size() > before ? w.back() : std::string();
    }
    hrx::testing::ScopedLan lan_;
    ScopedDiagnostics quiet_;
    EngineFixture fx_;
};

// Shows how a record becomes packet text. After the error number come the count of insertion
// strings, each string with a "$", the raw data with a "$", and the tail: "2102$2$a$b$$" has two
// strings and empty raw data. A string that is just "?" is left out and not counted.
TEST_F(Events, OrdinaryRecordsToEventPackets) {
    std::string i12;
    std::vector<std::string> twelve;
    // Makes the insertions a to l but puts only a to j into the expected text, because ten are
    // kept.
    for (int i = 0; i < 12; ++i) {
        twelve.push_back("--insert");
        twelve.push_back(std::string(1, char('a' + i)));
        if (i < 10) i12 += std::string(1, char('a' + i)) + "$";
    }
    twelve.push_back("--error");
    twelve.push_back("2102");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string after_number;  // the packet after "1$<id>$BLF$"
    } cases[] = {
        {"no insertions", {"--error", "2102"}, "2102$0$$" + kTail},
        {"a ? b",
         {"--error", "2102", "--insert", "a", "--insert", "?", "--insert", "b"},
         "2102$2$a$b$$" + kTail},
        {"raw data cut to five", {"--error", "3", "--raw", "ABCDEFG"}, "3$0$ABCDE$" + kTail},
        {"$ inside texts",
         {"--error", "5", "--insert", "x$y", "--raw", "r$"},
         "5$1$x?y$r?$" + kTail},
        {"a long insertion cut to 20",
         {"--error", "5", "--insert", std::string(30, 'L')},
         "5$1$" + std::string(20, 'L') + "$$" + kTail},
        {"twelve insertions keep ten", twelve, "2102$10$" + i12 + "$" + kTail},
    };
    // All cases run in one test and the counter is not reset between them, so the expected number
    // goes up by one with each case.
    std::int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(process(message(record(c.args))),
                  "1$" + std::to_string(id++) + "$BLF$" + c.after_number);
    }
}

// Under detail tracing a "$" inside an insertion string is traced with the text as sent.
TEST_F(Events, DollarInAnInsertionIsTraced) {
    // The message is built before the tracing starts, so that only the processing is traced.
    const std::string m = message(record({"--error", "5", "--insert", "x$y", "--insert", "plain"}));
    ScopedDiagnostics d(kTraceDetail);
    EXPECT_EQ(process(m), "1$0$BLF$5$2$x?y$plain$$" + kTail);
    std::vector<std::string> lines;
    for (const auto& t : d->traces())
        if (t.find("insertion string") != std::string::npos) lines.push_back(t);
    // The second string has no "$" and must give no line, so exactly one is expected.
    EXPECT_EQ(lines, std::vector<std::string>{"zrevent: Event_Class::Convert_Error\n\"$\" in an "
                                              "insertion string written as \"?\": x?y\n"});
}

// Looks at the values inside the object instead of the sent text, so it makes its own Event_Class;
// process() would have destroyed it before returning.
TEST_F(Events, FieldsOfTheParsedRecord) {
    const std::string m = message(record({"--error", "2102", "--insert", "a", "--insert", "?",
                                          "--insert", "b", "--raw", "XY"}),
                                  "PCB");
    Event_Class ev(m.data(), int(m.size()));
    ASSERT_EQ(ev.Process_Event(), 0);
    const PARSED_ERROR* pe = ev.parsed();
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->machinename, "PCB");
    EXPECT_EQ(pe->domainname, "This Domain");
    EXPECT_EQ(pe->primarydcname, "The Domain Controller");
    EXPECT_EQ(pe->errornumber, 2102u);
    EXPECT_EQ(pe->insertionstrings, (std::vector<std::string>{"a", "b"}));
    // The raw data is optional, so the comparison also checks that it is there at all.
    EXPECT_EQ(pe->rawdatabuffer, std::optional<std::string>("XY"));
    EXPECT_EQ(pe->year, 1993);
    EXPECT_EQ(pe->second, 9);
    const SFM_EVENT& e = ev.packet()->event;
    EXPECT_EQ(e.var_count, 2);
    // Here the strings are only separated by "$", with none after the last, unlike the packet
    // text, where the raw-data field follows.
    EXPECT_STREQ(e.variables, "a$b");
    EXPECT_STREQ(e.Program, "#");
}

// The number is taken first and counted on afterwards: the event gets 41 and the counter then
// stands at 42.
TEST_F(Events, EventIdsCountOnFromTheProcessCounter) {
    Event_Class::set_next_event_id(41);
    EXPECT_EQ(process(message(record({"--error", "9"}))), "1$41$BLF$9$0$$" + kTail);
    EXPECT_EQ(Event_Class::next_event_id(), 42u);
}

// This error number does not become an event. The packet has no event number, and the insertion
// string does not appear in it.
TEST_F(Events, ErrorNumberThousandResetsTheEngine) {
    EXPECT_EQ(process(message(record({"--error", "1000", "--insert", "a"}))), "0$4$");
}

// The three steps run one after another inside Process_Event and are not nested: each one exits
// before the next is invoked.
TEST_F(Events, TraceBlocksOfTheMethods) {
    const std::string m = message(record({"--error", "1000"}));
    ScopedDiagnostics d(kTraceBlocks);
    {
        // The inner block ends the object's life before the traces are read, as the last two
        // expected lines come from the destructor.
        Event_Class ev(m.data(), int(m.size()));
        ev.Process_Event();
    }
    std::vector<std::string> blocks;
    for (const auto& t : d->traces())
        if (t.rfind("ZREVENT:  ", 0) == 0) blocks.push_back(t);
    EXPECT_EQ(blocks, (std::vector<std::string>{
                          "ZREVENT:  ***  Event_Class::Event_Class(char *, int) invoked ***\n",
                          "ZREVENT:  &&&  Event_Class::Event_Class(char *, int) exiting &&&\n",
                          "ZREVENT:  ***  Event_Class::Porcess_Event() invoked ***\n",
                          "ZREVENT:  ***  Event_Class::Process_Error() invoked ***\n",
                          "ZREVENT:  &&&  Event_Class::Process_Error() exiting &&&\n",
                          "ZREVENT:  ***  Event_Class::Convert_Error() invoked ***\n",
                          "ZREVENT:  &&&  Event_Class::Convert_Error() exiting &&&\n",
                          "ZREVENT:  ***  Event_Class::To_Engine() invoked ***\n",
                          "ZREVENT:  &&&  Event_Class::To_Engine() exiting &&&\n",
                          "ZREVENT:  &&&  Event_Class::Process_Event() exiting &&&\n",
                          "ZREVENT:  ***  Event_Class::~Event_Class(char *, int) invoked ***\n",
                          "ZREVENT:  &&&  Event_Class::~Event_Class(char *, int) exiting &&&\n"}));
}

TEST_F(Events, RawDataOutsideTheErrorEntryIsLeftEmpty) {
    auto b = record({"--error", "7", "--raw", "AB"});
    const std::size_t eoff = get16(b, rec::kErrorOffset);
    const std::size_t elen = get16(b, rec::kErrorLength);
    // The locator is counted from the start of the error entry, so the place in the record is eoff
    // + loc.
    const std::size_t loc = get16(b, eoff + rec::kErrLocatorOffset);
    // The value written leads from loc exactly to the end of the entry: with an entry of 200 bytes
    // and loc 190 it would be 10, and 190 + 10 is 200, the first byte outside.
    set16(b, eoff + loc, std::uint16_t(elen - loc));  // the raw data just past the entry
    EXPECT_EQ(process(message(b)), "1$0$BLF$7$0$$" + kTail);
}

// Only the first insertion string is cut to 20 characters; the ones after it go whole.
TEST_F(Events, OnlyTheFirstInsertionStringIsCut) {
    // Both strings are longer than 20, so cutting the second one as well would show in the result.
    const std::string first(30, 'F'), second(30, 'S');
    EXPECT_EQ(process(message(record({"--error", "5", "--insert", first, "--insert", second}))),
              "1$0$BLF$5$2$" + first.substr(0, 20) + "$" + second + "$$" + kTail);
}

// A raw-data locator just past the error entry (still inside the message) leaves the event
// without raw data; the event itself is sent.
TEST_F(Events, RawDataLocatorJustPastTheEntrySendsTheEventWithoutRawData) {
    ScopedDiagnostics d;
    auto b = record({"--error", "7", "--raw", "AB", "--insert", "x"});
    const std::size_t eoff = get16(b, rec::kErrorOffset);
    const std::size_t elen = get16(b, rec::kErrorLength);
    // Makes sure that bytes still follow the entry, so it is the entry's end that rules the raw
    // data out and not the end of the message. The insertion string in the record provides those
    // bytes.
    ASSERT_LT(eoff + elen + 2, b.size());
    set16(b, eoff + rec::kErrLocatorOffset, std::uint16_t(elen));
    EXPECT_EQ(process(message(b)), "1$0$BLF$7$1$x$$" + kTail);
    // No report is made here, unlike for the locator of 0xF000 in MalformedRecordsAreRefused,
    // where the whole record is refused.
    EXPECT_TRUE(d->reports().empty());
}

TEST_F(Events, EncodingFailuresAreReportedAndDropped) {
    ScopedDiagnostics d;
    // Twenty-character variables, six of them: a variables text over 100 characters.
    std::vector<std::string> args = {"--error", "7"};
    // Six strings of 20 characters with five "$" between them make 125, so cutting the first
    // string to 20 does not bring the text under the limit.
    for (int i = 0; i < 6; ++i) {
        args.push_back("--insert");
        args.push_back(std::string(20, 'v'));
    }
    EXPECT_EQ(process(message(record(args))), "");
    EXPECT_TRUE(d->reported("", "EncodeSFM failed"));
}

TEST_F(Events, RecordWithoutErrorEntryOrAlertIsIgnored) {
    ScopedDiagnostics d;
    auto b = record({"--alert", "5109"});
    // The record was made without an error, so clearing its alert field leaves nothing to process.
    // That counts as an empty record and not as a damaged one, hence no report.
    set16(b, rec::kAlertField, 0);
    EXPECT_EQ(process(message(b)), "");
    EXPECT_TRUE(fx_.console->records().empty());
    EXPECT_TRUE(d->reports().empty());
}

// An alert goes to the console and leaves the engine pipe untouched. It is shown even when no code
// can be found in it, with no causes and an empty text, but still with the sender and the time.
TEST_F(Events, NetworkAlertsToAlertRecords) {
    struct {
        const char* name;
        // The hex texts start with the length of the whole vector, its four header bytes included:
        // 000C is 12, which is 4 for the header, 1 for the one-byte subvector and 7 for the one
        // after it.
        std::vector<std::string> args;
        int causes;
        const char* text;
        const char* report = nullptr;  // a report the record also gives
    } cases[] = {
        {"known code", {"--alert", "5109"}, 1, "Error log file almost full"},
        {"unknown code", {"--alert", "1234"}, 1, "1234"},
        {"no leading zeros", {"--alert", "00AB"}, 1, "ab"},
        {"first subvector of length 0", {"--alert-hex", "0008 0000 0092 0000"}, 0, ""},
        {"a one-byte subvector skipped",
         {"--alert-hex", "000C 0000 01 0792000001A000"},
         1,
         "Problem resolved"},
        {"no generic alert subvector", {"--alert-hex", "0008 0000 0410 0000"}, 0, ""},
        // Six bytes end the subvector inside its code; the vector's next byte is not part of it.
        {"generic subvector one byte short of its code",
         {"--alert-hex", "000B 0000 0692000001A0 05"},
         0,
         "",
         "process_alert:invalid buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDiagnostics d;
        // The console keeps the records of the earlier cases, so each case looks for exactly one
        // more.
        const std::size_t before = fx_.console->records().size();
        EXPECT_EQ(process(message(record(c.args), "PCALERT")), "");
        if (c.report) {
            EXPECT_TRUE(d->reported(c.report));
        }
        const auto recs = fx_.console->records();
        ASSERT_EQ(recs.size(), before + 1);
        const VORN_PACKET& a = recs.back();
        EXPECT_EQ(a.type, 'A');
        EXPECT_STREQ(a.result.cluster_id, "***>");
        EXPECT_EQ(a.result.cause_count, c.causes);
        EXPECT_STREQ(a.result.causes[0].cause_text, c.text);
        // The sender is given as the location even when the cause count is 0.
        EXPECT_STREQ(a.result.causes[0].location, "PCALERT");
        EXPECT_EQ(a.result.event_count, 1);
        EXPECT_EQ(a.result.events[0].year, 1993);
        EXPECT_EQ(a.result.events[0].minute, 5);
    }
}

// Here the vector itself is wrong, so nothing is shown, while a fault in a subvector still gives a
// record. The lengths are hex: 0258 is 600, 0040 is 64 and more than the record holds, and 0002 is
// less than the four header bytes.
TEST_F(Events, AlertVectorsThatShowNothing) {
    struct {
        const char* name;
        const char* hex;
        const char* report;
    } cases[] = {
        {"non-zero key", "000B 0001 07920000010501", "process_alert:non_alert buffer"},
        {"length 0", "0000 0000 07920000010501", "process_alert:invalid buffer"},
        {"length 600", "0258 0000 07920000010501", "process_alert:invalid buffer"},
        {"length past the record", "0040 0000 07920000010501", "process_alert:invalid buffer"},
        {"length shorter than its header", "0002 0000", "process_alert:invalid buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDiagnostics d;
        const std::size_t before = fx_.console->records().size();
        process(message(record({"--alert-hex", c.hex})));
        EXPECT_EQ(fx_.console->records().size(), before);
        EXPECT_TRUE(d->reported(c.report));
    }
}

// Malformed records: each is refused with a report; nothing reaches the engine or the console.
TEST_F(Events, MalformedRecordsAreRefused) {
    // The starting record has an error entry, two insertion strings and raw data, so each change
    // below finds the part it damages.
    const auto good = record({"--error", "2102", "--insert", "a", "--insert", "b", "--raw", "R"});
    const std::size_t eoff = get16(good, rec::kErrorOffset);
    const std::size_t elen = get16(good, rec::kErrorLength);
    // The insertion block starts where the error entry ends.
    const std::size_t ib = eoff + elen;
    struct Case {
        const char* name;
        // Lambdas without captures fit this plain function pointer, so the offsets are handed over
        // as arguments: eoff first, then ib.
        void (*change)(std::vector<std::uint8_t>&, std::size_t, std::size_t);
    };
    const Case cases[] = {
        {"error entry longer than the record",
         [](auto& b, std::size_t, std::size_t) { set16(b, rec::kErrorLength, 0xFFF0); }},
        {"error offset past the record",
         [](auto& b, std::size_t, std::size_t) { set16(b, rec::kErrorOffset, 0xFF00); }},
        {"error entry too short for its error number",
         [](auto& b, std::size_t, std::size_t) { set16(b, rec::kErrorLength, 100); }},
        {"insertion block past the record",
         [](auto& b, std::size_t, std::size_t) { set16(b, rec::kInsertLength, 0x7000); }},
        {"insertion block shorter than its header",
         [](auto& b, std::size_t, std::size_t) { set16(b, rec::kInsertLength, 6); }},
        {"more strings counted than there are",
         [](auto& b, std::size_t, std::size_t ib) { b[ib + rec::kInsCount] = 200; }},
        {"first string past its block",
         [](auto& b, std::size_t, std::size_t ib) { set16(b, ib + rec::kInsFirst, 0x4000); }},
        {"raw-data locator outside the entry",
         [](auto& b, std::size_t eoff, std::size_t) {
             set16(b, eoff + rec::kErrLocatorOffset, 0xF000);
         }},
        {"record cut inside the error entry",
         [](auto& b, std::size_t eoff, std::size_t) { b.resize(eoff + 100); }},
        {"record cut inside the insertion strings",
         [](auto& b, std::size_t, std::size_t ib) { b.resize(ib + rec::kInsertFixedSize + 1); }},
        {"record shorter than its header", [](auto& b, std::size_t, std::size_t) { b.resize(20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDiagnostics d;
        // Each case changes its own copy, so no damage carries over to the next.
        auto b = good;
        c.change(b, eoff, ib);
        EXPECT_EQ(process(message(b)), "");
        EXPECT_FALSE(d->reports().empty());
    }
    // One look after the loop is enough, because the console keeps every record it was given.
    EXPECT_TRUE(fx_.console->records().empty());
}

TEST_F(Events, EveryCutOfARecordIsSafe) {
    // Every prefix of a message, and every header byte set to 0xFF, is handled without reading
    // outside the message (checked under the sanitizers).
    ScopedDiagnostics d;
    // The first record carries both an error and an alert, the second only an alert, so the cuts
    // reach the parsing of both kinds.
    for (const auto& b :
         {record({"--error", "2102", "--insert", "a", "--raw", "R", "--alert", "5109"}),
          record({"--alert", "5109"})}) {
        const std::string m = message(b);
        // Starts at 1 because a length of 0 is refused by the constructor, which
        // MissingMessageOrLength covers.
        for (std::size_t n = 1; n <= m.size(); ++n) {
            Event_Class ev(m.data(), int(n));
            ev.Process_Event();
        }
        // One header byte at a time, starting after the sender name. The header holds the offsets
        // and lengths of the other parts, so such a byte can send them far past the end.
        for (std::size_t i = kKvanNameBytes; i < kKvanNameBytes + rec::kHeaderSize; ++i) {
            std::string bad = m;
            bad[i] = char(0xFF);
            Event_Class ev(bad.data(), int(bad.size()));
            ev.Process_Event();
        }
    }
}

// For tests of the constructor alone, with neither a LAN nor an engine link.
class EventConstruction : public ::testing::Test {
    ScopedDiagnostics quiet_;
};

// A null pointer and a length of 0 each set rc to 1 and have their own report. Process_Event may
// still be called on such an object and gives 0.
TEST_F(EventConstruction, MissingMessageOrLength) {
    ScopedDiagnostics d;
    Event_Class none(nullptr, 10);
    EXPECT_EQ(none.rc(), 1u);
    EXPECT_TRUE(d->reported("data empty"));
    EXPECT_EQ(none.Process_Event(), 0);
    const char m[4] = "abc";
    Event_Class empty(m, 0);
    EXPECT_EQ(empty.rc(), 1u);
    EXPECT_TRUE(d->reported("parameter lehgth is NULL"));
    EXPECT_EQ(empty.Process_Event(), 0);
}

TEST_F(EventConstruction, SenderNameStopsAtItsNul) {
    std::string m = message(record({"--error", "1"}), "PCAB");
    Event_Class ev(m.data(), int(m.size()));
    EXPECT_EQ(ev.sender(), "PCAB");
    // With no NUL in the message the name ends with its last byte, so all 30 characters are the
    // sender.
    std::string full(30, 'N');
    Event_Class ev2(full.data(), int(full.size()));
    EXPECT_EQ(ev2.sender(), full);
}

// A code outside the table is described by its own hex digits in lower case.
TEST(AlertDescription, Table) {
    EXPECT_EQ(alert_description(0x0501), "Resource nearing capacity");
    EXPECT_EQ(alert_description(0xC008), "Access to domain controller denied");
    EXPECT_EQ(alert_description(0x5112), "thread limit reached");
    EXPECT_EQ(alert_description(0xABCD), "abcd");
}

}  // namespace
}  // namespace zrsrdisc
