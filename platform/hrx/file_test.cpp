/*
 * Tests the file calls against a real host directory that stands for drive C of a test machine.
 * The tests prepare files with the standard library, call the functions under names that often
 * differ in case or separators, and check both the returned code and what is on disk afterwards.
 * Deny modes, permissions and symbolic links are tested with real locks, modes and links. Where a
 * limit, a lock or a writer has to sit in another process, a test forks or starts a helper
 * program.
 */
#include "hrx/file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "hrx/path.h"
#include "child_process.h"
#include "lan_fixture.h"

namespace fs = std::filesystem;
using namespace hrx;

namespace {

// Gives each test a fresh machine, and helpers that bypass the code under test by reading, writing
// and dating files directly on the host. The tests expect names without a drive to land in `c`.
class FileTest : public ::testing::Test {
protected:
    // Binary mode keeps CR, LF and 0x1a bytes as they are. A missing file reads as an empty
    // string.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Creates missing parent directories and overwrites an existing file. The temporary stream
    // closes at the end of the statement, so the text is written out before the caller goes on.
    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Sets a file's last-write time to a local date and time.
    static void set_mtime(const fs::path& p, int y, int mo, int d, int h, int mi, int s) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        // -1 lets mktime find out whether daylight saving time applies on that date.
        tm.tm_isdst = -1;
        struct timespec ts[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
    }
    // Looks in `c` itself, not in its subdirectories, for what a replace may have left behind.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(c))
            if (e.path().filename().string().find(".tmp") != std::string::npos)
                out.push_back(e.path().string());
        return out;
    }

    // Members are built in this order: `machine` needs `lan`, and the two paths are taken from
    // `machine`.
    hrx::testing::ScopedLan lan;
    hrx::testing::ScopedMachine machine{lan};
    const fs::path mach = machine.dir(), c = machine.c();
};

TEST_F(FileTest, OpenReadWriteSeekClose) {
    HFILE h;
    ASSERT_EQ(file_open("C:\\Data.Txt", Access::write, OpenAction::create_or_truncate, h),
              NO_ERROR);
    std::size_t n;
    ASSERT_EQ(file_write(h, "line 1\r\nline 2\r\n", 16, n), NO_ERROR);
    EXPECT_EQ(n, 16u);
    ASSERT_EQ(file_close(h), NO_ERROR);
    EXPECT_EQ(slurp(c / "Data.Txt"), "line 1\r\nline 2\r\n");

    ASSERT_EQ(file_open("c:/DATA.TXT", Access::read, OpenAction::open_existing, h), NO_ERROR);
    std::int64_t pos;
    ASSERT_EQ(file_seek(h, 8, Seek::begin, pos), NO_ERROR);
    char buf[32];
    ASSERT_EQ(file_read(h, buf, sizeof buf, n), NO_ERROR);
    EXPECT_EQ(std::string(buf, n), "line 2\r\n");
    // At the end of the file a read succeeds with 0 bytes.
    ASSERT_EQ(file_read(h, buf, sizeof buf, n), NO_ERROR);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(file_close(h), NO_ERROR);
    EXPECT_EQ(file_close(INVALID_HFILE), ERROR_INVALID_HANDLE);

    // Rewriting in place: position 0, a shorter text, the length set to it.
    ASSERT_EQ(file_open("data.txt", Access::read_write, OpenAction::open_existing, h,
                        Share::deny_read_write),
              NO_ERROR);
    std::uint64_t size;
    ASSERT_EQ(file_size(h, size), NO_ERROR);
    EXPECT_EQ(size, 16u);
    // Six bytes: three letters, CR, LF and 0x1a. They replace only the start of the old 16, so the
    // next call has to cut off the other 10.
    ASSERT_EQ(file_write(h, "new\r\n\x1a", 6, n), NO_ERROR);
    ASSERT_EQ(file_set_size(h, 6), NO_ERROR);
    ASSERT_EQ(file_close(h), NO_ERROR);
    EXPECT_EQ(slurp(c / "Data.Txt"), "new\r\n\x1a");

    // Appending: every write goes to the end whatever the position.
    ASSERT_EQ(file_open("data.txt", Access::append, OpenAction::open_existing, h), NO_ERROR);
    ASSERT_EQ(file_seek(h, 0, Seek::begin, pos), NO_ERROR);
    ASSERT_EQ(file_write(h, "end", 3, n), NO_ERROR);
    ASSERT_EQ(file_close(h), NO_ERROR);
    // The literal is split because \x1a followed by "e" would be read as one longer hex escape.
    EXPECT_EQ(slurp(c / "Data.Txt"),
              "new\r\n\x1a"
              "end");
}

