// The driver that the benchmarks of the whole chain share (bench/system, bench/net): failure
// records offered at a steady total rate over ten agents' capture stores, counted as they reach
// the engine's log, and the counters of one run.
//
// Threads: offer() starts one thread per agent and joins them; everything else runs on the
// calling thread. Nothing here locks; a CaptureStore locks its own file.
#pragma once
#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/clock.h"

namespace bench_chain {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Stores = std::vector<std::shared_ptr<gthpsi32::CaptureStore>>;

constexpr int kAgents = 10;
constexpr double kOfferSeconds = 3.0;
// A run waits at most this long after its last submission, and gives up after 10 s in which
// no new record was logged.
constexpr double kDrainSeconds = 60.0;

// "AGENT01" .. "AGENT10".
inline std::string agent_name(int i) {
    char b[24];
    std::snprintf(b, sizeof b, "AGENT%02d", i + 1);
    return b;
}

// Polls `p` every 20 ms for up to `seconds` of real time; its last answer.
template <class P>
bool wait_for(P p, double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return p();
}

// The marker of the event packets of records tagged `tag` (and, when given, whose second
// insertion begins with `from`).
inline std::string marker(const std::string& tag, const std::string& from = "") {
    return "$3195$2$" + tag + "$" + from;
}

// Counts one marker in the engine's log in `dir` as the log grows, reading only what is new; a
// log moved to its backup by the engine's size upkeep is read to its end first. An event packet
// as read ends its insertions with "$$"; the report that repeats the event does not count.
class LogCounter {
public:
    LogCounter(fs::path dir, std::string marker)
        : dir_(std::move(dir)), marker_(std::move(marker)) {}
    // The packets counted so far.
    std::size_t count() {
        const fs::path log = find("yqvorn.log");
        std::error_code ec;
        const auto size = log.empty() ? 0 : fs::file_size(log, ec);
        if (!log.empty() && !ec && size < offset_) {
            read_from(find("yqvorn.bak"));  // moved away under us
            offset_ = 0;
            carry_.clear();
        }
        if (!log.empty()) read_from(log);
        return n_;
    }

private:
    fs::path find(const char* name) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_, ec))
            if (strcasecmp(e.path().filename().c_str(), name) == 0) return e.path();
        return {};
    }
    void read_from(const fs::path& p) {
        if (p.empty()) return;
        std::ifstream in(p, std::ios::binary);
        in.seekg(std::streamoff(offset_));
        std::string chunk((std::istreambuf_iterator<char>(in)), {});
        offset_ += chunk.size();
        std::string text = carry_ + chunk;
        const std::size_t last = text.rfind('\n');
        carry_ = last == std::string::npos ? text : text.substr(last + 1);
        text.resize(last == std::string::npos ? 0 : last);
        for (std::size_t at = text.find(marker_); at != std::string::npos;
             at = text.find(marker_, at + 1)) {
            const std::size_t end = text.find('$', at + marker_.size());
            if (end != std::string::npos && text.compare(end, 2, "$$") == 0) ++n_;
        }
    }

    fs::path dir_;
    std::string marker_;
    std::size_t offset_ = 0;
    std::string carry_;
    std::size_t n_ = 0;
};

// Appends one record of agent `a` tagged `tag` (insertions: the tag, then "AGENTnnN<i>") to
// `store`, as gthcapture does. False when it cannot be built or the store refuses it.
inline bool append_record(gthpsi32::CaptureStore& store, int a, const std::string& tag,
                          std::size_t i) {
    gthpsi32::FailureRecord r;
    r.time = hrx::local_time();
    r.error_number = 3195;
    r.insertions = {tag, agent_name(a) + "N" + std::to_string(i)};
    std::vector<std::uint8_t> bytes;
    return gthpsi32::build_record(r, bytes) == 0 && store.append(bytes.data(), bytes.size()) == 0;
}

// Offers `total` records tagged `tag` over `seconds`, evenly over the stores (one per agent,
// kAgents of them), each agent on a fixed schedule: a late record is sent at once, never
// skipped. False when some store refused a record.
inline bool offer(const Stores& stores, const std::string& tag, std::size_t total, double seconds) {
    std::atomic<bool> good{true};
    std::vector<std::thread> ts;
    const auto start = Clock::now();
    for (int a = 0; a < kAgents; ++a) {
        ts.emplace_back([&, a] {
            const std::size_t mine = total / kAgents + (std::size_t(a) < total % kAgents ? 1 : 0);
            const double gap = seconds / double(mine ? mine : 1);
            for (std::size_t i = 0; i < mine; ++i) {
                std::this_thread::sleep_until(start +
                                              std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(gap * double(i))));
                if (!append_record(*stores[std::size_t(a)], a, tag, i)) good = false;
            }
        });
    }
    for (auto& t : ts) t.join();
    return good;
}

// One run at a steady rate.
struct RateRun {
    bool offered = false;  // every record was taken by its store
    std::size_t total = 0, seen = 0;
    double elapsed_s = 0;  // first submission to the last record logged
    double lag_s = 0;      // last submission to the last record logged
};

// Offers `rate` records a second for kOfferSeconds, tagged `tag`, then counts them in the log
// of the engine in `server_dir` until all are there, none came for 10 s, or kDrainSeconds
// passed.
inline RateRun run_rate(const Stores& stores, const fs::path& server_dir, const std::string& tag,
                        double rate) {
    RateRun r;
    r.total = std::size_t(rate * kOfferSeconds);
    LogCounter log(server_dir, marker(tag));
    const auto t0 = Clock::now();
    r.offered = offer(stores, tag, r.total, kOfferSeconds);
    if (!r.offered) return r;
    const auto t1 = Clock::now();
    auto last_change = Clock::now(), t2 = t1;
    while (Clock::now() - t1 < std::chrono::duration<double>(kDrainSeconds)) {
        const std::size_t n = log.count();
        if (n != r.seen) {
            r.seen = n;
            last_change = t2 = Clock::now();
        }
        if (r.seen >= r.total || Clock::now() - last_change > std::chrono::seconds(10)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.elapsed_s = std::chrono::duration<double>(t2 - t0).count();
    r.lag_s = std::chrono::duration<double>(t2 - t1).count();
    return r;
}

// The run's time and its counters offered_per_s, achieved_per_s, missing and lag_s.
inline void report(benchmark::State& state, double rate, const RateRun& r) {
    state.SetIterationTime(r.elapsed_s);
    state.counters["offered_per_s"] = rate;
    state.counters["achieved_per_s"] = double(r.seen) / r.elapsed_s;
    state.counters["missing"] = double(r.total - std::min(r.seen, r.total));
    state.counters["lag_s"] = r.lag_s;
}

}  // namespace bench_chain
