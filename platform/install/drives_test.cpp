/*
 * Tests the drive queries and the exit status table. The fixture writes a machine.cfg with a
 * fixed, a removable, a cd and a network drive into a temporary directory and points
 * QUILLON_MACHINE at it, so the queries read that description. The tests then play the part of a
 * user changing diskettes by moving a symbolic link.
 */
#include "hrxinst/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "hrxinst/exit.h"

namespace hrxinst {
namespace {

namespace fs = std::filesystem;

class Drives : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qninst-drives-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // disk0 and disk1 stand for two media. The directory A is not made, so the diskette drive
        // is empty until a test links it to one of them.
        fs::create_directories(dir_ / "disk0");
        fs::create_directories(dir_ / "disk1");
        std::ofstream(dir_ / "disk0" / ".label") << "QN DISK 0\n";
        std::ofstream(dir_ / "disk1" / ".label") << "QN DISK 1\n";
        std::ofstream(dir_ / "machine.cfg") << "drive C type=fixed fs=HPFS root=C\n"
                                            << "drive A type=removable fs=FAT root=A\n"
                                            << "drive E type=cd fs=CDFS root=E\n"
                                            << "drive N type=fixed fs=LAN root=N free=5\n"
                                            << "boot=C\nhost_version=20.10\n";
        ::setenv("QUILLON_MACHINE", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(Drives, KindsAndQueries) {
    EXPECT_EQ(drive_kind('c'), DriveKind::fixed);
    EXPECT_EQ(drive_kind('A'), DriveKind::removable);
    EXPECT_EQ(drive_kind('E'), DriveKind::cd);
    EXPECT_EQ(drive_kind('N'), DriveKind::remote);
    EXPECT_EQ(drive_kind('Q'), DriveKind::absent);
    // Starts true, so the false below shows that the query wrote it.
    bool removable = true;
    EXPECT_EQ(query_removable('C', removable), hrx::NO_ERROR);
    EXPECT_FALSE(removable);
    EXPECT_EQ(query_removable('A', removable), hrx::ERROR_NOT_READY);
    EXPECT_EQ(query_removable('N', removable), hrx::ERROR_INVALID_FUNCTION);
    EXPECT_EQ(query_removable('Q', removable), hrx::ERROR_INVALID_DRIVE);
    std::string fs_name;
    EXPECT_EQ(query_fs_name('E', fs_name), hrx::NO_ERROR);
    EXPECT_EQ(fs_name, "CDFS");
    std::uint64_t free = 0;
    // The root directory N is never made: the 5 comes from free=5 in the drive's line, not from
    // the file system.
    EXPECT_EQ(query_free_space('N', free), hrx::NO_ERROR);
    EXPECT_EQ(free, 5u);
    EXPECT_EQ(query_free_space('A', free), hrx::ERROR_NOT_READY);
    int major = 0, minor = 0;
    EXPECT_EQ(query_host_version(major, minor), hrx::NO_ERROR);
    EXPECT_EQ(major, 20);
    // 20.10 differs from the default 20.45, so a match shows that the value was read from
    // machine.cfg.
    EXPECT_EQ(minor, 10);
    char boot = 0;
    EXPECT_EQ(query_boot_drive(boot), hrx::NO_ERROR);
    EXPECT_EQ(boot, 'C');
}

// The record of seen media outlives a test, but it is keyed by the drive's root path, and each
// test has its own temporary directory.
TEST_F(Drives, AChangedMediumIsReportedOnce) {
    fs::create_directory_symlink(dir_ / "disk0", dir_ / "A");
    std::string label;
    EXPECT_EQ(query_label('A', label), hrx::NO_ERROR);
    EXPECT_EQ(label, "QN DISK 0");
    fs::remove(dir_ / "A");
    fs::create_directory_symlink(dir_ / "disk1", dir_ / "A");
    EXPECT_EQ(query_label('A', label), ERROR_DISK_CHANGE);
    EXPECT_EQ(query_label('A', label), hrx::NO_ERROR);
    EXPECT_EQ(label, "QN DISK 1");
    fs::remove(dir_ / "A");
    EXPECT_EQ(query_label('A', label), hrx::ERROR_NOT_READY);
}

TEST_F(Drives, HostPathsOfLinuxPaths) {
    fs::create_directories(dir_ / "C" / "Sub");
    std::string host;
    // f.txt does not exist though its directory does; the name is built all the same, with its
    // case kept.
    EXPECT_EQ(to_host_path(dir_ / "C" / "Sub" / "f.txt", host), hrx::NO_ERROR);
    EXPECT_EQ(host, "C:\\Sub\\f.txt");
    EXPECT_EQ(to_host_path(dir_ / "C", host), hrx::NO_ERROR);
    EXPECT_EQ(host, "C:\\");
    EXPECT_EQ(to_host_path("/nowhere/at/all", host), hrx::ERROR_PATH_NOT_FOUND);
}

TEST(ExitStatus, NoFailureExitsZero) {
    EXPECT_EQ(exit_status(0x0000), 0);
    EXPECT_EQ(exit_status(0xFE00), 10);
    // The last two codes, 0x0001 and 0xFFFF, are not in the table and map to 99; 10 is kept for
    // 0xFE00 alone.
    const unsigned failures[] = {0x0800, 0x0804, 0x0808, 0x0812, 0x0816, 0x1200,
                                 0x1204, 0x1208, 0x1600, 0x1604, 0x0001, 0xFFFF};
    for (unsigned code : failures) {
        EXPECT_NE(exit_status(static_cast<std::uint16_t>(code)), 0) << code;
        EXPECT_NE(exit_status(static_cast<std::uint16_t>(code)), 10) << code;
    }
}

}  // namespace
}  // namespace hrxinst
