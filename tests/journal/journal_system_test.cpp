// Records an agent counts as delivered survive kills: the real server keshmain with its engine,
// one agent zragent and a stream of failures submitted with gthcapture, while keshmain or
// qnengine is killed outright again and again and keshmain started anew. Every record the
// agent's store marks delivered must be read by the engine (its log) once; only the one record
// in flight at a kill may be read twice. All programs run on the scaled clock.
//
// Each kill comes at a random moment after the server has accepted the records submitted
// before it (they are in its journal or already in the engine's log): between an agent's fetch
// and the server's read the record is the agent's, and an agent that finds its server gone
// drops what it holds, as the agent's own tests show.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gthpsi32/store.h"
#include "hrx/computer.h"
#include "hrx/pipe.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon_test;

const std::string kEpoch = std::to_string(std::time(nullptr));
constexpr int kKills = 50;

Env computer_env() {
    return {{"QUILLON_DISPLAY", "headless"},
            {"QUILLON_MSGPATH", JOURNAL_TEST_MSGPATH},
            {"QUILLON_CLOCK_SCALE", "10"},
            {"QUILLON_CLOCK_EPOCH", kEpoch}};
}

// The process running `prog` in the working directory `dir`, or 0.
pid_t process_of(const std::string& prog, const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string cmd = slurp(e.path() / "cmdline");
        std::error_code ec2;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
        if (cmd.find(prog) != std::string::npos && !ec2 && cwd == dir)
            return static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    return 0;
}

