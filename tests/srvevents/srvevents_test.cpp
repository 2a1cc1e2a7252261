/*
 * Follows failure records from the capture program to the server's output. Each case runs the
 * program as a child process, takes the resulting record from the store, puts an agent name in
 * front and hands it to an event. The event must then either write one packet to the fake engine's
 * pipe or put one alert on the fake console. Cases share the fixture and the event numbering, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "diag_capture.h"
#include "fake_engine.h"
#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "lan_fixture.h"
#include "zrsrdisc/event.h"

namespace {

namespace fs = std::filesystem;
using namespace zrsrdisc;

// Runs the capture program "gthcapture submit" with `args`; gives its exit status.
int submit(const std::vector<std::string>& args) {
    const char* bin = std::getenv("QUILLON_BIN_DIR");
    // Without the variable the result is -1, which fails the caller's check for 0 before it asks
    // the store for a record.
    if (!bin) return -1;
    hrx::testing::ChildOptions o;
    o.args = {"submit"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return hrx::testing::run_child((fs::path(bin) / "gthcapture").string(), o);
}

// The next record of this computer's store as an agent sends it: its name, then the record.
std::string next_message(const std::string& agent) {
    std::vector<char> area(gthpsi32::kMaxRecordLength);
    // Goes in as the size of the buffer and comes back as the length of the record, so only that
    // many bytes are appended below.
    std::uint32_t len = std::uint32_t(area.size());
    EXPECT_EQ(gthpsi32::deliver_next_record(gthpsi32::kGetNextRecord, area.data(), &len, 5000), 0u);
    // The name is padded with zero bytes to its fixed width; agent must not be longer than that,
    // as the copy has no check of its own.
    std::string m(kKvanNameBytes, '\0');
    std::memcpy(m.data(), agent.data(), agent.size());
    m.append(area.data(), len);
    return m;
}

TEST(ServerEvents, RecordsOfTheCaptureProgram) {
    hrx::testing::ScopedLan lan("AGENT1");
    zrsrdisc::testing::ScopedDiagnostics quiet;
    zrsrdisc::testing::EngineFixture fx;
    Event_Class::set_next_event_id(0);
    const std::string t = "1993-09-01 13:05:09";
    // The time fields carry no leading zeros: 09-01 13:05:09 becomes 9$1$13$5$9.
    const std::string tail = "1993$9$1$13$5$9$$AGENT1$The Domain Controller$This Domain$";
    struct Case {
        std::vector<std::string> args;
        std::string packet;  // what reaches the engine; empty: an alert for the console
        // Read only when packet is empty, and null in the other rows. Of the packets, the second
        // field counts events from the 0 set above, so the first two rows expect 0 and 1. The
        // second row gives three insertions but expects a count of 2, with "?" left out.
        const char* alert_text;
    } cases[] = {
        {{"--originator", "REQ", "--error", "2102", "--time", t},
         "1$0$BLF$2102$0$$" + tail,
         nullptr},
        {{"--error", "3", "--insert", "a", "--insert", "?", "--insert", "b", "--raw", "XYZ",
          "--time", t},
         "1$1$BLF$3$2$a$b$XYZ$" + tail,
         nullptr},
        {{"--error", "1000", "--time", t}, "0$4$", nullptr},
        {{"--originator", "SRV", "--alert", "3270", "--time", t},
         "",
         "Unable to contact domain controller"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(submit(c.args), 0);
        const std::string m = next_message("AGENT1");
        // Pipe and console keep their content from case to case, so the sizes are taken before the
        // event is processed and exactly one new entry is expected after it.
        const std::size_t written = fx.host->pipe->written().size();
        const std::size_t shown = fx.console->records().size();
        Event_Class ev(m.data(), int(m.size()));
        ev.Process_Event();
        if (!c.packet.empty()) {
            const auto w = fx.host->pipe->written();
            ASSERT_EQ(w.size(), written + 1);
            EXPECT_EQ(w.back(), c.packet);
        } else {
            const auto recs = fx.console->records();
            ASSERT_EQ(recs.size(), shown + 1);
            EXPECT_EQ(recs.back().type, 'A');
            EXPECT_STREQ(recs.back().result.causes[0].cause_text, c.alert_text);
            EXPECT_STREQ(recs.back().result.causes[0].location, "AGENT1");
        }
    }
}

}  // namespace
