// The whole chain across machines: network namespaces made by this test (a bridge and one
// namespace per computer), one server running keshmain on the terminal display under tmux, three
// agents running zragent, failures made with gthcapture, all on the network backend and the
// scaled clock. Also: a machine cut off with nftables shown as disconnected by the heartbeat and
// coming back; a process without the key and one with another domain's key refused; a datagram
// captured on the wire and played again refused. Skips, saying why, where namespaces cannot be
// made (it needs root, iproute2, nftables and tmux).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "lan_fixture.h"
#include "netns.h"
#include "quillon_test/process.h"
#include "quillon_test/tmux.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon_test;
using namespace std::chrono_literals;
using net_test::NsProcess;
using net_test::Sandbox;

const std::string kEpoch = std::to_string(std::time(nullptr));
constexpr int kPort = 4770;  // the default ports: every machine has its own addresses

std::string missing_program() {
    for (const char* p : {"keshmain", "qnengine", "zragent", "gthcapture"})
        if (::access(bin(p).c_str(), X_OK) != 0) return p;
    return "";
}

// The row of `computer` on the discovery console shows `status`.
bool row_shows(const std::string& screen, const std::string& computer, const std::string& status) {
    std::istringstream rows(screen);
    for (std::string row; std::getline(rows, row);)
        if (row.find(computer) != std::string::npos && row.find(status) != std::string::npos)
            return true;
    return false;
}

class NetNamespaces : public ::testing::Test {
protected:
    NetNamespaces() : lan_("TESTER", "NETDOM") {}
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root; this test runs as root in CI";
        if (!box_.why_not().empty()) GTEST_SKIP() << box_.why_not();
        if (run("command -v nft").empty()) GTEST_SKIP() << "nftables (nft) is not installed";
        if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
        if (auto p = missing_program(); !p.empty()) GTEST_SKIP() << p << " is not in build/bin";
        key_ = write_key("domain.key");
        other_key_ = write_key("other-domain.key");
    }
    std::string write_key(const std::string& name) {
        const fs::path p = lan_.scratch() / name;
        std::ifstream rnd("/dev/urandom", std::ios::binary);
        char k[32];
        rnd.read(k, sizeof k);
        {
            std::ofstream out(p, std::ios::binary);
            out.write(k, sizeof k);
        }
        ::chmod(p.c_str(), 0600);
        return p.string();
    }
    fs::path dir(const std::string& c) { return lan_.scratch() / c; }
    fs::path root(const std::string& c) {
        const fs::path p = dir(c) / "lan";
        fs::create_directories(p);
        ::chmod(p.c_str(), 0700);
        return p;
    }
    fs::path home(const std::string& c) { return root(c) / "NETDOM" / c; }
    // The variables of a computer on this test's network.
    std::map<std::string, std::string> env(const std::string& c, const std::string& keyfile) {
        std::map<std::string, std::string> e{
            {"QUILLON_LAN", root(c).string()},
            {"QUILLON_COMPUTERNAME", c},
            {"QUILLON_DOMAIN", "NETDOM"},
            {"QUILLON_DISPLAY", "headless"},
            {"QUILLON_MSGPATH", NET_TEST_MSGPATH},
            {"QUILLON_CLOCK_SCALE", "10"},
            {"QUILLON_CLOCK_EPOCH", kEpoch},
            {"QUILLON_NET_CONFIG", (lan_.scratch() / "no-network.conf").string()},
            {"QUILLON_BACKEND", "network"},
            {"QUILLON_NET_BROADCAST", Sandbox::broadcast()},
            {"LANG", "C.UTF-8"}};
        if (!keyfile.empty()) e["QUILLON_NET_KEYFILE"] = keyfile;
        for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "PATH", "TZ", "HOME"})
            if (const char* x = std::getenv(v)) e[v] = x;
        return e;
    }
    std::string log(const std::string& server) {
        const fs::path f = find_file(dir(server), "YQVORN.LOG");
        return f.empty() ? "" : slurp(f);
    }
    // The variables of a computer whose domain broadcast goes to the multicast group.
    std::map<std::string, std::string> group_env(const std::string& c) {
        auto e = env(c, key_);
        e.erase("QUILLON_NET_BROADCAST");
        e["QUILLON_NET_GROUP"] = Sandbox::group();
        return e;
    }
    void fail(const std::string& agent, const std::string& down, bool group = false) {
        NsProcess p(box_, agent, "gthcapture", dir(agent),
                    group ? group_env(agent) : env(agent, key_),
                    {"submit", "--error", "3195", "--insert", down, "--insert", agent});
        ASSERT_EQ(p.wait_exit(), 0) << slurp(dir(agent) / "gthcapture.out");
    }

    hrx::testing::ScopedLan lan_;
    Sandbox box_;
    std::string key_, other_key_;
};