std::int64_t mtime_ns(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string record_name(int i) { return "R" + std::to_string(i); }

class JournalSystem : public ::testing::Test {
protected:
    JournalSystem() : lan_("TESTER", "JNLDOM") {
        fs::create_directories(server_dir());
        // The log keeps every read of the run: far below this size it is never started anew.
        std::ofstream(server_dir() / "YQVORN.cfg") << "outputlevel=3\r\nmaxlogsize=100000\r\n";
        fs::copy_file(JOURNAL_TEST_KB, server_dir() / "YQVORN.kb");
    }

    fs::path dir(const std::string& computer) { return lan_.scratch() / computer; }
    fs::path server_dir() { return dir("SERVER"); }

    // keshmain started anew, once its agent pipe takes clients (which is after it handed its
    // journal to the engine).
    std::unique_ptr<Process> start_server() {
        fs::path home;
        EXPECT_EQ(hrx::computer_home("SERVER", home), 0u);
        std::error_code ec;
        fs::remove(home / "mailslot" / "VORNSERV", ec);  // a slot left by a killed server
        Env env = computer_env();
        if (!hold_.empty()) env.emplace_back("QUILLON_TEST_JOURNAL_HOLD", hold_.string());
        auto p = std::make_unique<Process>("keshmain", "SERVER", server_dir(), env);
        EXPECT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNSERV"); }));
        lan_.become("AGENT1");
        const bool served = eventually([&] {
            hrx::HPIPE h = 0;
            if (hrx::open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &h) != hrx::NO_ERROR) return false;
            hrx::close_pipe(h);  // nothing written: the server reads nothing and goes on
            return true;
        });
        lan_.become("TESTER");
        EXPECT_TRUE(served) << slurp(server_dir() / "keshmain.out");
        return p;
    }
    std::unique_ptr<Process> start_agent() {
        fs::path home;
        EXPECT_EQ(hrx::computer_home("AGENT1", home), 0u);
        auto p = std::make_unique<Process>("zragent", "AGENT1", dir("AGENT1"), computer_env());
        EXPECT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNAGNT"); }));
        return p;
    }
    void submit(const std::string& name) {
        Process p("gthcapture", "AGENT1", dir("AGENT1"), computer_env(),
                  {"submit", "--error", "3195", "--insert", name, "--insert", "AGENT1"});
        ASSERT_EQ(p.wait_exit(), std::optional<int>(0));
    }
    std::string log() {
        const fs::path f = find_file(server_dir(), "YQVORN.LOG");
        return f.empty() ? "" : slurp(f);
    }
    // The engine's reads of record `name` (a problem packet repeats the event without "$$").
    std::size_t reads(const std::string& log, const std::string& name) {
        return count(log, "$3195$2$" + name + "$AGENT1$$");
    }
    // Of the first `submitted` records in the engine's log: how many it never read, and how
    // many reads it made beyond the first of each. A record may be read once more at each kill
    // at which it is the one in flight, and it can be that one at two kills in a row (handed
    // over again after a restart and not yet confirmed when the next kill comes), so only the
    // sum of the extra reads is bounded, by the kills.
    struct Tally {
        std::size_t lost = 0, again = 0;
    };
    Tally tally(int submitted) {
        const std::string l = log();
        Tally t;
        for (int i = 0; i < submitted; ++i) {
            const std::size_t n = reads(l, record_name(i));
            if (n == 0) ++t.lost;
            if (n > 1) t.again += n - 1;
        }
        return t;
    }
    // Kills keshmain (its process group: the engine's own session stays, and closes) or its
    // engine (and the server ends with it), and waits until the engine has gone.
    void kill_one(bool kill_server, Process& server, pid_t engine) {
        if (kill_server) {
            server.stop(SIGKILL);
        } else {
            ASSERT_EQ(::kill(engine, SIGKILL), 0);
            ASSERT_TRUE(server.wait_exit().has_value()) << "the server ends with its engine";
        }
        ASSERT_TRUE(eventually([&] { return ::kill(engine, 0) != 0; }, 300))
            << "the engine did not end";
    }
    // Every one of the first `submitted` records is marked delivered in the agent's store and
    // has been read by the engine.
    void expect_all_delivered_and_read(int submitted) {
        const std::vector<bool> all_delivered(std::size_t(submitted), true);
        ASSERT_TRUE(eventually([&] { return delivered_submitted(submitted) == all_delivered; }));
        ASSERT_TRUE(eventually([&] {
            const std::string l = log();
            for (int i = 0; i < submitted; ++i)
                if (reads(l, record_name(i)) == 0) return false;
            return true;
        })) << "a delivered record never reached the engine";
    }
    // What a kill loop did, in the test's record and on its output.
    void report(const char* run, int submitted, int server_kills, int engine_kills,
                std::size_t again) {
        RecordProperty("records", submitted);
        RecordProperty("server_kills", server_kills);
        RecordProperty("engine_kills", engine_kills);
        RecordProperty("handed_twice", int(again));
        std::printf("%s%d records, %d kills of keshmain, %d of qnengine, %zu read twice\n", run,
                    submitted, server_kills, engine_kills, again);
    }
    // The server holds the record: in its journal, or already read by the engine (the journal
    // is looked at first: a record leaves it only after the engine has logged it).
    bool accepted(const std::string& name) {
        if (slurp(server_dir() / "keshmain.jnl").find(name + '\0') != std::string::npos)
            return true;
        return reads(log(), name) > 0;
    }
    // Whether each submitted record R<i> (i < n) is marked delivered in the agent's store, in
    // order; the store's other records (the agent's own log entries, such as a notice to a
    // killed server that failed) are left out.
    std::vector<bool> delivered_submitted(int n) {
        fs::path home;
        EXPECT_EQ(hrx::computer_home("AGENT1", home), 0u);
        std::shared_ptr<gthpsi32::CaptureStore> store;
        std::vector<bool> out;
        if (gthpsi32::open_file_store(home / "capture", store) != 0) return out;
        std::vector<gthpsi32::StoredRecord> all;
        store->list(all);
        for (int i = 0; i < n; ++i) {
            const std::string insert = record_name(i) + '\0' + "AGENT1";
            for (auto& r : all)
                if (std::string(r.bytes.begin(), r.bytes.end()).find(insert) != std::string::npos)
                    out.push_back(r.delivered);
        }
        return out;
    }
    // The records the server has begun to journal while held (see keshmain's test hold).
    std::size_t holds() {
        const std::string m = slurp(hold_.string() + ".marks");
        return count(m, "held\n");
    }

    hrx::testing::ScopedLan lan_;
    fs::path hold_;  // keshmain's test hold: its journal writes wait while this file exists
};

