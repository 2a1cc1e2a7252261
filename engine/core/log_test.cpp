/*
 * Checks the exact bytes of log entries, the level filter, the retry rule, the choice of file
 * names and the upkeep that moves oversized logs to their backups. Most tests run on LogTest,
 * which joins an in-memory file system, a fixed clock and fake messages that show their number and
 * insertions, as in "M5[a|b]". UpkeepTest adds a SectionFiles on the same store, log and files, so
 * a limit set as a fact governs the files the test plants. The last two tests use the host's files
 * and the engine's real message file instead.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "hrx/file.h"
#include "hrx/msg.h"
#include "lan_fixture.h"
#include "mem_files_test.h"

namespace {

using namespace qn;
using qf::Term;

// The order of the members matters: files takes the addresses of fs and msgs, and log takes store
// and files, so each must be declared after what it uses.
struct LogTest : ::testing::Test {
    fakes::MemFiles fs;
    fakes::FakeMessages msgs;
    int pauses = 0;
    Store store;
    // Counts only pauses of exactly 50 ms and does not sleep, so the 50 attempts of a failing
    // write cost no time.
    LogFiles files{LogEnv{&fs, &msgs, [] { return hrx::DateTime{1994, 3, 5, 9, 7, 3, 4, 6}; },
                          [this](int ms) { pauses += ms == 50; }}};
    EngineLog log{store, files, &fs};
    std::vector<std::string> sent;
    void SetUp() override {
        log.send_err_msg = [this](const std::string& t) { sent.push_back(t); };
    }
    // Spells out the expected heading by hand from the fixture's fixed clock, apart from the code
    // under test, so a change of width or padding there shows up.
    static std::string heading(const char* title) {
        return "\r\n\r\n\r\n1994-03-05" + std::string(14, ' ') + "09:07:03.04" +
               std::string(13, ' ') + title + "\r\n" + std::string(70, '\xC4') + "\r\n";
    }
    // The text pieces must be the third argument, as that is where lc_str reads them; "descr"
    // merely fills the second.
    void cause(const std::string& id, const Strings& pieces) {
        store.kb["cause"].add_end({Term::str(id), Term::str("descr"), Term::strings(pieces)});
    }
};

TEST_F(LogTest, DatedEntryByteForByte) {
    store.rt["event"].add_end(
        {Term::str("1"), to_term(Ev{Imr{Msg{"BLF", "2102"}, {}, ""}, {}, {}, "", "", "", ""})});
    log.log_event(1, "1");
    EXPECT_EQ(fs.text("yqvorn.LOG"), heading("engine") + "M151[1|BLF2102]");
    files.LogError(63, 232, "DosWrite", "30", "Engine(WaitOnPipe):");
    EXPECT_EQ(fs.text("YQVORN.ERR"), heading("Engine(WaitOnPipe):") + "M63[232|DosWrite|30]");
    // Both entries succeed at the first attempt, and the pause comes after a success as well.
    EXPECT_EQ(pauses, 2);  // one pause after each successful open
}

TEST_F(LogTest, RawLinesAndCauseTexts) {
    cause("KPC0001", {"Cable of ", " loose"});
    const Lc known{"KPC0001", {""}, "PC1"}, unknown{"XYZ", {}, "PC2"};
    log.log_new_cl(1, "5", {});
    // The unknown cause in the middle is skipped, so its text is missing and the known one appears
    // twice in a row.
    log.log_new_cl(1, "6", {known, unknown, known});
    // An empty list still appends the CR LF that starts a raw line, which accounts for the extra
    // line end before M160 below.
    log.log_lcs(1, {});
    log.log_modified_cl(1, "6", {known}, {known});  // equal lists: nothing
    log.log_modified_cl(1, "6", {known}, {unknown, known});
    // The one variable is empty and shows up as a question mark between the two pieces.
    const std::string c = "M153[KPC0001|Cable of  ?  loose|PC1]";
    EXPECT_EQ(fs.text("yqvorn.log"),
              "\r\nM161[5]\r\nM162[]\r\n"
              "\r\nM161[6]\r\n\r\n" +
                  c + "\r\n" + c +
                  "\r\n"
                  "\r\nM160[6]\r\n" +
                  c);
    EXPECT_TRUE(log.log_imply(1, known, known));
    EXPECT_FALSE(log.log_imply(1, known, unknown));
}

// Each flag tells whether one call leaves an entry. The first four calls log at levels -1, 0, 1
// and 2, and an entry passes when its level is not above OutputLevel: with 0, the error and the
// duplicate pass and the other three do not.
TEST_F(LogTest, OutputLevelsDecideWhatIsWritten) {
    struct Case {
        std::int16_t level;
        bool err, dup, infer, pipe, trace;
    } cases[] = {
        {3, true, true, true, true, true},       {1, true, true, true, false, false},
        {0, true, true, false, false, false},    {-1, true, false, false, false, false},
        {-2, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        fs.files.clear();
        sent.clear();
        files.OutputLevel = c.level;
        log.issue_err_msg(110, {"x"});
        const bool err = fs.has("yqvorn.err");
        // The later calls share one log file, so each is judged by whether the file grew since the
        // size taken just before it.
        const auto size0 = fs.text("yqvorn.log").size();
        log.log_msg(0, 103, {"2", "1"});
        const auto size1 = fs.text("yqvorn.log").size();
        log.log_msg(1, 163, {});
        const auto size2 = fs.text("yqvorn.log").size();
        log.log_msg(2, 14, {"1", "4"});
        const auto size3 = fs.text("yqvorn.log").size();
        log.log_trace(167);
        const auto size4 = fs.text("yqvorn.log").size();
        EXPECT_EQ(err, c.err) << c.level;
        EXPECT_EQ(size1 > size0, c.dup) << c.level;
        EXPECT_EQ(size2 > size1, c.infer) << c.level;
        EXPECT_EQ(size3 > size2, c.pipe) << c.level;
        EXPECT_EQ(size4 > size3, c.trace) << c.level;
        EXPECT_EQ(sent, (Strings{"M110[x]"})) << c.level;  // the packet goes whatever the level
    }
}

TEST_F(LogTest, TextsAreCutAndInsertionsCounted) {
    EXPECT_EQ(comp_to_three({}), (Strings{"", "", ""}));
    EXPECT_EQ(comp_to_three({"a", "b", "c", "d"}), (Strings{"a", "b", "c"}));
    const std::string big(2000, 'x');
    // The text exceeds 2000 characters, is cut to 1024 and then loses the two that would normally
    // be its line end. The entry below goes the same way from 300 to 298.
    EXPECT_EQ(files.GenMsg(1, 1, big, "", "").size(), 1022u);
    files.AddToFile(1, 1, 1, big, "", "", "t");
    EXPECT_EQ(fs.text("yqvorn.log").size(), heading("t").size() + 298);
    EXPECT_EQ(files.GenMsg(5, 4, "a", "b", "c"), "M5[]");  // any other count passes none
    // Percent signs and backslashes inside an insertion must reach the message lookup unchanged.
    EXPECT_EQ(log.gen_msg(5, {"a%1", "\\b"}), "M5[a%1|\\b]");
}

// Counts appends to show the cost of a directory that does not exist: 50 attempts for the first
// entry, 1 for the next, and 50 again after begin_pass, hence 50, 51 and 101.
TEST_F(LogTest, MissingDirectoryCostsTheAttemptsOncePerPass) {
    files.LogPath = "nodir";
    EXPECT_EQ(files.AddToFile(1, 163, 0, "", "", "", "engine"), 1);
    EXPECT_EQ(fs.appends, 50);
    EXPECT_EQ(files.AddToFile(1, 163, 0, "", "", "", "engine"), 1);
    EXPECT_EQ(fs.appends, 51);  // fails fast for the rest of the pass
    files.begin_pass();
    files.AddToFile1(1, "raw");
    EXPECT_EQ(fs.appends, 101);
    fs.dirs.insert("nodir");
    files.begin_pass();
    EXPECT_EQ(files.AddToFile(1, 163, 0, "", "", "", "engine"), 0);
    EXPECT_TRUE(fs.has("nodir\\YQVORN.LOG"));
}

// Of the three configured directories "." is passed over by name and the other two for holding no
// file, so the bare name is used. Once a file exists in "logs", that directory is taken although
// it comes last.
TEST_F(LogTest, RuleProgramFileNames) {
    EXPECT_EQ(log.get_full_log_name(), "YQVORN.LOG");
    store.cfg["logfile_path"].add_end({Term::str(".")});
    store.cfg["logfile_path"].add_end({Term::str("empty")});
    store.cfg["logfile_path"].add_end({Term::str("logs")});
    fs.dirs.insert("empty");
    fs.dirs.insert("logs");
    EXPECT_EQ(log.get_full_err_name(), "YQVORN.ERR");  // "logs" holds no file yet
    fs.files["logs/other"] = {};
    EXPECT_EQ(log.get_full_backlog_name(), "logs\\YQVORN.BLG");
    EXPECT_EQ(log.get_full_backerr_name(), "logs\\YQVORN.BER");
}

struct UpkeepTest : LogTest {
    SectionFiles sf{store, log, &fs};
    void limit(int kb) {
        // The old fact has to go first: with several facts the first is in force, so one added
        // behind it would have no effect.
        store.cfg["max_log_size"].clear();
        store.cfg["max_log_size"].add_end({Term::integer(std::int16_t(kb))});
    }
};

// Without a configured limit the default of 1000 KB applies, 1,024,000 bytes. A log of exactly
// that size stays and one byte more moves it. A limit of 0 still spares an empty log, while -1
// moves even that.
TEST_F(UpkeepTest, OversizedLogsMoveToTheirBackup) {
    struct Case {
        std::optional<int> limit;
        std::size_t size;
        bool moved;
    } cases[] = {
        {std::nullopt, 1024000, false},
        {std::nullopt, 1024001, true},
        {0, 0, false},
        {0, 1, true},
        {-1, 0, true},
    };
    for (const auto& c : cases) {
        fs.files.clear();
        if (c.limit)
            limit(*c.limit);
        else
            store.cfg["max_log_size"].clear();
        fs.files["yqvorn.log"].data = std::string(c.size, 'x');
        // A backup is already present, so the check below also shows that a move replaces it and
        // does not append to it.
        fs.files["yqvorn.blg"].data = "old backup";
        sf.maintain_logfile_size();
        EXPECT_EQ(!fs.has("YQVORN.LOG"), c.moved) << c.size;
        EXPECT_EQ(fs.text("YQVORN.BLG"), c.moved ? std::string(c.size, 'x') : "old backup")
            << c.size;
    }
}

TEST_F(UpkeepTest, ErrorLogChecksAndMissingFiles) {
    limit(0);
    fs.files["yqvorn.err"].data = "e";
    sf.maintain_logfile_size();  // no log: nothing happens
    sf.maintain_errfile_size();
    EXPECT_FALSE(fs.has("YQVORN.LOG"));
    EXPECT_FALSE(fs.has("YQVORN.BLG"));
    EXPECT_EQ(fs.text("YQVORN.BER"), "e");
    EXPECT_FALSE(fs.has("YQVORN.ERR"));
    fs.files["yqvorn.log"].data = "x";
    // Unlike a missing log, one that exists but cannot be read is reported, and it stays where it
    // is. The single message expected below also proves that the earlier upkeep of the missing log
    // sent none.
    fs.unreadable.insert("yqvorn.log");
    sf.maintain_logfile_size();
    EXPECT_EQ(sent, (Strings{"M100[YQVORN.LOG]"}));
    EXPECT_TRUE(fs.has("YQVORN.LOG"));
}

// The upkeep turn looks at both logs at once. Once the log's upkeep has moved or reported
// anything, the error log is looked at again (here it has grown in the meantime).
TEST_F(UpkeepTest, LookedAheadErrorLogIsLookedAtAgainAfterAMove) {
    limit(1);
    for (const bool log_moves : {false, true}) {
        fs.files.clear();
        fs.files["yqvorn.log"].data = std::string(log_moves ? 2000 : 10, 'x');
        fs.files["yqvorn.err"].data = "e";
        sf.look_ahead(log.get_full_log_name(), log.get_full_err_name());
        // The file grows after the look, so the outcome tells which answer was used: the
        // remembered 1 byte is within the 1024 allowed, the real 2000 bytes are not.
        fs.files["yqvorn.err"].data = std::string(2000, 'e');
        sf.maintain_logfile_size();
        sf.maintain_errfile_size();
        // Drops any answer still held, so that the next round starts from a fresh look.
        sf.forget_looked();
        EXPECT_EQ(!fs.has("YQVORN.LOG"), log_moves);
        // Without a move the error log's answer is the one looked at (1 byte: it stays).
        EXPECT_EQ(!fs.has("YQVORN.ERR"), log_moves) << log_moves;
    }
}

// The upkeep turn's one call keeps both logs in bounds, the log first, each to its own backup.
TEST_F(UpkeepTest, BothLogsKeptInBoundsInOneTurn) {
    limit(1);
    // The limit is 1024 bytes, so 2000 is over it and 10 under. The pairs cover both logs over,
    // only the error log, and only the general log, which shows that neither move depends on the
    // other.
    for (const auto& [log_size, err_size] : {std::pair{2000, 2000}, {10, 2000}, {2000, 10}}) {
        fs.files.clear();
        fs.files["yqvorn.log"].data = std::string(std::size_t(log_size), 'x');
        fs.files["yqvorn.err"].data = std::string(std::size_t(err_size), 'e');
        sf.maintain_log_sizes();
        EXPECT_EQ(fs.has("YQVORN.LOG"), log_size < 1024) << log_size << " " << err_size;
        EXPECT_EQ(fs.has("YQVORN.BLG"), log_size > 1024) << log_size << " " << err_size;
        EXPECT_EQ(fs.has("YQVORN.ERR"), err_size < 1024) << log_size << " " << err_size;
        // With no move there is no backup, and the fake file system gives an empty text for a
        // missing file.
        EXPECT_EQ(fs.text("YQVORN.BER"), err_size > 1024 ? std::string(2000, 'e') : "");
    }
}

// The null file pointer makes LogFiles fall back to the host's files. The raw text follows the
// dated entry with a single line end, its own leading one, and its inner LF is stored as CR LF.
TEST(LogOnDisk, EntriesAppendToTheHostFiles) {
    hrx::testing::ScopedLan lan;
    fakes::FakeMessages msgs;
    LogFiles files{LogEnv{nullptr, &msgs, [] { return hrx::DateTime{2026, 1, 2, 3, 4, 5, 6, 0}; },
                          [](int) {}}};
    files.LogPath = lan.scratch().string();
    files.AddToFile(0, 103, 2, "9", "8", "", "engine");
    files.AddToFile1(0, "a\nb");
    std::string text;
    ASSERT_EQ(hrx::read_text_file((lan.scratch() / "yqvorn.LOG").string(), text), hrx::NO_ERROR);
    EXPECT_EQ(text, "\r\n\r\n\r\n2026-01-02" + std::string(14, ' ') + "03:04:05.06" +
                        std::string(13, ' ') + "engine\r\n" + std::string(70, '\xC4') +
                        "\r\nM103[9|8]\r\na\r\nb");
}

TEST(EngineMessages, TheFileHasEveryNumber) {
    hrx::testing::ScopedLan lan;
    const std::string file = std::string(QN_SOURCE_DIR) + "/msg/ENGINE.MSG";
    // Numbers the message file has to define; a number added to the engine's messages is checked
    // here only once it is in this list.
    const int numbers[] = {1,   2,   3,   4,   5,   6,   14,  15,  16,  17,  18,  19,  62,  63,
                           64,  65,  100, 101, 102, 103, 104, 105, 107, 108, 109, 110, 151, 152,
                           153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 166, 167, 168,
                           169, 170, 171, 172, 173, 174, 175, 176, 177, 180, 181, 184, 185, 186};
    const char* ins[] = {"A", "B", "C"};
    for (int n : numbers) {
        std::string m;
        EXPECT_EQ(hrx::get_message(m, ins, 3, file, std::uint32_t(n)), hrx::NO_ERROR) << n;
        // Stops the test on a shorter text, for which the subtraction in the next check would wrap
        // and substr would throw.
        ASSERT_GE(m.size(), 2u);
        // LogFiles::lookup removes the last two characters unseen, so a message without this
        // ending would lose part of its text in the log.
        EXPECT_EQ(m.substr(m.size() - 2), "\r\n");
    }
    std::string piece;
    const char* cause[] = {"KPC0001", "text", "PC1"};
    hrx::get_message(piece, cause, 3, file, 153);
    EXPECT_EQ(piece, "Cause KPC0001 (text) at PC1\r\n");  // part of other entries: no identifier
    std::string err;
    // The count is 1, so of the three strings only "A" is passed to the message.
    hrx::get_message(err, ins, 1, file, 110);
    EXPECT_EQ(err, "ENG0110E: The configuration value A is not an integer.\r\n");
}

}  // namespace
