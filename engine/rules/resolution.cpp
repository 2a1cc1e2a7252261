// Resolution of clusters, cause statistics, and the aging of the run-time tables with
// the indexes kept beside them.
#include "rules/engine.h"

#include <algorithm>
#include <cmath>

#include "core/timecalc.h"
#include "core/tools.h"
#include "engine_internal.h"

namespace qn {

using qf::Fact;
using qf::Term;
using namespace engine_detail;

namespace {

const Time k1990{1990, 1, 1, 0, 0, 0};

}  // namespace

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
    // One pattern serves the look-up and the removal, and gives its key to the new fact.
    qf::Pattern p{to_term(lc)};
    if (const Fact* f = rel.find_first(p)) {
        const double n = (*f)[1].r;
        Term x = (*f)[3];
        rel.remove_all(p);
        rel.add_end(qf::terms(std::move(*p[0]), Term::real(n + 1.0), to_term(t), std::move(x)));
    } else {
        rel.add_end(qf::terms(std::move(*p[0]), Term::real(1.0), to_term(t), to_term(k1990)));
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

static void order_erase(std::unordered_map<std::string, std::set<std::pair<long, std::string>>>& m,
                        const std::string& key, long seq, const std::string& id) {
    const auto it = m.find(key);
    if (it == m.end()) return;
    it->second.erase({seq, id});
    if (it->second.empty()) m.erase(it);
}

void Engine::ev_set(const std::string& id, const Ev& e, const std::string& sig) {
    const TimeKey t = key_of(e.received);
    if (const auto it = ev_.find(id);
        it != ev_.end() && it->second.time == t && it->second.sig == sig) {
        // Same time and signature: only the place changes.
        EvSide& side = it->second;
        auto& by_node = ev_by_node_[side.at_node];
        by_node.erase({side.seq, id});
        auto& by_dc = ev_by_dc_[side.at_dc];
        by_dc.erase({side.seq, id});
        side.seq = ++ev_hi_;
        by_node.insert({side.seq, id});
        by_dc.insert({side.seq, id});
        return;
    }
    ev_removed(id);
    EvSide side{t, ++ev_hi_, sig, at_key(e.imr.msg, e.node), at_key(e.imr.msg, e.dc)};
    ev_by_time_.insert({side.time, id});
    ev_by_sig_[side.sig].insert(id);
    ev_by_node_[side.at_node].insert({side.seq, id});
    ev_by_dc_[side.at_dc].insert({side.seq, id});
    ev_[id] = std::move(side);
}

void Engine::ev_removed(const std::string& id) {
    const auto it = ev_.find(id);
    if (it == ev_.end()) return;
    ev_by_time_.erase({it->second.time, id});
    order_erase(ev_by_node_, it->second.at_node, it->second.seq, id);
    order_erase(ev_by_dc_, it->second.at_dc, it->second.seq, id);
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
    ev_by_node_.clear();
    ev_by_dc_.clear();
}

void Engine::rebuild_indexes() {
    cl_ = ClusterSide{};
    ev_.clear();
    ev_by_time_.clear();
    ev_by_sig_.clear();
    ev_by_node_.clear();
    ev_by_dc_.clear();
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
