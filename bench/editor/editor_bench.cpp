// The editing engine's own work on a large knowledge base: load and save of the file, and the
// machinery under one paging request, one ordered insertion and one try-delete. Pipe pauses are
// not part of it: the engine runs over a pipe and files in memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "editor/kbfile.h"
#include "editor/ordering.h"
#include "editor/rig_test.h"
#include "editor/tools.h"

namespace {

// A knowledge base of `n` facts in the proportions of a real one: per 20 facts 3 messages,
// 3 causes, 3 fixes, 5 message-cause records, 4 cause-fix records, 1 trigger, 1 implication.
std::string make_kb(int n) {
    std::string out;
    char line[512];
    for (int k = 0; k < n; ++k) {
        const int u = k / 20, r = k % 20;
        const int item = u * 3 + (r % 3);
        if (r < 3)
            std::snprintf(line, sizeof line, "message(msg(\"BLF\",\"%d\"),2)\r\n", item);
        else if (r < 6)
            std::snprintf(line, sizeof line,
                          "cause(\"KPC%05d\",\"Cable or adapter fault\",[\"The adapter of \","
                          "\"cannot reach\",\"on the network.\"])\r\n",
                          item);
        else if (r < 9)
            std::snprintf(line, sizeof line,
                          "fix_strs(\"KPF%05d\",[\"Check the cable of\",\"and restart the "
                          "requester.\"])\r\n",
                          item);
        else if (r < 14)
            std::snprintf(line, sizeof line,
                          "msg_to_cause(%d,im(msg(\"BLF\",\"%d\"),[\"%%1\",\"\"]),ic(\"KPC%05d\","
                          "[\"%%1\",\"%%102\"]),\"%%101\")\r\n",
                          1000 + (k % 900) * 10, u * 3, u * 3);
        else if (r < 18)
            std::snprintf(
                line, sizeof line,
                "cause_to_fix(%d,ic(\"KPC%05d\",[\"%%1\",\"\"]),fix(\"KPF%05d\",[\"%%1\"]),"
                "\"%%101\")\r\n",
                1000 + (k % 900) * 10, u * 3, u * 3);
        else if (r < 19)
            std::snprintf(line, sizeof line,
                          "triggers(%d,im(msg(\"BLF\",\"%d\"),[]),im(msg(\"BLF\",\"%d\"),[\"\"]),"
                          "\"%%101\")\r\n",
                          1003 + (k % 900) * 10, u * 3, u * 3 + 1);
        else
            std::snprintf(
                line, sizeof line,
                "implies(%d,ic(\"KPC%05d\",[\"%%1\"]),ic(\"KPC%05d\",[\"%%1\",\"\"]))\r\n",
                1006 + (k % 900) * 10, u * 3, u * 3 + 1);
        out += line;
    }
    return out;
}

const char* kName = "YQVORN.kb";

struct Loaded {
    qe::testing::Rig rig;
    explicit Loaded(int n) {
        rig.files.files[kName] = make_kb(n);
        rig.begin("1");
        qe::load(rig.ctx());
    }
};

void BM_Load(benchmark::State& state) {
    qe::testing::Rig rig;
    rig.files.files[kName] = make_kb(int(state.range(0)));
    for (auto _ : state) {
        rig.begin("1");
        qe::load(rig.ctx());
    }
    if (rig.db().kb().fact_count() != std::size_t(state.range(0))) state.SkipWithError("short");
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Load)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_Save(benchmark::State& state) {
    Loaded kb(int(state.range(0)));
    for (auto _ : state) {
        kb.rig.begin("99");
        qe::save_kb(kb.rig.ctx());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Save)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The page a list request asks for: ten headers after a start in the middle of the group-0
// message list (15,000 messages), as a counted list.
void BM_Page(benchmark::State& state) {
    Loaded kb(100000);
    const auto& list = *kb.rig.db().msg_id_list(0);
    const qe::Msg start = list[list.size() / 2];
    for (auto _ : state) {
        const auto page = qe::page_of(list, &start, 10);
        std::vector<std::string> headers;
        for (const qe::Msg& m : *page) headers.push_back(qe::msg_to_header(m));
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(BM_Page)->Unit(benchmark::kMicrosecond);

// One request served by its handler, as the loop serves it (pipe pauses excluded).
void serve(qe::testing::Rig& rig, const std::string& request) {
    rig.pipe.replies.clear();
    rig.engine.process_packet(request);
}

// Request "18": a new cause inserted at its ordered place in the middle of 15,000 causes, the
// cause list kept in step; it is taken out again outside the timing.
void BM_AddCause(benchmark::State& state) {
    Loaded kb(100000);
    for (auto _ : state) {
        serve(kb.rig, "18$KPC07500x\tNew cause\tThe %1 is down");
        state.PauseTiming();
        if (kb.rig.pipe.replies != std::vector<std::string>{"18$0"}) state.SkipWithError("18");
        serve(kb.rig, "19$KPC07500x");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddCause)->Unit(benchmark::kMicrosecond);

// Request "14" on a cause that no record names: the look through every kind of record that
// could name it, the removal and the cause list; put back outside the timing.
void BM_TryDeleteCause(benchmark::State& state) {
    Loaded kb(100000);
    const std::string id = "KPC07502";
    for (auto _ : state) {
        serve(kb.rig, "14$" + id);
        state.PauseTiming();
        if (kb.rig.pipe.replies != std::vector<std::string>{"14$0"}) state.SkipWithError("14");
        serve(kb.rig, "18$" + id +
                          "\tCable or adapter fault\tThe adapter of %1 cannot reach %2 on "
                          "the network.");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TryDeleteCause)->Unit(benchmark::kMicrosecond);

// Request "19" on a cause with its records: message-cause records with their conditions,
// cause-fix records and implications on both sides; the base is reloaded outside the timing.
void BM_DeleteCauseWithCascade(benchmark::State& state) {
    Loaded kb(100000);
    const std::string id = "KPC07500";
    for (auto _ : state) {
        serve(kb.rig, "19$" + id);
        state.PauseTiming();
        if (kb.rig.pipe.replies != std::vector<std::string>{"19$0"}) state.SkipWithError("19");
        serve(kb.rig, "1");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteCauseWithCascade)->Unit(benchmark::kMicrosecond)->Iterations(20);

// Request "13" on a message with its records and triggers.
void BM_DeleteMessageWithCascade(benchmark::State& state) {
    Loaded kb(100000);
    for (auto _ : state) {
        serve(kb.rig, "13$BLF7500\tx");
        state.PauseTiming();
        if (kb.rig.pipe.replies != std::vector<std::string>{"13$0"}) state.SkipWithError("13");
        serve(kb.rig, "1");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteMessageWithCascade)->Unit(benchmark::kMicrosecond)->Iterations(20);

// Notebook pages: the causes of a message ("21"), the fixes of a cause ("87") and the values of
// one message-cause record ("26", which also keeps its working copy).
void BM_NotebookPage(benchmark::State& state, const char* request) {
    Loaded kb(100000);
    for (auto _ : state) serve(kb.rig, request);
    if (kb.rig.pipe.replies.size() != 1 || kb.rig.pipe.replies[0].find("$0$") == std::string::npos)
        state.SkipWithError("no page");
}
BENCHMARK_CAPTURE(BM_NotebookPage, msg_causes, "21$BLF7500")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NotebookPage, cause_fixes, "87$KPC07500")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NotebookPage, record_values, "26$1090")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
