/*
 * Exercises the path service against a scratch machine: host name resolution, the drive table,
 * per-drive current directories and wildcard matching. A PathTest case builds directories and,
 * where it needs a table, a machine.cfg; it then compares the return codes and paths that the
 * service gives with the ones expected. The service finds the machine through an environment
 * variable and relative names through the working directory, both process-wide, so these cases
 * cannot run in parallel threads of one process. Where the service keeps parsed or listed data
 * between calls, a case changes the disk and asks twice, to check the fresh answer and the kept
 * one.
 */
#include "hrx/path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <fstream>

#include "lan_fixture.h"
#include "path_internal.h"

namespace fs = std::filesystem;
using namespace hrx;

namespace {

// Missing parent directories are made first because ofstream creates the file but not its
// directories. An existing file is truncated, and the stream is closed before the call returns.
void touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The machine directory starts without a machine.cfg, so a test that does not call config() runs
// on the default machine.
class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        mach = lan.scratch() / "machine";
        fs::create_directories(mach);
        // setenv copies the string, so the variable does not depend on mach staying alive; the
        // last argument replaces a value inherited from the caller's environment.
        setenv("QUILLON_MACHINE", mach.c_str(), 1);
        old_cwd = fs::current_path();
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the process has left the scratch tree
        // by the time lan goes.
        fs::current_path(old_cwd);
        unsetenv("QUILLON_MACHINE");
    }
    // Replaces the whole table. The temporary stream is closed at the end of the statement, so the
    // text is on disk before the next service call.
    void config(const std::string& text) { std::ofstream(mach / "machine.cfg") << text; }

    hrx::testing::ScopedLan lan;
    fs::path mach, old_cwd;
};

// Existing components come back in the case they have on disk, while missing ones keep the case
// they were asked in: c:/quillon/LOGS/new.txt gives Quillon/Logs/new.txt.
TEST_F(PathTest, ResolvesHostNames) {
    fs::path dd = lan.scratch() / "dd";
    // A relative root is taken under the machine directory, so C lives in mach/C, while D has an
    // absolute root outside it. The root of A is not created, which is what makes A:\x answer
    // ERROR_NOT_READY.
    config(
        "# drives\ndrive C type=fixed fs=HPFS root=C label=SYSTEM\n"
        "drive D type=fixed fs=FAT root=" +
        dd.string() +
        "\n"
        "drive A type=removable fs=FAT root=A\nboot=C\nhost_version=20.45\n");
    fs::path c = mach / "C";
    touch(c / "Quillon" / "Logs" / "YQVORN.LOG");
    touch(dd / "data" / "File.TXT");
    // With the working directory inside C, names without a drive letter belong to C, and both logs
    // and C:logs start at Quillon.
    fs::current_path(c / "Quillon");

    struct Case {
        const char* name;
        APIRET rc;
        fs::path want;
    } cases[] = {
        {"C:\\QUILLON\\logs\\yqvorn.log", NO_ERROR, c / "Quillon" / "Logs" / "YQVORN.LOG"},
        {"c:/quillon/LOGS/new.txt", NO_ERROR, c / "Quillon" / "Logs" / "new.txt"},
        {"\\Quillon\\Logs", NO_ERROR, c / "Quillon" / "Logs"},
        {"logs\\YQVORN.log", NO_ERROR, c / "Quillon" / "Logs" / "YQVORN.LOG"},
        {"logs/./../LOGS//yqvorn.LOG", NO_ERROR, c / "Quillon" / "Logs" / "YQVORN.LOG"},
        {"..\\..\\..\\quillon", NO_ERROR, c / "Quillon"},
        {"C:\\..\\..", NO_ERROR, c},
        {"C:logs", NO_ERROR, c / "Quillon" / "Logs"},
        {"C:..\\x", NO_ERROR, c / "x"},
        {"d:\\DATA\\file.txt", NO_ERROR, dd / "data" / "File.TXT"},
        {"D:\\data\\..\\..\\New", NO_ERROR, dd / "New"},
        {"NewDir\\Sub\\Name.Txt", NO_ERROR, c / "Quillon" / "NewDir" / "Sub" / "Name.Txt"},
        {"/etc/passwd", NO_ERROR, "/etc/passwd"},
        {"//etc/X", NO_ERROR, "//etc/X"},
        {"", ERROR_FILE_NOT_FOUND, {}},
        {"Q:\\x", ERROR_INVALID_DRIVE, {}},
        {"A:\\x", ERROR_NOT_READY, {}},
        {"1:\\x", ERROR_INVALID_NAME, {}},
        {"C:\\a:b", ERROR_INVALID_NAME, {}},
        {"\\\\SRV\\share\\x", ERROR_BAD_NETPATH, {}},
    };
    // Parent steps stop at the drive's root: from C/Quillon, the first of the three in
    // ..\..\..\quillon reaches C, the other two stay there, and quillon then matches Quillon.
    for (const auto& k : cases) {
        // A new path for each case, so that the empty path wanted from a failing call cannot be
        // hidden or spoiled by an earlier result.
        fs::path got;
        EXPECT_EQ(resolve_path(k.name, got), k.rc) << k.name;
        EXPECT_EQ(got, k.want) << k.name;
    }
    // The explicit length of 6 keeps the zero byte and the b after it; built from the literal
    // alone, the string would end at C:\a, a valid name.
    std::string embedded("C:\\a\0b", 6);
    fs::path got;
    EXPECT_EQ(resolve_path(embedded, got), ERROR_INVALID_NAME);
}

