// Failures submitted on ten agents at a steady total rate, for one second: how long until every
// record is in the engine's log, and whether any was lost on the way (an agent drops a record
// when four are already waiting for its transmit thread). The processes run on the scaled clock
// (QUILLON_CLOCK_SCALE, default 100 here), as the system tests do.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/computer.h"
#include "lan_fixture.h"

namespace {

namespace fs = std::filesystem;
// Each pass builds a scratch LAN, starts one server and ten agents as separate processes, and
// appends failure records straight into the agents' capture stores at a fixed rate. It then polls
// the server's log until the expected count appears or the count stops growing. Settings reach the
// processes through the environment, so they must be set before the forks. The server's mailslot
// must exist before any agent starts, and an agent's mailslot before its store is opened.
constexpr int kAgents = 10;

// The child leads a process group of its own, which lets stop() signal its whole group. Exit
// status 120 means the directory could not be entered, 121 that the program could not be executed.
pid_t spawn(const std::string& prog, const std::string& computer, const fs::path& dir) {
    fs::create_directories(dir);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        ::setenv("QUILLON_COMPUTERNAME", computer.c_str(), 1);
        ::setenv("QUILLON_DISPLAY", "headless", 1);
        ::setenv("QUILLON_MSGPATH", AGENT_BENCH_SAMPLE "/msg:" AGENT_BENCH_BIN, 1);
        // If the file cannot be opened, the child keeps the output it inherited.
        int fd = ::open((dir / (prog + ".out")).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        const std::string path = std::string(AGENT_BENCH_BIN) + "/" + prog;
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(121);
    }
    return pid;
}

// SIGKILL also goes to the group, ending processes the child started; other signals reach the
// child alone. Waiting for the exit leaves no zombie behind.
void stop(pid_t pid, int sig) {
    if (sig == SIGKILL) ::kill(-pid, SIGKILL);
    ::kill(pid, sig);
    ::waitpid(pid, nullptr, 0);
}

// Rereads the whole log on each call and counts the occurrences of `mark`. The result is 0 while
// the log does not exist yet, so it can be polled from the start.
std::size_t reported(const fs::path& dir, const std::string& mark) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (strcasecmp(e.path().filename().c_str(), "YQVORN.LOG") != 0) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string t = s.str();
        std::size_t n = 0;
        for (auto at = t.find(mark); at != std::string::npos; at = t.find(mark, at + 1)) ++n;
        return n;
    }
    return 0;
}

void BM_TenAgentsSteadyRate(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));  // records a second, all agents together
    // A scale set by the caller wins over the default.
    if (!std::getenv("QUILLON_CLOCK_SCALE")) ::setenv("QUILLON_CLOCK_SCALE", "100", 1);
    ::setenv("QUILLON_CLOCK_EPOCH", std::to_string(std::time(nullptr)).c_str(), 1);
    for (auto _ : state) {
        hrx::testing::ScopedLan lan("BENCH", "BENCHDOM");
        const fs::path srv = lan.scratch() / "SERVER";
        fs::create_directories(srv);
        std::ofstream(srv / "YQVORN.cfg") << "outputlevel=1\r\n";
        fs::copy_file(AGENT_BENCH_SAMPLE "/kb/YQVORN.kb", srv / "YQVORN.kb");
        fs::path home;
        hrx::computer_home("SERVER", home);
        // `home` is reused for the agents below, so the wait for the server's mailslot has to come
        // first.
        const pid_t server = spawn("keshmain", "SERVER", srv);
        while (!fs::exists(home / "mailslot" / "VORNSERV")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<pid_t> agents;
        std::vector<std::shared_ptr<gthpsi32::CaptureStore>> stores;
        for (int a = 0; a < kAgents; ++a) {
            const std::string name = "AG" + std::to_string(a);
            agents.push_back(spawn("zragent", name, lan.scratch() / name));
            hrx::computer_home(name, home);
            while (!fs::exists(home / "mailslot" / "VORNAGNT")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::shared_ptr<gthpsi32::CaptureStore> st;
            gthpsi32::open_file_store(home / "capture", st);
            stores.push_back(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // discovery settles

        const auto start = std::chrono::steady_clock::now();
        // At 50 records a second the gap is 20 ms, at 2000 it is 500 microseconds.
        const auto gap = std::chrono::nanoseconds(1000000000LL / rate);
        for (int i = 0; i < rate; ++i) {
            // Deadlines count from `start`, so a slow append does not shift the later ones: a late
            // record goes out at once.
            std::this_thread::sleep_until(start + gap * i);
            gthpsi32::FailureRecord r;
            r.error_number = 3195;
            r.time = hrx::DateTime{2026, 12, 21, 10, 0, 0, 0, 1};
            // Record 17 names "B17" and "AG7" and goes to store 7. The number makes each record's
            // first insertion different.
            r.insertions = {"B" + std::to_string(i), "AG" + std::to_string(i % kAgents)};
            std::vector<std::uint8_t> bytes;
            gthpsi32::build_record(r, bytes);
            stores[i % kAgents]->append(bytes.data(), bytes.size());
        }
        std::size_t got = 0, last = 0;
        auto changed = std::chrono::steady_clock::now();
        for (;;) {
            // The mark stops at "B", so it matches whatever record number follows.
            got = reported(srv, "Cause: Server B");
            if (got >= std::size_t(rate)) break;
            if (got != last) {
                last = got;
                changed = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - changed > std::chrono::seconds(10)) {
                break;  // nothing more arrives: the rest was lost
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The time includes the submission itself, about a second, and, when records are lost, the
        // ten quiet seconds before giving up.
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(secs);
        state.counters["submitted"] = rate;
        state.counters["in_log"] = double(got);
        state.counters["lost"] = double(rate) - double(got);
        state.counters["drained_per_s"] = double(got) / secs;
        for (pid_t a : agents) stop(a, SIGTERM);
        stop(server, SIGKILL);
    }
}
BENCHMARK(BM_TenAgentsSteadyRate)->Arg(50)->Arg(200)->Arg(1000)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
