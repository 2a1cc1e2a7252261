// Located causes: an event's causes, their unification and implications.
#include "rules/engine.h"

#include "core/tools.h"
#include "engine_internal.h"

namespace qn {

using qf::Fact;
using qf::Term;
using namespace engine_detail;

// ---- located causes ----------------------------------------------------------------------

std::optional<std::vector<Lc>> Engine::event_lcs(const std::string& e) {
    // An unknown event gives nullopt, as does one waiting for its conditions. A known event that
    // no rule matches gives an empty list, which still leads to a cluster.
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
    // Checked again after the walk: a waiting event has no result at all, so causes gathered from
    // earlier rules are dropped.
    if (has(rel_.cond_waiting, e)) return std::nullopt;
    return no_rep(out);
}

// Gives `a` with its values completed from `b` when an implies fact leads from a's cause to b's at
// the same location. The first fact that fits wins; one whose values do not unify leaves the turn
// to the next.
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
        // Value i of `a` meets `b` where the second pattern holds "%i". With patterns {%1, %2} and
        // {%2}, value 1 stays as unified with the first pattern and value 2 is unified with b's
        // first value.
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
    // Also reached when the causes are equal but their values clash. The result carries the
    // implying cause, whichever side it came from.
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
    // Goes from the last cause to the first. For {A, B, C} where only A implies C, the rest is {B,
    // C} when A comes; B is kept, C is dropped and A goes to the end: {B, A}.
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
            // Here the new cause is the implied one: the completed `h` keeps its place and the
            // rest is copied unchanged.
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

}  // namespace qn
