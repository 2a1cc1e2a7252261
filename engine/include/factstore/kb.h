// The knowledge-base relations, one schema for both engines.
//
// Threads: as the Schema and Section they fill (one thread at a time); the term builders any.
#pragma once
#include <string>
#include <vector>

#include "factstore/store.h"

namespace qf {

// The value types of the knowledge base.
struct KbDomains {
    const Domain* sts = nullptr;  // list of string
    const Domain* m = nullptr;    // msg(prefix, number)
    const Domain* im = nullptr;   // im(m, sts)
    const Domain* ims = nullptr;  // list of im
    const Domain* fix = nullptr;  // fix(fix id, sts)
    const Domain* ic = nullptr;   // ic(cause id, sts)
    const Domain* it = nullptr;   // it(test number, sts)
};

// Declares the value types in `s` (owned by it) and returns them.
KbDomains declare_kb_domains(Schema& s);

// The inference engine declares `cause` before `fix_strs`; the editing engine the other way.
enum class KbOrder { engine, editor };

// Declares the ten relations in `kb`:
//   message(m, integer)                      cause(id, description, sts)
//   fix_strs(id, sts)                         msg_to_cause(record, im, ic, location)
//   cause_to_fix(record, ic, fix, text)       triggers(record, im, im, location)
//   implies(record, ic, ic)                   mc_cond(record, ims)
//   tr_cond(record, ims)                      cause_to_test(ic, it)
void declare_kb(Section& kb, const KbDomains& d, KbOrder order);

// Builders of knowledge-base values (of the domains above). They cannot fail.
Term msg_term(std::string prefix, std::string number);
Term im_term(std::string prefix, std::string number, const std::vector<std::string>& vars);
Term ic_term(std::string id, const std::vector<std::string>& vars);
Term fix_term(std::string id, const std::vector<std::string>& vars);
Term it_term(std::int16_t test, const std::vector<std::string>& vars);

}  // namespace qf
