// The engine's cost per event packet with a generated knowledge base (1,000 messages, 2,000
// causes, 4,000 fixes) and a steady number of held events and problems, over an in-memory link
// and over the real engine pipe. The fixed pauses of the pipe link are clock time; they are
// left out here so that the engine's own work is measured.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/model.h"
#include "factstore/host_files.h"
#include "hrx/pipe.h"
#include "lan_fixture.h"
#include "rules/engine.h"
#include "rules/vornpipe.h"

namespace {

using qf::Term;

// Files that hold nothing and take every write.
class NullFiles : public qf::HostFiles {
public:
    std::uint32_t read(std::string_view, std::string&) override { return qf::FILE_NOT_FOUND; }
    std::uint32_t replace(std::string_view, std::string_view) override { return qf::FILE_OK; }
    std::uint32_t append(std::string_view, std::string_view) override { return qf::FILE_OK; }
    std::uint32_t info(std::string_view, std::uint64_t&, qf::Stamp&) override {
        return qf::FILE_NOT_FOUND;
    }
    bool dir_has_files(std::string_view) override { return false; }
    std::uint32_t copy(std::string_view, std::string_view) override { return qf::FILE_OK; }
    std::uint32_t remove(std::string_view) override { return qf::FILE_OK; }
};

class NullMessages : public qn::MessageSource {
public:
    std::string get(std::string_view, int, const qn::Strings&) override { return "m\r\n"; }
};

// Message m: cause 2m with the message's value, at the reporting node; cause 2m+1 unused;
// each cause with two fix records of two fixes each.
// A letter and a number: "C12".
std::string named(char letter, long n) {
    std::string s(1, letter);
    s += std::to_string(n);
    return s;
}

void make_kb(qn::Store& st) {
    auto& kb = st.kb;
    for (int m = 0; m < 1000; ++m) {
        kb["message"].add_end({qf::msg_term("BLF", std::to_string(m)), Term::integer(1)});
        kb["msg_to_cause"].add_end({Term::integer(std::int16_t(m)),
                                    qf::im_term("BLF", std::to_string(m), {""}),
                                    qf::ic_term(named('C', 2 * m), {"%1"}), Term::str("%101")});
    }
    for (int c = 0; c < 2000; ++c) {
        const std::string id = named('C', c);
        kb["cause"].add_end({Term::str(id), Term::str("d"), Term::strings({"Adapter", "fails"})});
        for (int f = 0; f < 2; ++f) {
            const std::string fix = named('F', 2 * c + f);
            kb["fix_strs"].add_end({Term::str(fix), Term::strings({"Check", "cable"})});
            kb["cause_to_fix"].add_end({Term::integer(std::int16_t(c)), qf::ic_term(id, {""}),
                                        qf::fix_term(fix, {"%1"}), Term::str("")});
        }
    }
}

qn::Time at(long s) {
    // Reported times one second apart, so that no report repeats another within the window.
    qn::Time t{2026, 12, 21, 0, 0, 0};
    long days = s / 86400;
    s %= 86400;
    t.hour = std::int16_t(s / 3600);
    t.minute = std::int16_t(s / 60 % 60);
    t.second = std::int16_t(s % 60);
    t.day = std::int16_t(1 + days % 28);
    return t;
}

// Event i is event k = i % held of the held ones, again and again. Its problem is group
// k / per (`per` consecutive events, told apart by their program so that none is taken for a
// repeat of another): message group % 1000 with the value "V" and the group. So `held` events
// are held in held / per problems, each reported once and then given its later events.
std::string event_text(long i, long held, long per) {
    const long k = i % held, group = k / per;
    const qn::Time t = at(i);
    const std::string program = per > 1 ? std::string(1, char('a' + k % per)) : "";
    std::string s = "1$" + std::to_string(k) + "$BLF$" + std::to_string(group % 1000) + "$1$V" +
                    std::to_string(group) + "$$";
    for (int x : {t.year, t.month, t.day, t.hour, t.minute, t.second}) s += std::to_string(x) + "$";
    return s + program + "$PC1$DC1$DOM$";
}

// The in-memory server: an endless supply of event packets; every result is counted.
class Feed : public qn::PipeIo {
public:
    long next = 0, held = 1000, per = 1, results = 0;
    std::uint32_t open() override { return 0; }
    std::uint32_t write(const std::string& b) override {
        if (!b.empty() && b[0] >= '2' && b[0] <= '6' && b[1] == '$') ++results;
        return 0;
    }
    std::uint32_t peek(std::uint32_t& waiting, bool& connected, std::uint16_t& state) override {
        waiting = 1;
        connected = true;
        state = 3;
        return 0;
    }
    std::uint32_t read(std::string& out, std::uint32_t, bool& truncated) override {
        truncated = false;
        out = event_text(next++, held, per);
        return 0;
    }
};

struct Bench {
    NullFiles fs;
    NullMessages msgs;
    qn::Store store;
    qn::LogFiles files{qn::LogEnv{
        &fs, &msgs, [] { return hrx::DateTime{2026, 12, 21, 12, 0, 0, 0, 0}; }, [](int) {}}};
    qn::EngineLog log{store, files, &fs};
    qn::SectionFiles sections{store, log, &fs};
    std::unique_ptr<qn::VornPipe> pipe;
    std::unique_ptr<qn::Engine> engine;
    explicit Bench(qn::PipeIo& io) {
        pipe = std::make_unique<qn::VornPipe>(io, files, [](int) {});
        engine = std::make_unique<qn::Engine>(
            store, log, sections, *pipe,
            qn::EngineEnv{[] {
                              return std::optional<qn::Time>(qn::Time{2026, 12, 21, 12, 0, 0});
                          },
                          [](int) {}, &fs});
        files.OutputLevel = -1;  // errors only: the inference record is not what is measured
        make_kb(store);
        store.internal["streams"].add_end(
            {Term::strings({"sfm", "trigger", "cond", "clean", "test_resolution", "cfl_resolution",
                            "reload", "log_maint"})});
    }
    // One pass of the eight tasks: exactly one packet.
    void pass() {
        for (int k = 0; k < 8; ++k) engine->process_stream(engine->get_stream());
    }
};

void BM_EventPackets(benchmark::State& state) {
    Feed feed;
    feed.held = state.range(0);
    feed.per = state.range(1);
    Bench b(feed);
    // Fill the held events and problems, then measure the steady state.
    for (long k = 0; k < feed.held; ++k) b.pass();
    const long before = feed.results;
    for (auto _ : state) b.pass();
    state.SetItemsProcessed(state.iterations());
    state.counters["results_per_event"] =
        double(feed.results - before) / double(state.iterations());
    state.counters["clusters"] = double(b.store.rt["cluster"].size());
    state.counters["held_events"] = double(b.store.rt["event"].size());
}
// Arguments: held events, events per problem. With one event per problem and 100,000 held,
// the problem numbers (1 to 99,999) run out: every event then cleans the oldest problem away
// and opens and reports a new one. With two per problem, 100,000 events are held in 50,000
// problems, and each event joins its held problem as it does with fewer held.
void held_args(benchmark::internal::Benchmark* b) {
    for (long per : {1, 2})
        for (long held : {1000, 10000, 100000}) b->Args({held, per});
}
BENCHMARK(BM_EventPackets)->Apply(held_args)->Unit(benchmark::kMicrosecond);

// The same over the real engine pipe. The server's two threads keep a few hundred event
// packets ahead of the engine and count the results. They run in no-wait mode and pause when
// there is nothing to do, so that neither sleeps on the socket itself: the engine's writes and
// reads then never pay for waking them, and what is measured is the engine's end of the link.
void BM_EventPacketsPipe(benchmark::State& state) {
    hrx::testing::ScopedLan lan("BENCH");
    const std::string name = "\\pipe\\qnbench";
    hrx::HPIPE h = 0;
    hrx::PipeOptions opt;
    opt.wait = false;
    if (hrx::create_pipe(name, opt, &h) != hrx::NO_ERROR) {
        state.SkipWithError("named pipes are not available");
        return;
    }
    auto io = qn::host_pipe_io(name);
    Bench b(*io);
    hrx::connect_pipe(h);  // listening from here on (no-wait mode)
    if (b.engine->connect_to_pipe() == false || hrx::connect_pipe(h) != hrx::NO_ERROR) {
        state.SkipWithError("the engine pipe does not connect");
        return;
    }
    const long held = state.range(0), per = state.range(1);
    constexpr long kAhead = 256;
    std::atomic<long> results{0}, written{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            std::uint32_t n = 0;
            const auto rc = hrx::read_pipe(h, buf, sizeof buf, &n);
            if (rc == hrx::ERROR_NO_DATA) {
                if (stop) break;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            if (rc != hrx::NO_ERROR) break;
            if (n > 1 && buf[0] >= '2' && buf[0] <= '6' && buf[1] == '$') ++results;
        }
    });
    std::thread writer([&] {
        long i = 0;
        while (!stop) {
            if (written - results >= kAhead) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            const std::string m = event_text(i, held, per);
            std::uint32_t n = 0;
            if (hrx::write_pipe(h, m.data(), std::uint32_t(m.size()), &n) != hrx::NO_ERROR) break;
            if (n == 0) {  // the pipe is full
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            ++i;
            ++written;
        }
    });
    for (long k = 0; k < held; ++k) b.pass();
    const long before = results;
    for (auto _ : state) b.pass();
    state.SetItemsProcessed(state.iterations());
    state.counters["results_per_event"] = double(results - before) / double(state.iterations());
    state.counters["clusters"] = double(b.store.rt["cluster"].size());
    state.counters["held_events"] = double(b.store.rt["event"].size());
    stop = true;
    writer.join();
    reader.join();
    hrx::close_pipe(h);
}
BENCHMARK(BM_EventPacketsPipe)->Apply(held_args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
