#include "hrx/file_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lan_fixture.h"

namespace fs = std::filesystem;
using namespace hrx;

namespace {

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void add(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

class FileWatchTest : public ::testing::Test {
protected:
    // The watched answer is file_info's, field by field.
    static void expect_same(const std::string& name, const std::string& when) {
        FileInfo w, f;
        const APIRET rw = watched_file_info(name, w);
        const APIRET rf = file_info(name, f);
        EXPECT_EQ(rw, rf) << name << " " << when;
        EXPECT_EQ(w.name, f.name) << name << " " << when;
        EXPECT_EQ(w.size, f.size) << name << " " << when;
        EXPECT_EQ(w.attributes, f.attributes) << name << " " << when;
        EXPECT_TRUE(w.written == f.written) << name << " " << when;
    }

    hrx::testing::ScopedLan lan;
    hrx::testing::ScopedMachine machine{lan};
    const fs::path mach = machine.dir(), c = machine.c();
};

// Each case looks at a name (twice, so that the second answer is a kept one), changes what the
// answer depends on, and looks again: a change whose notice is missed shows as a stale answer.
TEST_F(FileWatchTest, AnswersFollowEveryChange) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void(const fs::path&dir)> before, change;
    };
    auto set_time = [](const fs::path& p, time_t t) {
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
    };
    const std::vector<Case> cases = {
        {"appended", "log.txt", [](auto& d) { put(d / "log.txt", "a"); },
         [](auto& d) { add(d / "log.txt", "more"); }},
        {"date set", "log.txt", [](auto& d) { put(d / "log.txt", "a"); },
         [&](auto& d) { set_time(d / "log.txt", 1'000'000'000); }},
        {"cut", "log.txt", [](auto& d) { put(d / "log.txt", "abcdef"); },
         [](auto& d) { ASSERT_EQ(::truncate((d / "log.txt").c_str(), 2), 0); }},
        {"made read-only", "log.txt", [](auto& d) { put(d / "log.txt", "a"); },
         [](auto& d) { fs::permissions(d / "log.txt", fs::perms::owner_read); }},
        {"removed", "log.txt", [](auto& d) { put(d / "log.txt", "a"); },
         [](auto& d) { fs::remove(d / "log.txt"); }},
        {"created", "new.txt", [](auto&) {}, [](auto& d) { put(d / "new.txt", "abc"); }},
        {"replaced by rename", "cfg.txt", [](auto& d) { put(d / "cfg.txt", "a"); },
         [](auto& d) {
             put(d / "cfg.tmp", "a longer text");
             fs::rename(d / "cfg.tmp", d / "cfg.txt");
         }},
        {"found ignoring case, then renamed away", "CASE.TXT",
         [](auto& d) { put(d / "case.txt", "a"); },
         [](auto& d) { fs::rename(d / "case.txt", d / "other.txt"); }},
        {"another spelling appears", "Mixed.Txt", [](auto&) {},
         [](auto& d) { put(d / "MIXED.TXT", "abc"); }},
        {"its directory renamed", "SUB\\f.txt", [](auto& d) { put(d / "SUB" / "f.txt", "a"); },
         [](auto& d) { fs::rename(d / "SUB", d / "SUB2"); }},
        {"its directory replaced", "SUB\\f.txt", [](auto& d) { put(d / "SUB" / "f.txt", "a"); },
         [](auto& d) {
             fs::rename(d / "SUB", d / "OLD");
             put(d / "SUB" / "f.txt", "other text");
         }},
        {"appended, then removed", "log.txt", [](auto& d) { put(d / "log.txt", "a"); },
         [](auto& d) {
             add(d / "log.txt", "more");
             fs::remove(d / "log.txt");
         }},
        {"appended, then another spelling made", "Log.Txt",
         [](auto& d) { put(d / "log.txt", "a"); },
         [](auto& d) {
             add(d / "log.txt", "more");
             put(d / "Log.Txt", "exact spelling");
         }},
        {"became a link", "log.txt", [](auto& d) { put(d / "log.txt", "a"); },
         [](auto& d) {
             put(d / "target.txt", "some text");
             fs::remove(d / "log.txt");
             fs::create_symlink(d / "target.txt", d / "log.txt");
         }},
    };
    int n = 0;
    for (const auto& k : cases) {
        const fs::path dir = c / ("case" + std::to_string(++n));
        fs::create_directories(dir);
        fs::current_path(dir);
        k.before(dir);
        expect_same(k.name, std::string(k.what) + ": first look");
        expect_same(k.name, std::string(k.what) + ": kept");
        k.change(dir);
        expect_same(k.name, std::string(k.what) + ": after the change");
        expect_same(k.name, std::string(k.what) + ": kept after the change");
    }
}

// A link is followed by file_info, so its answers are never kept: a change of its target shows.
TEST_F(FileWatchTest, LinkTargetChangesShow) {
    put(c / "target.txt", "a");
    fs::create_symlink(c / "target.txt", c / "link.txt");
    expect_same("link.txt", "first look");
    add(c / "target.txt", "bcd");
    expect_same("link.txt", "target appended");
}

TEST_F(FileWatchTest, WorkingDirectoryAndAbsoluteNames) {
    put(c / "A" / "x.txt", "a");
    put(c / "B" / "x.txt", "a longer text");
    fs::current_path(c / "A");
    expect_same("x.txt", "in A");
    fs::current_path(c / "B");
    expect_same("x.txt", "in B");
    const std::string abs = (c / "A" / "x.txt").string();
    expect_same(abs, "absolute");
    add(c / "A" / "x.txt", "more");
    expect_same(abs, "absolute, appended");
    fs::current_path(c / "A");
    expect_same("x.txt", "in A again, appended");
    // Renamed with the process in it: the same directory, found by its new path.
    put(c / "P" / "Q" / "y.txt", "a");
    fs::current_path(c / "P" / "Q");
    expect_same("y.txt", "in Q");
    fs::rename(c / "P", c / "P2");
    add(c / "P2" / "Q" / "y.txt", "more");
    expect_same("y.txt", "in Q, its parent renamed");
    // Removed with the process in it: relative names are looked up at the root.
    fs::remove(c / "P2" / "Q" / "y.txt");
    fs::remove(c / "P2" / "Q");
    expect_same("y.txt", "in a removed directory");
    expect_same("y.txt", "in a removed directory, kept");
}

// A batch answers each name as watched_file_info does (relative, absolute, missing, not kept,
// the same name twice), and a change made after it shows in the next batch.
TEST_F(FileWatchTest, BatchesAnswerEachName) {
    put(c / "a.txt", "a");
    put(c / "D" / "b.txt", "bb");
    fs::current_path(c);
    const std::string abs = (c / "D" / "b.txt").string();
    const std::vector<std::string> names = {"a.txt", abs, "none.txt", "D\\..\\a.txt", "a.txt"};
    auto check = [&](const std::string& when) {
        std::vector<std::string_view> views(names.begin(), names.end());
        std::vector<FileInfo> out(names.size());
        std::vector<APIRET> rc(names.size(), 999);
        watched_file_infos(views, out.data(), rc.data());
        for (std::size_t i = 0; i < names.size(); ++i) {
            FileInfo f;
            EXPECT_EQ(rc[i], file_info(names[i], f)) << names[i] << " " << when;
            EXPECT_EQ(out[i].size, f.size) << names[i] << " " << when;
            EXPECT_TRUE(out[i].written == f.written) << names[i] << " " << when;
        }
    };
    check("first batch");
    check("kept answers");
    add(c / "a.txt", "more");
    add(c / "D" / "b.txt", "more");
    put(c / "none.txt", "now here");
    check("after changes");
}

// A drive table that cannot be read fails every host name, kept answers too.
TEST_F(FileWatchTest, BrokenDriveTableFailsKeptNames) {
    put(c / "log.txt", "a");
    expect_same("log.txt", "first look");
    put(mach / "machine.cfg", "nonsense\n");
    expect_same("log.txt", "drive table broken");
    FileInfo fi;
    EXPECT_NE(watched_file_info("log.txt", fi), NO_ERROR);
    fs::remove(mach / "machine.cfg");
    expect_same("log.txt", "drive table removed");
}

// Threads looking at a file while it grows see sizes it had, never one it did not, and after
// the last change every thread sees the last size.
TEST_F(FileWatchTest, ThreadsShareTheKeptAnswers) {
    put(c / "grow.txt", "");
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done) {
                FileInfo fi;
                if (watched_file_info("grow.txt", fi) != NO_ERROR || fi.size > 200) ++wrong;
            }
        });
    for (int k = 0; k < 200; ++k) add(c / "grow.txt", "x");
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, 0);
    std::vector<std::thread> last;
    for (int t = 0; t < 4; ++t)
        last.emplace_back([&] {
            FileInfo fi;
            if (watched_file_info("grow.txt", fi) != NO_ERROR || fi.size != 200) ++wrong;
        });
    for (auto& r : last) r.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