TEST_F(FileTest, OpenErrors) {
    put(c / "here.txt", "x");
    // "\\" names the root of the drive: a directory, which must be refused even for reading.
    struct Case {
        const char* name;
        Access access;
        OpenAction action;
        APIRET rc;
    } cases[] = {
        {"missing.txt", Access::read, OpenAction::open_existing, ERROR_FILE_NOT_FOUND},
        {"nodir\\x.txt", Access::write, OpenAction::open_or_create, ERROR_PATH_NOT_FOUND},
        {"HERE.TXT", Access::write, OpenAction::create_new, ERROR_FILE_EXISTS},
        {"\\", Access::read, OpenAction::open_existing, ERROR_ACCESS_DENIED},
        {"Q:\\x", Access::read, OpenAction::open_existing, ERROR_INVALID_DRIVE},
    };
    for (const auto& k : cases) {
        // Starts from a value that looks valid, to show that a failed open resets the handle.
        HFILE h = 7;
        EXPECT_EQ(file_open(k.name, k.access, k.action, h), k.rc) << k.name;
        EXPECT_EQ(h, INVALID_HFILE);
    }
}

TEST_F(FileTest, InfoGivesSizeAttributesAndStamp) {
    put(c / "YQVORN.kb", std::string(1234, 'k'));
    set_mtime(c / "YQVORN.kb", 2026, 3, 4, 5, 6, 7);
    FileInfo fi;
    ASSERT_EQ(file_info("yqvorn.KB", fi), NO_ERROR);
    EXPECT_EQ(fi.name, "YQVORN.kb");
    EXPECT_EQ(fi.size, 1234u);
    EXPECT_EQ(fi.attributes, ATTR_ARCHIVE);
    EXPECT_EQ(fi.written, (FileStamp{2026, 3, 4, 5, 6, 7}));
    // Taking away the owner's write bit is what makes a file read-only here; the archive bit
    // stays.
    fs::permissions(c / "YQVORN.kb", fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_EQ(file_info("yqvorn.KB", fi), NO_ERROR);
    EXPECT_EQ(fi.attributes, ATTR_ARCHIVE | ATTR_READONLY);
    fs::create_directory(c / "Sub");
    ASSERT_EQ(file_info("SUB", fi), NO_ERROR);
    EXPECT_EQ(fi.attributes, ATTR_DIRECTORY);
    EXPECT_EQ(file_info("none", fi), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(file_info("none\\x", fi), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(file_exists("c:\\yqvorn.kb"));
    EXPECT_FALSE(file_exists("c:\\yqvorn.stt"));
}

TEST_F(FileTest, DeleteMoveCopyAndDirectories) {
    put(c / "a.log", "alpha");
    // A past date, so that a copy stamped with the current time would be noticed.
    set_mtime(c / "a.log", 2025, 12, 31, 23, 59, 58);
    ASSERT_EQ(file_copy("A.LOG", "a.blg"), NO_ERROR);
    EXPECT_EQ(slurp(c / "a.blg"), "alpha");
    FileInfo fi;
    ASSERT_EQ(file_info("a.blg", fi), NO_ERROR);
    EXPECT_EQ(fi.written, (FileStamp{2025, 12, 31, 23, 59, 58}));  // the copy keeps the date
    put(c / "a.log", "beta!");
    ASSERT_EQ(file_copy("a.log", "A.BLG"), NO_ERROR);  // replaces the old backup
    EXPECT_EQ(slurp(c / "a.blg"), "beta!");
    EXPECT_EQ(file_copy("a.log", "a.blg", true), ERROR_FILE_EXISTS);
    EXPECT_EQ(file_copy("none", "x"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(file_copy("a.log", "nodir\\x"), ERROR_PATH_NOT_FOUND);

    EXPECT_EQ(file_move("a.log", "A.BLG"), ERROR_ACCESS_DENIED);  // never replaces
    ASSERT_EQ(file_move("a.log", "A.LOG"), NO_ERROR);             // a change of case only
    // Asks the host directly, so the stored spelling is checked without any matching of case.
    EXPECT_TRUE(fs::exists(c / "A.LOG"));
    EXPECT_FALSE(fs::exists(c / "a.log"));
    ASSERT_EQ(dir_create("Logs"), NO_ERROR);
    EXPECT_EQ(dir_create("LOGS"), ERROR_ACCESS_DENIED);
    // The source is now stored as "A.LOG"; the lower-case name must still find it.
    ASSERT_EQ(file_move("a.log", "logs\\Moved.log"), NO_ERROR);
    EXPECT_EQ(slurp(c / "Logs" / "Moved.log"), "beta!");
    EXPECT_EQ(file_move("none", "x"), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(dir_remove("logs"), ERROR_ACCESS_DENIED);   // not empty
    EXPECT_EQ(file_delete("LOGS"), ERROR_ACCESS_DENIED);  // a directory
    ASSERT_EQ(file_delete("logs\\moved.LOG"), NO_ERROR);
    EXPECT_EQ(file_delete("logs\\moved.LOG"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(file_delete("none\\moved.LOG"), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(dir_create("Work"), NO_ERROR);
    // Puts the test process itself into the directory, so a live process works there. Stepping
    // back out below lets the same removal succeed.
    fs::current_path(c / "Work");
    EXPECT_EQ(dir_remove("C:\\WORK"), ERROR_CURRENT_DIRECTORY);
    fs::current_path(c);
    EXPECT_EQ(dir_remove("C:\\WORK"), NO_ERROR);
    ASSERT_EQ(dir_remove("logs"), NO_ERROR);
    EXPECT_EQ(dir_remove("logs"), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileTest, DenyModesMakeAFileInUse) {
    put(c / "QNSERVER.EXE", "program");
    // flock treats two opens in one process as separate holders, so this test needs no second
    // process.
    HFILE running;
    ASSERT_EQ(file_open("qnserver.exe", Access::read, OpenAction::open_existing, running,
                        Share::deny_write),
              NO_ERROR);
    HFILE h;
    // An exclusive lock cannot join the shared one that `running` holds. A second shared lock can,
    // and an open without a deny mode asks for none.
    EXPECT_EQ(file_open("QNSERVER.EXE", Access::read, OpenAction::open_existing, h,
                        Share::deny_read_write),
              ERROR_SHARING_VIOLATION);
    ASSERT_EQ(
        file_open("QNSERVER.EXE", Access::read, OpenAction::open_existing, h, Share::deny_write),
        NO_ERROR);
    file_close(h);
    ASSERT_EQ(file_open("QNSERVER.EXE", Access::read, OpenAction::open_existing, h), NO_ERROR);
    file_close(h);
    put(c / "new.exe", "new program");
    EXPECT_EQ(file_delete("QNSERVER.EXE"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(file_move("QNSERVER.EXE", "old.exe"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(file_copy("new.exe", "QNSERVER.EXE"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(replace_file("QNSERVER.EXE", "x"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(slurp(c / "QNSERVER.EXE"), "program");
    file_close(running);
    EXPECT_EQ(file_copy("new.exe", "QNSERVER.EXE"), NO_ERROR);
    EXPECT_EQ(file_delete("QNSERVER.EXE"), NO_ERROR);
}

TEST_F(FileTest, ACopiedProgramStaysAProgram) {
    put(c / "PROG.EXE", "program");
    put(c / "DATA.TXT", "data");
    // Modes are set explicitly, since `put` leaves them to the umask. The copies are checked for
    // the owner's execute bit only, as the bits of the other classes depend on the umask.
    fs::permissions(c / "PROG.EXE", fs::perms(0755));
    fs::permissions(c / "DATA.TXT", fs::perms(0644));
    ASSERT_EQ(file_copy("PROG.EXE", "COPY.EXE"), NO_ERROR);
    ASSERT_EQ(file_copy("DATA.TXT", "COPY.TXT"), NO_ERROR);
    const auto exec = fs::perms::owner_exec;
    EXPECT_NE(fs::status(c / "COPY.EXE").permissions() & exec, fs::perms::none);
    EXPECT_EQ(fs::status(c / "COPY.TXT").permissions() & exec, fs::perms::none);
    // An existing target keeps its own permissions.
    ASSERT_EQ(file_copy("PROG.EXE", "COPY.TXT"), NO_ERROR);
    EXPECT_EQ(fs::status(c / "COPY.TXT").permissions() & exec, fs::perms::none);
}

// A running program's own executable is in use until it ends.
TEST_F(FileTest, ARunningProgramsExecutableIsInUse) {
    // Works on a copy, because the test ends by overwriting and deleting the program.
    const fs::path copy = c / "HELPER.EXE";
    fs::copy_file(HRX_TEST_HELPER, copy);
    put(c / "new.exe", "new program");
    {
        hrx::testing::Child running(copy.string(), {"hold-event", "\\SEM32\\INUSE_TEST"});
        ASSERT_EQ(running.read_line().rfind("open", 0), 0u);  // loaded: its locks are held
        EXPECT_EQ(file_delete("HELPER.EXE"), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(file_copy("new.exe", "HELPER.EXE"), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(file_move("HELPER.EXE", "old.exe"), ERROR_SHARING_VIOLATION);
        // The child must have ended before the checks after this block, as its lock goes with it.
        running.close_input();
        running.wait();
    }
    EXPECT_EQ(file_copy("new.exe", "HELPER.EXE"), NO_ERROR);
    EXPECT_EQ(file_delete("HELPER.EXE"), NO_ERROR);
}

TEST_F(FileTest, ReplaceIsAtomicAndKeepsTheOldFileOnFailure) {
    put(c / "heart.dat", "20 1");
    // 0640 differs from the 0644 that a new file commonly gets, so a replacement that lost the old
    // mode would show.
    fs::permissions(c / "heart.dat", fs::perms(0640));
    ASSERT_EQ(replace_file("HEART.DAT", "30 0"), NO_ERROR);
    EXPECT_EQ(slurp(c / "heart.dat"), "30 0");  // the existing spelling is kept
    EXPECT_EQ(fs::status(c / "heart.dat").permissions(), fs::perms(0640));
    ASSERT_EQ(replace_file("New.cfg", "a\r\nb\r\n"), NO_ERROR);
    EXPECT_EQ(slurp(c / "New.cfg"), "a\r\nb\r\n");
    EXPECT_EQ(replace_file("nodir\\x", "x"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(replace_file("\\", "x"), ERROR_ACCESS_DENIED);

    // A write that fails half-way (here: the file-size limit) leaves the old file whole.
    pid_t pid = fork();
    // The work is done in a child so that the size limit and the ignored signal do not affect the
    // test process.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // write fail with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 8 bytes: of the 100, the first write takes 8 and the next one fails, so the
        // error comes in the middle of the new contents.
        struct rlimit rl {
            8, 8
        };
        setrlimit(RLIMIT_FSIZE, &rl);
        // The result travels as the exit status, which holds 8 bits. _exit skips the fixture's
        // clean-up, which belongs to the parent.
        _exit(static_cast<int>(replace_file("heart.dat", std::string(100, 'z'))));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_DISK_FULL));
    EXPECT_EQ(slurp(c / "heart.dat"), "30 0");
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(FileTest, ReplaceTakesTheLinksPlaceAndLeavesWhatItPointsToAlone) {
    // The mode a file new to the directory gets (0666 less the umask). A link's target never
    // lends its mode: 0754 is one that no umask gives a new file.
    ASSERT_EQ(replace_file("fresh.cfg", "x"), NO_ERROR);
    // Measured and not computed, so the test does not depend on the umask of the run.
    const fs::perms fresh = fs::status(c / "fresh.cfg").permissions();
    put(c / "elsewhere" / "target.cfg", "kept");
    fs::permissions(c / "elsewhere" / "target.cfg", fs::perms(0754));
    // Held by another opener: that makes the target in use, not the link.
    HFILE held;
    ASSERT_EQ(file_open("elsewhere\\target.cfg", Access::read, OpenAction::open_existing, held,
                        Share::deny_read_write),
              NO_ERROR);
    struct Case {
        const char* what;
        fs::path points_to;
    } cases[] = {
        {"a file", c / "elsewhere" / "target.cfg"},
        {"nothing", c / "elsewhere" / "missing.cfg"},
        {"a directory", c / "elsewhere"},
    };
    for (const auto& k : cases) {
        // Removes the entry itself and not what a link points to. The file left by the previous
        // round would make create_symlink fail.
        fs::remove(c / "temp.cfg");
        fs::create_symlink(k.points_to, c / "temp.cfg");
        ASSERT_EQ(replace_file("TEMP.CFG", "new text"), NO_ERROR) << k.what;
        EXPECT_FALSE(fs::is_symlink(c / "temp.cfg")) << k.what;
        EXPECT_TRUE(fs::is_regular_file(c / "temp.cfg")) << k.what;
        EXPECT_EQ(slurp(c / "temp.cfg"), "new text") << k.what;
        EXPECT_EQ(fs::status(c / "temp.cfg").permissions(), fresh) << k.what;
        EXPECT_EQ(slurp(c / "elsewhere" / "target.cfg"), "kept") << k.what;
        EXPECT_EQ(fs::status(c / "elsewhere" / "target.cfg").permissions(), fs::perms(0754))
            << k.what;
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(c / "elsewhere" / "missing.cfg")) << k.what;
        EXPECT_TRUE(temp_files().empty()) << k.what;
    }
    file_close(held);
}

TEST_F(FileTest, ReadTextFileKeepsBytes) {
    // The explicit length of 7 keeps the zero byte in the middle, at which a plain literal would
    // end.
    put(c / "t.txt", std::string("a\r\nb\0c\x1a", 7));
    std::string s;
    ASSERT_EQ(read_text_file("T.TXT", s), NO_ERROR);
    EXPECT_EQ(s, std::string("a\r\nb\0c\x1a", 7));
    EXPECT_EQ(read_text_file("none", s), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(read_text_file("\\", s), ERROR_ACCESS_DENIED);
}

// Every line of `text` must be a whole record "<writer>:<n>:<payload>" and each writer's n run
// from 0 to count-1 in order.
void expect_whole_records(const std::string& text, int writers, int count) {
    // The number expected next from each writer; a writer not seen yet starts at 0.
    std::map<int, int> next;
    std::istringstream in(text);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        // getline removes the LF, so the CR of the record's ending is still there.
        ASSERT_EQ(line.back(), '\r');
        int w = -1, n = -1;
        char payload[256] = {};
        // Reads at most 255 x characters, which leaves room for the final zero. A record with
        // another one inside it shows as a wrong field count or a payload length other than 200.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:%255[x]", &w, &n, payload), 3) << line;
        EXPECT_EQ(std::string(payload).size(), 200u) << line;
        EXPECT_EQ(n, next[w]++) << line;
        ++lines;
    }
    // Records lost from the end of a writer's run break no sequence and show only in this total.
    EXPECT_EQ(lines, writers * count);
}

// record(3, 17) is "3:17:", 200 x characters and CR LF, 207 bytes in all.
std::string record(int w, int n) {
    return std::to_string(w) + ":" + std::to_string(n) + ":" + std::string(200, 'x') + "\r\n";
}

TEST_F(FileTest, SharedAppendFromThreads) {
    // Each append opens the file anew, so the threads share no descriptor. Six writers with 200
    // records each must give 1200 lines.
    constexpr int kWriters = 6, kCount = 200;
    std::vector<std::thread> ts;
    for (int w = 0; w < kWriters; ++w)
        ts.emplace_back([w] {
            for (int n = 0; n < kCount; ++n)
                ASSERT_EQ(append_record("c:\\YQVORN.LOG", record(w, n)), NO_ERROR);
        });
    for (auto& t : ts) t.join();
    expect_whole_records(slurp(c / "YQVORN.LOG"), kWriters, kCount);
}

TEST_F(FileTest, SharedAppendFromProcesses) {
    constexpr int kWriters = 4, kCount = 300;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child reports failure through its exit status, since a failed gtest check in it
            // would not reach the parent. Leaving with _exit keeps it from going on with the loop
            // and the fixture's clean-up.
            for (int n = 0; n < kCount; ++n)
                if (append_record("yqvorn.log", record(w, n)) != NO_ERROR) _exit(1);
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t p : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expect_whole_records(slurp(c / "yqvorn.log"), kWriters, kCount);
    EXPECT_EQ(append_record("nodir\\x", "x"), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileTest, DirectorySearchGivesNamesSizesAndDates) {
    fs::path d = c / "Logs";
    put(d / "YQVORN.LOG", std::string(10, 'a'));
    put(d / "qnengine.log", std::string(20, 'b'));
    put(d / "notes.txt", "n");
    // A directory whose name fits *.log: it must be absent from a search that does not ask for
    // directories.
    fs::create_directories(d / "OLD.LOG");
    set_mtime(d / "YQVORN.LOG", 2026, 12, 21, 8, 30, 15);
    set_mtime(d / "qnengine.log", 2024, 2, 29, 23, 0, 1);

    // Runs a whole search: the first match comes from find_first, the rest from find_next. A call
    // after the end must report the end again, and the handle must still close.
    auto search = [](const char* pattern, std::uint32_t attrs,
                     std::vector<FileInfo>& out) -> APIRET {
        out.clear();
        HDIR h;
        FileInfo fi;
        APIRET rc = find_first(pattern, attrs, h, fi);
        if (rc) return rc;
        do out.push_back(fi);
        while (find_next(h, fi) == NO_ERROR);
        EXPECT_EQ(find_next(h, fi), ERROR_NO_MORE_FILES);
        EXPECT_EQ(find_close(h), NO_ERROR);
        return NO_ERROR;
    };
    std::vector<FileInfo> got;
    ASSERT_EQ(search("LOGS\\*.log", ATTR_NORMAL, got), NO_ERROR);
    ASSERT_EQ(got.size(), 2u);
    // The order ignores case, so q comes before Y. In byte order the capital Y would be first.
    EXPECT_EQ(got[0].name, "qnengine.log");
    EXPECT_EQ(got[0].size, 20u);
    EXPECT_EQ(got[0].written, (FileStamp{2024, 2, 29, 23, 0, 1}));
    EXPECT_EQ(got[1].name, "YQVORN.LOG");
    EXPECT_EQ(got[1].size, 10u);
    EXPECT_EQ(got[1].attributes, ATTR_ARCHIVE);
    EXPECT_EQ(got[1].written, (FileStamp{2026, 12, 21, 8, 30, 15}));

    // ATTR_DIRECTORY brings in OLD.LOG, which makes four entries with the three files.
    ASSERT_EQ(search("c:/logs/*.*", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, got), NO_ERROR);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].name, "notes.txt");
    EXPECT_EQ(got[1].name, "OLD.LOG");
    EXPECT_EQ(got[1].attributes, ATTR_DIRECTORY);
    EXPECT_EQ(got[1].size, 0u);

    // A mask without wildcards finds one file and returns its stored spelling.
    ASSERT_EQ(search("logs\\yqvorn.log", ATTR_NORMAL, got), NO_ERROR);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "YQVORN.LOG");

    HDIR h;
    FileInfo fi;
    EXPECT_EQ(find_first("logs\\*.stt", ATTR_NORMAL, h, fi), ERROR_NO_MORE_FILES);
    EXPECT_EQ(find_first("nodir\\*.*", ATTR_NORMAL, h, fi), ERROR_PATH_NOT_FOUND);
    // notes.txt is a file and cannot be listed; the code is the same as for a missing directory.
    EXPECT_EQ(find_first("logs\\notes.txt\\*.*", ATTR_NORMAL, h, fi), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(find_next(12345, fi), ERROR_INVALID_HANDLE);
    EXPECT_EQ(find_close(12345), ERROR_INVALID_HANDLE);
}

}  // namespace
