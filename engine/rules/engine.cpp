#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/codec.h"
#include "core/timecalc.h"
#include "core/tools.h"
#include "factstore/intread.h"
#include "hrx/clock.h"

namespace qn {

using qf::Fact;
using qf::Term;

namespace {

Term S(const std::string& s) { return Term::str(s); }

// A located cause kept once, at its first place.
std::vector<Lc> unique_lcs(const std::vector<Lc>& l) {
    std::vector<Lc> out;
    for (const auto& x : l)
        if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    return out;
}

const Time kZeroTime{};
const Time k1990{1990, 1, 1, 0, 0, 0};

const Strings kTasks{"sfm",    "trigger",  "cond", "clean", "test_resolution", "cfl_resolution",
                     "reload", "log_maint"};

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::int16_t clamp16(long v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return std::int16_t(v);
}

// Probes for the keyed lookups: a message; a message with any values; a cause with any values;
// a located cause with any values.
Term im_probe(const Msg& m) { return Term::compound(0, {to_term(m), Term::list({})}); }
Term ic_probe(const std::string& id) { return qf::ic_term(id, {}); }
Term ev_probe(const Msg& m) {
    return Term::compound(0, {Term::compound(0, {to_term(m), Term::list({}), Term::str("")})});
}

// The fields of knowledge-base terms.
Msg im_msg(const Term& im) { return msg_of(im.args.at(0)); }
Strings im_vars(const Term& im) { return im.args.at(1).as_strings(); }
const std::string& ic_id(const Term& ic) { return ic.args.at(0).s; }
Strings ic_vars(const Term& ic) { return ic.args.at(1).as_strings(); }

}  // namespace

// ---- value patterns ----------------------------------------------------------------------

std::optional<std::string> unify_var(const std::string& a, const std::string& b) {
    if (b.empty()) return a;
    if (a.empty()) return b;
    if (a == b) return a;
    return std::nullopt;
}

std::optional<Strings> unify_list(const Strings& a, const Strings& b) {
    if (a.size() != b.size()) return std::nullopt;
    Strings out;
    out.reserve(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        auto u = unify_var(a[k], b[k]);
        if (!u) return std::nullopt;
        out.push_back(std::move(*u));
    }
    return out;
}

std::optional<std::int16_t> get_variable_number_from_kb_var(const std::string& s) {
    if (s.empty() || s[0] != '%') return std::nullopt;
    return qf::read_int_text(std::string_view(s).substr(1));
}

std::optional<std::string> transfer_var(const Strings& v, const std::string& s) {
    const auto n = get_variable_number_from_kb_var(s);
    if (n && *n <= 3) return i_th_element(*n, v);
    return s;
}

std::optional<Strings> transfer_list(const Strings& v, const Strings& pattern) {
    Strings out;
    out.reserve(pattern.size());
    for (const auto& s : pattern) {
        auto x = transfer_var(v, s);
        if (!x) return std::nullopt;
        out.push_back(std::move(*x));
    }
    return out;
}

std::optional<std::string> ev_transfer_var(const Ev& e, const Strings& v, const std::string& s) {
    if (s == "%100") return e.program;
    if (s == "%102") return e.dc;
    if (s == "%103") return e.domain;
    return transfer_var(v, s);
}

std::optional<Strings> ev_transfer_list(const Ev& e, const Strings& v, const Strings& pattern) {
    Strings out;
    for (const auto& s : pattern) {
        auto x = ev_transfer_var(e, v, s);
        if (!x) return std::nullopt;
        out.push_back(std::move(*x));
    }
    return out;
}

std::string get_loc(const std::string& rule, const Ev& e) {
    if (rule == "%101") return e.node;
    if (rule == "%102") return e.dc;
    if (rule == "%105") return "REMOTE NODE";
    return rule;
}

bool all_inst(const Strings& v) {
    for (const auto& s : v)
        if (s.empty()) return false;
    return true;
}

std::optional<std::int16_t> read_hex16(const std::string& digits) {
    const std::string text = "0x" + digits;
    std::size_t pos = 0;
    std::int64_t value = 0;
    if (!qf::scan_integer(text, pos, value)) return std::nullopt;
    for (; pos < text.size(); ++pos)
        if (text[pos] != ' ') return std::nullopt;
    return std::int16_t(std::uint16_t(std::uint64_t(value) & 0xFFFF));
}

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
}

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

std::optional<std::pair<Time, std::vector<Lc>>> Engine::cluster_of(const std::string& cl) {
    const Fact* f = rel_.cluster.find_str(0, cl);
    if (!f) return std::nullopt;
    return std::make_pair(time_of((*f)[1]), lcs_of((*f)[2]));
}

// ---- main loop ---------------------------------------------------------------------------

void Engine::main() {
    if (!init()) return;
    for (;;) {
        log_.files().begin_pass();
        const auto r = process_stream(get_stream());
        if (r && *r == "stop") break;
    }
    close_vorn();
    write_packet(VornClosed{});
    pause(5000);
}

bool Engine::init() {
    auto& streams = rel_.streams;
    streams.clear();
    streams.add_end({Term::strings(kTasks)});
    if (!connect_to_pipe()) return false;
    trace(166);
    files_.ld();
    rebuild_indexes();
    return true;
}

