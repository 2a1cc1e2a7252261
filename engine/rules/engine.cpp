// The engine: its relations and indexes set up, the main loop with its eight tasks, and the
// pipe link to the server.
#include "rules/engine.h"

#include <algorithm>

#include "core/codec.h"
#include "core/timecalc.h"
#include "core/tools.h"
#include "engine_internal.h"
#include "hrx/clock.h"

namespace qn {

using qf::Fact;
using qf::Term;
using namespace engine_detail;

namespace {

// get_stream rotates before it takes the head, so after start-up "trigger" runs first and "sfm",
// which waits on the pipe, comes eighth. The length of this list is also the length of a pass in
// main. A new name needs its own branch in process_stream, which answers an unknown one with
// "cont" and does nothing.
const Strings kTasks{"sfm",    "trigger",  "cond", "clean", "test_resolution", "cfl_resolution",
                     "reload", "log_maint"};

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Distances go to the pipe as 16-bit seconds. Cast directly, 36000 would wrap to -29536; limited
// to 32767 it merely ends the wait early, and the distance is measured again.
std::int16_t clamp16(long v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return std::int16_t(v);
}

}  // namespace

// ---- the engine --------------------------------------------------------------------------

Engine::Rels::Rels(Store& s)
    : event(s.rt["event"]),
      temp_event(s.rt["temp_event"]),
      event_mult(s.rt["event_mult"]),
      event_cluster(s.rt["event_cluster"]),
      cluster(s.rt["cluster"]),
      notified_cl(s.rt["notified_cl"]),
      forced_cl(s.rt["forced_cl"]),
      treq(s.rt["treq"]),
      trig_waiting(s.rt["trig_waiting"]),
      triggered_ev(s.rt["triggered_ev"]),
      cond_waiting(s.rt["cond_waiting"]),
      cond_mature(s.rt["cond_mature"]),
      test_ticket(s.rt["test_ticket"]),
      event_original_im(s.rt["event_original_im"]),
      cause(s.kb["cause"]),
      fix_strs(s.kb["fix_strs"]),
      msg_to_cause(s.kb["msg_to_cause"]),
      cause_to_fix(s.kb["cause_to_fix"]),
      triggers(s.kb["triggers"]),
      implies(s.kb["implies"]),
      mc_cond(s.kb["mc_cond"]),
      cause_times(s.stt["cause_times"]),
      last_cl_id(s.stt["last_cl_id"]),
      streams(s.internal["streams"]),
      current_version(s.internal["current_version"]) {}

Engine::Engine(Store& store, EngineLog& log, SectionFiles& files, VornPipe& pipe, EngineEnv env)
    : store_(store), log_(log), files_(files), pipe_(pipe), env_(std::move(env)), rel_(store) {
    // The three callbacks hold this engine's address, so the log and the section files must not
    // call them once the engine is gone.
    log_.send_err_msg = [this](const std::string& text) { send_err_msg(text); };
    files_.on_output_level = [this](std::int16_t v) { pipe_.SetOutputLevel(v); };
    files_.on_log_path = [this](const std::string& v) { pipe_.SetLogPath(v); };
    // Indexes beside the tables for the lookups by id, message, cause and cluster.
    for (const char* r : {"event", "temp_event", "event_mult", "event_cluster", "cluster",
                          "notified_cl", "forced_cl", "trig_waiting", "triggered_ev",
                          "cond_waiting", "cond_mature", "test_ticket", "event_original_im"})
        store_.rt[r].index_on(0);
    for (const char* r : {"event", "event_cluster", "triggered_ev"}) store_.rt[r].index_on(1);
    rel_.treq.index_on(3);
    for (const char* r : {"cause", "fix_strs", "mc_cond"}) store_.kb[r].index_on(0);
    rel_.msg_to_cause.index_on(1);
    rel_.cause_to_fix.index_on(1);
    rel_.implies.index_on(1);
    rel_.implies.index_on(2);
    rel_.triggers.index_on(2);
    rel_.cause_times.index_on(0, true);  // a cause with its values is looked up whole
    rel_.current_version.index_on(0);
    ev_by_sig_.max_load_factor(kSideKeysPerBucket);
}

// A failed clock reading is logged here, so callers do not log it again; a task just gives up its
// turn.
std::optional<Time> Engine::now() {
    auto t = env_.now ? env_.now() : get_current_time();
    if (!t) log_.issue_err_msg(102, {});
    return t;
}

void Engine::pause(int ms) {
    if (env_.pause)
        env_.pause(ms);
    else
        hrx::sleep_ms(ms);
}

// A cluster fact holds the id, the time and the list of causes, in this order. No value means that
// there is no such cluster.
std::optional<Time> Engine::cluster_time(const std::string& cl) {
    const Fact* f = rel_.cluster.find_str(0, cl);
    if (!f) return std::nullopt;
    return time_of((*f)[1]);
}

std::optional<std::pair<Time, std::vector<Lc>>> Engine::cluster_of(const std::string& cl) {
    const Fact* f = rel_.cluster.find_str(0, cl);
    if (!f) return std::nullopt;
    return std::make_pair(time_of((*f)[1]), lcs_of((*f)[2]));
}

// ---- main loop ---------------------------------------------------------------------------

void Engine::main() {
    // Without the link nothing has been loaded, so the statistics must not be saved over the file
    // and close_vorn is left out.
    if (!init()) return;
    // A pass is one round of the task list (the start-up belongs to the first): a log entry
    // that cannot be written costs its attempts once a pass.
    for (std::size_t turn = 1;; ++turn) {
        // No value means that a task was broken off, for example because the time could not be
        // read. The loop goes on and the task has its next turn a round later; "stop" alone ends
        // it.
        const auto r = process_stream(get_stream());
        if (r && *r == "stop") break;
        if (turn % kTasks.size() == 0) log_.files().begin_pass();
    }
    close_vorn();
    // The server is told after the statistics have been saved, and the engine then stays for five
    // more seconds.
    write_packet(VornClosed{});
    pause(5000);
}

bool Engine::init() {
    auto& streams = rel_.streams;
    // Leaves exactly one list in the table, so that get_stream runs through the eight tasks in a
    // fixed order.
    streams.clear();
    streams.add_end({Term::strings(kTasks)});
    // The link comes before the loading, because an error message raised while loading goes to the
    // server through send_err_msg. The indexes follow last, when the tables have their facts.
    if (!connect_to_pipe()) return false;
    trace(166);
    files_.ld();
    rebuild_indexes();
    return true;
}

// A list of plain strings, as Term::strings builds it: its rotation can be done in place.
static bool plain_strings(const qf::Fact& f) {
    // A term with a value in a field that plain strings do not use is refused. Rebuilding through
    // Term::strings would drop that value and rotating in place would keep it, while both ways
    // have to give the same fact.
    if (f.size() != 1) return false;
    const Term& l = f[0];
    if (l.kind != qf::Kind::list || l.alt != 0 || l.i != 0 || l.r != 0.0 || !l.s.empty() ||
        l.args.empty())
        return false;
    for (const Term& e : l.args)
        if (e.kind != qf::Kind::string || e.alt != 0 || e.i != 0 || e.r != 0.0 || !e.args.empty())
            return false;
    return true;
}

// A list of sfm, trigger, cond becomes trigger, cond, sfm, and "trigger" is returned. The table
// itself holds the position, so no counter is needed between calls.
std::string Engine::get_stream() {
    // The first task list, rotated by one, goes to the end; the task is its new head.
    std::string task;
    auto rotate = [&](qf::Fact& f) {
        if (plain_strings(f)) {
            // Rotated in place: the fact is the one rebuilt from the rotated strings. One
            // access that may change the block, then the terms themselves (moved, never copied).
            auto& l = f[0].args;
            const std::size_t n = l.size();
            Term* t = l.begin();
            std::rotate(t, t + 1, t + n);
            task = t->s;
            return;
        }
        Strings l = f[0].as_strings();
        // Rotating an empty list would step past its end, so the standard order takes its place.
        if (l.empty()) l = kTasks;
        std::rotate(l.begin(), l.begin() + 1, l.end());
        task = l.front();
        f = {Term::strings(l)};
    };
    auto& streams = rel_.streams;
    if (!streams.empty()) {
        streams.cycle_first(rotate);
        return task;
    }
    // With no list in the table the round starts again from the standard order, as after init.
    Strings l = kTasks;
    std::rotate(l.begin(), l.begin() + 1, l.end());
    streams.add_end({Term::strings(l)});
    return l.front();
}

// Both the word from read_packet and the command number 3 itself end the engine. NullStr stands
// for a read that brought nothing to process, which is no error.
std::optional<std::string> Engine::process_sfm_stream(const InPacket& p, const std::string& rd) {
    if (rd == "stop") return "stop";
    if (auto c = std::get_if<Command>(&p); c && c->number == 3) return "stop";
    if (std::holds_alternative<NullStr>(p)) return "cont";
    process_packet(p);
    return "cont";
}

std::optional<std::string> Engine::process_stream(const std::string& name) {
    const std::string_view task = name;  // compared by length first
    if (task == std::string_view("sfm")) {
        trace(167);
        auto [packet, rd] = read_packet();
        trace(168);
        return process_sfm_stream(packet, rd);
    }
    if (task == std::string_view("trigger")) {
        trace(172);
        const auto t = now();
        if (!t) return std::nullopt;
        const Fact* f = rel_.trig_waiting.find_first();
        if (!f) return "cont";
        const std::string e = (*f)[0].s;
        const auto et = event_et(store_, e);
        if (!et) return "cont";
        if (sec_dist(*et, *t) >= files_.max_trig_time_()) {
            // Taken off the waiting list before it is processed, so a failure does not bring the
            // same event up again in the next round. One event a turn is handled, and the other
            // tasks run in between.
            rel_.trig_waiting.remove_str(0, e);
            if (!process_triggered_event(e)) return std::nullopt;
        }
        return "cont";
    }
    if (task == std::string_view("cond")) {
        trace(173);
        const auto t = now();
        if (!t) return std::nullopt;
        if (rel_.cond_waiting.empty()) return "cont";
        auto w = rel_.cond_waiting.walk();
        while (auto f = w.next()) {
            const std::string e = (*f)[0].s;
            if (has(rel_.cond_mature, e)) continue;
            const auto et = event_et(store_, e);
            // An event whose time is unknown or whose wait is not over is passed over, and the
            // walk goes on to those behind it.
            if (!et || sec_dist(*et, *t) < files_.max_cond_time_()) continue;
            rel_.cond_waiting.remove_str(0, e);
            // Marked as mature before it is processed, since the test above uses that mark to keep
            // an event from being taken a second time. close_vorn keeps the same order.
            rel_.cond_mature.add_end({S(e)});
            if (!process_cond_event(e)) return std::nullopt;
            break;
        }
        return "cont";
    }
    if (task == std::string_view("clean")) {
        trace(174);
        clean_rt();
        return "cont";
    }
    if (task == std::string_view("test_resolution")) {
        trace(169);
        const auto t = now();
        if (!t) return std::nullopt;
        const std::int16_t m = files_.max_cluster_time_();
        const auto k = find_oldest_unresolved_cluster();
        if (!k) return "cont";
        const auto c = cluster_time(*k);
        if (!c) return "cont";
        if (min_dist(*c, *t) >= m) {
            // Entered before the resolution is tried: find_oldest_unresolved_cluster skips
            // clusters in forced_cl, so this one is not chosen again if test_resolve fails.
            rel_.forced_cl.add_end(qf::terms(S(*k), to_term(*t)));
            cl_resolved(*k);
            if (!test_resolve(*k)) return std::nullopt;
        }
        return "cont";
    }
    if (task == std::string_view("cfl_resolution")) {
        trace(170);
        if (!rel_.test_ticket.empty()) {  // no walk (nor its pattern) over an empty table
            // Tickets with the zero time are taken first and without a wait. A cluster already
            // notified merely loses its ticket, and the first cfl_resolve that succeeds ends the
            // turn, leaving the other tickets for a later round.
            auto w = rel_.test_ticket.walk({std::nullopt, to_term(kZeroTime)});
            while (auto f = w.next()) {
                const std::string k = (*f)[0].s;
                rel_.test_ticket.remove_str(0, k);
                if (has(rel_.notified_cl, k)) continue;
                if (cfl_resolve(k)) return "cont";
            }
        }
        trace(171);
        const std::int16_t wt = files_.test_wait_time_();
        const auto t = now();
        if (!t) return std::nullopt;
        if (rel_.test_ticket.empty()) return "cont";
        // The tickets left are due once wt seconds have passed since the time they carry. Those
        // not yet due stay in the table.
        auto w = rel_.test_ticket.walk();
        while (auto f = w.next()) {
            const std::string k = (*f)[0].s;
            if (sec_dist(time_of((*f)[1]), *t) < wt) continue;
            rel_.test_ticket.remove_str(0, k);
            if (has(rel_.notified_cl, k)) continue;
            if (cfl_resolve(k)) return "cont";
        }
        return "cont";
    }
    if (task == std::string_view("reload")) {
        // Asked once for both sections, so that cfg and kb are looked at in the same turn. On a
        // turn that is not due, reload_step still writes its trace and then returns.
        const bool look = files_due(reload_looked_);
        if (look) files_.look_ahead(SectionFiles::file_of("cfg"), SectionFiles::file_of("kb"));
        reload_step("cfg", 175, true, look);
        reload_step("kb", 176, false, look);
        files_.forget_looked();
        return "cont";
    }
    if (task == std::string_view("log_maint")) {
        if (!files_due(upkeep_looked_)) return "cont";
        files_.maintain_log_sizes();
        return "cont";
    }
    return "cont";
}

// A negative last means that no check has been made yet. With an interval of 1000 and a last check
// at 5000, a call at 5999 is refused and one at 6000 is due. A refusal leaves last alone;
// otherwise frequent calls would push the check back for ever.
bool Engine::files_due(std::int64_t& last) {
    if (env_.files_check_ms <= 0) return true;
    const std::int64_t t = hrx::mono_ms();
    if (last >= 0 && t - last < env_.files_check_ms) return false;
    last = t;
    return true;
}

void Engine::reload_step(const char* section, int trace, bool send_settings, bool look) {
    this->trace(std::int16_t(trace));
    if (!look) return;
    if (!files_.changed(section)) return;
    files_.forget_looked();  // the reload reads and logs: the next step looks again
    const std::string file = SectionFiles::file_of(section);
    files_.consult_(file, section);
    // The new settings are applied before message 104 is logged.
    if (send_settings) {
        files_.set_log_path();
        files_.set_output_level();
    }
    log_.log_msg(1, 104, {upper(file)});
}

std::optional<std::string> Engine::find_oldest_unresolved_cluster() {
    // The eligible cluster with the earliest time; of several with that time, the one last in
    // table order (earliest_cluster folds from the right and keeps the later one on a tie).
    std::optional<TimeKey> best_time;
    std::string best;
    long best_seq = 0;
    for (const ClEntry* c = cl_.unresolved.head; c; c = c->second.unresolved.next) {
        const TimeKey t = c->second.time;
        const std::string k = c->first;
        // This break relies on the list being in order of time. With times 10:00, 10:00, 10:01 and
        // seq 4, 7, 9 the second cluster wins the tie and the third ends the search. Clusters
        // skipped below do not set best_time, so they do not end it.
        if (best_time && t != *best_time) break;
        if (has(rel_.notified_cl, k) || has(rel_.forced_cl, k) || test_waiting(k)) continue;
        const long q = c->second.seq;
        if (!best_time || q > best_seq) {
            best_time = t;
            best = k;
            best_seq = q;
        }
    }
    if (!best_time) return std::nullopt;
    return best;
}

// True while the cluster has a ticket that is still running. One ticket with the zero time is
// enough to make the answer false, and the cluster can then be forced like one without a ticket.
bool Engine::test_waiting(const std::string& cl) {
    bool any = false, zero = false;
    rel_.test_ticket.for_each_key(0, S(cl), [&](const Fact& f) {
        if (f[0].s != cl) return;
        any = true;
        if (time_of(f[1]) == kZeroTime) zero = true;
    });
    return any && !zero;
}

// Finishes the pending work in the order trigger waits, condition waits, clusters, statistics. The
// save has to stay last, or what the steps before it add to the statistics would be missing from
// the file.
void Engine::close_vorn() {
    log_.log_msg(1, 163, {});
    {
        // Waits are cut short here: the events are processed whether due or not, and a failing one
        // does not hold up the rest.
        auto w = rel_.trig_waiting.walk();
        while (auto f = w.next()) {
            const std::string e = (*f)[0].s;
            rel_.trig_waiting.remove_str(0, e);
            process_triggered_event(e);
        }
    }
    {
        auto w = rel_.cond_waiting.walk();
        while (auto f = w.next()) {
            const std::string e = (*f)[0].s;
            rel_.cond_waiting.remove_str(0, e);
            rel_.cond_mature.add_end({S(e)});
            process_cond_event(e);
        }
    }
    {
        auto w = rel_.cluster.walk();
        while (auto f = w.next()) {
            const std::string k = (*f)[0].s;
            // Notified with these causes: the pattern {k, causes} asked without copying them.
            const Term id = S(k);
            const Term& causes = (*f)[2];
            // A notification with other causes does not count, so the cluster is recorded again
            // with those it has now. A notification fact without a causes field counts for any
            // causes.
            const bool notified = rel_.notified_cl.find_key(0, k, [&](const Fact& n) {
                return n[0] == id && (n.size() < 2 || n[1] == causes);
            });
            if (!notified) record_notification(k, lcs_of(causes));
        }
    }
    {
        auto w = rel_.notified_cl.walk();
        while (auto f = w.next()) record_stat((*f)[0].s);
    }
    files_.sv(SectionFiles::dft_filename_(), "stt");
}

// ---- pipe link ---------------------------------------------------------------------------

bool Engine::connect_to_pipe() {
    // Up to 21 attempts with 20 pauses of 100 ms between them, so an absent server costs about two
    // seconds of pauses.
    for (int k = 0; k < 21; ++k) {
        if (k > 0) pause(100);
        trace(184);
        if (pipe_.ConnectToPipe() == 0) {
            trace(185);
            return true;
        }
    }
    return false;
}

std::int16_t Engine::write_to_pipe(const std::string& text) {
    for (int k = 0; k < 21; ++k) {
        if (k > 0) pause(100);
        trace(180);
        if (pipe_.WriteToPipe(text) == 0) {
            trace(181);
            return 0;
        }
    }
    return 1;
}

// False means that the packet could not be encoded and nothing was sent. The function handed to
// encode looks up the short event for an id in the store.
bool Engine::write_packet(const OutPacket& p) {
    const auto text = encode(p, [this](const std::string& id) { return short_event(store_, id); });
    if (!text) return false;
    write_to_pipe(*text);
    return true;
}

void Engine::send_err_msg(const std::string& text) { write_packet(ErrorMsg{text}); }

std::pair<InPacket, std::string> Engine::read_packet() {
    std::string target;
    // The time to the next due event or cluster goes along with the wait, so that the engine gets
    // its turn when something falls due without a packet.
    const std::int16_t rc = pipe_.WaitOnPipe(next_suspended_dist(), target);
    if (rc == 0) {
        auto p = decode(target);
        // A message that cannot be decoded is treated like an empty read, and the engine goes on.
        if (!p) return {NullStr{}, "cont"};
        if (auto c = std::get_if<Command>(&*p); c && c->number == 3) return {std::move(*p), "stop"};
        return {std::move(*p), "cont"};
    }
    if (rc == 2) return {NullStr{}, "cont"};
    // Results other than 0 and 2 end the engine as if the server had sent command 3.
    return {Command{3}, "stop"};
}

// Here -1 means that nothing is pending. Compared as a number it would win over a real distance,
// so it is sorted out first: -1 and 12 give 12, and two times -1 give -1.
static std::int16_t minimal_dist(std::int16_t a, std::int16_t b) {
    if (a == -1) return b;
    if (b == -1) return a;
    return a < b ? a : b;
}

std::int16_t Engine::next_suspended_dist() {
    const auto t = now();
    if (!t) {
        // Without the time no wait can be measured, but a pending one must not be slept
        // through: the distance last known, or at once.
        const bool pending = !rel_.trig_waiting.empty() || !rel_.cond_waiting.empty() ||
                             find_oldest_unresolved_cluster().has_value();
        if (!pending) return -1;
        return last_dist_ >= 0 ? last_dist_ : 0;
    }
    // Kept for the case above in which the clock fails. Distances of 18 for triggers, -1 for
    // conditions and 105 for clusters give 18.
    last_dist_ =
        minimal_dist(next_trig_dist(*t), minimal_dist(next_cond_dist(*t), next_res_dist(*t)));
    return last_dist_;
}

// The first waiting event that still has a time decides. With a wait of 30 seconds and an event 12
// seconds old the answer is 18; an overdue event gives 0, since a negative number would read as
// nothing pending.
std::int16_t Engine::next_trig_dist(const Time& t) {
    if (rel_.trig_waiting.empty()) return -1;
    std::optional<Time> et;
    auto w = rel_.trig_waiting.walk();
    while (auto f = w.next())
        if ((et = event_et(store_, (*f)[0].s))) break;
    if (!et) return -1;
    const long d = long(files_.max_trig_time_()) - sec_dist(*et, t);
    return d < 0 ? 0 : clamp16(d);
}

std::int16_t Engine::next_cond_dist(const Time& t) {
    if (rel_.cond_waiting.empty()) return -1;
    std::optional<Time> et;
    auto w = rel_.cond_waiting.walk();
    while (auto f = w.next())
        if ((et = event_et(store_, (*f)[0].s))) break;
    if (!et) return -1;
    const long d = long(files_.max_cond_time_()) - sec_dist(*et, t);
    return d < 0 ? 0 : clamp16(d);
}

std::int16_t Engine::next_res_dist(const Time& t) {
    const auto k = find_oldest_unresolved_cluster();
    if (!k) return -1;
    const auto c = cluster_time(*k);
    if (!c) return -1;
    // The forcing counts whole minutes with the seconds ignored; the wake-up is due at the
    // start of the minute at which that count reaches max_cluster_time.
    const long m = files_.max_cluster_time_();
    const long passed = min_dist(*c, t);
    if (passed >= m) return 0;
    // With a limit of 3, a cluster of 10:00:40 and the time 10:01:15, one minute has passed: 2 *
    // 60 - 15 = 105 seconds, which leads to 10:03:00. Without taking off the seconds the wake-up
    // would come up to 59 seconds late.
    const long d = (m - passed) * 60 - t.second;
    return d < 0 ? 0 : clamp16(d);
}

}  // namespace qn
