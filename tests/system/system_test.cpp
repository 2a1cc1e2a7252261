// The whole chain with real processes on several computers of one LAN root, on the scaled
// clock: the server computer runs keshmain (and so qnengine) on the terminal display under tmux,
// the agent computers run zragent, failures are made with gthcapture. What the consoles show is
// read back from the terminal, as a person would see it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hrx/computer.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "quillon_test/tmux.h"

namespace {

namespace fs = std::filesystem;

using namespace quillon_test;
using namespace std::chrono_literals;

// The programs every test here needs; a missing one skips the test.
std::string missing_program() {
    for (const char* p : {"keshmain", "qnengine", "zragent", "gthcapture"})
        if (::access(bin(p).c_str(), X_OK) != 0) return p;
    return "";
}

const std::string kEpoch = std::to_string(std::time(nullptr));

// The settings every computer of the test shares (the LAN root comes from ScopedLan).
std::string common_env() {
    return std::string("QUILLON_DOMAIN=SYSDOM QUILLON_MSGPATH=") + SYSTEM_TEST_MSGPATH +
           " QUILLON_CLOCK_SCALE=10 QUILLON_CLOCK_EPOCH=" + kEpoch;
}

// An agent computer running zragent in the background, headless.
Env agent_env() {
    return {{"QUILLON_DISPLAY", "headless"},
            {"QUILLON_MSGPATH", SYSTEM_TEST_MSGPATH},
            {"QUILLON_CLOCK_SCALE", "10"},
            {"QUILLON_CLOCK_EPOCH", kEpoch}};
}

// The terminal as these tests drive it: a pause after each key, and a minute for the screen.
const TmuxOptions kTerminal{.key_pause = 300ms, .wait_tenths = 600};

class SystemTest : public ::testing::Test {
protected:
    SystemTest() : lan_("TESTER", "SYSDOM") {}
    void SetUp() override {
        if (auto p = missing_program(); !p.empty()) GTEST_SKIP() << p << " is not in build/bin yet";
    }
    fs::path dir(const std::string& computer) { return lan_.scratch() / computer; }

    // A failure of the LAN requester on `computer`: server `down` could not be reached.
    void fail(const std::string& computer, const std::string& down) {
        const std::string cmd = "cd '" + dir(computer).string() +
                                "' && env QUILLON_COMPUTERNAME=" + computer + " " + common_env() +
                                " '" + bin("gthcapture") + "' submit --error 3195 --insert " +
                                down + " --insert " + computer + " >>gthcapture.out 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir(computer) / "gthcapture.out");
    }
    std::string log(const std::string& server) {
        const fs::path f = find_file(dir(server), "YQVORN.LOG");
        return f.empty() ? "" : slurp(f);
    }

    hrx::testing::ScopedLan lan_;
};

// One server on the terminal display and three agents: each agent shows connected on the
// discovery console, each failure becomes its problem on the result console and in the engine's
// log, and an agent stopped with a signal shows disconnected.
TEST_F(SystemTest, ConsolesShowTheAgentsAndTheirProblems) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    const fs::path sd = dir("SERVER");
    fs::create_directories(sd);
    std::ofstream(sd / "YQVORN.cfg") << "outputlevel=2\r\n";
    fs::copy_file(fs::path(SYSTEM_TEST_SAMPLE) / "kb" / "YQVORN.kb", sd / "YQVORN.kb");
    Tmux t(lan_.scratch(), kTerminal);
    t.start("cd '" + sd.string() + "' && env LANG=C.UTF-8 QUILLON_LAN='" + lan_.root().string() +
            "' QUILLON_COMPUTERNAME=SERVER QUILLON_DISPLAY=terminal " + common_env() + " '" +
            bin("keshmain") + "' 2>keshmain.err; echo $? >exit; sleep 60");
    std::string s = t.wait_for("Discovery Console");
    ASSERT_NE(s.find("Discovery Console"), std::string::npos) << s << slurp(sd / "keshmain.err");
    fs::path home;
    ASSERT_EQ(hrx::computer_home("SERVER", home), 0u);
    ASSERT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNSERV"); }));

