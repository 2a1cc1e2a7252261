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

namespace {

// A knowledge base of `n` facts in the proportions of a real one: per 20 facts 3 messages,
// 3 causes, 3 fixes, 5 message-cause links, 4 cause-fix links, 1 trigger and 1 implication.
std::string make_kb(int n) {
    std::string out;
    char line[512];
    for (int k = 0; k < n; ++k) {
        const int u = k / 20, r = k % 20;
        if (r < 3)
            std::snprintf(line, sizeof line, "message(msg(\"BLF\",\"%d\"),2)\r\n", u * 3 + r);
        else if (r < 6)
            std::snprintf(line, sizeof line,
                          "cause(\"KPC%04d\",\"Cable or adapter fault\",[\"The adapter of \","
                          "\" cannot reach \",\" on the network.\"])\r\n",
                          (u * 3 + r) % 10000);
        else if (r < 9)
            std::snprintf(line, sizeof line,
                          "fix_strs(\"KPF%04d\",[\"Check the cable of \",\" and restart the "
                          "requester.\"])\r\n",
                          (u * 3 + r) % 10000);
        else if (r < 14)
            std::snprintf(line, sizeof line,
                          "msg_to_cause(%d,im(msg(\"BLF\",\"%d\"),[\"%%1\",\"\"]),ic(\"KPC%04d\","
                          "[\"%%1\",\"%%102\"]),\"%%101\")\r\n",
                          k % 30000, u * 3, (u * 3) % 10000);
        else if (r < 18)
            std::snprintf(
                line, sizeof line,
                "cause_to_fix(%d,ic(\"KPC%04d\",[\"%%1\",\"\"]),fix(\"KPF%04d\",[\"%%1\"]),"
                "\"\")\r\n",
                k % 30000, (u * 3) % 10000, (u * 3) % 10000);
        else if (r < 19)
            std::snprintf(line, sizeof line,
                          "triggers(%d,im(msg(\"BLF\",\"%d\"),[]),im(msg(\"BLF\",\"%d\"),[\"\"]),"
                          "\"%%101\")\r\n",
                          k % 30000, u * 3, u * 3 + 1);
        else
            std::snprintf(
                line, sizeof line,
                "implies(%d,ic(\"KPC%04d\",[\"%%1\"]),ic(\"KPC%04d\",[\"%%1\",\"\"]))\r\n",
                k % 30000, (u * 3) % 10000, (u * 3 + 1) % 10000);
        out += line;
    }
    return out;
}

void BM_KbLoad(benchmark::State& st) {
    const int n = int(st.range(0));
    const std::string dir =
        std::filesystem::temp_directory_path() / ("qn_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/YQVORN.kb";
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
        auto t = qn::encode(n, nullptr);
        benchmark::DoNotOptimize(t);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_EncodeNotification);

}  // namespace

BENCHMARK_MAIN();
