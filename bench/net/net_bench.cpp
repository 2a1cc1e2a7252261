// Failure records from ten agents to one server: the network backend against the local one, in
// one program, on the same scaled clock.
//
//   QUILLON_CLOCK_SCALE=10000 build/bin/net_bench            (as root: the network runs need
//                                                             network namespaces)
//
// BM_Rate/<backend>/<rate>: one server computer (keshmain with qnengine, headless) and ten agent
// computers (zragent). On the local backend all are computers of one LAN root; on the network
// backend each is a machine of its own: a network namespace on a bridge, its own LAN root, the
// domain broadcast for discovery and sealed TCP pipes for the records. Each run offers a steady
// total rate of records for three seconds, spread over the agents' capture stores, and waits for
// every one in the engine's log. Counters as in system_bench: offered and achieved a second,
// missing, lag from the last submission to the last record logged.
//
// BM_CryptoPerRecord: the cryptography one record costs on its road (an agent opens the pipe,
// writes the record, closes): hello, answer, stream keys and headers on both ends, one sealed
// message; and BM_DatagramSealOpen, one discovery datagram sealed and opened.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/clock.h"
#include "lan_fixture.h"
#include "net/frame.h"
#include "netns.h"
#include "record_rate.h"

namespace {

using namespace bench_chain;
using net_test::NsProcess;
using net_test::Sandbox;

// One server and ten agents on one backend; made once per backend for the whole program.
class World {
public:
    explicit World(bool network) : network_(network), lan_("BENCH", "BENCHDOM") {
        ::setenv("QUILLON_BIN_DIR", NET_BENCH_BIN, 0);  // where NsProcess finds the programs
        if (network_) {
            if (::geteuid() != 0 || !box_.why_not().empty()) {
                why_ = "the network runs need root (network namespaces)";
                return;
            }
            const fs::path k = lan_.scratch() / "domain.key";
            std::ifstream rnd("/dev/urandom", std::ios::binary);
            char key[32];
            rnd.read(key, sizeof key);
            std::ofstream(k, std::ios::binary).write(key, sizeof key);
            ::chmod(k.c_str(), 0600);
            key_ = k.string();
            if (box_.add("SERVER", 10).empty()) why_ = "the server's namespace cannot be made";
            for (int i = 0; i < kAgents && why_.empty(); ++i)
                if (box_.add(agent_name(i), 11 + i).empty()) why_ = "an agent's namespace";
            if (!why_.empty()) return;
        }
        server_dir_ = lan_.scratch() / "SERVER";
        fs::create_directories(server_dir_);
        std::ofstream(server_dir_ / "YQVORN.cfg") << "outputlevel=2\r\nmaxlogsize=32000\r\n";
        fs::copy_file(NET_BENCH_KB, server_dir_ / "YQVORN.kb");
        server_ = start("keshmain", "SERVER");
        if (!wait_for([&] { return fs::exists(home("SERVER") / "mailslot" / "VORNSERV"); }, 30)) {
            std::ifstream out(server_dir_ / "keshmain.out");
            why_ = "the server did not start: " +
                   std::string((std::istreambuf_iterator<char>(out)), {}).substr(0, 400);
            return;
        }
        for (int i = 0; i < kAgents; ++i) {
            const std::string a = agent_name(i);
            agents_.push_back(start("zragent", a));
            std::shared_ptr<gthpsi32::CaptureStore> s;
            fs::create_directories(home(a));
            if (gthpsi32::open_file_store(home(a) / "capture", s) != 0) {
                why_ = "a capture store cannot be opened";
                return;
            }
            stores_.push_back(s);
        }
        // A record from every agent, logged, says every agent is connected; an agent not heard
        // within a while (still finding its server) is given another.
        for (int a = 0; a < kAgents; ++a)
            heard_.emplace_back(server_dir_, marker("W", agent_name(a)));
        std::size_t heard = 0;
        for (int round = 0; round < 4 && heard < kAgents; ++round) {
            for (int a = 0; a < kAgents; ++a)
                if (heard_[std::size_t(a)].count() == 0)
                    append_record(*stores_[std::size_t(a)], a, "W", std::size_t(round));
            wait_for([&] { return (heard = agents_heard()) >= kAgents; }, 30);
        }
        if (heard < kAgents) {
            // Kept for a look: the LAN root goes with the world.
            const fs::path kept =
                fs::temp_directory_path() / ("net_bench-" + std::to_string(::getpid()));
            std::error_code ec;
            fs::copy(lan_.scratch(), kept, fs::copy_options::recursive, ec);
            why_ = "the LAN did not come up (" + std::to_string(heard) + " of " +
                   std::to_string(kAgents) + " agents heard); its files are in " + kept.string();
        }
    }

    const std::string& why_not() const { return why_; }
    const fs::path& server_dir() const { return server_dir_; }

