// The agent program end to end, with real processes for every computer of one LAN root: the
// server program keshmain (with its engine), agents running zragent, failures submitted with
// the capture package's program gthcapture. All of them run on the scaled clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gthpsi32/store.h"
#include "hrx/computer.h"
#include "hrx/pipe.h"
#include "lan/mailslot.h"
#include "lan_fixture.h"
#include "zrsrdisc/discovery.h"

namespace {

namespace fs = std::filesystem;
using namespace zrsrdisc;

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

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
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

const std::string kEpoch = std::to_string(std::time(nullptr));

// One program run as one computer, in its own process group, in `dir`.
class Process {
public:
    Process(const std::string& prog, const std::string& computer, const fs::path& dir,
            const std::vector<std::string>& args = {}) {
        fs::create_directories(dir);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (::chdir(dir.c_str()) != 0) ::_exit(120);
            ::setenv("QUILLON_COMPUTERNAME", computer.c_str(), 1);
            ::setenv("QUILLON_DISPLAY", "headless", 1);
            ::setenv("QUILLON_MSGPATH", AGENT_TEST_MSGPATH, 1);
            ::setenv("QUILLON_CLOCK_SCALE", "10", 1);
            ::setenv("QUILLON_CLOCK_EPOCH", kEpoch.c_str(), 1);
            int fd = ::open((dir / (prog + ".out")).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            const std::string path = bin(prog);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(121);
        }
    }
    ~Process() { kill(SIGKILL); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Signals the program (and, with SIGKILL, its whole group) and collects it.
    void kill(int sig) {
        if (pid_ <= 0 || done_) return;
        if (sig == SIGKILL) ::kill(-pid_, SIGKILL);
        ::kill(pid_, sig);
        wait_exit();
    }
    std::optional<int> wait_exit() {
        int st = 0;
        for (int i = 0; i < 600 && !done_; ++i) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                done_ = true;
                code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done_ ? std::optional<int>(code_) : std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int code_ = 0;
};

class AgentSystem : public ::testing::Test {
protected:
    AgentSystem() : lan_("TESTER", "SYSDOM") {}

    fs::path dir(const std::string& computer) { return lan_.scratch() / computer; }

    std::unique_ptr<Process> server(const std::string& name) {
        fs::create_directories(dir(name));
        std::ofstream(dir(name) / "YQVORN.cfg") << "outputlevel=3\r\n";
        fs::copy_file(AGENT_TEST_KB, dir(name) / "YQVORN.kb", fs::copy_options::overwrite_existing);
        fs::path home;
        EXPECT_EQ(hrx::computer_home(name, home), 0u);
        std::error_code ec;
        fs::remove(home / "mailslot" / "VORNSERV", ec);  // a slot left by a killed server
        auto p = std::make_unique<Process>("keshmain", name, dir(name));
        // Discovery happens at start: an agent started before the server's slot exists would
        // not be heard by it.
        EXPECT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNSERV"); })) << name;
        return p;
    }
    std::unique_ptr<Process> agent(const std::string& name) {
        fs::path home;
        EXPECT_EQ(hrx::computer_home(name, home), 0u);
        auto p = std::make_unique<Process>("zragent", name, dir(name));
        EXPECT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNAGNT"); })) << name;
        return p;
    }
    // A failure of the LAN requester on `computer`: "server ... could not be reached".
    void fail(const std::string& computer, const std::string& server_name) {
        Process p("gthcapture", computer, dir(computer),
                  {"submit", "--error", "3195", "--insert", server_name, "--insert", computer});
        ASSERT_EQ(p.wait_exit(), std::optional<int>(0));
    }
    std::string log(const std::string& server_name) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir(server_name), ec))
            if (strcasecmp(e.path().filename().c_str(), "YQVORN.LOG") == 0) return slurp(e.path());
        return "";
    }
    // The engine read this server's event once, and reported its problem once.
    bool reported(const std::string& server_name, const std::string& down) {
        return eventually([&] {
            std::string l = log(server_name);
            return count(l, "Cause: Server " + down + " does not answer") >= 1;
        });
    }
    // Event packets read by the engine (a problem packet repeats the event without the "$$").
    std::size_t events(const std::string& server_name, const std::string& down, const std::string& from) {
        return count(log(server_name), "$3195$2$" + down + "$" + from + "$$");
    }
    // Delivery marks of a computer's capture store.
    std::vector<bool> delivered(const std::string& computer) {
        fs::path home;
        EXPECT_EQ(hrx::computer_home(computer, home), 0u);
        std::shared_ptr<gthpsi32::CaptureStore> store;
        std::vector<bool> out;
        if (gthpsi32::open_file_store(home / "capture", store) != 0) return out;
        std::vector<gthpsi32::StoredRecord> all;
        store->list(all);
        for (auto& r : all) out.push_back(r.delivered);
        return out;
    }

