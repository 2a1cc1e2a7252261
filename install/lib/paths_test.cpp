/*
 * Checks the path helpers against a simulated machine with a fixed drive C, a removable drive A
 * and a CD drive E. The cases pin down full paths, quoting, trailing backslashes, directory
 * creation and drive probes, and the last test makes allocation fail. The fixture builds the
 * drives and resets the run state before each test.
 */
#include "install/paths.h"

#include "hrx/path.h"
#include "install/image.h"
#include "install/pool.h"
#include "test_machine.h"

namespace inst {
namespace {

using Paths = testing::TestMachine;

TEST_F(Paths, MakeFullPathCases) {
    // Names without a root resolve against this directory, so a failure ends the test here: SUB
    // becomes C:\WORK\SUB only once it is set.
    ASSERT_EQ(hrx::set_current_dir("C:\\WORK"), hrx::NO_ERROR);
    struct Case {
        const char* in;
        const char* full;
    } cases[] = {
        {".", "C:\\WORK"},          {"C:", "C:\\WORK"},
        {"C:.", "C:\\WORK"},        {"\\X\\Y", "C:\\X\\Y"},
        {"C:\\", "C:\\"},           {"D:\\A\\B", "D:\\A\\B"},
        {"SUB", "C:\\WORK\\SUB"},   {"C:.\\SUB", "C:\\WORK\\SUB"},
        {"C:SUB", "C:\\WORK\\SUB"}, {"..\\UP", "C:\\WORK\\..\\UP"},  // not normalised
    };
    for (const auto& k : cases) {
        std::string full;
        EXPECT_EQ(MakeFullPath(k.in, full), IRC_OK) << k.in;
        EXPECT_EQ(full, k.full) << k.in;
    }
}

TEST_F(Paths, QuotingForTheCommandProcessor) {
    std::string out;
    // The result is 1 when quotes were added and 0 when the text stayed as it was, which includes
    // text already in quotes. A trailing backslash ends up behind the closing quote.
    EXPECT_EQ(QuoteIfNeeded("C:\\MY DIR\\", out), 1);
    EXPECT_EQ(out, "\"C:\\MY DIR\"\\");
    EXPECT_EQ(QuoteIfNeeded("\"C:\\MY DIR\"", out), 0);
    EXPECT_EQ(out, "\"C:\\MY DIR\"");
    EXPECT_EQ(QuoteIfNeeded("C:\\A&B", out), 1);
    EXPECT_EQ(QuoteIfNeeded("C:\\PLAIN", out), 0);
    EXPECT_EQ(BuildCopyCommand("A:\\", "C:\\MY IMG"), "XCOPY A:\\*.* \"C:\\MY IMG\"\\ /S /E /V");
    EXPECT_EQ(BuildCopyCommand("A:", "C:\\IMG\\"), "XCOPY A:\\*.* C:\\IMG\\ /S /E /V");
}

TEST_F(Paths, TrailingBackslashes) {
    std::string p = "C:\\";
    StripTrailingBackslash(p);
    EXPECT_EQ(p, "C:\\");
    // Strip spares the backslash of a drive root, while Drop takes it off even there and leaves
    // the bare drive.
    DropTrailingBackslash(p);
    EXPECT_EQ(p, "C:");
    AddTrailingBackslash(p);
    // The second call must not add another backslash.
    AddTrailingBackslash(p);
    EXPECT_EQ(p, "C:\\");
}

TEST_F(Paths, DirectoryTreesAndDrives) {
    EXPECT_EQ(CreateDirectoryTree("C:\\A\\B\\C"), IRC_OK);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "C" / "A" / "B" / "C"));
    EXPECT_EQ(CreateDirectoryTree("C:\\A\\B\\C"), IRC_OK);  // every level exists already
    EXPECT_EQ(CreateDirectoryTree(""), IRC_COMMAND_LINE);
    EXPECT_EQ(DirectoryExists("C:\\A\\B", 2), 0);
    EXPECT_EQ(DirectoryExists("C:\\A\\NONE\\FILE", 1), -1);
    EXPECT_EQ(ProbeDrive("Q:\\"), hrx::ERROR_INVALID_DRIVE);
    EXPECT_EQ(ProbeDrive("A:"), hrx::NO_ERROR);  // an empty diskette drive answers
    EXPECT_TRUE(IsRemovableDrive('A'));
    EXPECT_TRUE(IsRemovableDrive('E'));
    EXPECT_TRUE(IsCdDrive('E'));
    EXPECT_FALSE(IsRemovableDrive('C'));
    EXPECT_FALSE(IsCdDrive('A'));
}

TEST_F(Paths, AFailedAllocationIsReportedAsTheHostWould) {
    struct FailAll : AllocationFailures {
        bool fail(std::size_t) override { return true; }
    };
    allocation_failures.set(std::make_shared<FailAll>());
    ::testing::internal::CaptureStderr();
    std::string full;
    const Irc rc = MakeFullPath("SUB", full);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The failing hook goes before PoolInit runs below, which has to succeed again.
    allocation_failures.set(nullptr);
    EXPECT_EQ(rc, IRC_UNEXPECTED);
    EXPECT_NE(err.find("UOB0009E"), std::string::npos) << err;
    EXPECT_NE(err.find("SYS0008"), std::string::npos) << err;
    EXPECT_EQ(PoolInit(), IRC_OK);
}

}  // namespace
}  // namespace inst
