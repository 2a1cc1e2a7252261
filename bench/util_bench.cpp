// Support libraries: the cost of a trace test while the switches are off, and of the
// double-byte set functions over long single-byte sets.
#include <benchmark/benchmark.h>

#include <string>

#include "zrdbcs.h"
#include "zrtrace.h"

namespace {

void BM_TraceTestWhileOff(benchmark::State& state) {
    Trace_Class::active_trace_items.load();  // maps the shared segment once
    Trace_Class::UnTrace(0x18);
    long traced = 0;
    for (auto _ : state) {
        if (Trace_Class::active_trace_items & 0x10) ++traced;
        benchmark::DoNotOptimize(traced);
    }
}
BENCHMARK(BM_TraceTestWhileOff);

void BM_StrcspnLongSet(benchmark::State& state) {
    initdbcs();
    const std::string set = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string text(std::size_t(state.range(0)), '#');
    for (auto _ : state) benchmark::DoNotOptimize(mc_strcspn(text.c_str(), set.c_str()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StrcspnLongSet)->Arg(64)->Arg(4096);

void BM_Strncpy(benchmark::State& state) {
    initdbcs();
    const std::string src(std::size_t(state.range(0)), 'a');
    std::string dst(src.size() + 1, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(mc_strncpy(dst.data(), src.c_str(), unsigned(src.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Strncpy)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
