// The network backend between two machines on this host's loopback: each a net_peer process with
// its own LAN root, address (127.0.0.1, 127.0.0.2) and the same ports. Mailslots both ways, pipes
// with their instances, busy, missing and long-message states, and what the listeners refuse:
// mutated frames by the thousand, a replayed datagram, another domain's key, no key at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "lan_fixture.h"
#include "machine.h"
#include "net/frame.h"
#include "quillon_test/process.h"

namespace {

namespace fs = std::filesystem;
using net_test::Machine;
using quillon_test::bin;
using quillon_test::count;
using quillon_test::eventually;
using quillon_test::slurp;

// A port free for TCP and UDP on both loopback addresses.
std::uint16_t free_port() {
    for (int i = 0; i < 50; ++i) {
        int t = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(t, reinterpret_cast<sockaddr*>(&a), &l);
        const std::uint16_t port = ntohs(a.sin_port);
        bool ok = true;
        for (const char* ip : {"127.0.0.1", "127.0.0.2"})
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                int s = ::socket(AF_INET, type, 0);
                sockaddr_in b{};
                b.sin_family = AF_INET;
                b.sin_port = htons(port);
                ::inet_pton(AF_INET, ip, &b.sin_addr);
                if (!(type == SOCK_STREAM && std::string(ip) == "127.0.0.1") &&
                    ::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0)
                    ok = false;
                ::close(s);
            }
        ::close(t);
        if (ok) return port;
    }
    return 0;
}

net::Key key_of(std::uint8_t b) {
    net::Key k;
    k.fill(b);
    return k;
}

