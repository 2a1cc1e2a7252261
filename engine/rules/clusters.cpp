// Problem clusters and the notifications of them.
#include "rules/engine.h"

#include <algorithm>
#include <cstdio>

#include "core/codec.h"
#include "core/tools.h"
#include "engine_internal.h"

namespace qn {

using qf::Fact;
using qf::Term;
using namespace engine_detail;

namespace {

// A located cause kept once, at its first place.
std::vector<Lc> unique_lcs(const std::vector<Lc>& l) {
    std::vector<Lc> out;
    for (const auto& x : l)
        if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    return out;
}

}  // namespace

// ---- clusters ----------------------------------------------------------------------------

void Engine::embed_in_cluster(const std::string& e) {
    // No value means the event is unknown or still waiting, so no cluster is touched. An empty
    // list goes on: it unifies with no cluster, gets a new one without causes and is reported as
    // unresolved.
    const auto lcs = event_lcs(e);
    if (!lcs) return;
    const auto f = unique_lcs(imply_filter(*lcs));
    if (logs(1)) log_.log_lcs(1, f);
    const std::string cl = intersect_causes(e, f);
    if (cl.empty()) return;
    process_intersection(e, cl);
}

std::string Engine::intersect_causes(const std::string& e, const std::vector<Lc>& lcs) {
    // Only a cluster holding a cause of the same identifier, or of one related to it by an
    // implication, at the same location can unify with the event's causes: those are tried,
    // in table order.
    // A cause with every value given unifies with an equal one or one with a blank value.
    std::vector<std::pair<long, std::string>> cand;
    std::unordered_set<std::string> seen;
    auto take = [&](char kind, const std::string& k) {
        // The lookup goes by hash, so it only proposes clusters; unify_lcs below decides. `seen`
        // keeps a cluster that several causes lead to from being tried twice.
        cl_each_with(hash_of(kind + k), [&](long seq, const std::string& id) {
            if (seen.insert(id).second) cand.emplace_back(seq, id);
        });
    };
    for (const auto& b : lcs) {
        if (all_inst(b.vars)) {
            take('e', exact_key(b));
            take('b', cause_key(b.cause, b.location));
        } else {
            take('k', cause_key(b.cause, b.location));
        }
        if (rel_.implies.empty()) continue;
        // Both directions of the implies facts are followed, because unify_lc accepts an
        // implication either way round.
        rel_.implies.for_each_key(1, ic_probe(b.cause), [&](const Fact& f) {
            if (ic_id(f[1]) == b.cause) take('k', cause_key(ic_id(f[2]), b.location));
        });
        rel_.implies.for_each_key(2, ic_probe(b.cause), [&](const Fact& f) {
            if (ic_id(f[2]) == b.cause) take('k', cause_key(ic_id(f[1]), b.location));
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
        // The first cluster with a common cause takes the event, and its causes shrink to what
        // unified: {A, B} met by {B, C} leaves {B} when no implication relates them.
        if (u.empty()) continue;
        // The changed cluster moves to the end of the table but keeps its time. `old` was read
        // before the removal because the log entry needs the former causes.
        auto moved = rel_.cluster.remove_first_str(0, id);  // the fact f
        rel_.cluster.add_end(qf::terms(S(id), std::move((*moved)[1]), to_term(u)));
        // The flag follows the end of the table used: false after add_end, true after add_front.
        // The two must agree, as candidates are sorted by the sequence number kept with the index.
        cl_moved(id, u, false);
        if (logs(1)) log_.log_modified_cl(1, id, old, u);
        return id;
    }
    // An empty id means that the event's time could not be found; embed_in_cluster then stops.
    return record_new_cluster(e, lcs).value_or("");
}

std::optional<std::string> Engine::record_new_cluster(const std::string& e,
                                                      const std::vector<Lc>& lcs) {
    // The time is fetched before an id is drawn, so a failure here uses up no number.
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
    // Ids run from 1 to 99999 and then start again: after 99999 the sum is 100000, over the limit,
    // so n stays 1. An empty table gives 1 too.
    if (f && (*f)[0].r + 1.0 <= 99999.0) n = (*f)[0].r + 1.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", n);
    rel.clear();
    rel.add_end({Term::real(n)});
    // After the wrap an id can come round again, so this runs before the new cluster is recorded
    // under it.
    clean_cluster(buf);
    return buf;
}

void Engine::process_intersection(const std::string& e, const std::string& cl) {
    // An event that already has a cluster link keeps it; no second one is added.
    if (!has(rel_.event_cluster, e)) rel_.event_cluster.add_end(qf::terms(S(e), S(cl)));
    const auto c = cluster_of(cl);
    if (!c) return;
    handle_notification(cl, c->second, e);
}

int Engine::event_paths(const std::string& e, const std::string& cl, std::vector<std::string>& path,
                        const std::unordered_set<std::string>& reach) {
    if (!reach.count(e)) return 0;  // no link leads on from here to an event of the cluster
    for (const auto& p : path)
        if (p == e) return 0;  // a cycle of links ends here
    // An event in the cluster counts as one path by itself, and the walk still goes on through its
    // links, so the result can exceed one.
    int n = 0;
    rel_.event_cluster.for_each_key(0, S(e), [&](const Fact& f) {
        if (f[0].s == e && f[1].s == cl) ++n;
    });
    Strings next;
    rel_.triggered_ev.for_each_key(0, S(e), [&](const Fact& f) {
        if (f[0].s == e) next.push_back(f[1].s);
    });
    path.push_back(e);
    for (const auto& x : next) n += event_paths(x, cl, path, reach);
    // Takes `e` off again, so that sibling paths may pass through it; only a repeat within one
    // path is a cycle.
    path.pop_back();
    return n;
}

Strings Engine::cluster_events(const std::string& cl) {
    Strings out;
    rel_.event_cluster.for_each_key(1, S(cl), [&](const Fact& f) {
        if (f[1].s == cl) out.push_back(f[0].s);
    });
    if (out.empty() || rel_.triggered_ev.empty()) return out;
    // A link adds its event once per path of links from it to an event of the cluster. Only
    // the links into events from which such a path starts can: those are found backwards from
    // the cluster's events, and taken in table order.
    std::unordered_set<std::string> reach(out.begin(), out.end());
    std::vector<std::string> todo(reach.begin(), reach.end());
    std::vector<std::pair<std::int64_t, std::pair<std::string, std::string>>> links;
    while (!todo.empty()) {
        const std::string x = std::move(todo.back());
        todo.pop_back();
        rel_.triggered_ev.for_each_key_placed(1, x, [&](const Fact& f, std::int64_t place) {
            if (f[1].s != x) return;
            links.push_back({place, {f[0].s, x}});
            if (reach.insert(f[0].s).second) todo.push_back(f[0].s);
        });
    }
    std::sort(links.begin(), links.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // With links E1-E2 and E2-E3 in that order and E2 and E3 in the cluster, E1 is added twice
    // (ending at E2 and at E3) and E2 once more: E2, E3, E1, E1, E2.
    for (const auto& [place, link] : links) {
        (void)place;
        std::vector<std::string> path{link.first};
        const int n = event_paths(link.second, cl, path, reach);
        for (int k = 0; k < n; ++k) out.push_back(link.first);
    }
    return out;
}

// ---- notifications -----------------------------------------------------------------------

bool Engine::handle_notification(const std::string& cl, const std::vector<Lc>& lcs,
                                 const std::string& e) {
    // Without causes, the first event that short_event can describe stands for the whole cluster.
    // If there is none, control falls through to the checks below.
    if (lcs.empty()) {
        for (const auto& ev : cluster_events(cl)) {
            if (!short_event(store_, ev)) continue;
            write_packet(UnresolvedEvent{ev});
            return record_notification(cl, {});
        }
    }
    const Fact* n = rel_.notified_cl.find_str(0, cl);
    // Must come before the late-event branch: a better resolution reports the whole cluster again,
    // anything else only adds the event to what was reported.
    if (n && better_resolution(lcs, lcs_of((*n)[1]))) return record_late_notification(cl, lcs);
    if (n) {
        if (logs(1)) log_.log_been_notified(1, cl);
        return report_late_event(e, cl);
    }
    // A first notification needs a single cause with every value known, or a forced cluster.
    // Otherwise the cluster stays unreported and the result is still true.
    if (lcs.size() == 1 && all_inst(lcs[0].vars)) return record_notification(cl, lcs);
    if (has(rel_.forced_cl, cl)) return record_notification(cl, lcs);
    return true;
}

bool Engine::better_resolution(const std::vector<Lc>& now, const std::vector<Lc>& reported) {
    // Fewer causes are better, so {A} improves on {A, B}. Equal counts are compared only for
    // single causes: known values beat blank ones, and a cause beats one that it implies.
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
    // A plain notification without causes sends nothing here, since handle_notification has
    // already sent the UnresolvedEvent packet on that path.
    if (kind != NotifKind::notif || !lcs.empty()) write_packet(cluster_data(kind, cl, lcs));
    auto old = rel_.cluster.remove_first_str(0, cl);
    if (!old) return false;
    Term causes = to_term(lcs);
    rel_.cluster.add_front(qf::terms(S(cl), std::move((*old)[1]), causes));
    cl_moved(cl, lcs, true);
    cl_resolved(cl);
    // The earlier entry goes first, so that the next better_resolution compares with the causes
    // reported last.
    rel_.notified_cl.remove_str(0, cl);
    rel_.notified_cl.add_front(qf::terms(S(cl), std::move(causes)));
    return true;
}

std::optional<std::string> Engine::cause_text(const Lc& lc) {
    const Fact* f = rel_.cause.find_str(0, lc.cause);
    if (!f) return std::nullopt;
    return interleave_strs((*f)[2].as_strings(), lc.vars);
}

// Collects the text of each fix whose cause pattern unifies with the values of `lc`; these values
// are carried over into the fix's own. The result is empty when no fix applies.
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
        // A cause without a fact in the knowledge base is left out of the packet, though
        // record_with still stores it with the cluster.
        if (!ct) continue;
        n.causes.push_back(Cnotif{lc, *ct, fix_text(lc)});
    }
    // An event that cluster_events lists once per path is repeated here as well; one without a
    // short form is skipped.
    for (const auto& e : cluster_events(cl))
        if (auto s = short_event(store_, e)) n.events.push_back(*s);
    return n;
}

}  // namespace qn
