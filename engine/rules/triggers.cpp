// Triggers and conditions: events held for a companion or for accompanying events.
#include "rules/engine.h"

#include <cstdlib>

#include "core/timecalc.h"
#include "core/tools.h"
#include "engine_internal.h"

namespace qn {

using qf::Fact;
using qf::Term;
using namespace engine_detail;

// ---- triggers and conditions -------------------------------------------------------------

bool Engine::triggered(const std::string& e) {
    // Asks only whether some trigger names this message as the triggered one. The lookup is by
    // key, so the message is compared again; values are left to trig_var_chk.
    if (rel_.triggers.empty()) return false;
    const auto m = event_msg(store_, e);
    if (!m) return false;
    bool found = false;
    rel_.triggers.for_each_key(2, im_probe(*m), [&](const Fact& f) {
        if (im_msg(f[2]) == *m) found = true;
    });
    return found;
}

// Finds the companion that e is waiting for, or nothing. Trigger rows are tried in table order and
// the first companion that passes full_trig_chk wins; the remaining rows are then skipped.
std::optional<std::string> Engine::trig_chk(const std::string& e) {
    const auto ev = event_of(store_, e);
    if (!ev) return std::nullopt;
    const Msg& m = ev->imr.msg;
    std::optional<std::string> found;
    rel_.triggers.for_each_key(2, im_probe(m), [&](const Fact& t) {
        if (found || !(im_msg(t[2]) == m)) return;
        const Msg cm = im_msg(t[1]);
        const std::string& rule = t[3].s;
        // A companion is an event of the message at e's node (from it as domain controller for
        // "%102"): only those are tried, in table order.
        const auto& at = rule == "%102" ? ev_by_dc_ : ev_by_node_;
        // Returning true ends the walk and false goes on to the next event. An id whose event row
        // has gone is passed over.
        ev_each_at(at, cm, ev->node, [&](const std::string& id) {
            const Fact* f = rel_.event.find_str(0, id);
            if (!f) return false;
            const Ev x = ev_of((*f)[1]);
            if (!(x.imr.msg == cm && full_trig_chk(x, *ev, rule))) return false;
            found = id;
            return true;
        });
    });
    return found;
}

bool Engine::full_trig_chk(const Ev& x, const Ev& e, const std::string& rule) {
    // The companion may be reported before or after e, and a distance equal to the limit still
    // counts.
    if (std::abs(int(sec_dist(x.reported, e.reported))) > files_.max_trig_time_()) return false;
    if (!trig_var_chk(x, e)) return false;
    if (rule == "%102") return x.dc == e.node;
    return x.node == e.node;
}

// Fits the values of x to the companion side of a rule, carries them over to the triggered side
// and compares the result with e. With "%1" on the triggered side and x holding "a", e fits with
// "a" or a blank but not with "b".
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

// Removing the pair first keeps a link from being stored twice. True means that a cluster of the
// companion took e as a late event; false means that the link stands but no cluster reported it,
// as when the companion is in none.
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
    // Taken out and added again, so the event waits once and at the end of the list.
    rel_.trig_waiting.remove_str(0, e);
    rel_.trig_waiting.add_end({S(e)});
    if (logs(1)) log_.log_trig_wait(1, e);
    return true;
}

// Companions are looked for once more, since one may have arrived during the wait. Without one the
// event goes into a cluster by its own causes and does not wait again.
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

// The condition rows of a record are alternatives: one that holds is enough, and a record with
// none passes. An event that no longer exists fails as soon as there is a row.
bool Engine::chk_mc_conds(const std::string& e, std::int16_t record) {
    // The event is read once, when a condition record first needs it.
    std::optional<std::optional<Ev>> ev;
    bool any = false, ok = false;
    rel_.mc_cond.for_each_key(0, Term::integer(record), [&](const Fact& f) {
        if (ok || f[0].i != record) return;
        any = true;
        // The outer optional tells whether the event was read yet, the inner one whether it was
        // found.
        if (!ev) ev = event_of(store_, e);
        if (*ev && chk_mc_cond(e, **ev, f[1])) ok = true;
    });
    return !any || ok;
}

// Within one row every listed message must be accompanied by a fitting event; an empty list holds
// at once. The first one missing ends the check.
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
            // An event in cond_mature is not put back to wait; the check just fails for it.
            if (!has(rel_.cond_mature, e)) {
                rel_.cond_waiting.add_end({S(e)});
                if (logs(1)) log_.log_cond_wait(1, e);
            }
            return false;
        }
    }
    return true;
}

}  // namespace qn