class NetLoopback : public ::testing::Test {
protected:
    NetLoopback() : lan_("TESTER", "LANDOM") {}
    void SetUp() override {
        if (::access(bin("net_peer").c_str(), X_OK) != 0) GTEST_SKIP() << "net_peer is not built";
        port_ = free_port();
        ASSERT_NE(port_, 0);
        key_ = write_key("domain.key", key_of(0x5a));
    }
    std::string write_key(const std::string& name, const net::Key& k, mode_t mode = 0600) {
        const fs::path p = lan_.scratch() / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(k.data()), k.size());
        ::chmod(p.c_str(), mode);
        return p.string();
    }
    fs::path root(const std::string& computer) {
        const fs::path p = lan_.scratch() / ("lan-" + computer);
        fs::create_directories(p);
        ::chmod(p.c_str(), 0700);
        return p;
    }
    std::map<std::string, std::string> env(const std::string& computer, const std::string& ip,
                                           const std::string& keyfile) {
        std::map<std::string, std::string> e{
            {"QUILLON_LAN", root(computer).string()},
            {"QUILLON_COMPUTERNAME", computer},
            {"QUILLON_DOMAIN", "LANDOM"},
            {"QUILLON_NET_CONFIG", (lan_.scratch() / "none.conf").string()},
            {"QUILLON_BACKEND", "network"},
            {"QUILLON_NET_LISTEN", ip},
            {"QUILLON_NET_MAILSLOT_PORT", std::to_string(port_)},
            {"QUILLON_NET_PIPE_PORT", std::to_string(port_)},
            {"QUILLON_NET_CONNECT_MS", "3000"}};
        if (!keyfile.empty()) e["QUILLON_NET_KEYFILE"] = keyfile;
        for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* x = std::getenv(v)) e[v] = x;
        return e;
    }
    std::unique_ptr<Machine> machine(const std::string& computer, const std::string& ip,
                                     const std::string& keyfile) {
        return std::make_unique<Machine>(std::vector<std::string>{bin("net_peer")},
                                         env(computer, ip, keyfile),
                                         (lan_.scratch() / (computer + ".err")).string());
    }
    std::string net_log(const std::string& computer) {
        return slurp(root(computer) / "LANDOM" / computer / "net.log");
    }
    // Sends raw bytes to the server's mailslot port, from 127.0.0.3.
    void send_raw(const net::Bytes& b) {
        static int s = [] {
            int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in me{};
            me.sin_family = AF_INET;
            ::inet_pton(AF_INET, "127.0.0.3", &me.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
            return fd;
        }();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ::sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    net::Datagram datagram(const std::string& text) {
        net::Datagram d;
        d.time_ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
        d.sender = "CLIENT";
        d.domain = "LANDOM";
        d.target = "LOCALHOST";
        d.slot = "VORNSERV";
        d.payload.assign(text.begin(), text.end());
        return d;
    }

    hrx::testing::ScopedLan lan_;
    std::uint16_t port_ = 0;
    std::string key_;
};

// The server is LOCALHOST, so the client finds it through the host's name service; the server
// finds the client from the client's own datagrams.
TEST_F(NetLoopback, MailslotsBothWaysWithTheirSenders) {
    auto server = machine("LOCALHOST", "127.0.0.1", key_);
    auto client = machine("CLIENT", "127.0.0.2", key_);
    ASSERT_EQ(server->ask("slot VORNSERV"), "rc 0");
    ASSERT_EQ(client->ask("slot VORNAGNT"), "rc 0");
    ASSERT_EQ(client->ask("send \\\\localhost\\MAILSLOT\\VORNSERV connect request"), "rc 0");
    EXPECT_EQ(server->ask("read 20000"), "msg CLIENT connect request");
    ASSERT_EQ(server->ask("send \\\\CLIENT\\MAILSLOT\\VORNAGNT connect reply"), "rc 0");
    EXPECT_EQ(client->ask("read 20000"), "msg LOCALHOST connect reply");
    // A message to this computer itself, by name and by the broadcast, stays on the machine.
    ASSERT_EQ(server->ask("send \\\\*\\MAILSLOT\\VORNSERV to all"), "rc 0");
    EXPECT_EQ(server->ask("read 20000"), "msg LOCALHOST to all");
    ASSERT_EQ(server->ask("send \\\\LOCALHOST\\MAILSLOT\\VORNSERV to me"), "rc 0");
    EXPECT_EQ(server->ask("read 20000"), "msg LOCALHOST to me");
    // A computer's own name coming from the network is not taken as that computer.
    ASSERT_EQ(client->ask("send \\\\LOCALHOST\\MAILSLOT\\VORNSERV last"), "rc 0");
    EXPECT_EQ(server->ask("read 20000"), "msg CLIENT last");
}

TEST_F(NetLoopback, PipesKeepInstancesBusyMissingAndLongMessages) {
    auto server = machine("LOCALHOST", "127.0.0.1", key_);
    auto client = machine("CLIENT", "127.0.0.2", key_);
    auto other = machine("OTHER", "127.0.0.3", key_);
    ASSERT_EQ(server->ask("serve VORNPIPE 1"), "rc 0");
    ASSERT_EQ(client->ask("open \\\\LOCALHOST\\PIPE\\VORNPIPE"), "rc 0");
    ASSERT_EQ(client->ask("write record one"), "rc 0");
    EXPECT_EQ(server->line(), "pipe CLIENT record one");  // the server sees which computer
    EXPECT_EQ(client->ask("readp"), "rc 0 echo:record one");
    // The one instance is taken: busy, as for a local client; a missing pipe is not found.
    EXPECT_EQ(other->ask("open \\\\LOCALHOST\\PIPE\\VORNPIPE"), "rc 231");
    EXPECT_EQ(other->ask("open \\\\LOCALHOST\\PIPE\\NOSUCH"), "rc 3");
    EXPECT_EQ(other->ask("wait \\\\LOCALHOST\\PIPE\\VORNPIPE 0"), "rc 121");
    // An answer longer than the reader's buffer: its first part and "more data".
    ASSERT_EQ(client->ask("write " + std::string(80, 'x')), "rc 0");
    EXPECT_EQ(client->ask("readp"), "rc 234 echo:" + std::string(59, 'x'));
    ASSERT_EQ(client->ask("close"), "rc 0");
    // Once the instance is free again, the waiting computer gets it.
    EXPECT_EQ(other->ask("wait \\\\LOCALHOST\\PIPE\\VORNPIPE -1"), "rc 0");
    ASSERT_EQ(other->ask("open \\\\LOCALHOST\\PIPE\\VORNPIPE"), "rc 0");
    ASSERT_EQ(other->ask("write from other"), "rc 0");
    EXPECT_EQ(server->line_starting("pipe OTHER"), "pipe OTHER from other");
    EXPECT_EQ(other->ask("readp"), "rc 0 echo:from other");
}

TEST_F(NetLoopback, ServerEndGoneIsABrokenPipe) {
    auto server = machine("LOCALHOST", "127.0.0.1", key_);
    auto client = machine("CLIENT", "127.0.0.2", key_);
    ASSERT_EQ(server->ask("hold VORNPIPE"), "rc 0");
    ASSERT_TRUE(eventually(
        [&] { return client->ask("open \\\\LOCALHOST\\PIPE\\VORNPIPE") == "rc 0"; }, 100));
    ASSERT_EQ(client->ask("write hello"), "rc 0");
    server.reset();  // the server's machine ends its process
    EXPECT_EQ(client->ask("readp"), "rc 109 ");
}

// The server's release reaches the client on the other machine; every other end of the
// instance is told from it.
TEST_F(NetLoopback, ReleaseIsToldFromEveryOtherEnd) {
    struct Case {
        const char* how;  // what the server does once it has read the record
        std::string awaited;
    } cases[] = {
        {"release", "rc 0 1"},
        {"close", "rc 0 0"},
        {"keep", "rc 121 0"},  // the server still holds the instance: the wait times out
        {"kill", "rc 0 0"},    // the server's process ends after reading the record
    };
    auto client = machine("CLIENT", "127.0.0.2", key_);
    for (const auto& k : cases) {
        auto server = machine("LOCALHOST", "127.0.0.1", key_);
        const std::string how = std::string(k.how) == "kill" ? "keep" : k.how;
        ASSERT_EQ(server->ask("take VORNPIPE " + how), "rc 0") << k.how;
        ASSERT_TRUE(eventually(
            [&] { return client->ask("open \\\\LOCALHOST\\PIPE\\VORNPIPE") == "rc 0"; }, 100))
            << k.how;
        ASSERT_EQ(client->ask("write the record"), "rc 0") << k.how;
        EXPECT_EQ(server->line(), "took CLIENT the record") << k.how;
        const bool kill = std::string(k.how) == "kill";
        if (kill) server.reset();
        const bool held = how == "keep" && !kill;
        EXPECT_EQ(client->ask(held ? "await 300" : "await 20000"), k.awaited) << k.how;
        // A client reading on sees the end either way.
        if (!held) {
            EXPECT_EQ(client->ask("readp"), "rc 109 ") << k.how;
        }
        ASSERT_EQ(client->ask("close"), "rc 0");
    }
}

// Thousands of mutated frames at both listeners, the same datagram twice, frames sealed with
// another domain's key: each refused and noted, and the server still serves afterwards.
TEST_F(NetLoopback, ListenersRefuseBadFramesAndKeepServing) {
    auto server = machine("LOCALHOST", "127.0.0.1", key_);
    ASSERT_EQ(server->ask("slot VORNSERV"), "rc 0");
    ASSERT_EQ(server->ask("serve VORNPIPE 2"), "rc 0 0");
    const net::Key k = key_of(0x5a);
    const net::Bytes good = net::seal_datagram(k, datagram("sealed"));
    send_raw(good);
    EXPECT_EQ(server->ask("read 20000"), "msg CLIENT sealed");
    send_raw(good);  // the same datagram again
    send_raw(net::seal_datagram(key_of(0x33), datagram("another domain's key")));
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        net::Bytes f = good;
        switch (i % 4) {
            case 0:
                f[rng() % f.size()] ^= std::uint8_t(1 + rng() % 255);
                break;
            case 1:
                f.resize(rng() % f.size());
                break;
            case 2:
                f.assign(rng() % 2000, std::uint8_t(rng()));
                break;
            default:
                f.insert(f.begin() + long(rng() % f.size()), std::uint8_t(rng()));
        }
        send_raw(f);
    }
    // Connections with mutated hellos, some cut short, some sending nothing at all.
    net::Hello h;
    h.time_ms = good.size();
    h.sender = "CLIENT";
    h.domain = "LANDOM";
    h.target = "LOCALHOST";
    h.pipe = "VORNPIPE";
    net::Nonce hn;
    const net::Bytes hello = net::seal_hello(k, h, &hn);
    for (int i = 0; i < 300; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            net::Bytes f = hello;
            if (i % 3 == 0) f[rng() % f.size()] ^= 0x40;
            if (i % 3 == 1) f.resize(rng() % f.size());
            if (i % 3 == 2) f.assign(rng() % 600, std::uint8_t(rng()));
            ::send(s, f.data(), f.size(), MSG_NOSIGNAL);
        }
        ::close(s);
    }
    // Still serving: a good datagram comes through, and a pipe opens and answers.
    send_raw(net::seal_datagram(k, datagram("still here")));
    EXPECT_EQ(server->ask("read 20000"), "msg CLIENT still here");
    EXPECT_EQ(server->ask("read 200"), "rc 121");  // nothing else came through
    auto client = machine("CLIENT", "127.0.0.2", key_);
    ASSERT_TRUE(eventually(
        [&] { return client->ask("open \\\\LOCALHOST\\PIPE\\VORNPIPE") == "rc 0"; }, 100));
    ASSERT_EQ(client->ask("write after the storm"), "rc 0");
    EXPECT_EQ(server->line_starting("pipe CLIENT"), "pipe CLIENT after the storm");
    EXPECT_TRUE(server->running());
    const std::string log = net_log("LOCALHOST");
    EXPECT_GE(count(log, "refused: replayed"), 1u) << log;
    EXPECT_GE(count(log, "refused: not sealed with the domain key"), 1u) << log;
    EXPECT_EQ(log.find("sealed\n"), std::string::npos) << "no frame content is noted";
}