    const std::vector<std::string> names{"AGENT1", "AGENT2", "AGENT3"};
    std::vector<std::unique_ptr<Process>> agents;
    for (const auto& a : names)
        agents.push_back(std::make_unique<Process>("zragent", a, dir(a), agent_env()));
    s = t.wait_for("Connected", names.size());
    for (const auto& a : names) EXPECT_NE(s.find(a), std::string::npos) << a << "\n" << s;

    for (const auto& a : names) fail(a, "SRV_" + a);
    for (const auto& a : names) {
        const std::string cause = "Cause: Server SRV_" + a + " does not answer";
        ASSERT_TRUE(eventually([&] { return log("SERVER").find(cause) != std::string::npos; }))
            << log("SERVER");
        const std::string l = log("SERVER");
        EXPECT_EQ(l.find(cause), l.rfind(cause)) << "reported twice: " << a;
    }

    // AGENT2 stopped by a signal says goodbye; the discovery console shows it.
    ASSERT_EQ(agents[1]->stop(SIGTERM), std::optional<int>(0));
    s = t.wait_for("Disconnected");
    std::istringstream rows(s);
    bool shown = false;
    for (std::string row; std::getline(rows, row);)
        if (row.find("AGENT2") != std::string::npos &&
            row.find("Disconnected") != std::string::npos)
            shown = true;
    EXPECT_TRUE(shown) << s;

    // The result console (F6 brings it to the front) lists the three problems.
    t.keys("F6");
    s = t.wait_for("PROBLEM REPORT", names.size());
    EXPECT_NE(s.find("QUILLON Result Console"), std::string::npos) << s;
    EXPECT_EQ(count(s, "PROBLEM REPORT"), names.size()) << s;
}

// Processes started by a demo run whose files are in `work`: by their directory, or by the LAN
// root they inherited.
std::vector<std::string> started_by_demo(const std::string& work) {
    const std::string nul(1, '\0');
    const std::string lan = nul + "QUILLON_LAN=" + work + "/lan" + nul;
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::error_code ec2;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
        const bool inherited = (nul + slurp(e.path() / "environ")).find(lan) != std::string::npos;
        if ((!ec2 && cwd.string().rfind(work, 0) == 0) || inherited)
            left.push_back(e.path().string());
    }
    return left;
}

// The demo script without a terminal, with --check: its exit code says whether every sample
// failure was reported; each cause is printed once; and nothing it started is left running,
// also when it stops before the feeder is through. Its temporary LAN root is removed unless
// --keep is given; it says why it runs headless, and never that there is no terminal when
// it was only asked to run headless.
TEST_F(SystemTest, DemoChecksHeadlessAndLeavesNothingRunning) {
    const char* const causes[] = {
        "Server FILESRV1 does not answer", "The workstation service is not running",
        "User BOB has no access rights on PRINTQ1", "No domain controller runs for domain DEMO",
        "Server MAILSRV does not answer"};
    struct Case {
        const char* options;  // no terminal makes the run headless even without --headless
        const char* pace;
        const char* seconds;
        int exit_code;
        const char* summary;
        std::size_t each_cause;
        const char* headless_why;
        const char* end;  // the stop line's words before the run's directory
    } const cases[] = {
        {"--check", "0.2", "60", 0, "5 of 5 sample failures reported", 1,
         "(standard output is not a terminal)", " were removed: "},
        // It gives up at once, the feeder still in its first pause.
        {"--headless --check --keep", "600", "0", 1, "0 of 5 sample failures reported", 0,
         "(--headless was given)", " are kept in "},
    };
    int row = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options + std::string(" DEMO_PACE=") + k.pace +
                     " DEMO_SECONDS=" + k.seconds);
        const fs::path out = lan_.scratch() / ("demo" + std::to_string(++row) + ".out");
        const std::string cmd = "TMPDIR='" + lan_.scratch().string() + "' DEMO_PACE=" + k.pace +
                                " DEMO_SECONDS=" + k.seconds + " '" +
                                std::string(SYSTEM_TEST_SAMPLE) + "/run-demo.sh' " + k.options +
                                " '" + bin("") + "' </dev/null >'" + out.string() + "' 2>&1";
        const int st = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), k.exit_code) << slurp(out);
        const std::string text = slurp(out);
        EXPECT_NE(text.find(k.summary), std::string::npos) << text;
        for (const char* cause : causes)
            EXPECT_EQ(count(text, std::string("Cause: ") + cause), k.each_cause) << cause << "\n"
                                                                                 << text;
        EXPECT_NE(text.find(k.headless_why), std::string::npos) << text;
        const std::string tag = k.end;
        const std::size_t at = text.find(tag);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string work =
            text.substr(at + tag.size(), text.find('\n', at) - at - tag.size());
        EXPECT_EQ(fs::exists(work), tag == " are kept in ") << work;
        // An engine ends when its server has gone, which can take a moment after the script
        // returns.
        std::vector<std::string> left;
        eventually([&] { return (left = started_by_demo(work)).empty(); }, 100);
        EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
    }
}