// A list of plain strings, as Term::strings builds it: its rotation can be done in place.
static bool plain_strings(const qf::Fact& f) {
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

std::string Engine::get_stream() {
    // The first task list, rotated by one, goes to the end; the task is its new head.
    std::string task;
    auto rotate = [&](qf::Fact& f) {
        if (plain_strings(f)) {
            // The elements differ only in their text: rotating the texts rotates the list, and
            // the fact is the one rebuilt from the rotated strings.
            auto& l = f[0].args;
            std::string first = std::move(l.front().s);
            for (std::size_t k = 0; k + 1 < l.size(); ++k) l[k].s = std::move(l[k + 1].s);
            l.back().s = std::move(first);
            task = l.front().s;
            return;
        }
        Strings l = f[0].as_strings();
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
    Strings l = kTasks;
    std::rotate(l.begin(), l.begin() + 1, l.end());
    streams.add_end({Term::strings(l)});
    return l.front();
}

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
        const auto f = rel_.trig_waiting.first();
        if (!f) return "cont";
        const std::string e = (*f)[0].s;
        const auto et = event_et(store_, e);
        if (!et) return "cont";
        if (sec_dist(*et, *t) >= files_.max_trig_time_()) {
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
            if (!et || sec_dist(*et, *t) < files_.max_cond_time_()) continue;
            rel_.cond_waiting.remove_str(0, e);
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
        const auto c = cluster_of(*k);
        if (!c) return "cont";
        if (min_dist(c->first, *t) >= m) {
            rel_.forced_cl.add_end(qf::terms(S(*k), to_term(*t)));
            cl_resolved(*k);
            if (!test_resolve(*k)) return std::nullopt;
        }
        return "cont";
    }
    if (task == std::string_view("cfl_resolution")) {
        trace(170);
        if (!rel_.test_ticket.empty()) {  // no walk (nor its pattern) over an empty table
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
        reload_step("cfg", 175, true);
        reload_step("kb", 176, false);
        return "cont";
    }
    if (task == std::string_view("log_maint")) {
        files_.maintain_logfile_size();
        files_.maintain_errfile_size();
        return "cont";
    }
    return "cont";
}

void Engine::reload_step(const char* section, int trace, bool send_settings) {
    this->trace(std::int16_t(trace));
    const Time n = files_.chk_last_update(section);
    const Fact* v = rel_.current_version.find_str(0, section);
    if (!v || !earlier(time_of((*v)[1]), n)) return;
    const std::string file = SectionFiles::file_of(section);
    files_.consult_(file, section);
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
    for (const auto& [t, k] : cl_.unresolved) {
        if (best_time && t != *best_time) break;
        if (has(rel_.notified_cl, k) || has(rel_.forced_cl, k) || test_waiting(k)) continue;
        const long q = cl_.seq[k];
        if (!best_time || q > best_seq) {
            best_time = t;
            best = k;
            best_seq = q;
        }
    }
    if (!best_time) return std::nullopt;
    return best;
}

bool Engine::test_waiting(const std::string& cl) {
    bool any = false, zero = false;
    rel_.test_ticket.for_each_key(0, S(cl), [&](const Fact& f) {
        if (f[0].s != cl) return;
        any = true;
        if (time_of(f[1]) == kZeroTime) zero = true;
    });
    return any && !zero;
}

void Engine::close_vorn() {
    log_.log_msg(1, 163, {});
    {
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
            if (!rel_.notified_cl.first({S(k), (*f)[2]})) record_notification(k, lcs_of((*f)[2]));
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

bool Engine::write_packet(const OutPacket& p) {
    const auto text = encode(p, [this](const std::string& id) { return short_event(store_, id); });
    if (!text) return false;
    write_to_pipe(*text);
    return true;
}

void Engine::send_err_msg(const std::string& text) { write_packet(ErrorMsg{text}); }

std::pair<InPacket, std::string> Engine::read_packet() {
    std::string target;
    const std::int16_t rc = pipe_.WaitOnPipe(next_suspended_dist(), target);
    if (rc == 0) {
        auto p = decode(target);
        if (!p) return {NullStr{}, "cont"};
        if (auto c = std::get_if<Command>(&*p); c && c->number == 3) return {std::move(*p), "stop"};
        return {std::move(*p), "cont"};
    }
    if (rc == 2) return {NullStr{}, "cont"};
    return {Command{3}, "stop"};
}

static std::int16_t minimal_dist(std::int16_t a, std::int16_t b) {
    if (a == -1) return b;
    if (b == -1) return a;
    return a < b ? a : b;
}

std::int16_t Engine::next_suspended_dist() {
    const auto t = now();
    if (!t) return -1;
    return minimal_dist(next_trig_dist(*t), minimal_dist(next_cond_dist(*t), next_res_dist(*t)));
}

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
    const auto c = cluster_of(*k);
    if (!c) return -1;
    // The forcing counts whole minutes with the seconds ignored; the wake-up is due at the
    // start of the minute at which that count reaches max_cluster_time.
    const long m = files_.max_cluster_time_();
    const long passed = min_dist(c->first, t);
    if (passed >= m) return 0;
    const long d = (m - passed) * 60 - t.second;
    return d < 0 ? 0 : clamp16(d);
}

// ---- intake ------------------------------------------------------------------------------

bool Engine::process_packet(const InPacket& p) {
    if (auto c = std::get_if<Command>(&p)) {
        switch (c->number) {
            case 1:
                files_.ld("cfg");
                return true;
            case 2:
                files_.ld("kb");
                return true;
            case 4: {
                store_.stt.clear();
                clear_rt();
                // A log file that cannot be deleted is left as it is.
                qf::HostFiles& host = env_.files ? *env_.files : qf::host_files();
                const std::string log = log_.get_full_log_name();
                std::uint64_t size = 0;
                qf::Stamp st;
                if (host.info(log, size, st) == qf::FILE_OK) host.remove(log);
                return true;
            }
            case 5: {
                auto w = rel_.notified_cl.walk();
                while (auto f = w.next()) record_stat((*f)[0].s);
                clear_rt();
                return true;
            }
            default:
                return false;
        }
    }
    const auto* ev = std::get_if<SfmEv>(&p);
    if (!ev) return false;
    trace(177);
    const auto t = now();
    if (!t) return false;
    record_temp_event(ev->id, Ev{ev->imr, ev->time, *t, ev->program, ev->node, ev->dc, ev->domain});
    if (!df(ev->id)) return false;
    if (logs(1)) log_.log_event(1, ev->id);
    return process_event(ev->id);
}

void Engine::record_temp_event(const std::string& id, Ev e) {
    Im im = replace_im(id, e.imr);
    rel_.temp_event.remove_str(0, id);
    e.imr = Imr{std::move(im.msg), std::move(im.vars), ""};
    rel_.temp_event.add_end(qf::terms(S(id), to_term(e)));
}

Im Engine::replace_im(const std::string& id, const Imr& imr) {
    const Im received{imr.msg, imr.vars};
    if (imr.raw.size() < 4) return received;
    const std::string f = imr.raw.substr(0, 4), r = imr.raw.substr(4);
    Im result = received;
    const auto n = read_hex16(f);
    std::optional<Im> rep;
    if (n) rep = chk_msg(1, *n);
    if (!rep && n && *n == 2247) {
        if (const auto n2 = read_hex16(r)) rep = chk_msg(2, *n2);
    }
    if (rep) {
        if (logs(1)) log_.log_msg(1, 186, {msg_str(imr.msg), msg_str(rep->msg)});
        result = *rep;
    }
    rel_.event_original_im.remove_str(0, id);
    rel_.event_original_im.add_end(qf::terms(S(id), to_term(received)));
    return result;
}

std::optional<Im> Engine::chk_msg(int kind, std::int16_t n) {
    if (kind == 1 && n == 2247) return std::nullopt;
    const Msg cand{"BLF", std::to_string(n)};
    std::optional<Im> out;
    rel_.msg_to_cause.for_each_key(1, im_probe(cand), [&](const Fact& x) {
        if (!out && im_msg(x[1]) == cand) out = Im{cand, Strings(im_vars(x[1]).size())};
    });
    return out;
}

// ---- duplicates --------------------------------------------------------------------------

bool Engine::df(const std::string& id) {
    const Fact* tf = rel_.temp_event.find_str(0, id);
    if (!tf) return false;
    const Ev r = ev_of((*tf)[1]);
    const std::string sig = ev_sig(r);
    const std::int16_t window = files_.rs_dist_();
    {
        // The first held event of the same message, values, origin and close in time.
        std::optional<std::pair<std::string, Ev>> held;
        std::vector<std::pair<long, std::string>> same;
        if (const auto it = ev_by_sig_.find(sig); it != ev_by_sig_.end())
            for (const auto& h : it->second) same.emplace_back(ev_.at(h).seq, h);
        std::sort(same.begin(), same.end());  // table order
        for (const auto& [q, h] : same) {
            (void)q;
            const auto e = event_of(store_, h);
            if (!e || !(e->imr == r.imr && e->program == r.program && e->node == r.node &&
                        e->dc == r.dc && e->domain == r.domain))
                continue;
            if (std::abs(int(sec_dist(e->reported, r.reported))) > window) continue;
            held.emplace(h, *e);
            break;
        }
        if (held) {
            const Ev& e = held->second;
            const int d = sec_dist(e.reported, r.reported);
            const std::string h = held->first;
            Ev merged = r;
            if (d < 0) {
                merged.reported = e.reported;
                merged.received = e.received;
            }
            rel_.event.remove_str(0, h);
            rel_.event.add_end(qf::terms(S(h), to_term(merged)));
            ev_set(h, merged);
            rel_.temp_event.remove_str(0, id);
            if (logs(0)) log_.log_msg(0, 103, {id, h});
            const std::int16_t n = event_mult_(h);
            rel_.event_mult.remove_str(0, h);
            // The count stops at its 16-bit limit.
            rel_.event_mult.add_end(
                qf::terms(S(h), Term::integer(n == 32767 ? n : std::int16_t(n + 1))));
            return false;
        }
    }
    // The stored temporary event is the term of r (record_temp_event wrote it): it moves over.
    auto temp = rel_.temp_event.remove_first_str(0, id);
    rel_.temp_event.remove_str(0, id);
    rel_.event.remove_str(0, id);
    rel_.event.add_end(qf::terms(S(id), temp ? std::move((*temp)[1]) : to_term(r)));
    ev_set(id, r, sig);
    return true;
}

std::int16_t Engine::event_mult_(const std::string& id) {
    const Fact* f = rel_.event_mult.find_str(0, id);
    return f ? (*f)[1].i : std::int16_t(1);
}

// ---- triggers and conditions -------------------------------------------------------------

bool Engine::triggered(const std::string& e) {
    if (rel_.triggers.empty()) return false;
    const auto m = event_msg(store_, e);
    if (!m) return false;
    bool found = false;
    rel_.triggers.for_each_key(2, im_probe(*m), [&](const Fact& f) {
        if (im_msg(f[2]) == *m) found = true;
    });
    return found;
}

std::optional<std::string> Engine::trig_chk(const std::string& e) {
    const auto ev = event_of(store_, e);
    if (!ev) return std::nullopt;
    const Msg& m = ev->imr.msg;
    std::optional<std::string> found;
    rel_.triggers.for_each_key(2, im_probe(m), [&](const Fact& t) {
        if (found || !(im_msg(t[2]) == m)) return;
        const Msg cm = im_msg(t[1]);
        const std::string& rule = t[3].s;
        rel_.event.for_each_key(1, ev_probe(cm), [&](const Fact& f) {
            if (found) return;
            const Ev x = ev_of(f[1]);
            if (x.imr.msg == cm && full_trig_chk(x, *ev, rule)) found = f[0].s;
        });
    });
    return found;
}

bool Engine::full_trig_chk(const Ev& x, const Ev& e, const std::string& rule) {
    if (std::abs(int(sec_dist(x.reported, e.reported))) > files_.max_trig_time_()) return false;
    if (!trig_var_chk(x, e)) return false;
    if (rule == "%102") return x.dc == e.node;
    return x.node == e.node;
}

bool Engine::trig_var_chk(const Ev& x, const Ev& e) {
    bool ok = false;
    rel_.triggers.for_each_key(2, im_probe(e.imr.msg), [&](const Fact& t) {
        if (ok || !(im_msg(t[1]) == x.imr.msg) || !(im_msg(t[2]) == e.imr.msg)) return;
        if (!unify_list(im_vars(t[1]), x.imr.vars)) return;
        const auto tp = transfer_list(x.imr.vars, im_vars(t[2]));
        if (!tp) return;
        if (unify_list(e.imr.vars, *tp)) ok = true;
    });
    return ok;
}

bool Engine::link_to_companion(const std::string& e, const std::string& k) {
    rel_.triggered_ev.remove_all({S(e), S(k)});
    rel_.triggered_ev.add_end(qf::terms(S(e), S(k)));
    if (logs(1)) log_.log_trig(1, e, k);
    for (const auto& cl : event_cluster_(store_, k))
        if (report_late_event(e, cl)) return true;
    return false;
}

bool Engine::process_event(const std::string& e) {
    if (!triggered(e)) {
        embed_in_cluster(e);
        return true;
    }
    if (const auto k = trig_chk(e)) return link_to_companion(e, *k);
    rel_.trig_waiting.remove_str(0, e);
    rel_.trig_waiting.add_end({S(e)});
    if (logs(1)) log_.log_trig_wait(1, e);
    return true;
}

bool Engine::process_triggered_event(const std::string& e) {
    if (const auto k = trig_chk(e)) return link_to_companion(e, *k);
    if (logs(1)) log_.log_trig_proc(1, e);
    embed_in_cluster(e);
    return true;
}

bool Engine::process_cond_event(const std::string& e) {
    if (logs(1)) log_.log_cond_proc(1, e);
    embed_in_cluster(e);
    return true;
}

bool Engine::chk_mc_conds(const std::string& e, std::int16_t record) {
    // The event is read once, when a condition record first needs it.
    std::optional<std::optional<Ev>> ev;
    bool any = false, ok = false;
    rel_.mc_cond.for_each_key(0, Term::integer(record), [&](const Fact& f) {
        if (ok || f[0].i != record) return;
        any = true;
        if (!ev) ev = event_of(store_, e);
        if (*ev && chk_mc_cond(e, **ev, f[1])) ok = true;
    });
    return !any || ok;
}

bool Engine::chk_mc_cond(const std::string& e, const Ev& ev, const Term& ims) {
    const std::int16_t window = files_.max_cond_time_();
    for (const Term& im : ims.args) {
        const Msg m = im_msg(im);
        const Strings p = im_vars(im);
        // The first qualifying accompanying event is kept; no other is tried for this element.
        bool found = false;
        rel_.event.for_each_key(1, ev_probe(m), [&](const Fact& f) {
            if (found) return;
            const Ev y = ev_of(f[1]);
            if (!(y.imr.msg == m)) return;
            if (std::abs(int(sec_dist(ev.reported, y.reported))) > window) return;
            if (unify_list(y.imr.vars, p)) found = true;
        });
        if (!found) {
            if (!has(rel_.cond_mature, e)) {
                rel_.cond_waiting.add_end({S(e)});
                if (logs(1)) log_.log_cond_wait(1, e);
            }
            return false;
        }
    }
    return true;
}

// ---- located causes ----------------------------------------------------------------------

std::optional<std::vector<Lc>> Engine::event_lcs(const std::string& e) {
    const auto ev = event_of(store_, e);
    if (!ev) return std::nullopt;
    const Msg& m = ev->imr.msg;
    const Strings& v = ev->imr.vars;
    std::vector<Lc> out;
    rel_.msg_to_cause.for_each_key(1, im_probe(m), [&](const Fact& f) {
        if (!(im_msg(f[1]) == m)) return;
        if (has(rel_.cond_waiting, e)) return;
        if (!unify_list(v, im_vars(f[1]))) return;
        const auto cv = ev_transfer_list(*ev, v, ic_vars(f[2]));
        if (!cv) return;
        if (!chk_mc_conds(e, f[0].i)) return;
        out.push_back(Lc{ic_id(f[2]), *cv, get_loc(f[3].s, *ev)});
    });
    if (has(rel_.cond_waiting, e)) return std::nullopt;
    return no_rep(out);
}

std::optional<Lc> Engine::imply(const Lc& a, const Lc& b) {
    if (a.location != b.location || rel_.implies.empty()) return std::nullopt;
    std::optional<Lc> result;
    rel_.implies.for_each_key(1, ic_probe(a.cause), [&](const Fact& f) {
        if (result || ic_id(f[1]) != a.cause || ic_id(f[2]) != b.cause) return;
        const Strings pa = ic_vars(f[1]), pb = ic_vars(f[2]);
        const auto u1 = unify_list(a.vars, pa);
        if (!u1) return;
        const auto tb = transfer_list(*u1, pb);
        if (!tb) return;
        const auto u2 = unify_list(b.vars, *tb);
        if (!u2) return;
        Strings done;
        for (std::size_t i = 1; i <= a.vars.size(); ++i) {
            std::string ref(1, '%');
            ref += std::to_string(i);
            std::size_t p = 0;
            while (p < pb.size() && pb[p] != ref) ++p;
            if (p < pb.size()) {
                const auto u = unify_var((*u1)[i - 1], (*u2)[p]);
                if (!u) return;
                done.push_back(*u);
            } else {
                done.push_back((*u1)[i - 1]);
            }
        }
        if (!log_.log_imply(1, b, a)) return;
        result = Lc{a.cause, done, a.location};
    });
    return result;
}

std::optional<Lc> Engine::unify_lc(const Lc& a, const Lc& b) {
    if (a.cause == b.cause && a.location == b.location) {
        if (auto u = unify_list(a.vars, b.vars)) return Lc{a.cause, *u, a.location};
    }
    if (auto x = imply(a, b)) return x;
    if (auto y = imply(b, a)) return y;
    return std::nullopt;
}

std::vector<Lc> Engine::unify_lcs(const std::vector<Lc>& l1, const std::vector<Lc>& l2) {
    std::vector<Lc> out;
    if (l1.empty() || l2.empty()) return out;
    for (const auto& a : l1)
        for (const auto& h : l2)
            if (auto u = unify_lc(a, h)) out.push_back(std::move(*u));
    return out;
}

std::vector<Lc> Engine::imply_filter(const std::vector<Lc>& l) {
    std::vector<Lc> acc;
    for (std::size_t k = l.size(); k-- > 0;) {
        // Insert l[k] into the filtered rest.
        Lc a = l[k];
        std::vector<Lc> out;
        std::size_t j = 0;
        bool placed = false;
        while (j < acc.size()) {
            const Lc& h = acc[j];
            if (auto x = imply(a, h)) {
                a = *x;  // h dropped; the completed cause goes on into the rest
                ++j;
                continue;
            }
            if (auto y = imply(h, a)) {
                out.push_back(*y);
                out.insert(out.end(), acc.begin() + long(j) + 1, acc.end());
                placed = true;
                break;
            }
            out.push_back(h);
            ++j;
        }
        if (!placed) out.push_back(a);
        acc = std::move(out);
    }
    return acc;
}

// ---- clusters ----------------------------------------------------------------------------

void Engine::embed_in_cluster(const std::string& e) {
    const auto lcs = event_lcs(e);
    if (!lcs) return;
    const auto f = unique_lcs(imply_filter(*lcs));
    if (logs(1)) log_.log_lcs(1, f);
    const std::string cl = intersect_causes(e, f);
    if (cl.empty()) return;
    process_intersection(e, cl);
}

static std::string exact_key(const Lc& lc);

std::string Engine::intersect_causes(const std::string& e, const std::vector<Lc>& lcs) {
    // Only a cluster holding a cause of the same identifier, or of one related to it by an
    // implication, at the same location can unify with the event's causes: those are tried,
    // in table order.
    // A cause with every value given unifies with an equal one or one with a blank value.
    std::vector<std::pair<long, std::string>> cand;
    std::unordered_set<std::string> seen;
    auto take = [&](const std::unordered_map<std::string, std::unordered_set<std::string>>& m,
                    const std::string& k) {
        const auto it = m.find(k);
        if (it == m.end()) return;
        for (const auto& id : it->second)
            if (seen.insert(id).second) cand.emplace_back(cl_.seq[id], id);
    };
    for (const auto& b : lcs) {
        if (all_inst(b.vars)) {
            take(cl_.by_exact, exact_key(b));
            take(cl_.by_blank, cause_key(b.cause, b.location));
        } else {
            take(cl_.by_key, cause_key(b.cause, b.location));
        }
        if (rel_.implies.empty()) continue;
        rel_.implies.for_each_key(1, ic_probe(b.cause), [&](const Fact& f) {
            if (ic_id(f[1]) == b.cause) take(cl_.by_key, cause_key(ic_id(f[2]), b.location));
        });
        rel_.implies.for_each_key(2, ic_probe(b.cause), [&](const Fact& f) {
            if (ic_id(f[2]) == b.cause) take(cl_.by_key, cause_key(ic_id(f[1]), b.location));
        });
    }
    std::sort(cand.begin(), cand.end());
    for (const auto& [q, id] : cand) {
        (void)q;
        const Fact* f = rel_.cluster.find_str(0, id);
        if (!f) continue;
        const auto old = lcs_of((*f)[2]);
        // Pairs of causes can unify to the same cause: it is kept once.
        const auto u = unique_lcs(unify_lcs(old, lcs));
        if (u.empty()) continue;
        auto moved = rel_.cluster.remove_first_str(0, id);  // the fact f
        rel_.cluster.add_end(qf::terms(S(id), std::move((*moved)[1]), to_term(u)));
        cl_moved(id, u, false);
        if (logs(1)) log_.log_modified_cl(1, id, old, u);
        return id;
    }
    return record_new_cluster(e, lcs).value_or("");
}

std::optional<std::string> Engine::record_new_cluster(const std::string& e,
                                                      const std::vector<Lc>& lcs) {
    const auto t = event_et(store_, e);
    if (!t) return std::nullopt;
    const std::string id = get_new_cl_id();
    rel_.cluster.add_front(qf::terms(S(id), to_term(*t), to_term(lcs)));
    cl_added(id, *t, lcs, true);
    if (logs(1)) log_.log_new_cl(1, id, lcs);
    return id;
}

std::string Engine::get_new_cl_id() {
    auto& rel = rel_.last_cl_id;
    const Fact* f = rel.find_first();
    double n = 1.0;
    if (f && (*f)[0].r + 1.0 <= 99999.0) n = (*f)[0].r + 1.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", n);
    rel.clear();
    rel.add_end({Term::real(n)});
    clean_cluster(buf);
    return buf;
}

void Engine::process_intersection(const std::string& e, const std::string& cl) {
    if (!has(rel_.event_cluster, e)) rel_.event_cluster.add_end(qf::terms(S(e), S(cl)));
    const auto c = cluster_of(cl);
    if (!c) return;
    handle_notification(cl, c->second, e);
}

int Engine::event_paths(const std::string& e, const std::string& cl,
                        std::vector<std::string>& path) {
    for (const auto& p : path)
        if (p == e) return 0;  // a cycle of links ends here
    int n = 0;
    rel_.event_cluster.for_each_key(0, S(e), [&](const Fact& f) {
        if (f[0].s == e && f[1].s == cl) ++n;
    });
    Strings next;
    rel_.triggered_ev.for_each_key(0, S(e), [&](const Fact& f) {
        if (f[0].s == e) next.push_back(f[1].s);
    });
    path.push_back(e);
    for (const auto& x : next) n += event_paths(x, cl, path);
    path.pop_back();
    return n;
}

Strings Engine::cluster_events(const std::string& cl) {
    Strings out;
    rel_.event_cluster.for_each_key(1, S(cl), [&](const Fact& f) {
        if (f[1].s == cl) out.push_back(f[0].s);
    });
    std::vector<std::pair<std::string, std::string>> links;
    rel_.triggered_ev.for_each([&](const Fact& f) { links.emplace_back(f[0].s, f[1].s); });
    for (const auto& [e, x] : links) {
        std::vector<std::string> path{e};
        const int n = event_paths(x, cl, path);
        for (int k = 0; k < n; ++k) out.push_back(e);
    }
    return out;
}

// ---- notifications -----------------------------------------------------------------------

bool Engine::handle_notification(const std::string& cl, const std::vector<Lc>& lcs,
                                 const std::string& e) {
    if (lcs.empty()) {
        for (const auto& ev : cluster_events(cl)) {
            if (!short_event(store_, ev)) continue;
            write_packet(UnresolvedEvent{ev});
            return record_notification(cl, {});
        }
    }
    const Fact* n = rel_.notified_cl.find_str(0, cl);
    if (n && better_resolution(lcs, lcs_of((*n)[1]))) return record_late_notification(cl, lcs);
    if (n) {
        if (logs(1)) log_.log_been_notified(1, cl);
        return report_late_event(e, cl);
    }
    if (lcs.size() == 1 && all_inst(lcs[0].vars)) return record_notification(cl, lcs);
    if (has(rel_.forced_cl, cl)) return record_notification(cl, lcs);
    return true;
}

bool Engine::better_resolution(const std::vector<Lc>& now, const std::vector<Lc>& reported) {
    if (now.size() < reported.size()) return true;
    if (now.size() != 1 || reported.size() != 1) return false;
    if (all_inst(now[0].vars) && !all_inst(reported[0].vars)) return true;
    return bool(imply(now[0], reported[0]));
}

bool Engine::report_late_event(const std::string& e, const std::string& cl) {
    if (!has(rel_.notified_cl, cl)) return true;
    return write_packet(LateEvent{e, cl});
}

bool Engine::record_notification(const std::string& cl, const std::vector<Lc>& lcs) {
    return record_with(NotifKind::notif, cl, lcs);
}
bool Engine::record_late_notification(const std::string& cl, const std::vector<Lc>& lcs) {
    return record_with(NotifKind::late_notif, cl, lcs);
}
bool Engine::record_cfl_notification(const std::string& cl, const std::vector<Lc>& lcs) {
    return record_with(NotifKind::cfl_notif, cl, lcs);
}

bool Engine::record_with(NotifKind kind, const std::string& cl, const std::vector<Lc>& lcs) {
    if (kind != NotifKind::notif || !lcs.empty()) write_packet(cluster_data(kind, cl, lcs));
    auto old = rel_.cluster.remove_first_str(0, cl);
    if (!old) return false;
    rel_.cluster.add_front(qf::terms(S(cl), std::move((*old)[1]), to_term(lcs)));
    cl_moved(cl, lcs, true);
    cl_resolved(cl);
    rel_.notified_cl.remove_str(0, cl);
    rel_.notified_cl.add_front(qf::terms(S(cl), to_term(lcs)));
    return true;
}

std::optional<std::string> Engine::cause_text(const Lc& lc) {
    const Fact* f = rel_.cause.find_str(0, lc.cause);
    if (!f) return std::nullopt;
    return interleave_strs((*f)[2].as_strings(), lc.vars);
}

std::string Engine::fix_text(const Lc& lc) {
    Strings lines;
    rel_.cause_to_fix.for_each_key(1, ic_probe(lc.cause), [&](const Fact& f) {
        if (ic_id(f[1]) != lc.cause) return;
        const auto u = unify_list(ic_vars(f[1]), lc.vars);
        if (!u) return;
        const Term& fix = f[2];
        const auto fv = transfer_list(*u, fix.args.at(1).as_strings());
        if (!fv) return;
        rel_.fix_strs.for_each_key(0, fix.args.at(0), [&](const Fact& s) {
            if (s[0].s == fix.args.at(0).s)
                lines.push_back(interleave_strs(s[1].as_strings(), *fv) + "\n\t");
        });
    });
    return concatlist(lines);
}

Notif Engine::cluster_data(NotifKind kind, const std::string& cl, const std::vector<Lc>& lcs) {
    Notif n;
    n.kind = kind;
    n.cluster = cl;
    for (const auto& lc : lcs) {
        auto ct = cause_text(lc);
        if (!ct) continue;
        n.causes.push_back(Cnotif{lc, *ct, fix_text(lc)});
    }
    for (const auto& e : cluster_events(cl))
        if (auto s = short_event(store_, e)) n.events.push_back(*s);
    return n;
}

// ---- resolution and statistics -----------------------------------------------------------

bool Engine::test_resolve(const std::string& cl) {
    const auto c = cluster_of(cl);
    if (!c) return false;
    if (c->second.size() == 1) return handle_notification(cl, c->second, kTestEvent);
    // No test is ever applicable, so every other cluster goes on to the confidence step.
    rel_.test_ticket.remove_str(0, cl);
    rel_.test_ticket.add_end(qf::terms(S(cl), to_term(kZeroTime)));
    return true;
}

bool Engine::cfl_resolve(const std::string& cl) {
    const auto c = cluster_of(cl);
    if (!c) return false;
    return cfl_resolve1(cl, c->first, c->second);
}

bool Engine::cfl_resolve1(const std::string& cl, const Time& t, const std::vector<Lc>& lcs) {
    if (lcs.size() == 1) return handle_notification(cl, lcs, kCflEvent);
    std::vector<double> w;
    for (const auto& lc : lcs) w.push_back(res_weight(lc, t));
    const double s = sum(w);
    if (s > 0.0) {
        const double f = files_.cfl_res_factor_();
        for (const auto& lc : lcs) {
            const double p = std::trunc(res_weight(lc, t) * 100.0 / s);
            if (!std::isfinite(p)) continue;
            if (p >= f) {
                std::vector<Lc> reordered{lc};
                for (const auto& x : lcs)
                    if (!(x == lc)) reordered.push_back(x);
                return record_cfl_notification(cl, reordered);
            }
        }
    }
    return handle_notification(cl, lcs, kCflEvent);
}

double Engine::res_weight(const Lc& lc, const Time& t) {
    std::vector<double> parts;
    rel_.cause_times.for_each_key(0, to_term(Lc{lc.cause, {}, lc.location}), [&](const Fact& f) {
        const Lc k = lc_of(f[0]);
        if (k.cause != lc.cause || k.location != lc.location) return;
        if (!unify_list(lc.vars, k.vars)) return;
        const double d = hour_dist(time_of(f[2]), t);
        const double q = f[1].r / (d + 1.0);
        if (d + 1.0 == 0.0 || !std::isfinite(q)) return;
        parts.push_back(q);
    });
    return sum(parts);
}

void Engine::record_stat(const std::string& cl) {
    const auto c = cluster_of(cl);
    if (!c) return;
    for (const auto& k : c->second) inc_times(k, c->first);
}

void Engine::inc_times(const Lc& lc, const Time& t) {
    auto& rel = rel_.cause_times;
    const Term key = to_term(lc);
    const auto f = rel.first({key});
    if (f) {
        const double n = (*f)[1].r;
        const Term x = (*f)[3];
        rel.remove_all({key});
        rel.add_end(qf::terms(key, Term::real(n + 1.0), to_term(t), x));
    } else {
        rel.add_end(qf::terms(key, Term::real(1.0), to_term(t), to_term(k1990)));
    }
}

// ---- aging -------------------------------------------------------------------------------

Engine::TimeKey Engine::key_of(const Time& t) {
    return ((((TimeKey(t.year) * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60 + t.minute) * 60 +
           t.second;
}

static Time time_of_key(long long k) {
    Time t;
    t.second = std::int16_t(k % 60);
    k /= 60;
    t.minute = std::int16_t(k % 60);
    k /= 60;
    t.hour = std::int16_t(k % 24);
    k /= 24;
    t.day = std::int16_t(k % 32);
    k /= 32;
    t.month = std::int16_t(k % 13);
    t.year = std::int16_t(k / 13);
    return t;
}

static std::string exact_key(const Lc& lc) {
    std::string k = lc.cause + '\x1f' + lc.location;
    for (const auto& v : lc.vars) k += '\x1e' + v;
    return k;
}

void Engine::cl_set_causes(const std::string& id, const std::vector<Lc>& lcs) {
    auto drop = [&](std::unordered_map<std::string, std::unordered_set<std::string>>& m,
                    const std::string& k) {
        auto it = m.find(k);
        if (it == m.end()) return;
        it->second.erase(id);
        if (it->second.empty()) m.erase(it);
    };
    // Stored as: 'k' + key, then 'e' + exact key or 'b' + key for each cause.
    Strings now;
    now.reserve(2 * lcs.size());
    for (const auto& lc : lcs) {
        const std::string key = cause_key(lc.cause, lc.location);
        now.push_back('k' + key);
        now.push_back(all_inst(lc.vars) ? 'e' + exact_key(lc) : 'b' + key);
    }
    auto& ks = cl_.keys[id];
    if (ks == now) return;  // the same causes: the cluster stays where it is in every map
    for (const auto& k : ks) {
        if (k[0] == 'k')
            drop(cl_.by_key, k.substr(1));
        else if (k[0] == 'e')
            drop(cl_.by_exact, k.substr(1));
        else
            drop(cl_.by_blank, k.substr(1));
    }
    ks = std::move(now);
    for (const auto& k : ks) {
        auto& m = k[0] == 'k' ? cl_.by_key : k[0] == 'e' ? cl_.by_exact : cl_.by_blank;
        m[k.substr(1)].insert(id);
    }
}

void Engine::cl_added(const std::string& id, const Time& t, const std::vector<Lc>& lcs,
                      bool front) {
    const TimeKey k = key_of(t);
    cl_.seq[id] = front ? --cl_.lo : ++cl_.hi;
    cl_.time[id] = k;
    cl_.by_time.insert({k, id});
    cl_.unresolved.insert({k, id});
    cl_set_causes(id, lcs);
}

void Engine::cl_moved(const std::string& id, const std::vector<Lc>& lcs, bool front) {
    cl_.seq[id] = front ? --cl_.lo : ++cl_.hi;
    cl_set_causes(id, lcs);
}

void Engine::cl_resolved(const std::string& id) {
    const auto it = cl_.time.find(id);
    if (it != cl_.time.end()) cl_.unresolved.erase({it->second, id});
}

void Engine::cl_removed(const std::string& id) {
    cl_set_causes(id, {});
    cl_.keys.erase(id);
    const auto it = cl_.time.find(id);
    if (it != cl_.time.end()) {
        cl_.by_time.erase({it->second, id});
        cl_.unresolved.erase({it->second, id});
        cl_.time.erase(it);
    }
    cl_.seq.erase(id);
}

std::string Engine::ev_sig(const Ev& e) {
    std::string s = e.imr.msg.prefix + '\x1f' + e.imr.msg.number;
    for (const auto& v : e.imr.vars) s += '\x1f' + v;
    for (const auto* x : {&e.imr.raw, &e.program, &e.node, &e.dc, &e.domain}) s += '\x1e' + *x;
    return s;
}

void Engine::ev_set(const std::string& id, const Ev& e) { ev_set(id, e, ev_sig(e)); }

void Engine::ev_set(const std::string& id, const Ev& e, const std::string& sig) {
    const TimeKey t = key_of(e.received);
    if (const auto it = ev_.find(id);
        it != ev_.end() && it->second.time == t && it->second.sig == sig) {
        it->second.seq = ++ev_hi_;  // same time and signature: only the place changes
        return;
    }
    ev_removed(id);
    EvSide side{t, ++ev_hi_, sig};
    ev_by_time_.insert({side.time, id});
    ev_by_sig_[side.sig].insert(id);
    ev_[id] = std::move(side);
}

void Engine::ev_removed(const std::string& id) {
    const auto it = ev_.find(id);
    if (it == ev_.end()) return;
    ev_by_time_.erase({it->second.time, id});
    auto s = ev_by_sig_.find(it->second.sig);
    if (s != ev_by_sig_.end()) {
        s->second.erase(id);
        if (s->second.empty()) ev_by_sig_.erase(s);
    }
    ev_.erase(it);
}

void Engine::clear_rt() {
    store_.rt.clear();
    cl_ = ClusterSide{};
    ev_.clear();
    ev_by_time_.clear();
    ev_by_sig_.clear();
}

void Engine::rebuild_indexes() {
    cl_ = ClusterSide{};
    ev_.clear();
    ev_by_time_.clear();
    ev_by_sig_.clear();
    rel_.cluster.for_each([&](const Fact& f) {
        cl_added(f[0].s, time_of(f[1]), lcs_of(f[2]), false);
        if (has(rel_.notified_cl, f[0].s) || has(rel_.forced_cl, f[0].s)) cl_resolved(f[0].s);
    });
    rel_.event.for_each([&](const Fact& f) { ev_set(f[0].s, ev_of(f[1])); });
}

void Engine::clean_rt() {
    const auto t = now();
    if (!t) return;
    {
        // The old clusters, oldest first from the index, then removed in table order.
        const std::int16_t limit = files_.problem_life_time_();
        std::vector<std::pair<long, std::string>> old;
        for (const auto& [k, id] : cl_.by_time) {
            if (min_dist(time_of_key(k), *t) < limit) break;
            old.emplace_back(cl_.seq[id], id);
        }
        std::sort(old.begin(), old.end());
        for (const auto& [q, id] : old) {
            (void)q;
            clean_cluster(id);
        }
    }
    {
        const std::int16_t limit = files_.problem_life_time_();
        Strings old;
        for (const auto& [k, id] : ev_by_time_) {
            if (min_dist(time_of_key(k), *t) < limit) break;
            old.push_back(id);
        }
        for (const auto& id : old) clean_event(id);
    }
}

void Engine::clean_cluster(const std::string& cl) {
    record_stat(cl);
    for (const char* r : {"cluster", "notified_cl", "forced_cl", "test_ticket"})
        rt(r).remove_str(0, cl);
    cl_removed(cl);
    rel_.treq.remove_all({std::nullopt, std::nullopt, std::nullopt, S(cl)});
    for (const auto& e : cluster_events(cl)) clean_event(e);
}

void Engine::clean_event(const std::string& e) {
    for (const char* r :
         {"event", "event_original_im", "event_mult", "event_cluster", "trig_waiting"})
        rt(r).remove_str(0, e);
    ev_removed(e);
    rel_.triggered_ev.remove_str(0, e);
    rel_.triggered_ev.remove_all({std::nullopt, S(e)});
    rel_.cond_waiting.remove_str(0, e);
    rel_.cond_mature.remove_str(0, e);
}

}  // namespace qn
