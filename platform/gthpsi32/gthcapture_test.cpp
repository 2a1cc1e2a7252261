/*
 * Tests the capture program inside the test process: parse_submit is checked alone for what it
 * builds and what it refuses, then run is driven with string streams against the store of a
 * ScopedLan fixture. The fixture must exist before run touches the store. The clock and the
 * identity settings are shared by the whole process, so the tests that replace them set them again
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "gthcapture_cli.h"
#include "gthpsi32/store.h"
#include "hrx/clock.h"
#include "hrx/computer.h"
#include "lan_fixture.h"

namespace gthpsi32::cli {
namespace {

using Args = std::vector<std::string>;

TEST(Gthcapture, OptionsDescribeTheRecord) {
    FailureRecord r;
    std::string why;
    // 0x90b is 9 * 256 + 11 = 2315, the blank in "41 42ff" is dropped, and 5109 counts as
    // hexadecimal without a prefix.
    ASSERT_TRUE(parse_submit(
        {"--originator", "SRV", "--error", "0x90b", "--insert", "a", "--insert", "?", "--raw-hex",
         "41 42ff", "--alert", "5109", "--time", "2026-12-21 08:09:10.11"},
        r, why))
        << why;
    EXPECT_EQ(r.originator, "SRV");
    EXPECT_TRUE(r.error_entry);
    EXPECT_EQ(r.error_number, 2315u);
    EXPECT_EQ(r.insertions, (Args{"a", "?"}));
    EXPECT_EQ(r.raw_data, (std::vector<std::uint8_t>{0x41, 0x42, 0xFF}));
    EXPECT_EQ(r.alert, alert_vector(0x5109));
    EXPECT_EQ(r.time.year, 2026);
    EXPECT_EQ(r.time.hours, 8);
    EXPECT_EQ(r.time.seconds, 10);
    EXPECT_EQ(r.time.hundredths, 11);

    // The same r is passed again to show that its old contents are replaced: the originator
    // returns to REQ and the hundredths to 0. The T between date and time is accepted as well.
    ASSERT_TRUE(parse_submit({"--alert-hex", "000400ff", "--time", "2026-01-02T03:04:05"}, r, why))
        << why;
    EXPECT_FALSE(r.error_entry);
    EXPECT_EQ(r.originator, "REQ");
    EXPECT_EQ(r.alert, (std::vector<std::uint8_t>{0, 4, 0, 0xFF}));
    EXPECT_EQ(r.time.hundredths, 0);

    // Without --time the record carries the clock's time.
    auto manual = std::make_shared<hrx::ManualClock>();
    // A clock set by the test lets the two readings be compared; with the system clock a minute
    // could pass between them.
    hrx::set_clock(manual);
    ASSERT_TRUE(parse_submit({"--raw", "text"}, r, why)) << why;
    const hrx::DateTime now = hrx::local_time();
    hrx::set_clock(nullptr);
    EXPECT_EQ(r.time.year, now.year);
    EXPECT_EQ(r.time.minutes, now.minutes);
    EXPECT_EQ(r.error_number, 0u);
    EXPECT_EQ(std::string(r.raw_data.begin(), r.raw_data.end()), "text");
}

TEST(Gthcapture, BadOptionsAreRefused) {
    // The rows fail for different reasons: 4294967296 is one above the limit, "4" is half a byte,
    // "12345" exceeds four digits, and the empty row has nothing to record.
    const Args cases[] = {
        {},
        {"--insert"},
        {"--error", "-1"},
        {"--error", "4294967296"},
        {"--error", "12x"},
        {"--raw-hex", "4"},
        {"--raw-hex", "zz"},
        {"--error", "1", "--raw", "a", "--raw-hex", "41"},
        {"--alert", "12345"},
        {"--alert-hex", ""},
        {"--time", "2026-12-21"},
        {"--time", "2026-12-21 08:09:10.1"},
        {"--colour", "red"},
        {"stray"},
    };
    for (const Args& a : cases) {
        FailureRecord r;
        std::string why;
        EXPECT_FALSE(parse_submit(a, r, why)) << ::testing::PrintToString(a);
        EXPECT_FALSE(why.empty());
    }
}

TEST(Gthcapture, SubmitListAndDump) {
    hrx::testing::ScopedLan lan;
    std::ostringstream out, err;
    EXPECT_EQ(run({"submit", "--error", "2315", "--insert", "SERVER1", "--raw", "ab", "--time",
                   "2026-12-21 08:09:10.11"},
                  out, err),
              kOk)
        << err.str();
    // parse_submit does not check the originator's length, so build_record refuses this one.
    // Nothing is stored, which makes the alert below record 2.
    EXPECT_EQ(run({"submit", "--originator", "TOOLONG", "--error", "1"}, out, err), kUsage);
    EXPECT_NE(err.str().find("originator"), std::string::npos);
    EXPECT_EQ(run({"submit", "--alert", "A000", "--time", "2026-12-21 08:09:11"}, out, err), kOk)
        << err.str();

    std::vector<std::uint8_t> area(kMaxRecordLength);
    // Going in, len is the size of the area; afterwards it is the length of the delivered record,
    // which the expected listing uses.
    std::uint32_t len = kMaxRecordLength;
    ASSERT_EQ(deliver_next_record(kGetNextRecord, area.data(), &len, 0), 0u);

    // The stream keeps earlier output, so it is emptied before each exact comparison.
    out.str("");
    ASSERT_EQ(run({"list"}, out, err), kOk);
    EXPECT_EQ(out.str(),
              "1 delivered " + std::to_string(len) +
                  " bytes 2026-12-21 08:09:10.11 originator=\"REQ\" error=2315 insert=\"SERVER1\" "
                  "raw=\"ab\"\n"
                  "2 pending 59 bytes 2026-12-21 08:09:11.00 originator=\"REQ\" alert=A000\n");

    out.str("");
    ASSERT_EQ(run({"dump", "2"}, out, err), kOk);
    EXPECT_EQ(out.str().substr(0, 5), "0000 ");
    // Offset 0030 is 48, and the eleven bytes from there make up the 59 listed above. The last two
    // are the alert code A000, high byte first.
    EXPECT_NE(out.str().find("0030  00 0b 00 00 07 92 00 00 01 a0 00"), std::string::npos)
        << out.str();
    for (const Args& a :
         {Args{}, Args{"dump", "3"}, Args{"dump", "0"}, Args{"list", "x"}, Args{"remove"}})
        EXPECT_EQ(run(a, out, err), kUsage);
}

TEST(Gthcapture, HelpVersionAndAStoreThatCannotBeUsedIsNamed) {
    hrx::testing::ScopedLan lan;
    std::ostringstream out, err;
    EXPECT_EQ(run({"--help"}, out, err), kOk);
    EXPECT_NE(out.str().find("usage: gthcapture submit"), std::string::npos);
    out.str("");
    EXPECT_EQ(run({"--version"}, out, err), kOk);
    EXPECT_EQ(out.str().rfind("gthcapture ", 0), 0u);
    EXPECT_TRUE(err.str().empty());
    // A LAN root that others may enter: the failure names the root and the mode it needs.
    const auto open_root = lan.scratch() / "open";
    std::filesystem::create_directory(open_root);
    std::filesystem::permissions(open_root, std::filesystem::perms(0755));
    hrx::IdentitySettings s = hrx::identity_settings();
    const hrx::IdentitySettings before = s;
    s.lan = open_root.string();
    hrx::set_identity(s);
    EXPECT_EQ(run({"list"}, out, err), kFailed);
    // The old settings return before the message is examined. The run above uses EXPECT, so a
    // failure there still reaches this line.
    hrx::set_identity(before);
    EXPECT_NE(err.str().find(open_root.string()), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("0700"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace gthpsi32::cli