// The demo script on a terminal: the result console shows the problems, and however the user
// quits (Ctrl+C, or Esc and Close), everything the script started is stopped, the feeder too
// when it has not finished.
TEST_F(SystemTest, DemoOnATerminalStopsEverythingWhenTheUserQuits) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* how;
        const char* pace;
        std::size_t problems;  // shown on the result console before quitting
        std::vector<std::string> keys;
        const char* exit_code;
    } const cases[] = {
        {"Ctrl+C", "0.2", 5, {"C-c"}, "130\n"},
        // The feeder is still in its first pause.
        {"Esc, Close", "600", 0, {"Escape", "Left", "Enter"}, "0\n"},
    };
    int row = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.how);
        const fs::path rd = lan_.scratch() / ("term" + std::to_string(++row));
        fs::create_directories(rd);
        Tmux t(rd, kTerminal);
        t.start("cd '" + rd.string() + "' && env -u QUILLON_DISPLAY LANG=C.UTF-8 TMPDIR='" +
                rd.string() + "' DEMO_PACE=" + k.pace + " '" + std::string(SYSTEM_TEST_SAMPLE) +
                "/run-demo.sh' --keep '" + bin("") + "'; echo $? >exit; sleep 60");
        std::string s = t.wait_for("Discovery Console");
        ASSERT_NE(s.find("Discovery Console"), std::string::npos) << s;
        // F6 brings the result console in front of the discovery console.
        t.keys("F6");
        ASSERT_TRUE(eventually([&] {
            s = t.screen();
            return s.find("Cluster    Type") != std::string::npos &&
                   s.find("Status report time") == std::string::npos;
        })) << s;
        if (k.problems) {
            s = t.wait_for("PROBLEM REPORT", k.problems);
            EXPECT_EQ(count(s, "PROBLEM REPORT"), k.problems) << s;
        }
        for (const auto& key : k.keys) {
            if (key == "Left") t.wait_for("Close the result console?");
            t.keys(key);
        }
        ASSERT_TRUE(eventually([&] { return fs::exists(rd / "exit"); })) << t.screen();
        EXPECT_EQ(slurp(rd / "exit"), k.exit_code);
        std::string work;
        for (const auto& e : fs::directory_iterator(rd))
            if (e.path().filename().string().rfind("quillon-demo.", 0) == 0)
                work = e.path().string();
        ASSERT_FALSE(work.empty());
        std::vector<std::string> left;
        eventually([&] { return (left = started_by_demo(work)).empty(); }, 100);
        EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
    }
}

}  // namespace
