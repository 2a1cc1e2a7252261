// The whole chain with real processes on several computers of one LAN root, on the scaled
// clock: the server computer runs keshmain (and so qnengine) on the terminal display under tmux,
// the agent computers run zragent, failures are made with gthcapture. What the consoles show is
// read back from the terminal, as a person would see it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hrx/computer.h"
#include "lan_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string bin(const std::string& prog) {
    const char* b = std::getenv("QUILLON_BIN_DIR");
    return std::string(b ? b : ".") + "/" + prog;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Bounded waits in real time (a guard against a hang, not a speed goal).
template <class Pred>
bool eventually(Pred p, int tenths = 600) {
    for (int i = 0; i < tenths; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return p();
}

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

// One agent computer running zragent in the background, in its own process group.
class Agent {
public:
    Agent(const std::string& name, const fs::path& dir) {
        fs::create_directories(dir);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (::chdir(dir.c_str()) != 0) ::_exit(120);
            ::setenv("QUILLON_COMPUTERNAME", name.c_str(), 1);
            ::setenv("QUILLON_DISPLAY", "headless", 1);
            ::setenv("QUILLON_MSGPATH", SYSTEM_TEST_MSGPATH, 1);
            ::setenv("QUILLON_CLOCK_SCALE", "10", 1);
            ::setenv("QUILLON_CLOCK_EPOCH", kEpoch.c_str(), 1);
            int fd = ::open("zragent.out", O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            const std::string path = bin("zragent");
            char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
            ::execv(path.c_str(), argv);
            ::_exit(121);
        }
    }
    ~Agent() {
        if (pid_ > 0 && !done_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Signals the agent and gives its exit code (-1 when it does not end).
    int stop(int sig) {
        ::kill(pid_, sig);
        int st = 0;
        for (int i = 0; i < 600; ++i) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                done_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

// A tmux server of the test's own, its socket in the test's scratch directory.
class Tmux {
public:
    explicit Tmux(const fs::path& dir) : sock_((dir / "tmux.sock").string()) {}
    ~Tmux() { run(base() + " kill-server 2>/dev/null"); }
    std::string base() const { return "tmux -S '" + sock_ + "' -f /dev/null"; }
    void start(const std::string& cmd) { run(base() + " new-session -d -x 120 -y 40 \"" + cmd + "\""); }
    std::string screen() const { return run(base() + " capture-pane -p -t 0"); }
    void keys(const std::string& k) const {
        run(base() + " send-keys -t 0 " + k);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The screen once it shows `text` `times` times (or as it is when that never comes).
    std::string wait_for(const std::string& text, std::size_t times = 1) const {
        std::string s;
        eventually([&] {
            s = screen();
            std::size_t n = 0;
            for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
            return n >= times;
        });
        return s;
    }

private:
    std::string sock_;
};

class SystemTest : public ::testing::Test {
protected:
    SystemTest() : lan_("TESTER", "SYSDOM") {}
    void SetUp() override {
        if (auto p = missing_program(); !p.empty()) GTEST_SKIP() << p << " is not in build/bin yet";
    }
    fs::path dir(const std::string& computer) { return lan_.scratch() / computer; }

    // A failure of the LAN requester on `computer`: server `down` could not be reached.
    void fail(const std::string& computer, const std::string& down) {
        const std::string cmd = "cd '" + dir(computer).string() + "' && env QUILLON_COMPUTERNAME=" + computer +
                                " " + common_env() + " '" + bin("gthcapture") + "' submit --error 3195 --insert " +
                                down + " --insert " + computer + " >>gthcapture.out 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir(computer) / "gthcapture.out");
    }
    std::string log(const std::string& server) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir(server), ec))
            if (strcasecmp(e.path().filename().c_str(), "YQVORN.LOG") == 0) return slurp(e.path());
        return "";
    }

    hrx::testing::ScopedLan lan_;
};

// One server on the terminal display and three agents: each agent shows connected on the
// discovery console, each failure becomes its problem on the result console and in the engine's
// log, and an agent stopped with a signal shows disconnected.
TEST_F(SystemTest, ConsolesShowTheAgentsAndTheirProblems) {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    const fs::path sd = dir("SERVER");
    fs::create_directories(sd);
    std::ofstream(sd / "YQVORN.cfg") << "outputlevel=2\r\n";
    fs::copy_file(fs::path(SYSTEM_TEST_SAMPLE) / "kb" / "YQVORN.kb", sd / "YQVORN.kb");
    Tmux t(lan_.scratch());
    t.start("cd '" + sd.string() + "' && env LANG=C.UTF-8 QUILLON_LAN='" + lan_.root().string() +
            "' QUILLON_COMPUTERNAME=SERVER QUILLON_DISPLAY=terminal " + common_env() + " '" + bin("keshmain") +
            "' 2>keshmain.err; echo \\$? >exit; sleep 60");
    std::string s = t.wait_for("Discovery Console");
    ASSERT_NE(s.find("Discovery Console"), std::string::npos) << s << slurp(sd / "keshmain.err");
    fs::path home;
    ASSERT_EQ(hrx::computer_home("SERVER", home), 0u);
    ASSERT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNSERV"); }));

    const std::vector<std::string> names{"AGENT1", "AGENT2", "AGENT3"};
    std::vector<std::unique_ptr<Agent>> agents;
    for (const auto& a : names) agents.push_back(std::make_unique<Agent>(a, dir(a)));
    s = t.wait_for("Connected", names.size());
    for (const auto& a : names) EXPECT_NE(s.find(a), std::string::npos) << a << "\n" << s;

    for (const auto& a : names) fail(a, "SRV_" + a);
    for (const auto& a : names) {
        const std::string cause = "Cause: Server SRV_" + a + " does not answer";
        ASSERT_TRUE(eventually([&] { return log("SERVER").find(cause) != std::string::npos; })) << log("SERVER");
        const std::string l = log("SERVER");
        EXPECT_EQ(l.find(cause), l.rfind(cause)) << "reported twice: " << a;
    }

    // AGENT2 stopped by a signal says goodbye; the discovery console shows it.
    ASSERT_EQ(agents[1]->stop(SIGTERM), 0);
    s = t.wait_for("Disconnected");
    std::istringstream rows(s);
    bool shown = false;
    for (std::string row; std::getline(rows, row);)
        if (row.find("AGENT2") != std::string::npos && row.find("Disconnected") != std::string::npos) shown = true;
    EXPECT_TRUE(shown) << s;

    // The result console (F6 brings it to the front) lists the three problems.
    t.keys("F6");
    s = t.wait_for("PROBLEM REPORT", names.size());
    EXPECT_NE(s.find("QUILLON Result Console"), std::string::npos) << s;
    std::size_t problems = 0;
    for (std::size_t at = s.find("PROBLEM REPORT"); at != std::string::npos; at = s.find("PROBLEM REPORT", at + 1))
        ++problems;
    EXPECT_EQ(problems, names.size()) << s;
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
        if ((!ec2 && cwd.string().rfind(work, 0) == 0) || inherited) left.push_back(e.path().string());
    }
    return left;
}

// The demo script without a terminal, with --check: its exit code says whether every sample
// failure was reported; each cause is printed once; and nothing it started is left running,
// also when it stops before the feeder is through.
TEST_F(SystemTest, DemoChecksHeadlessAndLeavesNothingRunning) {
    const char* const causes[] = {"Server FILESRV1 does not answer", "The workstation service is not running",
                                  "User BOB has no access rights on PRINTQ1",
                                  "No domain controller runs for domain DEMO", "Server MAILSRV does not answer"};
    struct Case {
        const char* options;  // no terminal makes the run headless even without --headless
        const char* pace;
        const char* seconds;
        int exit_code;
        const char* summary;
        std::size_t each_cause;
    } const cases[] = {
        {"--check", "0.2", "60", 0, "5 of 5 sample failures reported", 1},
        // It gives up at once, the feeder still in its first pause.
        {"--headless --check", "600", "0", 1, "0 of 5 sample failures reported", 0},
    };
    int row = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options + std::string(" DEMO_PACE=") + k.pace + " DEMO_SECONDS=" + k.seconds);
        const fs::path out = lan_.scratch() / ("demo" + std::to_string(++row) + ".out");
        const std::string cmd = "TMPDIR='" + lan_.scratch().string() + "' DEMO_PACE=" + k.pace +
                                " DEMO_SECONDS=" + k.seconds + " '" + std::string(SYSTEM_TEST_SAMPLE) +
                                "/run-demo.sh' " + k.options + " '" + bin("") + "' </dev/null >'" + out.string() +
                                "' 2>&1";
        const int st = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), k.exit_code) << slurp(out);
        const std::string text = slurp(out);
        EXPECT_NE(text.find(k.summary), std::string::npos) << text;
        for (const char* cause : causes) {
            std::size_t n = 0;
            const std::string line = std::string("Cause: ") + cause;
            for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
            EXPECT_EQ(n, k.each_cause) << cause << "\n" << text;
        }
        const std::string tag = "files of this run are in ";
        const std::size_t at = text.find(tag);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string work = text.substr(at + tag.size(), text.find('\n', at) - at - tag.size());
        // An engine ends when its server has gone, which can take a moment after the script returns.
        std::vector<std::string> left;
        eventually([&] { return (left = started_by_demo(work)).empty(); }, 100);
        EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
    }
}