// Takes the first datagram of the mailslot port heard in the machine `spy`'s namespace that
// does not come from `ignored` (the domain broadcast reaches every machine of the subnet).
class Spy {
public:
    Spy(Sandbox& box, const std::string& machine, const std::string& ignored) {
        thread_ = std::thread([this, &box, machine, ignored] {
            if (!box.enter_thread(machine)) return;
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kPort);
            if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
            ready_ = true;
            pollfd p{s, POLLIN, 0};
            while (::poll(&p, 1, 120'000) == 1) {
                char buf[65536];
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n =
                    ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                char ip[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                if (n > 0 && ignored != ip) {
                    frame_.assign(buf, std::size_t(n));
                    break;
                }
            }
            got_ = true;
            ::close(s);
        });
    }
    ~Spy() { thread_.join(); }
    bool ready() const { return ready_; }
    bool got() const { return got_; }
    const std::string& frame() const { return frame_; }
    // Sends the captured frame to `ip` from the spy's machine.
    static bool replay(Sandbox& box, const std::string& machine, const std::string& frame,
                       const std::string& ip) {
        bool sent = false;
        std::thread([&] {
            if (!box.enter_thread(machine)) return;
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
            sent = ::sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to),
                            sizeof to) == ssize_t(frame.size());
            ::close(s);
        }).join();
        return sent;
    }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false}, got_{false};
    std::string frame_;
};

TEST_F(NetNamespaces, ServerAndThreeAgentsOnFourMachines) {
    const std::vector<std::string> agents{"AGENT1", "AGENT2", "AGENT3"};
    ASSERT_FALSE(box_.add("SERVER", 10).empty());
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(box_.add(agents[i], 11 + i).empty());
    for (const auto& [m, host] : {std::pair{"SPY", 20}, {"ROGUE", 21}, {"STRANGER", 22}})
        ASSERT_FALSE(box_.add(m, host).empty());
    Spy spy(box_, "SPY", box_.ip("SERVER"));
    ASSERT_TRUE(eventually([&] { return spy.ready(); }, 100));

    // The server on the terminal display, its heartbeat every minute of the scaled clock.
    const fs::path sd = dir("SERVER");
    fs::create_directories(sd);
    std::ofstream(sd / "YQVORN.cfg") << "outputlevel=2\r\n";
    std::ofstream(sd / "heart.dat") << "1 1";
    fs::copy_file(fs::path(NET_TEST_SAMPLE) / "kb" / "YQVORN.kb", sd / "YQVORN.kb");
    std::string vars;
    for (const auto& [k, v] : env("SERVER", key_))
        if (k != "QUILLON_DISPLAY") vars += " " + k + "=" + shell_quoted(v);
    Tmux t(lan_.scratch(), TmuxOptions{.key_pause = 300ms, .wait_tenths = 600});
    t.start("cd " + shell_quoted(sd.string()) + " && ip netns exec " + box_.ns_name("SERVER") +
            " env QUILLON_DISPLAY=terminal" + vars + " " + shell_quoted(bin("keshmain")) +
            " 2>keshmain.err; echo $? >exit; sleep 60");
    std::string s = t.wait_for("Discovery Console");
    ASSERT_NE(s.find("Discovery Console"), std::string::npos) << s << slurp(sd / "keshmain.err");
    ASSERT_TRUE(eventually([&] { return fs::exists(home("SERVER") / "mailslot" / "VORNSERV"); }));

    // Discovery: each agent's broadcast reaches the server, whose answers reach the agents.
    std::vector<std::unique_ptr<NsProcess>> running;
    for (const auto& a : agents)
        running.push_back(std::make_unique<NsProcess>(box_, a, "zragent", dir(a), env(a, key_)));
    s = t.wait_for("Connected", agents.size());
    for (const auto& a : agents) EXPECT_TRUE(row_shows(s, a, "Connected")) << a << "\n" << s;

    // A broadcast captured on the wire, played again to the server: refused as a replay.
    ASSERT_TRUE(eventually([&] { return spy.got(); }, 600));
    ASSERT_FALSE(spy.frame().empty());
    ASSERT_TRUE(Spy::replay(box_, "SPY", spy.frame(), box_.ip("SERVER")));
    const fs::path net_log = home("SERVER") / "net.log";
    EXPECT_TRUE(eventually([&] {
        return slurp(net_log).find("refused: replayed") != std::string::npos;
    })) << slurp(net_log);

    // A failure on each agent reaches the engine's log once.
    for (const auto& a : agents) fail(a, "SRV_" + a);
    for (const auto& a : agents) {
        const std::string cause = "Cause: Server SRV_" + a + " does not answer";
        ASSERT_TRUE(eventually([&] { return log("SERVER").find(cause) != std::string::npos; }))
            << log("SERVER");
        EXPECT_EQ(count(log("SERVER"), cause), 1u) << "reported twice: " << a;
    }

    // AGENT2's machine cut off: the heartbeat finds it silent; let back, it answers again.
    ASSERT_TRUE(box_.cut("AGENT2", true));
    s = t.wait_until([](const std::string& x) { return row_shows(x, "AGENT2", "Disconnected"); });
    EXPECT_TRUE(row_shows(s, "AGENT2", "Disconnected")) << s;
    EXPECT_TRUE(row_shows(s, "AGENT1", "Connected")) << s;
    ASSERT_TRUE(box_.cut("AGENT2", false));
    s = t.wait_until([](const std::string& x) { return row_shows(x, "AGENT2", "Connected"); });
    EXPECT_TRUE(row_shows(s, "AGENT2", "Connected")) << s;

    // A process without the key does not start its network; one with another domain's key is
    // not heard. Neither ever shows on the console.
    NsProcess rogue(box_, "ROGUE", "zragent", dir("ROGUE"), env("ROGUE", ""));
    NsProcess stranger(box_, "STRANGER", "zragent", dir("STRANGER"), env("STRANGER", other_key_));
    EXPECT_TRUE(eventually([&] {
        return slurp(dir("ROGUE") / "zragent.out").find("the network backend does not start") !=
               std::string::npos;
    })) << slurp(dir("ROGUE") / "zragent.out");
    EXPECT_TRUE(eventually([&] {
        return slurp(net_log).find("refused: not sealed with the domain key") != std::string::npos;
    })) << slurp(net_log);
    s = t.screen();
    EXPECT_EQ(s.find("ROGUE"), std::string::npos) << s;
    EXPECT_EQ(s.find("STRANGER"), std::string::npos) << s;

    // The result console lists the three problems, once each.
    t.keys("F6");
    s = t.wait_for("PROBLEM REPORT", agents.size());
    EXPECT_EQ(count(s, "PROBLEM REPORT"), agents.size()) << s;
    for (const auto& a : agents) EXPECT_TRUE(running[&a - &agents[0]]->running()) << a;
}

