// The engine's whole output, message for message, against a recorded run: the correlation
// workload and random workloads with triggers, conditions, implications, replaced messages,
// duplicates, forced and confidence resolution and aging. What the engine writes (packets and
// wake-up requests) and the statistics file it saves are compared as hashes of runs of 16
// messages, so that a difference is located and its messages shown.
//
// With QN_DIFF_RECORD=1 in the environment the test binary records what it runs into that file
// instead (run it directly, not through ctest; only after a change of behaviour that is meant).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "rules/engine_fixture_test.h"
#include "rules/workload_test.h"

namespace qn::testing {
namespace {

// The recorded file depends on this number: another run length cuts the output at other places and
// changes the hashes, so a new recording has to go with it.
constexpr std::size_t kRun = 16;

// Hashing can be continued: with an earlier result passed as h the value is that of the joined
// text, which is how run_hashes folds 16 messages into one number. The bytes are taken as unsigned
// char, because a signed one above 127 would be sign-extended and change the upper bits of h as
// well.
std::uint64_t fnv(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex(std::uint64_t v) {
    // Sixteen digits and the terminating zero take 17 bytes. The zero padding keeps the hash lines
    // of the recording equally long.
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// The engine's output of one run: every message written, then the saved statistics.
std::vector<std::string> output_of(Rig& r) {
    std::vector<std::string> out = r.server.out;
    out.push_back("stt:" + r.fs.text("YQVORN.stt"));
    return out;
}

// Gives one line per 16 messages, the last run taking what is left: 40 messages give three lines,
// for messages 0 to 15, 16 to 31 and 32 to 39.
std::vector<std::string> run_hashes(const std::vector<std::string>& out) {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < out.size(); k += kRun) {
        std::uint64_t h = fnv("");
        for (std::size_t j = k; j < out.size() && j < k + kRun; ++j) {
            h = fnv(out[j], h);
            // The line end marks where a message stops. Without it the messages "ab", "c" and "a",
            // "bc" would hash alike.
            h = fnv(std::string_view("\n", 1), h);
        }
        lines.push_back(hex(h));
    }
    return lines;
}

std::string golden_path() {
    // Without the variable the path is relative to the current directory, so the binary then has
    // to be started from the source root.
    const char* src = std::getenv("QUILLON_SOURCE_DIR");
    return std::string(src ? src : ".") + "/engine/rules/testdata/differential.txt";
}

// The recorded file: "= name count" and then the run hashes of each workload.
std::map<std::string, std::vector<std::string>>& recorded() {
    // Read once, at the first call, and shared by the tests of the process. A file that cannot be
    // opened gives an empty map, which check reports as a missing recording.
    static std::map<std::string, std::vector<std::string>> m = [] {
        std::map<std::string, std::vector<std::string>> r;
        std::ifstream f(golden_path());
        std::string line, cur;
        while (std::getline(f, line)) {
            if (line.rfind("= ", 0) == 0) {
                cur = line.substr(2);
                r[cur];
            } else if (!line.empty() && !cur.empty()) {
                r[cur].push_back(line);
            }
        }
        return r;
    }();
    return m;
}

bool record_mode() { return std::getenv("QN_DIFF_RECORD") != nullptr; }

// Writes the whole map, so workloads that were not run keep their old lines. That needs recorded()
// to have been called before, as check does: opening truncates the file, and a first read after
// that would find nothing.
void write_recording() {
    // Binary mode keeps the line ends the same on Windows as elsewhere.
    std::ofstream f(golden_path(), std::ios::binary | std::ios::trunc);
    for (const auto& [name, lines] : recorded()) {
        f << "= " << name << "\n";
        for (const auto& l : lines) f << l << "\n";
    }
}

// The first line is the count of messages and line k the hash of run k - 1; the saved statistics
// count as the last message. When recording, nothing is compared and the new lines replace the old
// entry.
void check(const std::string& name, const std::vector<std::string>& out) {
    const auto hashes = run_hashes(out);
    std::vector<std::string> lines{std::to_string(out.size())};
    lines.insert(lines.end(), hashes.begin(), hashes.end());
    if (record_mode()) {
        recorded()[name] = lines;
        write_recording();
        return;
    }
    const auto it = recorded().find(name);
    // A failing ASSERT returns from check, so the end iterator is not followed below.
    ASSERT_NE(it, recorded().end()) << "no recorded output for " << name << " in " << golden_path();
    const auto& want = it->second;
    EXPECT_EQ(want.front(), lines.front()) << name << ": count of messages";
    // Compares the runs that both sides have; a longer or shorter output already shows in the
    // count.
    for (std::size_t k = 1; k < lines.size() && k < want.size(); ++k) {
        if (lines[k] == want[k]) continue;
        std::ostringstream msgs;
        const std::size_t from = (k - 1) * kRun;
        for (std::size_t j = from; j < out.size() && j < from + kRun; ++j)
            msgs << "  [" << j << "] " << out[j] << "\n";
        ADD_FAILURE() << name << ": output differs in messages " << from << " to "
                      << from + kRun - 1 << "; now:\n"
                      << msgs.str();
        // The first differing run is enough: one added or lost message shifts those behind it, and
        // the later runs would differ as well.
        return;
    }
}

// ---- the correlation workload -----------------------------------------------------------

TEST(EngineDifferential, CorrelationWorkload) {
    Rig r;
    r.put("YQVORN.kb", kCorrelationKb);
    r.cfg(kCorrelationCfg);
    r.put("YQVORN.stt", "");
    r.clock = correlation_time(0);
    const auto events = correlation_events(2000);
    std::vector<Step> steps;
    // Starts at the time of event 0, so the first packet does not move the clock. Later packets
    // move it by one second when their reported time differs from that of the event before.
    Time at = r.clock;
    for (long i = 0; i < long(events.size()); ++i) {
        const Time t = correlation_time(i);
        // The receipt time follows the reported time.
        steps.push_back(pkt(correlation_packet(i, events[std::size_t(i)]), t == at ? 0 : 1));
        at = t;
    }
    r.run(steps);
    // The counts the workload's rules give: problems of each cause, unexplained events and
    // late events. (With 2,000 events the duplicate filter absorbs the rest.)
    std::size_t pair = 0, single = 0, unexplained = 0, late = 0;
    for (const auto& p : r.server.packets()) {
        if (p.rfind("2$", 0) == 0) (p.find("$KPC0010$") != std::string::npos ? pair : single)++;
        if (p.rfind("5$", 0) == 0) ++unexplained;
        if (p.rfind("6$", 0) == 0) ++late;
    }
    // These four hold without the recording and are tested while recording too, so a workload that
    // no longer reaches one of the cases fails even though its output is being recorded.
    EXPECT_GT(pair, 0u);
    EXPECT_GT(single, 0u);
    EXPECT_GT(unexplained, 0u);
    EXPECT_GT(late, 0u);
    check("correlation-2000", output_of(r));
}

// ---- random workloads -------------------------------------------------------------------

// A reproducible source of small choices (the standard engine's output is fixed; its
// distributions are not).
struct Dice {
    std::mt19937 g;
    explicit Dice(unsigned seed) : g(seed) {}
    // n must not be 0, so pick needs a list that is not empty. chance(75) holds for the remainders
    // 0 to 74.
    unsigned below(unsigned n) { return unsigned(g() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[below(unsigned(v.size()))];
    }
};

struct Workload {
    KbBuilder kb;
    std::string cfg, stt;
    std::vector<Step> steps;
};

// The seed alone decides the workload. A draw that is added, dropped or moved changes the choices
// after it, so such an edit needs a new recording.
void random_workload(unsigned seed, Workload& w) {
    Dice d(seed);
    const int nmsg = 8, ncause = 6;
    // Messages and causes take 0 to 2 values. The counts are drawn first because the patterns, the
    // event variables and the saved statistics below must have matching lengths.
    std::vector<int> arity(nmsg), carity(ncause);
    for (auto& a : arity) a = int(d.below(3));
    for (auto& a : carity) a = int(d.below(3));
    auto num = [](int m) { return std::to_string(2100 + m); };
    const std::vector<std::string> values{"A", "B", "C"};
    auto mpat = [&](int m) {
        Strings p;
        for (int k = 0; k < arity[std::size_t(m)]; ++k)
            p.push_back(d.chance(75) ? "" : d.pick(values));
        return p;
    };
    // Half of the entries refer to one of the message's own variables, such as "%2" where it has
    // two. A message without variables has nothing to refer to, so those draws fall through to the
    // empty string, whose share rises from 20 to 70 percent.
    auto cpat = [&](int c, int m) {
        Strings p;
        for (int k = 0; k < carity[std::size_t(c)]; ++k) {
            const unsigned x = d.below(10);
            if (x < 5 && arity[std::size_t(m)] > 0)
                p.push_back("%" + std::to_string(1 + d.below(unsigned(arity[std::size_t(m)]))));
            else if (x < 7)
                p.push_back("");
            else if (x < 8)
                p.push_back(d.pick(std::vector<std::string>{"%100", "%102", "%103"}));
            else
                p.push_back(d.pick(values));
        }
        return p;
    };
    auto bpat = [&](int c) {
        Strings p;
        for (int k = 0; k < carity[std::size_t(c)]; ++k)
            p.push_back(d.chance(60)   ? ""
                        : d.chance(50) ? "%" + std::to_string(1 + k)
                                       : d.pick(values));
        return p;
    };
    for (int c = 0; c < ncause; ++c) {
        const std::string id = "C" + std::to_string(c);
        w.kb.cause(id, {"Cause " + id, "with", "values"});
        w.kb.fix("F" + std::to_string(c), {"Fix", "for", id});
        w.kb.cause_to_fix(std::int16_t(c), id, bpat(c), "F" + std::to_string(c), {"%1"});
        // A second record for the same cause points to the next cause's fix, with C5 wrapping
        // round to F0. Its number is 20 to 25, clear of the first records' 0 to 5.
        if (d.chance(40))
            w.kb.cause_to_fix(std::int16_t(c + 20), id, bpat(c),
                              "F" + std::to_string((c + 1) % ncause), {});
    }
    const std::vector<std::string> locs{"%101", "%101", "%102", "%105", "LOC1"};
    for (int rec = 0; rec < 11; ++rec) {
        const int m = int(d.below(nmsg)), c = int(d.below(ncause));
        w.kb.msg_to_cause(std::int16_t(rec + 1), num(m), mpat(m), "C" + std::to_string(c),
                          cpat(c, m), d.pick(locs));
        if (d.chance(25)) {
            std::vector<std::pair<std::string, Strings>> ims;
            for (unsigned k = 0, n = 1 + d.below(2); k < n; ++k) {
                const int x = int(d.below(nmsg));
                ims.emplace_back(num(x), mpat(x));
            }
            // The condition carries the record number of the msg_to_cause fact just added; the two
            // belong together by it.
            w.kb.mc_cond(std::int16_t(rec + 1), ims);
        }
    }
    for (int k = 0, n = 1 + int(d.below(3)); k < n; ++k) {
        const int comp = int(d.below(nmsg)), trig = int(d.below(nmsg));
        Strings tp;
        for (int j = 0; j < arity[std::size_t(trig)]; ++j)
            tp.push_back(d.chance(50) && arity[std::size_t(comp)] > 0 ? "%1" : "");
        w.kb.triggers(std::int16_t(100 + k), num(comp), mpat(comp), num(trig), tp,
                      d.chance(70) ? "%101" : "%102");
    }
    for (int k = 0, n = int(d.below(4)); k < n; ++k) {
        const int a = int(d.below(ncause)), b = int(d.below(ncause));
        // A cause is not made to imply itself. The skipped round leaves a gap in the record
        // numbers from 200 on.
        if (a == b) continue;
        w.kb.implies(std::int16_t(200 + k), "C" + std::to_string(a), bpat(a),
                     "C" + std::to_string(b), bpat(b));
    }
    // The waits are short against the clock steps below: triggerwait is 5 to 54 and conditionwait
    // 5 to 29, while a packet may move the clock by up to 199 seconds, so that waits run out in
    // the middle of the script.
    w.cfg = "duplicationfiltering=" + std::to_string(d.below(20)) +
            "\r\ntriggerwait=" + std::to_string(5 + d.below(50)) +
            "\r\nconditionwait=" + std::to_string(5 + d.below(25)) +
            "\r\nforcedresolution=" + std::to_string(1 + d.below(2)) +
            "\r\nproblemlifetime=" + std::to_string(2 + d.below(4)) +
            "\r\nconfidencelevel=" + std::to_string(40 + d.below(50)) +
            "\r\noutputlevel=" + (seed % 2 ? "1" : "-1") + "\r\n";
    if (seed % 3 == 0) w.stt += "last_cl_id(" + std::to_string(99990 + d.below(9)) + ")\r\n";
    for (int c = 0; c < ncause; ++c)
        if (d.chance(40)) {
            // Written as file text by hand, with as many values as the cause takes. The saved hour
            // is 0 to 9, which puts the time before the 10:00 start of the run.
            std::string vars;
            for (int k = 0; k < carity[std::size_t(c)]; ++k)
                vars +=
                    std::string(k ? "," : "") + "\"" + (d.chance(50) ? "" : d.pick(values)) + "\"";
            w.stt += "cause_times(lc(ic(\"C" + std::to_string(c) + "\",[" + vars + "]),\"" +
                     d.pick(std::vector<std::string>{"PC1", "PC2", "DC1"}) + "\")," +
                     std::to_string(1 + d.below(5)) + ",t(d(2026,12,21),h(" +
                     std::to_string(d.below(10)) + ",0,0)),t(d(1990,1,1),h(0,0,0)))\r\n";
        }

    const std::vector<std::string> nodes{"PC1", "PC2", "DC1", "DC2"}, dcs{"DC1", "DC2"};
    Time clock{2026, 12, 21, 10, 0, 0};
    std::vector<std::string> sent;
    long id = 0;
    for (int k = 0; k < 260; ++k) {
        const unsigned what = d.below(100);
        if (what < 8) {
            w.steps.push_back(wake());
            continue;
        }
        if (what == 8 && k > 100) {
            w.steps.push_back(pkt("0$5$"));
            continue;
        }
        // Half of the packets arrive in the same second as the one before. Of the others most come
        // within 24 seconds, and about one in ten draws from up to 199.
        const long advance = d.chance(50) ? 0 : long(d.below(d.chance(10) ? 200 : 25));
        clock = add_seconds(clock, advance);
        std::string text;
        if (what < 16 && !sent.empty()) {
            // A repeat of an earlier event under a new id (the duplicate filter's case).
            text = d.pick(sent);
            // The id stands between the first two dollar signs: "1$7$BLF$..." becomes
            // "1$42$BLF$...". The rest, the reported time included, stays that of the earlier
            // event.
            const auto a = text.find('$'), b = text.find('$', a + 1);
            text = text.substr(0, a + 1) + std::to_string(++id) + text.substr(b);
        } else {
            const int m = int(d.below(nmsg));
            Strings vars;
            for (int j = 0; j < arity[std::size_t(m)]; ++j) vars.push_back(d.pick(values));
            std::string raw;
            if (d.chance(10)) {
                char b[8];
                // The number is printed in hexadecimal: 2100 becomes "0834". The offsets 8 and 9
                // give numbers that none of the eight messages has.
                std::snprintf(b, sizeof b, "%04x", 2100 + d.below(nmsg + 2));
                raw = b;
            } else if (d.chance(3)) {
                raw = "08c70" + std::to_string(834 + d.below(4));
            }
            const Time rep = d.chance(20) ? add_seconds(clock, -long(d.below(20))) : clock;
            // Now and then an id from the last three numbers is used again instead of counting on.
            const std::string eid = d.chance(3) && id > 0 ? std::to_string(id - long(d.below(3)))
                                                          : std::to_string(++id);
            text = event_packet(eid, "BLF", num(m), vars, rep, d.pick(nodes), d.pick(dcs), raw);
            sent.push_back(text);
        }
        // The server's clock moves by the same advance as the local one here. Wake steps move the
        // server's clock alone, so it runs ahead and later events are reported further in the
        // past.
        Step s = pkt(text, advance);
        s.waiting = d.chance(60);
        w.steps.push_back(s);
    }
    // These closing wake-ups move the clock on, so that pending waits can run out before the stop
    // command that Rig::run appends.
    for (int k = 0; k < 12; ++k) w.steps.push_back(wake());
}

class EngineDifferentialRandom : public ::testing::TestWithParam<unsigned> {};

TEST_P(EngineDifferentialRandom, SameOutput) {
    const unsigned seed = GetParam();
    Workload w;
    random_workload(seed, w);
    Rig r;
    r.kb(w.kb);
    r.cfg(w.cfg);
    r.put("YQVORN.stt", w.stt);
    r.run(w.steps);
    check("random-" + std::to_string(seed), output_of(r));
}

// The end of Range is excluded: the seeds are 1 to 12, recorded as random-1 to random-12.
INSTANTIATE_TEST_SUITE_P(Seeds, EngineDifferentialRandom, ::testing::Range(1u, 13u));

}  // namespace
}  // namespace qn::testing