// No drive root holds Work, so nothing stops the parent step: ..\work climbs to the scratch
// directory and finds Work again, ignoring case.
TEST_F(PathTest, RelativeOutsideEveryDriveUsesTheWorkingDirectory) {
    fs::path work = lan.scratch() / "Work";
    touch(work / "Sub" / "f.txt");
    fs::current_path(work);
    fs::path got;
    ASSERT_EQ(resolve_path("SUB\\F.TXT", got), NO_ERROR);
    EXPECT_EQ(got, work / "Sub" / "f.txt");
    ASSERT_EQ(resolve_path("..\\work", got), NO_ERROR);
    EXPECT_EQ(got, work);
}

// Directory listings are kept between lookups; every change to a directory's entries must
// still be seen. The listing may be kept at once here; before each change the test lets the
// clock step on, so that the change gives the directory a new status-change time.
TEST_F(PathTest, CaseLookupsFollowChangesToTheDirectory) {
    const fs::path d = lan.scratch() / "look";
    touch(d / "Alpha.txt");
    fs::current_path(d);
    // With the usual 2 s, a directory changed moments ago would not have its listing kept, and
    // these quick steps could pass without meeting a kept one.
    detail::set_listing_settle_ns(0);
    // The coarse clock advances in kernel ticks, and two changes within one tick could carry the
    // same file time. The loop spins until the reading differs from the first one.
    auto next_tick = [] {
        timespec a{}, b{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &a);
        do ::clock_gettime(CLOCK_REALTIME_COARSE, &b);
        while (b.tv_sec == a.tv_sec && b.tv_nsec == a.tv_nsec);
    };
    auto resolved = [&](const char* name) {
        fs::path got;
        EXPECT_EQ(resolve_path(name, got), NO_ERROR) << name;
        return got.filename().string();
    };
    // The steps run in order on one directory, each starting from the names the previous ones
    // left.
    struct Step {
        std::function<void()> change;
        const char* name;
        const char* want;
    } steps[] = {
        {[] {}, "ALPHA.TXT", "Alpha.txt"},
        {[&] { fs::rename(d / "Alpha.txt", d / "aLPHA.txt"); }, "ALPHA.TXT", "aLPHA.txt"},
        {[&] { touch(d / "Beta.dat"); }, "beta.DAT", "Beta.dat"},
        {[&] { fs::remove(d / "Beta.dat"); }, "BETA.DAT", "BETA.DAT"},  // gone: the name as asked
        {[&] { touch(d / "gamma"); }, "GAMMA", "gamma"},
        {[&] {  // the entries change and the modification time is put back
             // The old modification time has to be read before the rename, which updates it.
             struct stat st {};
             ASSERT_EQ(::stat(d.c_str(), &st), 0);
             fs::rename(d / "gamma", d / "Gamma");
             // UTIME_OMIT leaves the access time alone. The status-change time cannot be set this
             // way and still moves on, so a check of the modification time alone would go on
             // answering gamma.
             timespec t[2] = {{0, UTIME_OMIT}, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, d.c_str(), t, 0), 0);
         },
         "GAMMA", "Gamma"},
    };
    for (const auto& s : steps) {
        next_tick();
        s.change();
        // The first lookup must notice the change; the second can be answered from the listing
        // that the first one read.
        EXPECT_EQ(resolved(s.name), s.want) << s.name;
        EXPECT_EQ(resolved(s.name), s.want) << s.name << " (kept)";
    }
    // The settle time is process-wide, so the usual 2 s is put back for the tests that follow.
    detail::set_listing_settle_ns(2'000'000'000);
}