// Without a key, with a key file others can read, or with settings that are not sound, the
// backend refuses to start and says why; a process with another domain's key is not heard.
TEST_F(NetLoopback, KeylessAndWrongKeyedProcessesAreRefused) {
    struct Case {
        const char* what;
        std::string keyfile;
        const char* says;
    } const cases[] = {
        {"no key file set", "", "no key file is set"},
        {"readable by others", write_key("open.key", key_of(0x5a), 0644), "chmod 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.keyfile.empty() ? "NOKEY" : "OPENKEY";
        auto m = machine(name, "127.0.0.2", c.keyfile);
        EXPECT_EQ(m->ask("slot VORNAGNT"), "rc 5");
        EXPECT_EQ(m->ask("open \\\\LOCALHOST\\PIPE\\VORNPIPE"), "rc 5");
        m.reset();
        const std::string err = slurp(lan_.scratch() / (name + ".err"));
        EXPECT_NE(err.find("the network backend does not start"), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // A settings file that is not sound was written for the network: it does not fall back to
    // the local backend unseen.
    {
        const fs::path conf = lan_.scratch() / "bad.conf";
        std::ofstream(conf) << "[network]\nbackend = network\npipe_port = 99999\n";
        auto e = env("BADCONF", "127.0.0.2", key_);
        e.erase("QUILLON_BACKEND");
        e.erase("QUILLON_NET_PIPE_PORT");
        e["QUILLON_NET_CONFIG"] = conf.string();
        auto m = std::make_unique<Machine>(std::vector<std::string>{bin("net_peer")}, e,
                                           (lan_.scratch() / "BADCONF.err").string());
        EXPECT_EQ(m->ask("slot VORNAGNT"), "rc 5");
        m.reset();
        const std::string err = slurp(lan_.scratch() / "BADCONF.err");
        EXPECT_NE(err.find("bad.conf:3: pipe_port"), std::string::npos) << err;
    }
    auto server = machine("LOCALHOST", "127.0.0.1", key_);
    ASSERT_EQ(server->ask("slot VORNSERV"), "rc 0");
    ASSERT_EQ(server->ask("serve VORNPIPE 1"), "rc 0");
    auto stranger = machine("STRANGER", "127.0.0.2", write_key("other.key", key_of(0x11)));
    ASSERT_EQ(stranger->ask("send \\\\LOCALHOST\\MAILSLOT\\VORNSERV let me in"), "rc 0");
    EXPECT_NE(stranger->ask("open \\\\LOCALHOST\\PIPE\\VORNPIPE"), "rc 0");
    EXPECT_EQ(server->ask("read 300"), "rc 121");
    EXPECT_TRUE(eventually(
        [&] { return count(net_log("LOCALHOST"), "not sealed with the domain key") >= 2; }, 100))
        << net_log("LOCALHOST");
}

}  // namespace
