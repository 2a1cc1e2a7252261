/*
 * Declares the domains and relations of the five store sections and converts the model's structs
 * to terms and back. Domains are built bottom up, because a compound refers to the domains of its
 * arguments, and the relations are then declared over them. Terms carry fields by position alone,
 * so a struct's to_term and its matching reader must agree on the order, and both must agree with
 * the domain declared in the constructor.
 */
#include "core/model.h"

namespace qn {

using qf::Alternative;
using qf::Term;

Store::Store() {
    auto& s = schema;
    // Comes first, as imr, lc and short_ev are built from parts of dom.kb; in the same way lcs
    // needs lc, and t needs dat and hour.
    dom.kb = qf::declare_kb_domains(s);
    const auto* str = s.string();
    const auto* integer = s.integer();
    const auto* sts = dom.kb.sts;
    dom.imr = s.compound("imr", {Alternative{"imr", {dom.kb.m, sts, str}}});
    dom.lc = s.compound("lc", {Alternative{"lc", {dom.kb.ic, str}}});
    dom.lcs = s.list_of(dom.lc);
    dom.dat = s.compound("dat", {Alternative{"d", {integer, integer, integer}}});
    dom.hour = s.compound("hour", {Alternative{"h", {integer, integer, integer}}});
    dom.t = s.compound("t", {Alternative{"t", {dom.dat, dom.hour}}});
    dom.ev = s.compound("ev", {Alternative{"ev", {dom.imr, dom.t, dom.t, str, str, str, str}}});
    dom.cnotif = s.compound("cnotif", {Alternative{"cnotif", {dom.lc, str, str}}});
    dom.short_ev = s.compound("short_ev", {Alternative{"short_ev", {str, dom.kb.im, dom.t}}});

    // Nine settings with one integer each; logfile_path below is the tenth and holds a string.
    for (const char* n :
         {"rs_dist", "max_trig_time", "max_cluster_time", "problem_life_time", "max_cond_time",
          "test_wait_time", "cfl_res_factor", "max_log_size", "output_level"})
        cfg.declare(n, {integer});
    cfg.declare("logfile_path", {str});

    qf::declare_kb(kb, dom.kb, qf::KbOrder::engine);

    stt.declare("cause_times", {dom.lc, s.real(), dom.t, dom.t});
    stt.declare("last_cl_id", {s.real()});

    internal.declare("streams", {sts});
    internal.declare("current_version", {str, dom.t});

    // Apart from treq, the rt relations have a string in field 0; tools.cpp looks up events, their
    // original messages, clusters and trigger links by it.
    rt.declare("event", {str, dom.ev});
    rt.declare("temp_event", {str, dom.ev});
    rt.declare("event_mult", {str, integer});
    rt.declare("event_cluster", {str, str});
    rt.declare("cluster", {str, dom.t, dom.lcs});
    rt.declare("notified_cl", {str, dom.lcs});
    rt.declare("forced_cl", {str, dom.t});
    rt.declare("treq", {integer, dom.kb.it, str, str, dom.lc});
    rt.declare("trig_waiting", {str});
    rt.declare("triggered_ev", {str, str});
    rt.declare("cond_waiting", {str});
    rt.declare("cond_mature", {str});
    rt.declare("test_ticket", {str, dom.t});
    rt.declare("event_original_im", {str, dom.kb.im});
}

// Names match exactly, in lower case. The pointer leads into this store and lives no longer than
// it does.
qf::Section* Store::section(std::string_view name) {
    if (name == "cfg") return &cfg;
    if (name == "kb") return &kb;
    if (name == "stt") return &stt;
    if (name == "rt") return &rt;
    if (name == "internal") return &internal;
    return nullptr;
}

// The 0 picks the alternative, and each of these domains has just one. The result nests as
// t(d(2026,2,29),h(1,2,3)); the values are not checked as a calendar date.
Term to_term(const Time& t) {
    Term d[] = {Term::integer(t.year), Term::integer(t.month), Term::integer(t.day)};
    Term h[] = {Term::integer(t.hour), Term::integer(t.minute), Term::integer(t.second)};
    Term dh[] = {Term::compound_of(0, d), Term::compound_of(0, h)};
    return Term::compound_of(0, dh);
}

Time time_of(const Term& t) {
    const auto& d = t.args.at(0).args;
    const auto& h = t.args.at(1).args;
    return Time{d.at(0).i, d.at(1).i, d.at(2).i, h.at(0).i, h.at(1).i, h.at(2).i};
}

Term to_term(const Msg& m) { return qf::msg_term(m.prefix, m.number); }

Msg msg_of(const Term& t) { return Msg{t.args.at(0).s, t.args.at(1).s}; }

Term to_term(const Im& im) {
    Term a[] = {to_term(im.msg), Term::strings(im.vars)};
    return Term::compound_of(0, a);
}

Im im_of(const Term& t) { return Im{msg_of(t.args.at(0)), t.args.at(1).as_strings()}; }

Term to_term(const Imr& m) {
    Term a[] = {to_term(m.msg), Term::strings(m.vars), Term::str(m.raw)};
    return Term::compound_of(0, a);
}

Imr imr_of(const Term& t) {
    return Imr{msg_of(t.args.at(0)), t.args.at(1).as_strings(), t.args.at(2).s};
}

// The struct is flat but the term is not: cause and variables share an inner ic term, with the
// location beside it. lc_of undoes this nesting.
Term to_term(const Lc& lc) {
    Term a[] = {qf::ic_term(lc.cause, lc.vars), Term::str(lc.location)};
    return Term::compound_of(0, a);
}

Lc lc_of(const Term& t) {
    const Term& ic = t.args.at(0);
    return Lc{ic.args.at(0).s, ic.args.at(1).as_strings(), t.args.at(1).s};
}

Term to_term(const std::vector<Lc>& lcs) {
    std::vector<Term> e;
    e.reserve(lcs.size());
    for (const auto& x : lcs) e.push_back(to_term(x));
    return Term::list(std::move(e));
}

// A list term holds its elements in args, so order is kept and an empty list gives an empty
// vector.
std::vector<Lc> lcs_of(const Term& t) {
    std::vector<Lc> out;
    out.reserve(t.args.size());
    for (const auto& e : t.args) out.push_back(lc_of(e));
    return out;
}

// The accessors in tools.cpp read these arguments by number (0 imr, 1 reported, 2 received, 3 to 6
// the strings), so a moved field must be moved there too.
Term to_term(const Ev& e) {
    Term a[] = {to_term(e.imr),       to_term(e.reported), to_term(e.received),
                Term::str(e.program), Term::str(e.node),   Term::str(e.dc),
                Term::str(e.domain)};
    return Term::compound_of(0, a);
}

Ev ev_of(const Term& t) {
    const auto& a = t.args;
    return Ev{imr_of(a.at(0)), time_of(a.at(1)), time_of(a.at(2)), a.at(3).s,
              a.at(4).s,       a.at(5).s,        a.at(6).s};
}

}  // namespace qn