// With no machine.cfg the service supplies a machine of its own. That differs from a file that
// names no drive, which is refused.
TEST_F(PathTest, DefaultMachineHasOneFixedDriveC) {
    Machine m;
    ASSERT_EQ(machine(m), NO_ERROR);
    ASSERT_EQ(m.drives.size(), 1u);
    EXPECT_EQ(m.drives[0].letter, 'C');
    EXPECT_EQ(m.drives[0].type, DriveType::fixed);
    EXPECT_EQ(m.drives[0].root, mach / "C");
    EXPECT_EQ(m.boot, 'C');
    char cur = 0;
    ASSERT_EQ(current_drive(cur), NO_ERROR);
    EXPECT_EQ(cur, 'C');
    // A lower-case letter is accepted. The test itself does not create mach/C, so the directory
    // check below has to come after the calls into the service.
    EXPECT_EQ(drive_ready('c'), NO_ERROR);  // made on first use
    EXPECT_TRUE(fs::is_directory(mach / "C"));
    EXPECT_EQ(drive_ready('D'), ERROR_INVALID_DRIVE);
}

TEST_F(PathTest, DriveTableTypesLabelsAndMedia) {
    fs::path media1 = lan.scratch() / "disk1", media2 = lan.scratch() / "disk2";
    // The two label files end their line in LF and in CRLF; neither ending may show up in the
    // label.
    touch(media1 / ".label", "QN DISK 1\n");
    touch(media2 / ".label", "QN DISK 2\r\n");
    config(
        "drive C type=fixed fs=HPFS root=C label=SYSTEM free=1048576\n"
        "drive A type=removable fs=FAT root=A\n"
        "drive E type=cd fs=CDFS root=E\nboot=C\nhost_version=20.45\n");
    Machine m;
    ASSERT_EQ(machine(m), NO_ERROR);
    ASSERT_EQ(m.drives.size(), 3u);
    EXPECT_EQ(m.drives[0].fs, "HPFS");
    EXPECT_EQ(m.drives[0].free, std::optional<std::uint64_t>(1048576));
    EXPECT_EQ(m.drives[2].type, DriveType::cd);
    EXPECT_EQ(m.host_version, "20.45");

    std::string label;
    ASSERT_EQ(drive_label('C', label), NO_ERROR);
    EXPECT_EQ(label, "SYSTEM");
    // Unlike a fixed drive, a removable or CD drive does not get its root made: while the
    // directory is missing, the drive counts as empty.
    EXPECT_EQ(drive_ready('A'), ERROR_NOT_READY);
    EXPECT_EQ(drive_ready('E'), ERROR_NOT_READY);
    EXPECT_EQ(drive_label('A', label), ERROR_NOT_READY);

    fs::create_directory_symlink(media1, mach / "A");  // a disk goes in
    ASSERT_EQ(drive_label('A', label), NO_ERROR);
    EXPECT_EQ(label, "QN DISK 1");
    // Removing a symbolic link leaves the directory it points to, so the first disk keeps its
    // files.
    fs::remove(mach / "A");
    fs::create_directory_symlink(media2, mach / "A");  // another disk
    // The drive and its root path are unchanged and only the link's target differs, so a label
    // remembered per drive would wrongly give QN DISK 1.
    ASSERT_EQ(drive_label('a', label), NO_ERROR);
    EXPECT_EQ(label, "QN DISK 2");
}

