/*
 * Runs the media helpers against a scratch directory in which dir_/C plays the part of drive C.
 * The tests lay out source and target files there, describe the drives in a configuration text,
 * and then check return codes and out values. CheckDiskSpace also takes its source and target from
 * the shared run state, so that test fills those fields before calling it.
 */
#include "install/media.h"

#include "test_machine.h"

namespace inst {
namespace {

using Media = testing::TestMachine;

TEST_F(Media, LabelsUseTheFirstDigitOnly) {
    EXPECT_EQ(ExpectedLabel(0), "QN DISK 0");
    EXPECT_EQ(ExpectedLabel(3), "QN DISK 3");
    EXPECT_EQ(ExpectedLabel(10), "QN DISK 1");
}

// The out values start at 9, so the final 0 for the installed size shows that a missing field is
// written and not left alone.
TEST_F(Media, ShortDiskNumbersGiveZeroForTheMissingFields) {
    std::filesystem::create_directories(dir_ / "C" / "SRC");
    std::ofstream(dir_ / "C" / "SRC" / "QNDISK.NUM") << "  2 00001234";
    std::uint16_t count = 9;
    std::uint32_t image = 9, installed = 9;
    EXPECT_EQ(ReadDiskNumbers("C:\\SRC", &count, &image, &installed), IRC_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(image, 1234u);
    EXPECT_EQ(installed, 0u);
}

// The sum is added to what the caller passes in: 100 + 5 + 3 = 108. The missing file adds nothing,
// and the three forms that lead outside C:\T would each have added 10.
TEST_F(Media, ListedSizesCountOnlyFilesBelowTheTarget) {
    auto c = dir_ / "C";
    std::filesystem::create_directories(c / "SRC");
    std::filesystem::create_directories(c / "T" / "SUB");
    std::ofstream(c / "T" / "A.EXE") << "12345";
    std::ofstream(c / "T" / "SUB" / "B.DLL") << "123";
    std::ofstream(c / "OUTSIDE") << "1234567890";
    std::ofstream(c / "SRC" / "QNINS.LST")
        << "A.EXE\r\nSUB\\B.DLL\nMISSING\n..\\OUTSIDE\nC:\\OUTSIDE\n\\OUTSIDE\n\n";
    std::uint64_t sum = 100;
    EXPECT_EQ(SumListedFileSizes("C:\\T", sum, "C:\\SRC", "QNINS.LST"), IRC_OK);
    EXPECT_EQ(sum, 108u);
    EXPECT_EQ(SumListedFileSizes("C:\\T", sum, "C:\\SRC", "NONE.LST"), IRC_FILE_MISSING);
}

// 10000000000 is above 4294967295, the largest 32-bit value, so a narrower type on the way would
// change it.
TEST_F(Media, FreeSpaceIsSixtyFourBits) {
    write_cfg("drive F type=fixed fs=HPFS root=F free=10000000000\n");
    std::uint64_t free = 0;
    std::string drive;
    EXPECT_EQ(QueryFreeSpace("f:\\X", free, drive), IRC_OK);
    EXPECT_EQ(free, 10000000000ull);
    EXPECT_EQ(drive, "F:");
}

// The listed file already in the target counts as room to be regained: 1000 free + 5 old = 1005,
// which meets a need of 1005 but not 1006.
TEST_F(Media, FreeSpaceEqualToTheNeedPasses) {
    auto c = dir_ / "C";
    std::filesystem::create_directories(c / "SRC");
    std::filesystem::create_directories(c / "T");
    std::ofstream(c / "T" / "OLD.EXE") << "12345";
    std::ofstream(c / "SRC" / "QNINS.LST") << "OLD.EXE\n";
    std::ofstream(c / "SRC" / "QNDISK.NUM") << "  1 00000000 00001005";
    write_cfg("");
    std::ofstream(dir_ / "machine.cfg", std::ios::trunc)
        << "drive C type=fixed fs=HPFS root=C free=1000\nboot=C\n";
    run().source_path = "C:\\SRC";
    run().target_text = "C:\\T";
    std::uint16_t disks = 0;
    EXPECT_EQ(CheckDiskSpace(disks), IRC_OK);
    EXPECT_EQ(disks, 1);
    std::ofstream(c / "SRC" / "QNDISK.NUM", std::ios::trunc) << "  1 00000000 00001006";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CheckDiskSpace(disks), IRC_NO_SPACE);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("UOB0042E"), std::string::npos) << err;
}

}  // namespace
}  // namespace inst
