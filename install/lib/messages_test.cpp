/*
 * Checks message formatting, log appending and the choice of output stream on the test machine.
 * Expected texts are compared in full, so the wording in the message file is part of what is
 * tested.
 */
#include "install/messages.h"

#include <regex>

#include "test_machine.h"

namespace inst {
namespace {

using Messages = testing::TestMachine;

TEST_F(Messages, ErrorIdsAndCodes) {
    EXPECT_EQ(FormatSysErrorId(2), "SYS0002");
    EXPECT_EQ(FormatSysErrorId(110), "SYS0110");
    // Five digits leave no room for the prefix, so the bare number is expected.
    EXPECT_EQ(FormatSysErrorId(61001), "61001");
    EXPECT_EQ(FormatHex4(0x1604), "1604");
    EXPECT_EQ(FormatHex4(0xFE00), "FE00");
    EXPECT_EQ(FormatHex4(0x12), "0012");
}

// The first append replaces the Ctrl-Z byte. No new mark is written, so the second append simply
// follows on.
TEST_F(Messages, ALogEndingInCtrlZGetsTheNextTextInItsPlace) {
    const auto log = dir_ / "C" / "A.LOG";
    std::ofstream(log) << "first\x1a";
    EXPECT_EQ(AppendToLog("second", "C:\\A.LOG"), hrx::NO_ERROR);
    EXPECT_EQ(read(log), "firstsecond");
    EXPECT_EQ(AppendToLog("third", "C:\\A.LOG"), hrx::NO_ERROR);
    EXPECT_EQ(read(log), "firstsecondthird");
}

TEST_F(Messages, ErrorsGoToStandardErrorAndNotesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ShowMessage(13, {"C:\\X"});
    ShowMessage(31, {"QNINS"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "UOB0013E: The required file C:\\X does not exist.\r\n");
    EXPECT_EQ(out, "QNINS ended successfully.\r\n");
}

// The day is padded with a blank, not a zero, hence the blank in its first character class.
TEST_F(Messages, TimeStampForm) {
    EXPECT_TRUE(
        std::regex_match(FormatTimeStamp(), std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] "
                                                       "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << FormatTimeStamp();
}

// The quiet call comes first to show that it does not use up the single banner.
TEST_F(Messages, TheBannerOnceAndNotWhenQuiet) {
    run().title = "QUILLON";
    ::testing::internal::CaptureStdout();
    ShowBanner(true);
    ShowBanner(false);
    ShowBanner(false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "QUILLON installation, version 1.00\r\n");
}

}  // namespace
}  // namespace inst