// A root reached through a link holds the working directory where the link leads now: the
// canonical form kept for it is worked out again once the link leads elsewhere, or the
// directory it led to has moved.
TEST_F(PathTest, ALinkedRootHoldsTheWorkingDirectoryWhereTheLinkLeadsNow) {
    const fs::path media1 = lan.scratch() / "media1", media2 = lan.scratch() / "media2";
    fs::create_directories(media1 / "sub");
    fs::create_directories(media2 / "sub");
    config("drive C type=fixed root=C\ndrive A type=fixed root=A\nboot=C\n");
    fs::create_directories(mach / "C");
    fs::create_directory_symlink(media1, mach / "A");
    // The system reports the working directory without links, as media1/sub, so drive A is
    // recognised as holding it only by where its root really leads.
    fs::current_path(media1 / "sub");
    // ".." stops at the root of the drive that holds the working directory, if any.
    auto up_twice = [] {
        // From media1/sub, if A holds the directory, the first step up reaches A's root and the
        // second stays there, giving mach/A/f.txt. If no drive holds it, the steps go through
        // media1 to the scratch directory, giving f.txt there.
        fs::path got;
        EXPECT_EQ(resolve_path("..\\..\\f.txt", got), NO_ERROR);
        return got;
    };
    const fs::path in_a = mach / "A" / "f.txt", outside = lan.scratch() / "f.txt";
    // The second look may use the canonical form kept by the first.
    for (int k = 0; k < 2; ++k) EXPECT_EQ(up_twice(), in_a) << "look " << k;
    fs::remove(mach / "A");
    fs::create_directory_symlink(media2, mach / "A");
    // The working directory is still media1/sub, but A now leads to media2, so no drive holds it.
    EXPECT_EQ(up_twice(), outside) << "the link leads to another disk";
    fs::current_path(media2 / "sub");
    EXPECT_EQ(up_twice(), in_a) << "the working directory on the other disk";

    // The link leads to the same directory, moved: A holds it at its new place.
    const fs::path moved = lan.scratch() / "moved";
    fs::current_path(lan.scratch());
    // The directory keeps its identity and only its path changes, so comparing identity alone
    // would leave the old path in use.
    fs::rename(media2, moved);
    fs::remove(mach / "A");
    fs::create_directory_symlink(moved, mach / "A");
    fs::current_path(moved / "sub");
    EXPECT_EQ(up_twice(), in_a) << "moved";
}

TEST_F(PathTest, RemoteAndAbsentDrives) {
    fs::path share = lan.scratch() / "share";
    config("drive C type=fixed root=C\ndrive N type=remote fs=LAN root=" + share.string() +
           "\ndrive Q type=absent\nboot=C\n");
    Machine m;
    ASSERT_EQ(machine(m), NO_ERROR);
    ASSERT_EQ(m.drives.size(), 2u);  // the absent letter has no drive
    EXPECT_EQ(m.drives[1].type, DriveType::remote);
    // A network drive is there like a fixed one: its root is made on first use.
    EXPECT_EQ(drive_ready('N'), NO_ERROR);
    EXPECT_TRUE(fs::is_directory(share));
    Drive d;
    EXPECT_EQ(drive('Q', d), ERROR_INVALID_DRIVE);
    fs::path got;
    EXPECT_EQ(resolve_path("Q:\\X", got), ERROR_INVALID_DRIVE);
    // An absent letter cannot also be a drive, nor the boot drive.
    for (const char* bad : {"drive C root=C\ndrive Q type=absent\ndrive Q root=Q\n",
                            "drive C root=C\ndrive Q root=Q\ndrive Q type=absent\n",
                            "drive C root=C\ndrive Q type=absent\nboot=Q\n"}) {
        // The clash is tried with the absent line first and last, since a check made only while
        // adding a drive would miss an absent line that follows it.
        config(bad);
        EXPECT_EQ(machine(m), ERROR_INVALID_PARAMETER) << bad;
    }
}

