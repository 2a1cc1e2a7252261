// Memory and time of a knowledge-base load: bases of 100,000 and 1,000,000 generated facts, each
// loaded into a fresh store with the indexes the engine keeps on it, in a process of its own so
// that the resident size measured is the load's alone. Reports the load time, the file size, the
// resident size added by the load (from the kernel's account, allocator slack included) and
// both per megabyte of file.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/model.h"
#include "factstore/text.h"
#include "kb_gen.h"

namespace {

namespace fs = std::filesystem;

// The process's resident size in bytes; 0 when the kernel does not tell it.
double resident_bytes() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    if (!(f >> pages >> resident)) return 0;
    return double(resident) * double(::sysconf(_SC_PAGESIZE));
}

// The indexes the engine keeps on its knowledge base (rules/engine.cpp).
void index_like_engine(qf::Section& kb) {
    for (const char* r : {"cause", "fix_strs", "mc_cond"}) kb[r].index_on(0);
    kb["msg_to_cause"].index_on(1);
    kb["cause_to_fix"].index_on(1);
    kb["implies"].index_on(1);
    kb["implies"].index_on(2);
    kb["triggers"].index_on(2);
}

struct Result {
    double load_s = 0, resident = 0;
    long facts = 0;
};

// Loads `file` in a child process; false when the child fails.
bool load_in_child(const std::string& file, Result& out) {
    int fd[2];
    if (::pipe(fd) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fd[0]);
        Result r;
        const double before = resident_bytes();
        auto store = std::make_unique<qn::Store>();
        index_like_engine(store->kb);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = qf::load(file, store->kb) == qf::LoadStatus::ok;
        r.load_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.resident = resident_bytes() - before;
        r.facts = long(store->kb.fact_count());
        const bool sent = ::write(fd[1], &r, sizeof r) == ssize_t(sizeof r);
        ::_exit(ok && sent ? 0 : 1);  // the store is left to the system, as the engine does
    }
    ::close(fd[1]);
    const bool got = pid > 0 && ::read(fd[0], &out, sizeof out) == ssize_t(sizeof out);
    ::close(fd[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double load_average() {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

void BM_KbLoadResident(benchmark::State& st) {
    const int n = int(st.range(0));
    const fs::path dir = fs::temp_directory_path() / ("qn_kbload_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "YQVORN.kb").string();
    std::ofstream(file, std::ios::binary) << qn::bench::make_kb(n);
    const double mb = double(fs::file_size(file)) / (1024.0 * 1024.0);
    Result r;
    for (auto _ : st) {
        if (!load_in_child(file, r) || r.facts != n) {
            st.SkipWithError("load failed");
            break;
        }
        st.SetIterationTime(r.load_s);
    }
    st.counters["load"] = load_average();
    st.counters["file_MB"] = mb;
    st.counters["load_ms"] = r.load_s * 1e3;
    st.counters["load_ms_per_MB"] = r.load_s * 1e3 / mb;
    st.counters["resident_MB"] = r.resident / (1024.0 * 1024.0);
    st.counters["resident_MB_per_MB"] = r.resident / (1024.0 * 1024.0) / mb;
    st.counters["us_per_fact"] = r.load_s * 1e6 / n;
    fs::remove_all(dir);
}
BENCHMARK(BM_KbLoadResident)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