    hrx::testing::ScopedLan lan_;
};

TEST_F(AgentSystem, EachAgentsFailureReachesTheEngineOnce) {
    auto s = server("SERVER");
    std::vector<std::unique_ptr<Process>> agents;
    for (const char* a : {"AGENT1", "AGENT2", "AGENT3"}) agents.push_back(agent(a));
    for (const char* a : {"AGENT1", "AGENT2", "AGENT3"}) fail(a, std::string("SRV_") + a);
    for (const char* a : {"AGENT1", "AGENT2", "AGENT3"}) {
        const std::string down = std::string("SRV_") + a;
        ASSERT_TRUE(reported("SERVER", down)) << log("SERVER");
        EXPECT_EQ(events("SERVER", down, a), 1u) << down;
        EXPECT_EQ(count(log("SERVER"), "1) Machine: " + std::string(a)), 1u) << a;
    }
}

TEST_F(AgentSystem, EveryRecordGoesToBothServers) {
    auto s1 = server("SERVER1");
    auto s2 = server("SERVER2");
    auto a = agent("AGENT1");
    fail("AGENT1", "FILESRV");
    for (const char* s : {"SERVER1", "SERVER2"}) {
        ASSERT_TRUE(reported(s, "FILESRV")) << s << log(s);
        EXPECT_EQ(events(s, "FILESRV", "AGENT1"), 1u) << s;
    }
}

TEST_F(AgentSystem, NoRecordIsFetchedOrLostWhileNoServerIsConnected) {
    auto a = agent("AGENT1");
    fail("AGENT1", "EARLY1");
    fail("AGENT1", "EARLY2");
    // The agent is up and waits on Server_Up: its slot exists, the records stay in the store.
    EXPECT_EQ(delivered("AGENT1"), (std::vector<bool>{false, false}));
    auto s = server("SERVER");
    for (const char* down : {"EARLY1", "EARLY2"}) {
        ASSERT_TRUE(reported("SERVER", down)) << log("SERVER");
        EXPECT_EQ(events("SERVER", down, "AGENT1"), 1u);
    }
}

TEST_F(AgentSystem, AServerThatDiesIsMarkedBrokenAndFoundAgainWhenItReturns) {
    auto s = server("SERVER");
    auto a = agent("AGENT1");
    fail("AGENT1", "BEFORE");
    ASSERT_TRUE(reported("SERVER", "BEFORE")) << log("SERVER");
    s->kill(SIGKILL);

    // This process stands in for the dead server's slot, to see the agent's notice.
    lan_.become("SERVER");
    lan::HMAILSLOT slot = 0;
    hrx::APIRET mrc = lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &slot);
    lan_.become("TESTER");
    ASSERT_EQ(mrc, 0u);
    fail("AGENT1", "LOST");
    MAILSLOT_MESSAGE m;
    std::uint32_t got = 0;
    ASSERT_EQ(lan::read_mailslot(slot, &m, sizeof m, &got, nullptr, 30000), 0u);
    EXPECT_STREQ(m.head.name, "AGENT1");
    EXPECT_EQ(m.head.status, BROKEN);
    EXPECT_EQ(m.head.type, REQUEST);
    lan::delete_mailslot(slot);

    // The agent still captures; the restarted server finds it and records flow again.
    s = server("SERVER");
    fail("AGENT1", "AFTER");
    ASSERT_TRUE(reported("SERVER", "AFTER")) << log("SERVER");
    EXPECT_EQ(events("SERVER", "LOST", "AGENT1"), 0u);
}

