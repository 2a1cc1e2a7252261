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
    // The removal keeps the cluster to one ticket. The zero time marks tickets of this step, which
    // the confidence stream takes before those with another time.
    rel_.test_ticket.add_end(qf::terms(S(cl), to_term(kZeroTime)));
    return true;
}

bool Engine::cfl_resolve(const std::string& cl) {
    const auto c = cluster_of(cl);
    if (!c) return false;
    return cfl_resolve1(cl, c->first, c->second);
}

// Turns the weights into whole percentages and takes the first cause in list order that reaches
// the factor, not the highest. Weights 1 and 3 give 25 and 75, so with a factor of 20 the cause at
// 25 is taken. If none reaches it, the causes are notified in their given order.
bool Engine::cfl_resolve1(const std::string& cl, const Time& t, const std::vector<Lc>& lcs) {
    if (lcs.size() == 1) return handle_notification(cl, lcs, kCflEvent);
    std::vector<double> w;
    for (const auto& lc : lcs) w.push_back(res_weight(lc, t));
    const double s = sum(w);
    if (s > 0.0) {
        const double f = files_.cfl_res_factor_();
        for (const auto& lc : lcs) {
            // The share is truncated, so 2 parts in 3 count as 66 and miss a factor of 67.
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

// Sums the past counts of the cause at this location, each divided by its distance from t in hours
// plus one: a count of 6 at 2 hours weighs 2.
double Engine::res_weight(const Lc& lc, const Time& t) {
    std::vector<double> parts;
    rel_.cause_times.for_each_key(0, to_term(Lc{lc.cause, {}, lc.location}), [&](const Fact& f) {
        const Lc k = lc_of(f[0]);
        if (k.cause != lc.cause || k.location != lc.location) return;
        // The values need only unify, so a blank in the cause collects the counts of several
        // values.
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
        // Both values are taken out before remove_all, which removes the fact that f points to.
        const double n = (*f)[1].r;
        Term x = (*f)[3];
        rel.remove_all(p);
        rel.add_end(qf::terms(std::move(*p[0]), Term::real(n + 1.0), to_term(t), std::move(x)));
    } else {
        // Every first count holds the same last-fix time: one value, shared by them all.
        static const Term k1990_term = to_term(k1990);
        rel.add_end(qf::terms(std::move(*p[0]), Term::real(1.0), to_term(t), Term(k1990_term)));
    }
}

// ---- aging -------------------------------------------------------------------------------

Engine::TimeKey Engine::key_of(const Time& t) {
    // The radices 13 and 32 leave room for month 12 and day 31, so keys sort as the times do. They
    // are no count of seconds: from 31 January 23:59:59 to 1 February 00:00:00 the key grows by
    // 86401.
    return ((((TimeKey(t.year) * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60 + t.minute) * 60 +
           t.second;
}

static Time time_of_key(long long k) {
    // Undoes key_of from the seconds up, so the radices must match the ones there.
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
    const auto it = cl_.rec.find(id);
    if (it == cl_.rec.end()) return;
    std::vector<Hash> now;
    now.reserve(2 * lcs.size());
    // Each cause gives two entries: 'k' for its cause and location alone, then 'e' for its exact
    // values, or 'b' when a value is blank. The letter keeps the three kinds apart within one map.
    for (const auto& lc : lcs) {
        const std::string key = cause_key(lc.cause, lc.location);
        now.push_back(hash_of('k' + key));
        now.push_back(hash_of(all_inst(lc.vars) ? 'e' + exact_key(lc) : 'b' + key));
    }
    auto& ks = it->second.keys;
    if (ks == now) return;  // the same entries: the cluster stays where it is in the map
    const ClEntry* entry = &*it;
    // One entry goes for each old key, so two causes with an equal key lose their two entries in
    // two rounds. The break is needed because c is no longer valid after the erase.
    for (const Hash k : ks)
        for (auto [c, end] = cl_.by_cause.equal_range(k); c != end; ++c)
            if (c->second == entry) {
                cl_.by_cause.erase(c);
                break;
            }
    ks = std::move(now);
    for (const Hash k : ks) cl_.by_cause.emplace(k, entry);
}

void Engine::cl_added(const std::string& id, const Time& t, const std::vector<Lc>& lcs,
                      bool front) {
    // A record already held under this id must go first: try_emplace would keep it, still linked,
    // and it would be linked a second time.
    cl_removed(id);
    const TimeKey k = key_of(t);
    const auto it = cl_.rec.try_emplace(id).first;
    // lo counts down and hi counts up, so seq follows the table order for rows added at either
    // end.
    it->second.seq = front ? --cl_.lo : ++cl_.hi;
    it->second.time = k;
    time_link(cl_.by_time, &*it, &ClRec::by_time);
    time_link(cl_.unresolved, &*it, &ClRec::unresolved);
    it->second.is_unresolved = true;
    cl_set_causes(id, lcs);
}

void Engine::cl_moved(const std::string& id, const std::vector<Lc>& lcs, bool front) {
    const auto it = cl_.rec.find(id);
    if (it == cl_.rec.end()) return;
    it->second.seq = front ? --cl_.lo : ++cl_.hi;
    cl_set_causes(id, lcs);
}

void Engine::cl_resolved(const std::string& id) {
    const auto it = cl_.rec.find(id);
    // The flag prevents a second unlink. With its links already cleared, the entry would look like
    // the only one, and head and tail would both be set to null, losing the chain.
    if (it == cl_.rec.end() || !it->second.is_unresolved) return;
    time_unlink(cl_.unresolved, &*it, &ClRec::unresolved);
    it->second.is_unresolved = false;
}

void Engine::cl_removed(const std::string& id) {
    const auto it = cl_.rec.find(id);
    if (it == cl_.rec.end()) return;
    // Emptying the causes takes this entry's address out of by_cause, where it would dangle after
    // the erase below.
    cl_set_causes(id, {});
    time_unlink(cl_.by_time, &*it, &ClRec::by_time);
    if (it->second.is_unresolved) time_unlink(cl_.unresolved, &*it, &ClRec::unresolved);
    cl_.rec.erase(it);
}

std::string Engine::ev_sig(const Ev& e) {
    // The separators keep neighbouring fields apart, so "AB", "C" and "A", "BC" differ. The
    // received time is left out: the same event received later gets the same signature.
    std::string s = e.imr.msg.prefix + '\x1f' + e.imr.msg.number;
    for (const auto& v : e.imr.vars) s += '\x1f' + v;
    for (const auto* x : {&e.imr.raw, &e.program, &e.node, &e.dc, &e.domain}) s += '\x1e' + *x;
    return s;
}

void Engine::ev_set(const std::string& id, const Ev& e) { ev_set(id, e, ev_sig(e)); }

void Engine::ev_link(EvOrder& at, Hash h, EvEntry* e, EvLinks EvSide::*l) {
    EvChain& c = at[h];
    EvLinks& x = e->second.*l;
    // The entry is appended at the tail. Callers give it a new highest seq just before, so each
    // chain stays in seq order.
    x.prev = c.tail;
    x.next = nullptr;
    if (c.tail)
        (c.tail->second.*l).next = e;
    else
        c.head = e;
    c.tail = e;
}

void Engine::ev_unlink(EvOrder& at, Hash h, EvEntry* e, EvLinks EvSide::*l) {
    const auto it = at.find(h);
    if (it == at.end()) return;
    EvChain& c = it->second;
    EvLinks& x = e->second.*l;
    (x.prev ? (x.prev->second.*l).next : c.head) = x.next;
    (x.next ? (x.next->second.*l).prev : c.tail) = x.prev;
    x = EvLinks{};
    if (!c.head) at.erase(it);
}

template <class Entry, class Rec>
void Engine::time_link(Chain<Entry>& c, Entry* e, Links<Entry> Rec::*l) {
    // The walk goes back from the tail to the first entry not later than e: into 10, 20, 20 a 15
    // goes after the 10, and another 20 goes last. Entries of equal time thus keep the order in
    // which they were linked.
    Entry* p = c.tail;
    while (p && p->second.time > e->second.time) p = (p->second.*l).prev;
    Links<Entry>& x = e->second.*l;
    x.prev = p;
    x.next = p ? (p->second.*l).next : c.head;
    (p ? (p->second.*l).next : c.head) = e;
    (x.next ? (x.next->second.*l).prev : c.tail) = e;
}

template <class Entry, class Rec>
void Engine::time_unlink(Chain<Entry>& c, Entry* e, Links<Entry> Rec::*l) {
    Links<Entry>& x = e->second.*l;
    (x.prev ? (x.prev->second.*l).next : c.head) = x.next;
    (x.next ? (x.next->second.*l).prev : c.tail) = x.prev;
    x = Links<Entry>{};
}

void Engine::ev_set(const std::string& id, const Ev& e, const std::string& sig) {
    const EvSide now{key_of(e.received),
                     0,
                     hash_of(sig),
                     hash_of(at_key(e.imr.msg, e.node)),
                     hash_of(at_key(e.imr.msg, e.dc)),
                     {},
                     {},
                     {}};
    if (const auto it = ev_.find(id);
        it != ev_.end() && it->second.time == now.time && it->second.sig == now.sig &&
        it->second.at_node == now.at_node && it->second.at_dc == now.at_dc) {
        // The same entries in every index: only the place changes, to the end of its lists.
        EvEntry* entry = &*it;
        EvSide& side = it->second;
        ev_unlink(ev_by_node_, side.at_node, entry, &EvSide::by_node);
        ev_unlink(ev_by_dc_, side.at_dc, entry, &EvSide::by_dc);
        side.seq = ++ev_hi_;
        ev_link(ev_by_node_, side.at_node, entry, &EvSide::by_node);
        ev_link(ev_by_dc_, side.at_dc, entry, &EvSide::by_dc);
        return;
    }
    ev_removed(id);
    const auto it = ev_.emplace(id, now).first;
    EvSide& side = it->second;
    EvEntry* entry = &*it;
    side.seq = ++ev_hi_;
    time_link(ev_by_time_, entry, &EvSide::by_time);
    ev_by_sig_.emplace(side.sig, entry);
    ev_link(ev_by_node_, side.at_node, entry, &EvSide::by_node);
    ev_link(ev_by_dc_, side.at_dc, entry, &EvSide::by_dc);
}

void Engine::ev_removed(const std::string& id) {
    const auto it = ev_.find(id);
    if (it == ev_.end()) return;
    const EvSide& side = it->second;
    EvEntry* entry = &*it;
    time_unlink(ev_by_time_, entry, &EvSide::by_time);
    ev_unlink(ev_by_node_, side.at_node, entry, &EvSide::by_node);
    ev_unlink(ev_by_dc_, side.at_dc, entry, &EvSide::by_dc);
    // Different events can share a signature, so the address decides which entry goes.
    for (auto [s, end] = ev_by_sig_.equal_range(side.sig); s != end; ++s)
        if (s->second == entry) {
            ev_by_sig_.erase(s);
            break;
        }
    // The record goes last: the indexes hold its address, and side refers into it.
    ev_.erase(it);
}

void Engine::clear_rt() {
    store_.rt.clear();
    cl_ = ClusterSide{};
    ev_.clear();
    ev_by_time_ = EvChain{};
    ev_by_sig_.clear();
    ev_by_node_.clear();
    ev_by_dc_.clear();
}

void Engine::rebuild_indexes() {
    cl_ = ClusterSide{};
    ev_by_time_ = EvChain{};
    ev_by_sig_.clear();
    ev_by_node_.clear();
    ev_by_dc_.clear();
    ev_.clear();
    rel_.cluster.for_each([&](const Fact& f) {
        // Adding at the back while walking the table gives seq the order of the rows.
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
        // The ids are gathered first because clean_cluster unlinks entries from the chain walked
        // here.
        std::vector<std::pair<long, std::string>> old;
        for (const ClEntry* c = cl_.by_time.head; c; c = c->second.by_time.next) {
            // The chain runs oldest first, so the first cluster under the limit ends the search.
            // One exactly at the limit counts as old.
            if (min_dist(time_of_key(c->second.time), *t) < limit) break;
            old.emplace_back(c->second.seq, c->first);
        }
        // The order shows in the statistics: when two old clusters hold the same cause, the one
        // cleaned last leaves its time in cause_times.
        std::sort(old.begin(), old.end());
        for (const auto& [q, id] : old) {
            (void)q;
            clean_cluster(id);
        }
    }
    {
        // The old events, by time and then id.
        const std::int16_t limit = files_.problem_life_time_();
        std::vector<std::pair<TimeKey, std::string>> old;
        // Events of the clusters cleaned above have already left this chain, so this pass finds
        // old events whose cluster stays or that have none.
        for (const EvEntry* e = ev_by_time_.head; e; e = e->second.by_time.next) {
            const TimeKey k = e->second.time;
            if (min_dist(time_of_key(k), *t) < limit) break;
            old.emplace_back(k, e->first);
        }
        std::sort(old.begin(), old.end());
        for (const auto& [k, id] : old) {
            (void)k;
            clean_event(id);
        }
    }
}

void Engine::clean_cluster(const std::string& cl) {
    // This comes first, as it reads the causes and the time of the cluster that is removed next.
    record_stat(cl);
    for (qf::Relation* r : {&rel_.cluster, &rel_.notified_cl, &rel_.forced_cl, &rel_.test_ticket})
        r->remove_str(0, cl);
    cl_removed(cl);
    rel_.treq.remove_all({std::nullopt, std::nullopt, std::nullopt, S(cl)});
    for (const auto& e : cluster_events(cl)) clean_event(e);
}

void Engine::clean_event(const std::string& e) {
    for (qf::Relation* r : {&rel_.event, &rel_.event_original_im, &rel_.event_mult,
                            &rel_.event_cluster, &rel_.trig_waiting})
        r->remove_str(0, e);
    ev_removed(e);
    rel_.triggered_ev.remove_str(0, e);
    // The event may also be the companion in another event's link. That link goes too, since it
    // would name an event no longer stored.
    rel_.triggered_ev.remove_all({std::nullopt, S(e)});
    rel_.cond_waiting.remove_str(0, e);
    rel_.cond_mature.remove_str(0, e);
}

}  // namespace qn
