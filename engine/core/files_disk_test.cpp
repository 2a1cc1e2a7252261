// The section files and the log upkeep on a real directory, through the host layer's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/files.h"
#include "lan_fixture.h"
#include "mem_files_test.h"

namespace {

using namespace qn;
using qf::Term;
namespace fs = std::filesystem;

// Runs in the drive root of a machine of its own, inside the test's temporary directory, so
// that the engine's relative names ("YQVORN.cfg", "temp.cfg") land there.
struct FilesOnDisk : ::testing::Test {
    hrx::testing::ScopedLan lan;
    fs::path dir, old_cwd;
    fakes::FakeMessages msgs;
    Store store;
    // The clock stands still. The members are built in this order, so msgs and store exist before
    // files and log, which take them.
    LogFiles files{LogEnv{nullptr, &msgs,
                          [] { return hrx::DateTime{2026, 12, 21, 10, 0, 0, 0, 1}; }, [](int) {}}};
    EngineLog log{store, files};
    SectionFiles sf{store, log};
    Strings sent;

    void SetUp() override {
        // The directory "C" below the machine directory serves as the drive root, and the variable
        // is set before the test body touches a file.
        const fs::path machine = lan.scratch() / "machine";
        dir = machine / "C";
        fs::create_directories(dir);
        setenv("QUILLON_MACHINE", machine.c_str(), 1);
        // Kept for TearDown, which goes back there so that later tests do not start inside this
        // test's directory.
        old_cwd = fs::current_path();
        fs::current_path(dir);
        // Collects the reports, so that a test can check their exact number and order.
        log.send_err_msg = [this](const std::string& t) { sent.push_back(t); };
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        unsetenv("QUILLON_MACHINE");
    }
    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        // Binary, so that "\r\n" reaches the disk as written; slurp reads the same way.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
};

TEST_F(FilesOnDisk, TheWorkFileReplacesALinkAndNeverWritesThroughIt) {
    // The second link points at nothing: a write through it would create the target.
    struct Case {
        const char* what;
        const char* target;  // below the drive root
        bool exists;
    } cases[] = {{"a file", "other/elsewhere.cfg", true}, {"nothing", "other/missing.cfg", false}};
    put(dir / "YQVORN.cfg", "triggerwait=/* seconds */4\r\n");
    for (const auto& k : cases) {
        fs::remove_all(dir / "other");
        // After the first round this is a plain file, and create_symlink fails if the name is
        // taken.
        fs::remove(dir / "temp.cfg");
        if (k.exists) put(dir / k.target, "not ours");
        fs::create_directories(dir / "other");
        fs::create_symlink(dir / k.target, dir / "temp.cfg");
        sf.ld("cfg");
        // The value proves that the setting was read from the text left after the comment was cut
        // out.
        EXPECT_EQ(sf.max_trig_time_(), 4) << k.what;
        EXPECT_FALSE(fs::is_symlink(dir / "temp.cfg")) << k.what;
        EXPECT_EQ(slurp(dir / "temp.cfg"), "triggerwait=4\r\n") << k.what;
        // The target must exist just as before: kept in the first case, still absent in the
        // second.
        EXPECT_EQ(fs::exists(dir / k.target), k.exists) << k.what;
        if (k.exists) {
            EXPECT_EQ(slurp(dir / k.target), "not ours") << k.what;
        }
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(FilesOnDisk, AFileMissingAtStartIsLoadedWhenItAppears) {
    struct Case {
        const char* section;
        const char* name;  // as it appears on disk: found whatever its case
        const char* text;
        const char* rel;  // the relation the file fills
    } cases[] = {
        {"cfg", "YQVORN.cfg", "triggerwait=4\r\n", "max_trig_time"},
        {"kb", "yqvorn.KB", "message(msg(\"BLF\",\"1\"),0)\r\n", "message"},
        {"stt", "YQVORN.stt", "last_cl_id(34)\r\n", "last_cl_id"},
    };
    sf.ld();
    // One report for each missing file, in the order in which ld() loads the sections.
    EXPECT_EQ(sent, (Strings{"M100[YQVORN.CFG]", "M100[YQVORN.KB]", "M100[YQVORN.STT]"}));
    for (const auto& k : cases) {
        sent.clear();
        // Asked twice on purpose: only the first call may report the missing file.
        EXPECT_FALSE(sf.changed(k.section)) << k.section;
        EXPECT_FALSE(sf.changed(k.section)) << k.section;
        EXPECT_EQ(sent, (Strings{"M105[" + SectionFiles::file_of(k.section) + "]"})) << k.section;
        put(dir / k.name, k.text);
        // The failed load recorded no time, so the new file counts as later, whatever its date.
        EXPECT_TRUE(sf.changed(k.section)) << k.section;
        sf.ld(k.section);
        EXPECT_EQ((*store.section(k.section))[k.rel].size(), 1u) << k.section;
        // The load has recorded the file's time, so the same file is no longer new.
        EXPECT_FALSE(sf.changed(k.section)) << k.section;
    }
    EXPECT_EQ(sf.max_trig_time_(), 4);
    EXPECT_EQ(store.kb["message"].first()->at(0), qf::msg_term("BLF", "1"));
}

TEST_F(FilesOnDisk, UpkeepFindsTheLogsWhateverTheCaseOfTheirNames) {
    // Entries go to "yqvorn.LOG" and "yqvorn.ERR"; the upkeep names them "YQVORN.LOG",
    // "YQVORN.ERR" and their backups "YQVORN.BLG", "YQVORN.BER".
    struct Case {
        std::int16_t level;
        const char* entry_name;
        const char* old_backup;  // an earlier backup, spelled otherwise
        // Lets both upkeep methods run through the same steps.
        void (SectionFiles::*upkeep)();
    } cases[] = {
        {1, "yqvorn.LOG", "yqvorn.blg", &SectionFiles::maintain_logfile_size},
        {-1, "yqvorn.ERR", "Yqvorn.Ber", &SectionFiles::maintain_errfile_size},
    };
    // With a limit of 0, a log holding a single byte is already too large.
    store.cfg["max_log_size"].add_end({Term::integer(0)});
    for (const auto& k : cases) {
        put(dir / k.old_backup, "old backup");
        // The level decides which file gets the entry: 1 the log, -1 the error log.
        files.AddToFile1(k.level, "first entry");
        const std::set<std::string> before = names();
        ASSERT_EQ(before.count(k.entry_name), 1u) << k.entry_name;
        (sf.*k.upkeep)();
        // The only change expected is that the log is gone. A backup written under a second
        // spelling would add a name and fail here.
        std::set<std::string> after = before;
        after.erase(k.entry_name);
        EXPECT_EQ(names(), after) << "one backup, kept in its spelling: " << k.entry_name;
        // The old backup's text is replaced, not added to.
        EXPECT_EQ(slurp(dir / k.old_backup), "\r\nfirst entry") << k.entry_name;
        // The log starts afresh after the move, without the entry that went to the backup.
        files.AddToFile1(k.level, "next entry");
        EXPECT_EQ(slurp(dir / k.entry_name), "\r\nnext entry") << k.entry_name;
    }
    EXPECT_TRUE(sent.empty());
}

}  // namespace