TEST_F(AgentSystem, AnAgentStoppedByASignalIsShownDisconnected) {
    auto s = server("SERVER");
    auto a = agent("AGENT1");
    fail("AGENT1", "ONE");
    ASSERT_TRUE(reported("SERVER", "ONE")) << log("SERVER");
    a->kill(SIGTERM);
    ASSERT_EQ(a->wait_exit(), std::optional<int>(0));

    // Playing AGENT1 now: a record from a machine the server holds as disconnected makes it
    // ask that machine to connect again.
    lan_.become("AGENT1");
    lan::HMAILSLOT slot = 0;
    ASSERT_EQ(lan::make_mailslot("\\MAILSLOT\\VORNAGNT", 400, 4000, &slot), 0u);
    std::string msg(30, '\0');
    std::memcpy(msg.data(), "AGENT1", 6);
    msg += std::string(64, 'r');
    hrx::HPIPE h = 0;
    hrx::APIRET rc = hrx::open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &h);
    if (rc == hrx::ERROR_PIPE_BUSY && hrx::wait_pipe("\\\\SERVER\\PIPE\\VORNPIPE", 30000) == 0)
        rc = hrx::open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &h);
    ASSERT_EQ(rc, 0u);
    std::uint32_t written = 0;
    EXPECT_EQ(hrx::write_pipe(h, msg.data(), std::uint32_t(msg.size()), &written), 0u);
    hrx::close_pipe(h);
    MAILSLOT_MESSAGE m;
    std::uint32_t got = 0;
    ASSERT_EQ(lan::read_mailslot(slot, &m, sizeof m, &got, nullptr, 30000), 0u);
    lan_.become("TESTER");
    EXPECT_STREQ(m.head.name, "SERVER");
    EXPECT_EQ(m.head.status, CONNECT);
    EXPECT_EQ(m.head.type, REQUEST);
    lan::delete_mailslot(slot);
}

TEST_F(AgentSystem, ASecondAgentOnOneComputerEndsWithAnErrorAndSendsNothing) {
    auto a = agent("AGENT1");
    lan_.become("SERVER");
    lan::HMAILSLOT slot = 0;
    hrx::APIRET mrc = lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &slot);
    lan_.become("TESTER");
    ASSERT_EQ(mrc, 0u);
    Process second("zragent", "AGENT1", dir("AGENT1"));
    EXPECT_EQ(second.wait_exit(), std::optional<int>(1));
    MAILSLOT_MESSAGE m;
    std::uint32_t got = 0;
    EXPECT_NE(lan::read_mailslot(slot, &m, sizeof m, &got, nullptr, 0), 0u);  // no notice came
    lan::delete_mailslot(slot);
}

// The demo script without a terminal: every sample failure is reported, and nothing it started
// is left running.
TEST(Demo, HeadlessRunReportsEveryFailureAndStopsEverything) {
    hrx::testing::ScopedLan lan("TESTER", "SYSDOM");
    const fs::path out = lan.scratch() / "demo.out";
    const std::string cmd = "TMPDIR='" + lan.scratch().string() + "' DEMO_PACE=0.2 DEMO_SECONDS=60 '" +
                            std::string(AGENT_TEST_SAMPLE) + "/run-demo.sh' '" + bin("") + "' </dev/null >'" +
                            out.string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(out);
    const std::string text = slurp(out);
    for (const char* cause : {"Server FILESRV1 does not answer", "The workstation service is not running",
                              "User BOB has no access rights on PRINTQ1", "No domain controller runs for domain DEMO",
                              "Server MAILSRV does not answer"})
        EXPECT_EQ(count(text, std::string("Cause: ") + cause), 1u) << cause << "\n" << text;
    const std::string tag = "files of this run are in ";
    const std::size_t at = text.find(tag);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string work = text.substr(at + tag.size(), text.find('\n', at) - at - tag.size());
    // The engine ends with its server (the parent-death signal), a moment after the script has
    // waited for the server: give the processes a while to go.
    auto left = [&] {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            std::error_code ec2;
            const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
            if (!ec2 && cwd.string().rfind(work, 0) == 0) out.push_back(e.path());
        }
        return out;
    };
    std::vector<fs::path> running = left();
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !running.empty() && std::chrono::steady_clock::now() < end; running = left())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& p : running) ADD_FAILURE() << "left running: " << p;
}

}  // namespace