// The demo script on a terminal: the result console shows the problems, and however the user
// quits (Ctrl+C, or Esc and Close), everything the script started is stopped, the feeder too
// when it has not finished.
TEST_F(SystemTest, DemoOnATerminalStopsEverythingWhenTheUserQuits) {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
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
        Tmux t(rd);
        t.start("cd '" + rd.string() + "' && env -u QUILLON_DISPLAY LANG=C.UTF-8 TMPDIR='" + rd.string() +
                "' DEMO_PACE=" + k.pace + " '" + std::string(SYSTEM_TEST_SAMPLE) + "/run-demo.sh' '" + bin("") +
                "'; echo \\$? >exit; sleep 60");
        std::string s = t.wait_for("Discovery Console");
        ASSERT_NE(s.find("Discovery Console"), std::string::npos) << s;
        // F6 brings the result console in front of the discovery console.
        t.keys("F6");
        ASSERT_TRUE(eventually([&] {
            s = t.screen();
            return s.find("Cluster    Type") != std::string::npos && s.find("Status report time") == std::string::npos;
        })) << s;
        if (k.problems) {
            s = t.wait_for("PROBLEM REPORT", k.problems);
            std::size_t n = 0;
            for (std::size_t at = s.find("PROBLEM REPORT"); at != std::string::npos; at = s.find("PROBLEM REPORT", at + 1))
                ++n;
            EXPECT_EQ(n, k.problems) << s;
        }
        for (const auto& key : k.keys) {
            if (key == "Left") t.wait_for("Close the result console?");
            t.keys(key);
        }
        ASSERT_TRUE(eventually([&] { return fs::exists(rd / "exit"); })) << t.screen();
        EXPECT_EQ(slurp(rd / "exit"), k.exit_code);
        std::string work;
        for (const auto& e : fs::directory_iterator(rd))
            if (e.path().filename().string().rfind("quillon-demo.", 0) == 0) work = e.path().string();
        ASSERT_FALSE(work.empty());
        std::vector<std::string> left;
        eventually([&] { return (left = started_by_demo(work)).empty(); }, 100);
        EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
    }
}

}  // namespace
