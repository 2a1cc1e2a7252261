#include "core/files.h"

#include <gtest/gtest.h>

#include "mem_files_test.h"

namespace {

using namespace qn;
using qf::Term;

struct FilesTest : ::testing::Test {
    fakes::MemFiles fs;
    fakes::FakeMessages msgs;
    Store store;
    LogFiles files{
        LogEnv{&fs, &msgs, [] { return hrx::DateTime{2026, 12, 21, 10, 0, 0, 0, 1}; }, [](int) {}}};
    EngineLog log{store, files, &fs};
    SectionFiles sf{store, log, &fs};
    Strings sent;
    void SetUp() override {
        log.send_err_msg = [this](const std::string& t) { sent.push_back(t); };
    }
    void put(const std::string& name, const std::string& text, int minute = 0) {
        fs.files[fakes::MemFiles::key(name)] = {text, qf::Stamp{2026, 12, 21, 9, minute, 0}};
    }
    void cfg(const std::string& text) {
        put("YQVORN.cfg", text);
        sf.ld("cfg");
    }
};

TEST_F(FilesTest, DefaultsWithoutAConfiguration) {
    sf.ld();
    EXPECT_EQ(sf.rs_dist_(), 5);
    EXPECT_EQ(sf.max_trig_time_(), 10);
    EXPECT_EQ(sf.max_cluster_time_(), 1);
    EXPECT_EQ(sf.problem_life_time_(), 500);
    EXPECT_EQ(sf.max_cond_time_(), 10);
    EXPECT_EQ(sf.test_wait_time_(), 40);
    EXPECT_EQ(sf.cfl_res_factor_(), 80);
    EXPECT_EQ(sf.max_log_size_(), 1000);
    EXPECT_EQ(sf.output_level_(), 1);
    EXPECT_EQ(sf.log_path_(), ".");
    EXPECT_EQ(sent, (Strings{"M100[YQVORN.CFG]", "M100[YQVORN.KB]", "M100[YQVORN.STT]"}));
}

TEST_F(FilesTest, KeyAndValueLines) {
    cfg("/* engine settings */\r\n"
        "  TriggerWait = 25\r\n"
        "duplicationfiltering=5 /* seconds */\r\n"
        "maxlogsize=2000 kb\r\n"
        "conditionwait=3\r\n"
        "conditionwait=0x10\r\n"
        "problemlifetime 20\r\n"
        "confidencelevel=   \r\n"
        "forcedresolution=99999\r\n"
        "outputlevel = -2\r\n"
        "LogFilePath= C:\\QN\\LOGS  \r\n"
        "colour=blue\r\n"
        "9lives=1\r\n"
        "logfilepath=   \r\n");
    EXPECT_EQ(sf.max_trig_time_(), 25);
    EXPECT_EQ(sf.rs_dist_(), 5);
    EXPECT_EQ(sf.max_log_size_(), 1000);      // "2000 kb" is not an integer
    EXPECT_EQ(sf.max_cond_time_(), 16);       // the later line wins
    EXPECT_EQ(sf.problem_life_time_(), 500);  // no "=": ignored
    EXPECT_EQ(sf.cfl_res_factor_(), 80);      // blank value: dropped silently
    EXPECT_EQ(sf.max_cluster_time_(), 1);     // outside 16 bits: refused, default kept
    EXPECT_EQ(sf.output_level_(), -2);
    EXPECT_EQ(sf.log_path_(), "c:\\qn\\logs");
    EXPECT_EQ(store.cfg["max_cond_time"].size(), 1u);
    EXPECT_EQ(sent, (Strings{"M110[2000 kb]", "M110[99999]", "M109[colour]", "M109[9]",
                             "M109[logfilepath]"}));
}

TEST_F(FilesTest, CommentsAreRemovedAndAnOpenOneReported) {
    cfg("triggerwait=/* a value */7\r\n/*/ conditionwait=1 */\r\nrs=1 /* never "
        "closed\r\nmaxlogsize=5\r\n");
    EXPECT_EQ(sf.max_trig_time_(), 7);
    EXPECT_EQ(sf.max_cond_time_(), 10);
    EXPECT_EQ(sf.max_log_size_(), 5);  // the rest from the "/*" stays configuration text
    EXPECT_EQ(fs.text("temp.cfg"),
              "triggerwait=7\r\n conditionwait=1 */\r\nrs=1 /* never closed\r\nmaxlogsize=5\r\n");
    // "/*/" is a whole comment, so the "*/" after it is left as text of the value.
    EXPECT_EQ(sent, (Strings{"M108[YQVORN.cfg]", "M110[1 */]", "M109[rs]"}));
}

TEST_F(FilesTest, AWorkFileThatCannotBeWrittenIsNeverReadStale) {
    put("temp.cfg", "triggerwait=99\r\n");  // left by an earlier load
    put("YQVORN.cfg", "triggerwait=4\r\n");
    fs.dirs.clear();  // nothing can be written: "temp.cfg" keeps its old text
    sf.ld("cfg");
    EXPECT_EQ(fs.text("temp.cfg"), "triggerwait=99\r\n");
    EXPECT_EQ(sf.max_trig_time_(), 4);
}

TEST_F(FilesTest, ConfigurationInFactForm) {
    cfg("max_trig_time(12)\r\nmax_trig_time(13)\r\ntest_wait_time(60)\r\nlogfile_path(\"Logs\")"
        "\r\n");
    EXPECT_EQ(sf.max_trig_time_(), 12);  // the first fact is in force
    EXPECT_EQ(sf.test_wait_time_(), 60);
    EXPECT_EQ(sf.log_path_(), "Logs");
    cfg("max_trig_time(12)\r\nmax_trig_time(x)\r\n");
    EXPECT_EQ(sf.max_trig_time_(), 10);  // not loaded in fact form at all
    EXPECT_TRUE(sent.empty());
}

TEST_F(FilesTest, LoadSendsLogPathAndLevelOnlyAtStart) {
    std::vector<std::string> calls;
    sf.on_log_path = [&](const std::string& p) { calls.push_back("path " + p); };
    sf.on_output_level = [&](std::int16_t l) { calls.push_back("level " + std::to_string(l)); };
    put("YQVORN.cfg", "outputlevel=3\r\nlogfilepath=logs\r\n");
    sf.ld();
    EXPECT_EQ(calls, (std::vector<std::string>{"path logs", "level 3"}));
    sf.ld("cfg");
    EXPECT_EQ(calls.size(), 2u);
}

// A section file that is empty or holds a NUL byte gets one message (and the hook's line); the
// file itself is left as it was. Ordinary files and a missing one give neither.
TEST_F(FilesTest, FilesThatSayNothingAreReportedOnceAndLeftAlone) {
    using namespace std::string_literals;
    struct Case {
        const char* section;
        std::string text;
        Strings expected;
    } cases[] = {
        {"kb", "", {"M111[YQVORN.KB]"}},
        {"cfg", "", {"M111[YQVORN.CFG]"}},
        {"stt", "", {"M111[YQVORN.STT]"}},
        {"kb", "message(msg(\"BLF\",\"1\"),0)\r\n\0\r\n"s, {"M112[YQVORN.KB|27]"}},
        {"cfg", "triggerwait=7\0\r\n"s, {"M112[YQVORN.CFG|13]"}},
        {"stt", "\0"s, {"M112[YQVORN.STT|0]"}},
        {"kb", "message(msg(\"BLF\",\"1\"),0)\r\n", {}},
        {"stt", "last_cl_id(34)\r\n", {}},
    };
    for (const auto& c : cases) {
        sent.clear();
        fs.files.clear();
        Strings shown;
        sf.on_unusable_file = [&](const std::string& t) { shown.push_back(t); };
        const std::string file = SectionFiles::file_of(c.section);
        put(file, c.text);
        sf.ld(c.section);
        Strings numbered;  // the load's own messages about malformed lines aside
        for (const auto& m : sent)
            if (m.rfind("M111", 0) == 0 || m.rfind("M112", 0) == 0) numbered.push_back(m);
        EXPECT_EQ(numbered, c.expected) << c.section << " " << c.text.size();
        EXPECT_EQ(shown, c.expected) << c.section;
        EXPECT_EQ(fs.text(file), c.text) << c.section;
    }
    sent.clear();
    fs.files.clear();
    sf.ld("kb");  // a missing file is message 100 only
    EXPECT_EQ(sent, (Strings{"M100[YQVORN.KB]"}));
}

TEST_F(FilesTest, KnowledgeBaseLoadedLineByLineAfterAMalformedLine) {
    put("YQVORN.kb",
        "message(msg(\"BLF\",\"1\"),0)\r\nbroken(\r\nmessage(msg(\"BLF\",\"2\"),0)\r\n\x1a");
    store.kb["message"].add_end({qf::msg_term("OLD", "0"), Term::integer(0)});
    sf.ld("kb");
    EXPECT_EQ(store.kb["message"].size(), 2u);  // the old facts are gone
    EXPECT_EQ(sent, (Strings{"M107[broken(|YQVORN.KB]"}));
}

TEST_F(FilesTest, ReloadCheckFollowsTheFileDate) {
    put("YQVORN.kb", "message(msg(\"BLF\",\"1\"),0)\r\n", 0);
    sf.ld("kb");
    EXPECT_FALSE(sf.changed("kb"));
    put("YQVORN.kb", "message(msg(\"BLF\",\"2\"),0)\r\n", 5);
    EXPECT_TRUE(sf.changed("kb"));
    sf.ld("kb");
    EXPECT_FALSE(sf.changed("kb"));
    put("YQVORN.kb", "message(msg(\"BLF\",\"3\"),0)\r\n", 1);  // the date goes backwards
    EXPECT_FALSE(sf.changed("kb"));
    EXPECT_EQ(store.kb["message"].first()->at(0), qf::msg_term("BLF", "2"));
}

// The reload turn looks at both files at once: each answer serves the next look at its file,
// once; a later look, or any look after forget_looked, asks the host again.
TEST_F(FilesTest, LookedAheadAnswersServeOnce) {
    put("YQVORN.kb", "message(msg(\"BLF\",\"1\"),0)\r\n", 0);
    put("YQVORN.cfg", "triggerwait=4\r\n", 0);
    sf.ld("kb");
    sf.ld("cfg");
    sf.look_ahead("YQVORN.cfg", "YQVORN.kb");
    put("YQVORN.kb", "message(msg(\"BLF\",\"2\"),0)\r\n", 5);  // after the look
    EXPECT_FALSE(sf.changed("kb"));                                 // as it was looked at
    EXPECT_TRUE(sf.changed("kb"));                                  // asked again
    sf.look_ahead("YQVORN.cfg", "YQVORN.kb");
    put("YQVORN.cfg", "triggerwait=5\r\n", 7);
    sf.forget_looked();
    EXPECT_TRUE(sf.changed("cfg"));
    EXPECT_TRUE(sf.changed("kb"));
}

TEST_F(FilesTest, MissingFileIsLoadedWhenItAppearsAndReportedOnce) {
    sf.ld("cfg");
    sent.clear();
    EXPECT_FALSE(sf.changed("cfg"));
    EXPECT_FALSE(sf.changed("cfg"));
    EXPECT_EQ(sent, (Strings{"M105[YQVORN.cfg]"}));  // once, not on every pass
    put("YQVORN.cfg", "triggerwait=4\r\n");
    EXPECT_TRUE(sf.changed("cfg"));
    sf.ld("cfg");
    EXPECT_EQ(sf.max_trig_time_(), 4);
    fs.files.erase("yqvorn.cfg");
    EXPECT_FALSE(sf.changed("cfg"));
    EXPECT_EQ(sent.size(), 2u);  // missing again: reported again, once
}

TEST_F(FilesTest, StatisticsSavedAtClose) {
    sf.ld("stt");
    EXPECT_EQ(sent, (Strings{"M100[YQVORN.STT]"}));
    store.stt["last_cl_id"].add_end({Term::real(34.0)});
    sf.sv(SectionFiles::dft_filename_(), "stt");
    EXPECT_EQ(fs.text("YQVORN.stt"), "last_cl_id(34)\r\n");
    fs.dirs.clear();  // nowhere to write
    sf.sv("sub\\YQVORN", "STT");
    EXPECT_EQ(sent.back(), "M101[SUB\\YQVORN.STT]");
}

}  // namespace
