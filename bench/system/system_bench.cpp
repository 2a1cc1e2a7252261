// The whole chain under load: one server computer running keshmain (which starts qnengine) and
// ten agent computers running zragent, all real processes of one fresh LAN root. Each run offers
// failure records at a steady total rate, spread evenly over the ten agents' capture stores,
// for a few seconds, and then waits for every one of them in the engine's log.
//
//   system_bench [--benchmark_filter=...]            (real clock)
//   QUILLON_CLOCK_SCALE=100 system_bench             (the layer's clock runs 100 times faster)
//
// Counters: offered and achieved records a second, records missing from the engine's log (a
// drop anywhere on the road), the lag between the last submission and the last record logged,
// and the CPU time of each kind of process per thousand records (where the time goes).
// Records are appended to the stores directly, as gthcapture does, so that starting one
// process per record does not become the figure.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/computer.h"
#include "lan_fixture.h"
#include "record_rate.h"

namespace {

using namespace bench_chain;

// One program run as one computer, in its own process group, its output appended to
// `dir`/`prog`.out; ending the Child kills the whole group.
std::unique_ptr<hrx::testing::Child> start_program(const std::string& prog,
                                                   const std::string& computer,
                                                   const fs::path& dir) {
    fs::create_directories(dir);
    hrx::testing::ChildOptions o;
    o.env = {{"QUILLON_COMPUTERNAME", computer},
             {"QUILLON_DISPLAY", "headless"},
             {"QUILLON_MSGPATH", SYSTEM_BENCH_MSGPATH}};
    o.dir = dir.string();
    o.own_group = true;
    o.out = hrx::testing::Stream::append((dir / (prog + ".out")).string());
    o.err = hrx::testing::Stream::to_stdout();
    return std::make_unique<hrx::testing::Child>(std::string(SYSTEM_BENCH_BIN) + "/" + prog, o);
}

// CPU seconds (user + system) so far of every process whose working directory lies under
// `under`, summed by program name.
std::map<std::string, double> cpu_by_program(const std::string& under) {
    std::map<std::string, double> out;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::error_code ec2;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
        if (ec2 || cwd.string().rfind(under, 0) != 0) continue;
        std::ifstream in(e.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(in)), {});
        const auto open = s.find('('), close = s.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = s.substr(open + 1, close - open - 1);
        std::istringstream rest(s.substr(close + 2));
        std::string f;
        unsigned long long ut = 0, st = 0;
        for (int i = 3; i <= 15 && rest >> f; ++i) {
            if (i == 14) ut = std::stoull(f);
            if (i == 15) st = std::stoull(f);
        }
        out[name] += double(ut + st) / tick;
    }
    return out;
}

// The LAN: one server, ten agents; made once for every run of the program.
class World {
public:
    World() : lan_("BENCH", "BENCHDOM") {
        server_dir_ = lan_.scratch() / "SERVER";
        fs::create_directories(server_dir_);
        std::ofstream(server_dir_ / "YQVORN.cfg") << "outputlevel=2\r\nmaxlogsize=32000\r\n";
        fs::copy_file(SYSTEM_BENCH_KB, server_dir_ / "YQVORN.kb");
        fs::path home;
        hrx::computer_home("SERVER", home);
        server_ = start_program("keshmain", "SERVER", server_dir_);
        ok_ = wait_for([&] { return fs::exists(home / "mailslot" / "VORNSERV"); }, 30);
        for (int i = 0; i < kAgents && ok_; ++i) {
            const std::string a = agent_name(i);
            agents_.push_back(start_program("zragent", a, lan_.scratch() / a));
            std::shared_ptr<gthpsi32::CaptureStore> s;
            fs::path ah;
            hrx::computer_home(a, ah);
            ok_ = gthpsi32::open_file_store(ah / "capture", s) == 0;
            stores_.push_back(s);
        }
        // One record from every agent, logged, says every agent is connected.
        if (ok_) ok_ = offer("W", kAgents, 1.0) && drained("W", kAgents, 60);
        if (!ok_)
            std::fprintf(stderr, "system_bench: the LAN did not come up; see %s\n",
                         lan_.scratch().c_str());
    }

    bool ok() const { return ok_; }
    std::string scratch() const { return lan_.scratch().string(); }

    bool offer(const std::string& tag, std::size_t total, double seconds) {
        return bench_chain::offer(stores_, tag, total, seconds);
    }
    const Stores& stores() const { return stores_; }
    const fs::path& server_dir() const { return server_dir_; }

    // Waits until `total` event packets tagged `tag` are in the engine's log.
    bool drained(const std::string& tag, std::size_t total, double seconds) {
        LogCounter c(server_dir_, marker(tag));
        return wait_for([&] { return c.count() >= total; }, seconds);
    }

    // Records tagged `tag` the agents took from their capture stores.
    std::size_t taken(const std::string& tag) {
        std::size_t n = 0;
        for (auto& s : stores_) {
            std::vector<gthpsi32::StoredRecord> all;
            s->list(all);
            for (const auto& r : all) {
                gthpsi32::FailureRecord f;
                if (r.delivered && gthpsi32::read_record(r.bytes.data(), r.bytes.size(), f) == 0 &&
                    !f.insertions.empty() && f.insertions[0] == tag)
                    ++n;
            }
        }
        return n;
    }

private:
    hrx::testing::ScopedLan lan_;
    fs::path server_dir_;
    std::unique_ptr<hrx::testing::Child> server_;
    std::vector<std::unique_ptr<hrx::testing::Child>> agents_;
    Stores stores_;
    bool ok_ = false;
};

World& world() {
    static World w;
    return w;
}

// Offers state.range(0) records a second in all for a few seconds.
void BM_SteadyRate(benchmark::State& state) {
    World& w = world();
    if (!w.ok()) {
        state.SkipWithError("the LAN did not come up");
        return;
    }
    static int run = 0;
    const double rate = double(state.range(0));
    for (auto _ : state) {
        const std::string tag = "R" + std::to_string(++run);
        const auto cpu0 = cpu_by_program(w.scratch());
        const RateRun r = run_rate(w.stores(), w.server_dir(), tag, rate);
        if (!r.offered) {
            state.SkipWithError("a store refused a record");
            return;
        }
        const auto cpu1 = cpu_by_program(w.scratch());
        report(state, rate, r);
        // Marked delivered in the stores (a server took them) but not logged.
        state.counters["taken_not_logged"] = double(w.taken(tag)) - double(r.seen);
        for (const auto& [name, secs] : cpu1) {
            const auto before = cpu0.find(name);
            const double used = secs - (before == cpu0.end() ? 0.0 : before->second);
            state.counters["cpu_ms_per_1k_" + name] = 1e6 * used / double(r.total);
        }
    }
}
BENCHMARK(BM_SteadyRate)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(50)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(1500)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
