// What the files of the engine's rules share: short forms of store terms, the probes of the
// keyed lookups and the fields of knowledge-base terms. Private to engine/rules.
#pragma once
#include <string>

#include "core/model.h"
#include "factstore/kb.h"

namespace qn::engine_detail {

using qf::Term;

inline Term S(const std::string& s) { return Term::str(s); }

inline const Time kZeroTime{};

// Probes for the keyed lookups: a message; a message with any values; a cause with any values;
// a located cause with any values.
inline Term im_probe(const Msg& m) { return Term::compound(0, {to_term(m), Term::list({})}); }
inline Term ic_probe(const std::string& id) { return qf::ic_term(id, {}); }
inline Term ev_probe(const Msg& m) {
    return Term::compound(0, {Term::compound(0, {to_term(m), Term::list({}), Term::str("")})});
}

// The fields of knowledge-base terms.
inline Msg im_msg(const Term& im) { return msg_of(im.args.at(0)); }
inline Strings im_vars(const Term& im) { return im.args.at(1).as_strings(); }
inline std::string ic_id(const Term& ic) { return ic.args.at(0).s; }
inline Strings ic_vars(const Term& ic) { return ic.args.at(1).as_strings(); }

// The key of a located cause with all its values, for the cluster index.
inline std::string exact_key(const Lc& lc) {
    std::string k = lc.cause + '\x1f' + lc.location;
    for (const auto& v : lc.vars) k += '\x1e' + v;
    return k;
}

}  // namespace qn::engine_detail
