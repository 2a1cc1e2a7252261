/*
 * Builds the domains of the knowledge base, declares its relations over them and makes terms of
 * the same shapes. declare_kb_domains has to run first, as declare_kb takes even its string and
 * integer domains out of the KbDomains it returns. The term builders put their arguments in the
 * order of the matching domain, with the list of strings last where there is one.
 */
#include "factstore/kb.h"

namespace qf {

KbDomains declare_kb_domains(Schema& s) {
    KbDomains d;
    d.sts = s.list_of(s.string());
    // Built from the inside out: im takes m and sts, and ims takes im, so each must exist before
    // the next.
    d.m = s.compound("m", {Alternative{"msg", {s.string(), s.string()}}});
    d.im = s.compound("im", {Alternative{"im", {d.m, d.sts}}});
    d.ims = s.list_of(d.im);
    d.fix = s.compound("fix", {Alternative{"fix", {s.string(), d.sts}}});
    d.ic = s.compound("ic", {Alternative{"ic", {s.string(), d.sts}}});
    d.it = s.compound("it", {Alternative{"it", {s.integer(), d.sts}}});
    return d;
}

void declare_kb(Section& kb, const KbDomains& d, KbOrder order) {
    const Domain* str = d.sts->element;
    // The integer domain is the first argument type of it().
    const Domain* integer = d.it->alts[0].args[0];
    kb.declare("message", {d.m, integer});
    // Section::declare numbers relations by position. In a section that was empty before, cause is
    // 1 and fix_strs is 2 here, and the other way round below; the rest keep their numbers.
    if (order == KbOrder::engine) {
        kb.declare("cause", {str, str, d.sts});
        kb.declare("fix_strs", {str, d.sts});
    } else {
        kb.declare("fix_strs", {str, d.sts});
        kb.declare("cause", {str, str, d.sts});
    }
    kb.declare("msg_to_cause", {integer, d.im, d.ic, str});
    kb.declare("cause_to_fix", {integer, d.ic, d.fix, str});
    kb.declare("triggers", {integer, d.im, d.im, str});
    kb.declare("implies", {integer, d.ic, d.ic});
    kb.declare("mc_cond", {integer, d.ims});
    kb.declare("tr_cond", {integer, d.ims});
    kb.declare("cause_to_test", {d.ic, d.it});
}

Term msg_term(std::string prefix, std::string number) {
    Term a[] = {Term::str(std::move(prefix)), Term::str(std::move(number))};
    // 0 picks the first alternative, and the domains above have just one.
    return Term::compound_of(0, a);
}

Term im_term(std::string prefix, std::string number, const std::vector<std::string>& vars) {
    Term a[] = {msg_term(std::move(prefix), std::move(number)), Term::strings(vars)};
    return Term::compound_of(0, a);
}

Term ic_term(std::string id, const std::vector<std::string>& vars) {
    Term a[] = {Term::str(std::move(id)), Term::strings(vars)};
    return Term::compound_of(0, a);
}

Term fix_term(std::string id, const std::vector<std::string>& vars) {
    return Term::compound(0, terms(Term::str(std::move(id)), Term::strings(vars)));
}

Term it_term(std::int16_t test, const std::vector<std::string>& vars) {
    return Term::compound(0, terms(Term::integer(test), Term::strings(vars)));
}

}  // namespace qf
