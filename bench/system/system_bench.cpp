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

#include <dirent.h>
#include <strings.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/clock.h"
#include "hrx/computer.h"
#include "lan_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAgents = 10;
constexpr double kOfferSeconds = 3.0;
constexpr double kDrainSeconds = 60.0;

std::string agent_name(int i) {
    char b[24];
    std::snprintf(b, sizeof b, "AGENT%02d", i + 1);
    return b;
}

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

// Counts a marker in the engine's log as it grows, reading only what is new; a log moved to its
// backup by the engine's size upkeep is read to its end first.
class LogCounter {
public:
    explicit LogCounter(fs::path dir) : dir_(std::move(dir)) {}
    std::size_t count(const std::string& marker) {
        const fs::path log = find("yqvorn.log");
        std::error_code ec;
        const auto size = log.empty() ? 0 : fs::file_size(log, ec);
        if (!log.empty() && !ec && size < offset_) {
            read_from(find("yqvorn.bak"), marker);  // moved away under us
            offset_ = 0;
            carry_.clear();
        }
        if (!log.empty()) read_from(log, marker);
        return n_;
    }

private:
    fs::path find(const char* name) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_, ec))
            if (strcasecmp(e.path().filename().c_str(), name) == 0) return e.path();
        return {};
    }
    void read_from(const fs::path& p, const std::string& marker) {
        if (p.empty()) return;
        std::ifstream in(p, std::ios::binary);
        in.seekg(std::streamoff(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), {});
        offset_ += chunk.size();
        std::string text = carry_ + chunk;
        const std::size_t last = text.rfind('\n');
        carry_ = last == std::string::npos ? text : text.substr(last + 1);
        text.resize(last == std::string::npos ? 0 : last);
        // The event packet as read ends its insertions with "$$"; the report that repeats the
        // event does not.
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + 1)) {
            const std::size_t end = text.find('$', at + marker.size());
            if (end != std::string::npos && text.compare(end, 2, "$$") == 0) ++n_;
        }
    }

    fs::path dir_;
    std::size_t offset_ = 0;
    std::string carry_;
    std::size_t n_ = 0;
};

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

    // Offers `total` records tagged `tag` over `seconds`, evenly over the agents, each agent on a
    // fixed schedule (a late record is sent at once, never skipped).
    bool offer(const std::string& tag, std::size_t total, double seconds) {
        std::atomic<bool> good{true};
        std::vector<std::thread> ts;
        const auto start = Clock::now();
        for (int a = 0; a < kAgents; ++a) {
            ts.emplace_back([&, a] {
                const std::size_t mine =
                    total / kAgents + (std::size_t(a) < total % kAgents ? 1 : 0);
                const double gap = seconds / double(mine ? mine : 1);
                for (std::size_t i = 0; i < mine; ++i) {
                    std::this_thread::sleep_until(
                        start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(gap * double(i))));
                    gthpsi32::FailureRecord r;
                    r.time = hrx::local_time();
                    r.error_number = 3195;
                    r.insertions = {tag, agent_name(a) + "N" + std::to_string(i)};
                    std::vector<std::uint8_t> bytes;
                    if (gthpsi32::build_record(r, bytes) != 0 ||
                        stores_[a]->append(bytes.data(), bytes.size()) != 0)
                        good = false;
                }
            });
        }
        for (auto& t : ts) t.join();
        return good;
    }

    // Waits until `total` event packets tagged `tag` are in the engine's log.
    bool drained(const std::string& tag, std::size_t total, double seconds) {
        LogCounter c = counter();
        return wait_for([&] { return c.count("$3195$2$" + tag + "$") >= total; }, seconds);
    }
    LogCounter counter() const { return LogCounter(server_dir_); }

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
    template <class P>
    static bool wait_for(P p, double seconds) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            if (p()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return p();
    }

    hrx::testing::ScopedLan lan_;
    fs::path server_dir_;
    std::unique_ptr<hrx::testing::Child> server_;
    std::vector<std::unique_ptr<hrx::testing::Child>> agents_;
    std::vector<std::shared_ptr<gthpsi32::CaptureStore>> stores_;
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
        const std::size_t total = std::size_t(rate * kOfferSeconds);
        const auto cpu0 = cpu_by_program(w.scratch());
        const auto t0 = Clock::now();
        if (!w.offer(tag, total, kOfferSeconds)) {
            state.SkipWithError("a store refused a record");
            return;
        }
        const auto t1 = Clock::now();
        // Drained: every record logged, or nothing new for a while (then some were lost).
        std::size_t seen = 0;
        auto last_change = Clock::now();
        auto t2 = t1;
        LogCounter log = w.counter();
        while (Clock::now() - t1 < std::chrono::duration<double>(kDrainSeconds)) {
            const std::size_t n = log.count("$3195$2$" + tag + "$");
            if (n != seen) {
                seen = n;
                last_change = t2 = Clock::now();
            }
            if (seen >= total || Clock::now() - last_change > std::chrono::seconds(10)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto cpu1 = cpu_by_program(w.scratch());
        const double elapsed = std::chrono::duration<double>(t2 - t0).count();
        state.SetIterationTime(elapsed);
        state.counters["offered_per_s"] = rate;
        state.counters["achieved_per_s"] = double(seen) / elapsed;
        state.counters["missing"] = double(total - std::min(seen, total));
        // Taken from the stores but not logged: dropped by an agent whose queue was full.
        state.counters["taken_not_logged"] = double(w.taken(tag)) - double(seen);
        state.counters["lag_s"] = std::chrono::duration<double>(t2 - t1).count();
        for (const auto& [name, secs] : cpu1) {
            const auto before = cpu0.find(name);
            const double used = secs - (before == cpu0.end() ? 0.0 : before->second);
            state.counters["cpu_ms_per_1k_" + name] = 1e6 * used / double(total);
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