// The drive table is kept parsed between calls and read again whenever machine.cfg (or the
// machine directory named by the environment) is changed in any way a file can be.
TEST_F(PathTest, AChangedMachineTableIsSeenAtTheNextCall) {
    const fs::path cfg = mach / "machine.cfg";
    const fs::path other = lan.scratch() / "other";
    fs::create_directories(other);
    std::ofstream(other / "machine.cfg") << "drive Q root=Q\n";
    // Joins the letters in table order, so the expected strings check the order of the lines as
    // well as their content.
    auto letters = [] {
        Machine m;
        std::string out;
        if (machine(m) != NO_ERROR) return std::string("error");
        for (const auto& d : m.drives) out += d.letter;
        return out;
    };
    // Pins the modification time so that a case can hide a change from it and leave other
    // differences, such as size, to give the change away.
    auto set_mtime = [&](std::time_t t) {
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, cfg.c_str(), ts, 0), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* want;
    } cases[] = {
        {"first read",
         [&] {
             config("drive C root=C\n");
             set_mtime(1000000);
         },
         "C"},
        {"a line added",
         [&] {
             std::ofstream(cfg, std::ios::app) << "drive D root=D\n";
             set_mtime(1000000);
         },
         "CD"},
        {"same size, new time",
         [&] {
             // Opening for both input and output does not truncate: the same file is overwritten
             // in place. Old and new text are both 30 bytes, so the size gives nothing away.
             std::fstream f(cfg, std::ios::in | std::ios::out);
             f << "drive E root=E\ndrive D root=D\n";
             // The text must be flushed before the time is set, or the late write would move the
             // time again.
             f.close();
             set_mtime(2000000);
         },
         "ED"},
        {"replaced by another file of the same size and time",
         [&] {
             std::ofstream(mach / "new.cfg") << "drive F root=F\ndrive D root=D\n";
             // The rename puts a different file under the same name, and the next line gives it
             // the previous time; with the size also equal, neither of those reveals the change.
             fs::rename(mach / "new.cfg", cfg);
             set_mtime(2000000);
         },
         "FD"},
        {"removed", [&] { fs::remove(cfg); }, "C"},
        {"malformed", [&] { config("drive C colour=red\n"); }, "error"},
        {"another machine directory", [&] { setenv("QUILLON_MACHINE", other.c_str(), 1); }, "Q"},
        {"back again",
         [&] {
             setenv("QUILLON_MACHINE", mach.c_str(), 1);
             config("drive G root=G\n");
         },
         "G"},
    };
    // The order matters: the cases build on the file and the environment left by the ones before.
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(letters(), c.want) << c.what;
        EXPECT_EQ(letters(), c.want) << c.what << " (kept)";
    }
}

// Each text breaks one rule, among them a letter repeated in another case, a boot drive that is
// not in the table, and a table with no drives. Resolving a path must pass the table's error on
// rather than fall back to defaults.
TEST_F(PathTest, MalformedMachineConfigIsRefused) {
    const char* bad[] = {
        "drive CC root=x\n",
        "drive C type=floppy\n",
        "bogus line\n",
        "drive C free=-1\n",
        "drive C root=C\ndrive c root=D\n",
        "drive C\nboot=Q\n",
        "drive C colour=red\n",
        "# nothing\n",
    };
    for (const char* text : bad) {
        config(text);
        Machine m;
        EXPECT_EQ(machine(m), ERROR_INVALID_PARAMETER) << text;
        fs::path got;
        EXPECT_EQ(resolve_path("C:\\x", got), ERROR_INVALID_PARAMETER) << text;
    }
}

