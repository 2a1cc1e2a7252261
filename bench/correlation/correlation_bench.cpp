// The engine beside the peer correlator SEC on one correlation workload (a duplicate filter, a
// trigger pair and single causes over 1,000 machines), in one run on one machine: events per CPU
// second of each, their ratio, and resident size. Each correlator runs as a process of its own
// and is measured by the kernel's account of it (user and system CPU, peak resident size).
//
// The engine is `correlation_engine` (qnengine's engine with its clock following the reported
// times and without the fixed pauses of the pipe link) over the real engine pipe, this process
// being the server. SEC runs on the same events as text lines when it is installed
// (bench/correlation/setup.sh installs it); otherwise the engine is measured alone.
// BM_RealProgram runs the real qnengine (clock scaled x100, pauses kept) beside the driver.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hrx/pipe.h"
#include "lan_fixture.h"
#include "rules/workload_test.h"

namespace {

namespace fs = std::filesystem;
using qn::testing::correlation_events;
using qn::testing::correlation_packet;

const char* const kSecRules =
    "type=SingleWithSuppress\n"
    "ptype=RegExp\n"
    "pattern=^(\\S+) (BLF\\d+) (\\S*)$\n"
    "desc=dup $1 $2 $3\n"
    "action=event PROBLEM-CANDIDATE $1 $2 $3\n"
    "window=60\n"
    "\n"
    "type=PairWithWindow\n"
    "ptype=RegExp\n"
    "pattern=^PROBLEM-CANDIDATE (\\S+) BLF2102 (\\S*)$\n"
    "desc=trigger $1\n"
    "action=write - UNEXPLAINED $1 BLF2102 $2\n"
    "ptype2=RegExp\n"
    "pattern2=^PROBLEM-CANDIDATE $1 BLF2103 (\\S*)$\n"
    "desc2=problem $1\n"
    "action2=write - PROBLEM $1 cause=KPC0010 fix=KPF0010\n"
    "window=120\n"
    "\n"
    "type=Single\n"
    "ptype=RegExp\n"
    "pattern=^PROBLEM-CANDIDATE (\\S+) (BLF\\d+) (\\S*)$\n"
    "context=!trigger_$1\n"
    "desc=single $1 $2\n"
    "action=write - PROBLEM $1 cause=KPC0020 fix=KPF0020\n";

void put(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

struct Usage {
    bool ok = false;
    double cpu_s = 0;   // user and system
    double rss_mb = 0;  // peak resident size
    double wall_s = 0;
};

// Starts `argv` in `dir` with its standard output to `out` and extra environment `env`.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& out,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (std::FILE* f = std::freopen(out.c_str(), "w", stdout); !f) ::_exit(126);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(a[0], a.data());
    ::_exit(127);
}

Usage reap(pid_t pid, std::chrono::steady_clock::time_point started) {
    Usage u;
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) return u;
    u.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    u.cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    u.rss_mb = double(ru.ru_maxrss) / 1024.0;
    return u;
}

struct Counts {
    long pair = 0, single = 0, unexplained = 0, late = 0;
};