// The domain broadcast over a multicast group instead of the subnet's broadcast address: the
// agents find the server through the group alone (no other way tells them its address), and a
// failure on each reaches the engine's log once.
TEST_F(NetNamespaces, DiscoveryOverAMulticastGroup) {
    const std::vector<std::string> agents{"AGENT1", "AGENT2"};
    ASSERT_FALSE(box_.add("SERVER", 10).empty());
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(box_.add(agents[i], 11 + i).empty());
    ASSERT_TRUE(box_.carry_multicast({"SERVER", "AGENT1", "AGENT2"}));

    const fs::path sd = dir("SERVER");
    fs::create_directories(sd);
    std::ofstream(sd / "YQVORN.cfg") << "outputlevel=2\r\n";
    fs::copy_file(fs::path(NET_TEST_SAMPLE) / "kb" / "YQVORN.kb", sd / "YQVORN.kb");
    NsProcess server(box_, "SERVER", "keshmain", sd, group_env("SERVER"));
    ASSERT_TRUE(eventually([&] { return fs::exists(home("SERVER") / "mailslot" / "VORNSERV"); }))
        << slurp(sd / "keshmain.out");
    std::vector<std::unique_ptr<NsProcess>> running;
    for (const auto& a : agents)
        running.push_back(std::make_unique<NsProcess>(box_, a, "zragent", dir(a), group_env(a)));

    for (const auto& a : agents) fail(a, "SRV_" + a, true);
    for (const auto& a : agents) {
        const std::string cause = "Cause: Server SRV_" + a + " does not answer";
        ASSERT_TRUE(eventually([&] { return log("SERVER").find(cause) != std::string::npos; }))
            << log("SERVER") << slurp(home("SERVER") / "net.log") << slurp(dir(a) / "zragent.out");
        EXPECT_EQ(count(log("SERVER"), cause), 1u) << "reported twice: " << a;
    }
    for (const auto& a : agents) EXPECT_TRUE(running[&a - &agents[0]]->running()) << a;
    EXPECT_TRUE(server.running()) << slurp(sd / "keshmain.out");
}

}  // namespace