TEST_F(PathTest, EachDriveKeepsItsCurrentDirectory) {
    fs::path dd = lan.scratch() / "dd";
    fs::create_directories(dd / "Tools");
    config("drive C root=C\ndrive D root=" + dd.string() + "\n");
    touch(mach / "C" / "Quillon" / "Logs" / "YQVORN.LOG");
    // Starts outside both drives, so the first set_current_dir has to move the real working
    // directory into C.
    fs::current_path(lan.scratch());

    ASSERT_EQ(set_current_dir("c:\\quillon\\logs"), NO_ERROR);
    EXPECT_EQ(fs::current_path(), mach / "C" / "Quillon" / "Logs");
    std::string dir;
    ASSERT_EQ(current_dir('C', dir), NO_ERROR);
    // The directory is given relative to the drive's root, with backslashes, no leading separator
    // and the case found on disk.
    EXPECT_EQ(dir, "Quillon\\Logs");

    ASSERT_EQ(set_current_dir("D:\\TOOLS"), NO_ERROR);  // not the current drive: cwd stays
    EXPECT_EQ(fs::current_path(), mach / "C" / "Quillon" / "Logs");
    // Making D current moves the real working directory to the one D was given while it was not
    // current.
    ASSERT_EQ(set_current_drive('d'), NO_ERROR);
    EXPECT_EQ(fs::current_path(), dd / "Tools");
    char cur = 0;
    ASSERT_EQ(current_drive(cur), NO_ERROR);
    EXPECT_EQ(cur, 'D');
    // A zero letter stands for the current drive, here D.
    ASSERT_EQ(current_dir('\0', dir), NO_ERROR);
    EXPECT_EQ(dir, "Tools");

    fs::path got;
    // D is current, yet a name with C: and no backslash starts at the directory kept for C,
    // Quillon\Logs. The rooted name below goes to D's root instead.
    ASSERT_EQ(resolve_path("C:yqvorn.log", got), NO_ERROR);
    EXPECT_EQ(got, mach / "C" / "Quillon" / "Logs" / "YQVORN.LOG");
    ASSERT_EQ(resolve_path("\\x", got), NO_ERROR);
    EXPECT_EQ(got, dd / "x");

    // Moving the real working directory into another drive makes that drive current.
    fs::current_path(mach / "C" / "Quillon");
    ASSERT_EQ(current_drive(cur), NO_ERROR);
    EXPECT_EQ(cur, 'C');
    // C's kept directory follows the real move from Quillon\Logs to Quillon, while D still has
    // Tools.
    ASSERT_EQ(current_dir('C', dir), NO_ERROR);
    EXPECT_EQ(dir, "Quillon");
    ASSERT_EQ(current_dir('D', dir), NO_ERROR);
    EXPECT_EQ(dir, "Tools");

    EXPECT_EQ(set_current_dir("C:\\missing"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(set_current_drive('Q'), ERROR_INVALID_DRIVE);
}

// Matching ignores case. A trailing .* also accepts a name without a dot, so YQ?ORN.* matches
// yqvorn, while ? takes exactly one character, so ?.txt rejects ab.txt. In a*b*c the stars take XX
// and YY from aXXbYYc; aXXbYY fails because no c is left for the end.
TEST(Wildcard, Matches) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*", "x.y", true},
        {"*.LOG", "yqvorn.log", true},
        {"*.LOG", "yqvorn.ERR", false},
        {"YQ?ORN.*", "yqvorn.stt", true},
        {"YQ?ORN.*", "yqvorn", true},
        {"?.txt", "ab.txt", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"", "", true},
        {"VEKTRQLK.SYS", "vektrqlk.sys", true},
    };
    for (const auto& k : cases)
        EXPECT_EQ(wildcard_match(k.pattern, k.name), k.match) << k.pattern << " " << k.name;
}

}  // namespace
