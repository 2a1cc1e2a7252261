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

// A new cause inserted at its ordered place in the middle of 15,000 causes, and the cause list
// rebuilt; the cause is taken out again outside the timing.
void BM_OrderedInsertion(benchmark::State& state) {
    Loaded kb(100000);
    qe::Db& db = kb.rig.db();
    const std::string id = "KPC07500x";
    for (auto _ : state) {
        qe::insert_cause(db, id, "New cause", {"The ", " is down"});
        db.record_cause_id_list();
        state.PauseTiming();
        db.cause().remove_first_str(0, id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OrderedInsertion)->Unit(benchmark::kMicrosecond);

// The try-delete of a cause that no record names: the records that could name it are looked
// through, the cause is removed and the cause list rebuilt; it is put back outside the timing.
void BM_TryDelete(benchmark::State& state) {
    Loaded kb(100000);
    qe::Db& db = kb.rig.db();
    const std::string id = "KPC07502";
    for (auto _ : state) {
        bool used = false;
        auto names = [&](std::size_t arg) {
            return [&, arg](const qf::Fact& f) { used = used || f[arg].args[0].s == id; };
        };
        db.msg_to_cause().for_each(names(2));
        db.cause_to_fix().for_each(names(1));
        db.implies().for_each(names(1));
        db.implies().for_each(names(2));
        db.cause_to_test().for_each(names(0));
        if (used) state.SkipWithError("cause in use");
        auto fact = db.cause().remove_first_str(0, id);
        db.record_cause_id_list();
        state.PauseTiming();
        qe::insert_cause(db, id, (*fact)[1].s, (*fact)[2].as_strings());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TryDelete)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
