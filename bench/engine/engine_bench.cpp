// Knowledge-base load and engine packet encode/decode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/codec.h"
#include "core/model.h"
#include "factstore/text.h"
#include "kb_gen.h"

namespace {

using qn::bench::make_kb;

// Times the load of a generated knowledge base from a file, then the decoding of one event packet
// and the encoding of two kinds of message. The file is written once, and each pass loads it into
// a new store, created and freed with the timer paused. The process id in the directory name keeps
// simultaneous runs apart. The packet benchmarks use fixed input in memory and touch no file.
void BM_KbLoad(benchmark::State& st) {
    const int n = int(st.range(0));
    const std::string dir =
        std::filesystem::temp_directory_path() / ("qn_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/YQVORN.kb";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first load.
    std::ofstream(file, std::ios::binary) << make_kb(n);
    for (auto _ : st) {
        st.PauseTiming();
        auto s = std::make_unique<qn::Store>();
        st.ResumeTiming();
        if (qf::load(file, s->kb) != qf::LoadStatus::ok) st.SkipWithError("load failed");
        benchmark::DoNotOptimize(s->kb.fact_count());
        st.PauseTiming();
        s.reset();  // freeing the relations is not part of the load
        st.ResumeTiming();
    }
    // The generator writes one fact per line, `n` in all, so the rate reads as facts per second.
    st.SetItemsProcessed(st.iterations() * n);
    st.SetComplexityN(n);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_KbLoad)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Fields end with "$", and the time is unpadded: 13$5$9 is 13:05:09.
const char* kEventPacket =
    "1$17$BLF$2102$2$PCA$\\\\SRV1\\SHARE$$2026$12$21$13$5$9$$PCA$The Domain Controller$This "
    "Domain$";

void BM_DecodeEvent(benchmark::State& st) {
    for (auto _ : st) {
        auto p = qn::decode(kEventPacket);
        benchmark::DoNotOptimize(p);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DecodeEvent);

void BM_EncodeUnresolvedEvent(benchmark::State& st) {
    const qn::ShortEv ev{"17", qn::Im{qn::Msg{"BLF", "2102"}, {"PCA", "\\\\SRV1\\SHARE"}},
                         qn::Time{2026, 12, 21, 13, 5, 9}};
    // The message holds only the id "17"; the encoder gets the event through this function, which
    // ignores the id and returns a copy, so no store search is timed.
    const qn::ShortEventFn lookup = [&](const std::string&) {
        return std::optional<qn::ShortEv>(ev);
    };
    for (auto _ : st) {
        auto t = qn::encode(qn::UnresolvedEvent{"17"}, lookup);
        benchmark::DoNotOptimize(t);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_EncodeUnresolvedEvent);

void BM_EncodeNotification(benchmark::State& st) {
    qn::Notif n{qn::NotifKind::notif, "42", {}, {}};
    for (int k = 0; k < 3; ++k)
        n.causes.push_back(qn::Cnotif{qn::Lc{"KPC0001", {"PCA", ""}, "PCA"},
                                      "The adapter of PCA cannot reach the server",
                                      "Check the cable of PCA and restart the requester."});
    n.events.push_back(qn::ShortEv{"17", qn::Im{qn::Msg{"BLF", "2102"}, {"PCA"}},
                                   qn::Time{2026, 12, 21, 13, 5, 9}});
    for (auto _ : st) {
        // The notification carries its event whole, so no lookup is passed.
        auto t = qn::encode(n, nullptr);
        benchmark::DoNotOptimize(t);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_EncodeNotification);

}  // namespace

BENCHMARK_MAIN();