TEST_F(JournalSystem, DeliveredRecordsReachTheEngineOnceThroughKills) {
    std::mt19937 rnd(std::random_device{}());
    auto server = start_server();
    auto agent = start_agent();
    int submitted = 0;
    int server_kills = 0, engine_kills = 0;
    bool stt_checked = false;
    for (int k = 0; k < kKills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k + 1));
        const int burst = 1 + int(rnd() % 3);
        for (int b = 0; b < burst; ++b) submit(record_name(submitted++));
        for (int i = submitted - burst; i < submitted; ++i)
            ASSERT_TRUE(eventually([&] { return accepted(record_name(i)); }))
                << record_name(i) << " never reached the server\n"
                << slurp(server_dir() / "keshmain.out");
        // A random moment of the records' way to the engine.
        std::this_thread::sleep_for(std::chrono::milliseconds(rnd() % 250));
        const pid_t engine = process_of("qnengine", server_dir());
        ASSERT_NE(engine, 0);
        const bool kill_server = rnd() % 2 == 0;
        const fs::path stt = server_dir() / "YQVORN.stt";
        const std::int64_t stt_before = mtime_ns(stt);
        ASSERT_NO_FATAL_FAILURE(kill_one(kill_server, *server, engine));
        ++(kill_server ? server_kills : engine_kills);
        if (kill_server && !stt_checked) {
            // The engine closed in order when its server died: its statistics saved whole.
            stt_checked = true;
            const std::string s = slurp(stt);
            EXPECT_GT(mtime_ns(stt), stt_before);
            EXPECT_FALSE(s.empty());
            EXPECT_EQ(s.size() >= 2 ? s.substr(s.size() - 2) : s, "\r\n") << s;
            EXPECT_NE(s.find("last_cl_id("), std::string::npos) << s;
        }
        server = start_server();
    }

    // Everything submitted gets to the engine in the end.
    ASSERT_NO_FATAL_FAILURE(expect_all_delivered_and_read(submitted));
    // The orderly close hands over what is queued and leaves the journal empty: records taken
    // then are not handed over again.
    for (int b = 0; b < 2; ++b) submit(record_name(submitted++));
    for (int i = submitted - 2; i < submitted; ++i)
        ASSERT_TRUE(eventually([&] { return accepted(record_name(i)); })) << record_name(i);
    EXPECT_EQ(server->stop(SIGTERM), std::optional<int>(0));
    EXPECT_EQ(slurp(server_dir() / "keshmain.jnl"), "QLJRNL1\n");
    for (int i = submitted - 2; i < submitted; ++i)
        EXPECT_EQ(reads(log(), record_name(i)), 1u) << record_name(i);
    agent->stop(SIGTERM);

    const auto [lost, again] = tally(submitted);
    EXPECT_EQ(server_kills + engine_kills, kKills);
    EXPECT_EQ(lost, 0u);
    EXPECT_LE(again, std::size_t(kKills)) << "more than one record in flight at a kill";
    report("", submitted, server_kills, engine_kills, again);
}

// Kills in the window between an agent's write and the server's journal: the server's test
// hold keeps each record it has read from being journaled while the test wants, and keshmain or
// qnengine is killed then. The agent must not count such a record delivered: it stays in its
// store and goes again to the next server, so nothing is lost and nothing is read twice.
TEST_F(JournalSystem, KillsBeforeTheJournalHasTheRecordLoseNothing) {
    std::mt19937 rnd(std::random_device{}());
    hold_ = lan_.scratch() / "hold";
    auto server = start_server();
    auto agent = start_agent();
    int submitted = 0, server_kills = 0, engine_kills = 0;
    for (int k = 0; k < kKills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k + 1));
        // The record of the last kill has come again to the new server and the engine has
        // taken it (the journal holds nothing): the one record in flight at this kill is the
        // one held.
        if (submitted > 0) {
            ASSERT_TRUE(eventually([&] {
                return reads(log(), record_name(submitted - 1)) > 0 &&
                       slurp(server_dir() / "keshmain.jnl") == "QLJRNL1\n";
            })) << record_name(submitted - 1)
                << " never came again\n"
                << slurp(server_dir() / "keshmain.out");
        }
        std::ofstream(hold_).put('h');
        const std::size_t before = holds();
        submit(record_name(submitted++));
        // The server has read the record and the agent waits for it to be kept.
        ASSERT_TRUE(eventually([&] { return holds() > before; }))
            << slurp(server_dir() / "keshmain.out");
        std::this_thread::sleep_for(std::chrono::milliseconds(rnd() % 50));
        ASSERT_FALSE(accepted(record_name(submitted - 1)));
        const pid_t engine = process_of("qnengine", server_dir());
        ASSERT_NE(engine, 0);
        const bool kill_server = rnd() % 2 == 0;
        ASSERT_NO_FATAL_FAILURE(kill_one(kill_server, *server, engine));
        ++(kill_server ? server_kills : engine_kills);
        // (A server whose engine died may still keep the record as it ends, and answer.)
        if (kill_server) {
            const std::vector<bool> d = delivered_submitted(submitted);
            ASSERT_EQ(d.size(), std::size_t(submitted));
            EXPECT_FALSE(d.back()) << "delivered before the server kept it";
        }
        fs::remove(hold_);
        server = start_server();
    }

    ASSERT_NO_FATAL_FAILURE(expect_all_delivered_and_read(submitted));
    EXPECT_EQ(server->stop(SIGTERM), std::optional<int>(0));
    agent->stop(SIGTERM);

    const auto [lost, again] = tally(submitted);
    EXPECT_EQ(server_kills + engine_kills, kKills);
    EXPECT_EQ(lost, 0u);
    // A killed server never had the held record in its journal; a server whose engine died
    // may journal it as it ends, without letting the agent go: that one may come twice.
    EXPECT_LE(again, std::size_t(engine_kills)) << "a record handed over twice";
    report("held: ", submitted, server_kills, engine_kills, again);
}

}  // namespace