// Serves the engine pipe to an engine started by `start`: every event packet as fast as the
// engine takes them, then the stop command; counts the reports until the closing packet.
Usage serve_engine(const std::vector<std::string>& packets, const fs::path& dir,
                   const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env, Counts& c,
                   std::string& error) {
    hrx::HPIPE h = 0;
    hrx::PipeOptions opt;
    opt.wait = false;
    if (hrx::create_pipe("\\pipe\\sfmvn", opt, &h) != hrx::NO_ERROR) {
        error = "named pipes are not available";
        return {};
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = spawn(argv, dir, dir / "engine.out", env);
    bool connected = false;
    for (int k = 0; k < 6000 && !connected; ++k) {
        if (hrx::connect_pipe(h) == hrx::NO_ERROR)
            connected = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!connected) {
        error = "the engine does not connect";
        ::kill(pid, SIGKILL);
        reap(pid, started);
        hrx::close_pipe(h);
        return {};
    }
    std::atomic<bool> closed{false};
    std::thread reader([&] {
        char buf[8192];
        while (!closed) {
            std::uint32_t n = 0;
            const auto rc = hrx::read_pipe(h, buf, sizeof buf, &n);
            if (rc == hrx::ERROR_NO_DATA) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (rc != hrx::NO_ERROR && rc != hrx::ERROR_MORE_DATA) break;
            const std::string_view m(buf, n);
            if (m == "0$") closed = true;
            if (m.substr(0, 2) == "2$" || m.substr(0, 2) == "3$" || m.substr(0, 2) == "4$")
                (m.find("$KPC0010$") != std::string_view::npos ? c.pair : c.single)++;
            if (m.substr(0, 2) == "5$") ++c.unexplained;
            if (m.substr(0, 2) == "6$") ++c.late;
        }
    });
    auto send = [&](const std::string& m) {
        for (;;) {
            std::uint32_t n = 0;
            if (hrx::write_pipe(h, m.data(), std::uint32_t(m.size()), &n) != hrx::NO_ERROR)
                return false;
            if (n) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // the pipe is full
        }
    };
    for (const auto& p : packets)
        if (!send(p)) break;
    send("0$3$");
    const Usage u = reap(pid, started);
    closed = true;
    reader.join();
    hrx::close_pipe(h);
    return u;
}

fs::path workload_dir(const hrx::testing::ScopedLan& lan, long n) {
    const fs::path dir = lan.scratch() / ("correlation-" + std::to_string(n));
    fs::create_directories(dir);
    put(dir / "YQVORN.kb", qn::testing::kCorrelationKb);
    put(dir / "YQVORN.cfg", qn::testing::kCorrelationCfg);
    put(dir / "YQVORN.stt", "");
    return dir;
}

// SEC's program: CORRELATION_SEC when set (empty: the engine alone), else where the package
// puts it.
std::string sec_path() {
    if (const char* p = std::getenv("CORRELATION_SEC")) return p;
    for (const char* p : {"/usr/bin/sec", "/usr/local/bin/sec"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

double load_average() {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

// Runs of each correlator: CORRELATION_RUNS when set, else 3 at 20,000 events or fewer and 1
// above (a SEC run of 200,000 events takes minutes).
int runs_for(long n) {
    if (const char* r = std::getenv("CORRELATION_RUNS"); r && std::atoi(r) > 0) return std::atoi(r);
    return n <= 20000 ? 3 : 1;
}

// Counts SEC's reports in its output.
Counts sec_counts(const fs::path& out_file) {
    std::ifstream f(out_file);
    Counts c;
    for (std::string l; std::getline(f, l);) {
        if (l.find("cause=KPC0010") != std::string::npos) ++c.pair;
        if (l.find("cause=KPC0020") != std::string::npos) ++c.single;
        if (l.rfind("UNEXPLAINED", 0) == 0) ++c.unexplained;
    }
    return c;
}

// The engine and SEC run in turn, `runs` times each; the least CPU of each is reported (the
// machine is shared: what other jobs take from a run only adds to its time), with the median
// beside it, and the largest peak resident size.
void BM_SideBySide(benchmark::State& state) {
    const long n = state.range(0);
    const int runs = runs_for(n);
    hrx::testing::ScopedLan lan("BENCH");
    const auto events = correlation_events(n);
    std::vector<std::string> packets;
    std::string lines;
    for (long i = 0; i < n; ++i) {
        packets.push_back(correlation_packet(i, events[std::size_t(i)]));
        const auto& e = events[std::size_t(i)];
        lines += e.host + " " + e.msg + " " + e.value + "\n";
    }
    const auto least = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (auto _ : state) {
        const std::string sec = sec_path();
        std::vector<double> eng_cpu, sec_cpu;
        double eng_rss = 0, sec_rss = 0;
        Counts c, sc;
        const double load_before = load_average();
        for (int r = 0; r < runs; ++r) {
            const fs::path dir = workload_dir(lan, n);
            c = Counts{};
            std::string error;
            const Usage eng = serve_engine(packets, dir, {CORRELATION_ENGINE}, {}, c, error);
            if (!eng.ok) {
                state.SkipWithError(error.empty() ? "the engine failed" : error.c_str());
                return;
            }
            eng_cpu.push_back(eng.cpu_s);
            eng_rss = std::max(eng_rss, eng.rss_mb);
            if (sec.empty()) continue;
            put(dir / "events.txt", lines);
            put(dir / "rules.sec", kSecRules);
            const auto started = std::chrono::steady_clock::now();
            const pid_t pid = spawn({sec, "--conf=rules.sec", "--input=events.txt", "--notail",
                                     "--intevents", "--log=/dev/null", "--fromstart"},
                                    dir, dir / "sec.out");
            const Usage s = reap(pid, started);
            if (!s.ok) {
                state.SkipWithError("sec failed");
                return;
            }
            sec_cpu.push_back(s.cpu_s);
            sec_rss = std::max(sec_rss, s.rss_mb);
            sc = sec_counts(dir / "sec.out");
        }
        state.counters["runs"] = runs;
        state.counters["load"] = load_before;
        state.counters["load_after"] = load_average();
        state.counters["engine_ev_per_cpu_s"] = double(n) / least(eng_cpu);
        state.counters["engine_us_per_ev"] = least(eng_cpu) * 1e6 / double(n);
        state.counters["engine_us_per_ev_median"] = median(eng_cpu) * 1e6 / double(n);
        state.counters["engine_rss_MB"] = eng_rss;
        state.counters["pair"] = double(c.pair);
        state.counters["single"] = double(c.single);
        state.counters["unexplained"] = double(c.unexplained);
        state.counters["late"] = double(c.late);
        if (sec.empty()) continue;
        state.counters["sec_ev_per_cpu_s"] = double(n) / least(sec_cpu);
        state.counters["sec_us_per_ev_median"] = median(sec_cpu) * 1e6 / double(n);
        state.counters["sec_rss_MB"] = sec_rss;
        state.counters["sec_pair"] = double(sc.pair);
        state.counters["sec_single"] = double(sc.single);
        state.counters["sec_unexplained"] = double(sc.unexplained);
        state.counters["ratio"] = least(sec_cpu) / least(eng_cpu);
        state.counters["ratio_median"] = median(sec_cpu) / median(eng_cpu);
    }
}
BENCHMARK(BM_SideBySide)
    ->Arg(20000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The real program (host clock scaled x100, the fixed pauses of the pipe link kept) and the
// driver on the same events: CPU per event of each.
void BM_RealProgram(benchmark::State& state) {
    const long n = state.range(0);
    hrx::testing::ScopedLan lan("BENCH");
    const auto events = correlation_events(n);
    std::vector<std::string> packets;
    for (long i = 0; i < n; ++i) packets.push_back(correlation_packet(i, events[std::size_t(i)]));
    for (auto _ : state) {
        Counts c, d;
        std::string error;
        state.counters["load"] = load_average();
        const Usage real = serve_engine(packets, workload_dir(lan, n), {QNENGINE},
                                        {{"QUILLON_CLOCK_SCALE", "100"}}, c, error);
        const Usage drv =
            serve_engine(packets, workload_dir(lan, n), {CORRELATION_ENGINE}, {}, d, error);
        if (!real.ok || !drv.ok) {
            state.SkipWithError(error.empty() ? "an engine failed" : error.c_str());
            return;
        }
        state.counters["qnengine_us_per_ev"] = real.cpu_s * 1e6 / double(n);
        state.counters["driver_us_per_ev"] = drv.cpu_s * 1e6 / double(n);
        state.counters["qnengine_per_driver"] = real.cpu_s / drv.cpu_s;
        state.counters["qnengine_rss_MB"] = real.rss_mb;
        state.counters["qnengine_pair"] = double(c.pair);
        state.counters["qnengine_single"] = double(c.single);
        state.counters["qnengine_unexplained"] = double(c.unexplained);
        state.counters["qnengine_late"] = double(c.late);
        state.counters["driver_pair"] = double(d.pair);
        state.counters["driver_single"] = double(d.single);
        state.counters["driver_unexplained"] = double(d.unexplained);
        state.counters["driver_late"] = double(d.late);
    }
}
BENCHMARK(BM_RealProgram)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
