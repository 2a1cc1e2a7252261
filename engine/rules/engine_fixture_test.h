// A scripted fake server on the engine pipe, an in-memory file system, a manual clock and a
// knowledge-base builder for the engine's scenario tests.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/files.h"
#include "core/log.h"
#include "core/mem_files_test.h"
#include "core/model.h"
#include "core/timecalc.h"
#include "core/tools.h"
#include "factstore/text.h"
#include "rules/engine.h"
#include "rules/vornpipe.h"

namespace qn::testing {

// s may be negative, as for events reported late. The result must not lie before 1970, because the
// division and remainder below round towards zero.
inline Time add_seconds(Time t, long s) {
    // Days from the civil date, then back.
    auto days = [](long y, long m, long d) {
        // The year is counted from March, so that a leap day is the last day of its year and does
        // not shift the months after it.
        y -= m <= 2;
        const long era = (y >= 0 ? y : y - 399) / 400;
        const long yoe = y - era * 400;
        // The day within the year from March: for 21 December the month counts as 9, and (153 * 9
        // + 2) / 5 + 21 - 1 = 295.
        const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        // The 719468 days taken off put day 0 at 1 January 1970; the way back adds them again.
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    };
    long total =
        days(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second + s;
    long z = total / 86400 + 719468;
    long sod = total % 86400;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The reverse of the step above: day 295 gives (5 * 295 + 2) / 153 = 9, then day 295 - 275 + 1
    // = 21 and month 9 + 3 = 12.
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp + (mp < 10 ? 3 : -9);
    const long y = yoe + era * 400 + (m <= 2);
    return Time{std::int16_t(y),
                std::int16_t(m),
                std::int16_t(d),
                std::int16_t(sod / 3600),
                std::int16_t(sod / 60 % 60),
                std::int16_t(sod % 60)};
}

// What the server end does, one step per engine read.
struct Step {
    // A broken step makes the read fail and stays at the head of the script, so the reads after it
    // fail as well.
    enum Kind { packet, wake, broken } kind = packet;
    std::string text;      // packet: the message the server writes
    long advance = 0;      // packet: seconds the clock moves before it arrives
    bool waiting = false;  // packet: already waiting at the engine's peek
};
// Leaves waiting false; a test that wants the packet to be seen by the peek sets it on the
// returned step.
inline Step pkt(std::string text, long advance = 0) {
    return Step{Step::packet, std::move(text), advance};
}
// The server's clock answers the last wake-up request: the clock moves by its seconds (30 for -1).
inline Step wake() { return Step{Step::wake, "", 0}; }

class FakeServer : public PipeIo {
public:
    // Must point to a clock before the first packet or wake step is read; the constructor of Rig
    // sets it.
    Time* clock = nullptr;
    std::deque<Step> script;
    std::vector<std::string> out;  // every message the engine wrote, wake-up requests included
    int failing_opens = 0;
    int failing_writes = 0;
    std::size_t truncate_next = 0;  // the next packet arrives as an over-long message

    // A count of 3 makes three opens fail and the fourth succeed.
    std::uint32_t open() override { return failing_opens-- > 0 ? 231u : 0u; }
    std::uint32_t write(const std::string& b) override {
        // A failed write is not kept in out, so a message that the engine has to repeat is still
        // listed once.
        if (failing_writes > 0) {
            --failing_writes;
            return 109;
        }
        out.push_back(b);
        return 0;
    }
    std::uint32_t peek(std::uint32_t& waiting, bool& connected, std::uint16_t& state) override {
        connected = true;
        state = 3;
        // Reports a packet at the head of the script if it is marked as waiting. Wake steps and
        // the end of the script show as nothing waiting.
        waiting = !script.empty() && script.front().kind == Step::packet && script.front().waiting
                      ? 1
                      : 0;
        return 0;
    }
    std::uint32_t read(std::string& msg, std::uint32_t max, bool& truncated) override {
        truncated = false;
        // An exhausted script fails like a broken pipe, which is how a run without the stop
        // command comes to its end.
        if (script.empty() || script.front().kind == Step::broken) return 109;
        Step s = script.front();
        script.pop_front();
        if (s.kind == Step::wake) {
            long secs = 30;
            // Looks backwards for the latest wake-up request, known by its 12 bytes and the prefix
            // "10$". The number after the prefix is the seconds to move: "10$45" moves the clock
            // by 45. With no request written so far it moves by 30.
            for (auto it = out.rbegin(); it != out.rend(); ++it)
                if (it->size() == 12 && it->rfind("10$", 0) == 0) {
                    secs = std::stol(it->substr(3));
                    if (secs == -1) secs = 30;
                    break;
                }
            *clock = add_seconds(*clock, secs);
            msg = "10";
            return 0;
        }
        *clock = add_seconds(*clock, s.advance);
        msg = s.text;
        if (msg.size() > max) {
            // Hands over the first max bytes and sets the flag. The rest is gone, because the step
            // has already left the script.
            msg.resize(max);
            truncated = true;
        }
        return 0;
    }
    // The packets, without wake-up requests.
    std::vector<std::string> packets() const {
        std::vector<std::string> p;
        for (const auto& m : out)
            if (!(m.size() == 12 && m.rfind("10$", 0) == 0)) p.push_back(m);
        return p;
    }
    std::vector<std::string> wakeups() const {
        std::vector<std::string> p;
        for (const auto& m : out)
            if (m.size() == 12 && m.rfind("10$", 0) == 0)
                p.push_back(m.substr(3, m.find('\0') - 3));
        return p;
    }
};

// The text of an event packet as the server encodes it.
inline std::string event_packet(const std::string& id, const std::string& prefix,
                                const std::string& number, const Strings& vars, const Time& t,
                                const std::string& node = "PC1", const std::string& dc = "DC1",
                                const std::string& raw = "", const std::string& domain = "DOM") {
    // Event 7 with message 2100 and the variable "A" gives
    // "1$7$BLF$2100$1$A$$2026$12$21$10$0$0$$PC1$DC1$DOM$". The count in front of the variables
    // tells where they end. The field after them is raw, the one after the time is left empty, and
    // the numbers have no leading zeros.
    std::string s =
        "1$" + id + "$" + prefix + "$" + number + "$" + std::to_string(vars.size()) + "$";
    for (const auto& v : vars) s += v + "$";
    s += raw + "$";
    for (int x : {t.year, t.month, t.day, t.hour, t.minute, t.second}) s += std::to_string(x) + "$";
    s += "$" + node + "$" + dc + "$" + domain + "$";
    return s;
}

// Builds knowledge-base facts in a scratch store and gives their file text.
struct KbBuilder {
    // A store of its own, apart from the engine's: the facts reach the engine as file text through
    // Rig::kb, so its own loading is tested along with the rules.
    Store st;
    using T = qf::Term;
    void cause(const std::string& id, const Strings& pieces) {
        st.kb["cause"].add_end({T::str(id), T::str("d"), T::strings(pieces)});
    }
    void msg_to_cause(std::int16_t rec, const std::string& number, const Strings& mpat,
                      const std::string& cause, const Strings& cpat,
                      const std::string& loc = "%101") {
        st.kb["msg_to_cause"].add_end({T::integer(rec), qf::im_term("BLF", number, mpat),
                                       qf::ic_term(cause, cpat), T::str(loc)});
    }
    void fix(const std::string& id, const Strings& pieces) {
        st.kb["fix_strs"].add_end({T::str(id), T::strings(pieces)});
    }
    void cause_to_fix(std::int16_t rec, const std::string& cause, const Strings& cpat,
                      const std::string& fix, const Strings& fpat) {
        st.kb["cause_to_fix"].add_end(
            {T::integer(rec), qf::ic_term(cause, cpat), qf::fix_term(fix, fpat), T::str("")});
    }
    void triggers(std::int16_t rec, const std::string& companion, const Strings& cpat,
                  const std::string& trig, const Strings& tpat, const std::string& loc = "%101") {
        st.kb["triggers"].add_end({T::integer(rec), qf::im_term("BLF", companion, cpat),
                                   qf::im_term("BLF", trig, tpat), T::str(loc)});
    }
    void mc_cond(std::int16_t rec, const std::vector<std::pair<std::string, Strings>>& ims) {
        std::vector<T> l;
        for (const auto& [n, p] : ims) l.push_back(qf::im_term("BLF", n, p));
        st.kb["mc_cond"].add_end({T::integer(rec), T::list(l)});
    }
    void implies(std::int16_t rec, const std::string& a, const Strings& pa, const std::string& b,
                 const Strings& pb) {
        st.kb["implies"].add_end({T::integer(rec), qf::ic_term(a, pa), qf::ic_term(b, pb)});
    }
    std::string text() const { return qf::save_text(st.kb); }
};

// One engine with its fakes.
struct Rig {
    // The members are built in the order they are declared and hold references to those before
    // them, so the engine has to stay last; it is also destroyed first, before the log and the
    // files that its callbacks are set in. The lambdas and the server hold addresses inside this
    // object, so it must not be copied.
    Time clock{2026, 12, 21, 10, 0, 0};
    int clock_failures = 0;
    int log_pauses = 0;  // the log files' pauses after their write attempts
    // Stamps from the host layer's clock (hrx::clock()) instead of `clock`.
    bool host_clock = false;
    fakes::MemFiles fs;
    fakes::FakeMessages msgs;
    FakeServer server;
    Store store;
    LogFiles files{LogEnv{&fs, &msgs,
                          [this] {
                              if (host_clock) return hrx::local_time();
                              return hrx::DateTime{
                                  clock.year,   clock.month,  clock.day, clock.hour,
                                  clock.minute, clock.second, 0,         0};
                          },
                          [this](int) { ++log_pauses; }}};
    EngineLog log{store, files, &fs};
    SectionFiles sections{store, log, &fs};
    // The pauses of the pipe and of the engine do nothing here, so repeated attempts take no real
    // time.
    VornPipe pipe{server, files, [](int) {}};
    Engine engine{store, log, sections, pipe,
                  EngineEnv{[this]() -> std::optional<Time> {
                                // Counts down with the engine's readings of the clock: 2 makes the
                                // next two fail. It comes before host_clock and so works with both
                                // clocks.
                                if (clock_failures > 0) {
                                    --clock_failures;
                                    return std::nullopt;
                                }
                                if (host_clock) return get_current_time();
                                return clock;
                            },
                            [](int) {}, &fs}};

    Rig() { server.clock = &clock; }
    void put(const std::string& name, const std::string& text) {
        // Stamps the text with the file system's present time. A file replaced in the middle of a
        // run is seen as changed through this stamp, so fs.now has to move on first.
        fs.files[fakes::MemFiles::key(name)] = {text, fs.now};
    }
    void kb(const KbBuilder& b) { put("YQVORN.kb", b.text()); }
    void cfg(const std::string& text) { put("YQVORN.cfg", text); }
    // Runs the engine over a script; the script ends with the stop command unless told otherwise.
    void run(std::vector<Step> steps, bool stop = true) {
        if (!fs.has("YQVORN.cfg")) cfg("");
        if (!fs.has("YQVORN.kb")) put("YQVORN.kb", "");
        if (!fs.has("YQVORN.stt")) put("YQVORN.stt", "");
        for (auto& s : steps) server.script.push_back(s);
        if (stop) server.script.push_back(pkt("0$3$"));
        engine.main();
    }
    // Packets of the given codes ("2", "5", ...), in the order written.
    std::vector<std::string> sent(const std::string& codes) const {
        std::vector<std::string> p;
        for (const auto& m : server.packets())
            if (!m.empty() && codes.find(m.substr(0, m.find('$'))) != std::string::npos)
                p.push_back(m);
        return p;
    }
    std::string log_text() const { return fs.text("YQVORN.LOG"); }
};

}  // namespace qn::testing