    const Stores& stores() const { return stores_; }

private:
    std::size_t agents_heard() {
        std::size_t n = 0;
        for (auto& c : heard_) n += c.count() > 0;
        return n;
    }
    fs::path root(const std::string& c) {
        if (!network_) return lan_.root();
        const fs::path p = lan_.scratch() / c / "lan";
        fs::create_directories(p);
        ::chmod(p.c_str(), 0700);
        return p;
    }
    fs::path home(const std::string& c) { return root(c) / "BENCHDOM" / c; }
    std::unique_ptr<NsProcess> start(const std::string& prog, const std::string& c) {
        std::map<std::string, std::string> env{
            {"QUILLON_LAN", root(c).string()},
            {"QUILLON_COMPUTERNAME", c},
            {"QUILLON_DOMAIN", "BENCHDOM"},
            {"QUILLON_DISPLAY", "headless"},
            {"QUILLON_MSGPATH", NET_BENCH_MSGPATH},
            {"QUILLON_NET_CONFIG", (lan_.scratch() / "none.conf").string()}};
        for (const char* v : {"QUILLON_CLOCK_SCALE", "QUILLON_CLOCK_EPOCH", "PATH", "TZ", "HOME"})
            if (const char* x = std::getenv(v)) env[v] = x;
        if (network_) {
            env["QUILLON_BACKEND"] = "network";
            env["QUILLON_NET_KEYFILE"] = key_;
            env["QUILLON_NET_BROADCAST"] = Sandbox::broadcast();
        }
        return std::make_unique<NsProcess>(box_, network_ ? c : "", prog, lan_.scratch() / c, env);
    }

    bool network_;
    hrx::testing::ScopedLan lan_;
    Sandbox box_;
    std::string key_, why_;
    fs::path server_dir_;
    std::unique_ptr<NsProcess> server_;
    std::vector<std::unique_ptr<NsProcess>> agents_;
    Stores stores_;
    std::vector<LogCounter> heard_;  // the first record of each agent
};

World& world(bool network) {
    static std::unique_ptr<World> worlds[2];
    // One world at a time: the other's processes would share the machine's cores.
    // A LAN whose engine ends at its start (it happens now and then at x10000, in the engine's
    // statistics file) is made again, twice at most.
    if (!worlds[network]) {
        worlds[!network].reset();
        for (int tries = 0; tries < 3; ++tries) {
            worlds[network] = std::make_unique<World>(network);
            if (worlds[network]->why_not().find("did not come up") == std::string::npos) break;
            worlds[network].reset();  // its processes end before the next is made
        }
        if (!worlds[network]) worlds[network] = std::make_unique<World>(network);
    }
    return *worlds[network];
}

// state.range(0): 0 local, 1 network; state.range(1): records a second offered in all.
void BM_Rate(benchmark::State& state) {
    World& w = world(state.range(0) == 1);
    if (!w.why_not().empty()) {
        state.SkipWithError(w.why_not().c_str());
        return;
    }
    static int run = 0;
    const double rate = double(state.range(1));
    for (auto _ : state) {
        const RateRun r = run_rate(w.stores(), w.server_dir(), "R" + std::to_string(++run), rate);
        if (!r.offered) {
            state.SkipWithError("a store refused a record");
            return;
        }
        report(state, rate, r);
    }
}
BENCHMARK(BM_Rate)
    ->ArgNames({"network", "rate"})
    ->Args({0, 250})
    ->Args({0, 500})
    ->Args({0, 1000})
    ->Args({1, 250})
    ->Args({1, 500})
    ->Args({1, 1000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

net::Key bench_key() {
    net::Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = std::uint8_t(i * 7);
    return k;
}

// Both ends' cryptography for one record delivered over a fresh pipe connection.
void BM_CryptoPerRecord(benchmark::State& state) {
    const net::Key k = bench_key();
    const net::Bytes record(std::size_t(state.range(0)), 'r');
    net::Hello h;
    h.sender = "AGENT01";
    h.domain = "BENCHDOM";
    h.target = "SERVER";
    h.pipe = "VORNPIPE";
    for (auto _ : state) {
        net::Nonce hn, hn2, an2;
        const net::Bytes hello = net::seal_hello(k, h, &hn);
        net::Hello got;
        net::open_hello(k, hello, &got, &hn2);
        const net::Nonce an = net::random_nonce();
        net::Key c2s, s2c, c2s2, s2c2;
        net::stream_keys(k, hn2, an, &c2s, &s2c);
        net::Answer a;
        a.server = "SERVER";
        net::StreamPush server_push(s2c, &a.stream_header);
        const net::Bytes answer = net::seal_answer(k, a, hn2, an);
        net::Answer a2;
        net::open_answer(k, answer, hn, &a2, &an2);
        net::stream_keys(k, hn, an2, &c2s2, &s2c2);
        std::array<std::uint8_t, net::kStreamHeaderBytes> header;
        net::StreamPush client_push(c2s2, &header);
        net::StreamPull client_pull, server_pull;
        client_pull.start(s2c2, a2.stream_header);
        server_pull.start(c2s, header);
        const net::Bytes f = client_push.seal(record);
        net::Bytes out;
        server_pull.open(std::span(f).subspan(4), &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CryptoPerRecord)->Arg(200)->Arg(2000);

void BM_DatagramSealOpen(benchmark::State& state) {
    const net::Key k = bench_key();
    net::Datagram d;
    d.sender = "AGENT01";
    d.domain = "BENCHDOM";
    d.target = "*";
    d.slot = "VORNSERV";
    d.payload.assign(40, 'm');
    for (auto _ : state) {
        const net::Bytes f = net::seal_datagram(k, d);
        net::Datagram out;
        net::Nonce n;
        net::open_datagram(k, f, &out, &n);
        benchmark::DoNotOptimize(out.payload.data());
    }
}
BENCHMARK(BM_DatagramSealOpen);

}  // namespace

BENCHMARK_MAIN();
