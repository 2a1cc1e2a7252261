/*
 * Gathers list and string helpers and the read access to events in the store's rt section. The
 * event accessors go through event_term, which finds the first fact with an id, and then pick
 * arguments by position, relying on the order in which to_term writes an Ev. When no fact matches,
 * they give nullopt, and the cluster walk gives an empty list. The store is only read.
 */
#include "core/tools.h"

#include <set>

namespace qn {

using qf::Term;

std::vector<std::int16_t> int_gen(std::int16_t low, std::int16_t high) {
    std::vector<std::int16_t> out;
    // k is an int so that the loop can end when high is 32767; a 16-bit counter could never exceed
    // it. Both ends are included, and low above high gives an empty list.
    for (int k = low; k <= high; ++k) out.push_back(std::int16_t(k));
    return out;
}

double sum(const std::vector<double>& a) {
    double s = 0.0;
    // Adding from the back affects rounding: {1, 1e16, -1e16} gives 1 this way but 0 from the
    // front.
    for (auto it = a.rbegin(); it != a.rend(); ++it) s = *it + s;
    return s;
}

std::string concatlist(const Strings& a) {
    std::string out;
    for (const auto& s : a) out += s;
    return out;
}

std::string list_to_string(const Strings& a, std::string_view sep) {
    std::string out;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (k) out += sep;
        out += a[k];
    }
    return out;
}

// Only the space character counts, so a tab makes a text non-blank; an empty text is blank.
bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ') return false;
    return true;
}

std::optional<std::string> deblank(std::string_view s) {
    std::size_t p = 0;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\v' ||
                            s[p] == '\f' || s[p] == '\r'))
        ++p;
    // Nothing but white space, or an empty text, gives nullopt and not an empty string.
    if (p == s.size()) return std::nullopt;
    return std::string(s.substr(p));
}

std::string deblank_r(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return std::string(s.substr(0, n));
}

std::optional<std::string> deblank_dup(std::string_view s) {
    auto d = deblank(s);
    if (!d) return std::nullopt;
    // The two ends differ: the front loses tabs and line ends too, the back only spaces. The
    // result is never empty, since deblank leaves a character that deblank_r does not strip.
    return deblank_r(*d);
}

// Alternates piece and value, starting with a piece and putting one blank between them, whatever
// blanks the pieces already carry.
std::string interleave_strs(const Strings& pieces, const Strings& values) {
    if (pieces.empty()) return list_to_string(values, " ");
    if (values.empty()) return list_to_string(pieces, " ");
    std::string out;
    std::size_t p = 0, v = 0;
    while (true) {
        const std::size_t pl = pieces.size() - p, vl = values.size() - v;
        if (vl == 0) {  // no values left: the remaining pieces joined by blanks
            out += list_to_string(Strings(pieces.begin() + long(p), pieces.end()), " ");
            return out;
        }
        // The last piece ends the text, so surplus values are dropped: pieces A, B with values V1,
        // V2 give "A V1 B". Returning here also keeps at least one piece for each round.
        if (pl == 1) {
            out += pieces[p];
            return out;
        }
        out += pieces[p++];
        out += ' ';
        out += values[v++];
        out += ' ';
    }
}

Strings add_qmark(const Strings& values) {
    Strings out(values);
    for (auto& v : out)
        if (v.empty()) v.push_back('?');
    return out;
}

std::string msg_str(const Msg& m) { return m.prefix + m.number; }

// The stored ev term of the first event with an id, in place; nullptr when there is none.
static const Term* event_term(const Store& s, const std::string& id) {
    const qf::Fact* f = s.rt["event"].find_str(0, id);
    // The pointer leads into the fact, so use it before the relation changes.
    return f ? &(*f)[1] : nullptr;
}

std::optional<Ev> event_of(const Store& s, const std::string& id) {
    const Term* e = event_term(s, id);
    if (!e) return std::nullopt;
    return ev_of(*e);
}

std::optional<Msg> event_msg(const Store& s, const std::string& id) {
    const Term* e = event_term(s, id);
    if (!e) return std::nullopt;
    // Argument 0 of the event is its imr, whose argument 0 is the message; the rest of the event
    // is not converted.
    return msg_of(e->args.at(0).args.at(0));
}

std::optional<Im> event_im(const Store& s, const std::string& id) {
    const Term* e = event_term(s, id);
    if (!e) return std::nullopt;
    const Term& imr = e->args.at(0);
    return Im{msg_of(imr.args.at(0)), imr.args.at(1).as_strings()};
}

std::optional<Im> event_org_im(const Store& s, const std::string& id) {
    // A separately stored original message wins; without one, the event's own message is the
    // original.
    if (const qf::Fact* f = s.rt["event_original_im"].find_str(0, id)) return im_of((*f)[1]);
    return event_im(s, id);
}

std::optional<Time> event_ct(const Store& s, const std::string& id) {
    const Term* e = event_term(s, id);
    if (!e) return std::nullopt;
    return time_of(e->args.at(1));
}

std::optional<Time> event_et(const Store& s, const std::string& id) {
    const Term* e = event_term(s, id);
    if (!e) return std::nullopt;
    return time_of(e->args.at(2));
}

// Generates an accessor for one string argument of the event; arg must be 3 to 6, the positions of
// program, node, dc and domain.
#define QN_EVENT_FIELD(fn, arg)                                            \
    std::optional<std::string> fn(const Store& s, const std::string& id) { \
        const Term* e = event_term(s, id);                                 \
        if (!e) return std::nullopt;                                       \
        return e->args.at(arg).s;                                          \
    }
QN_EVENT_FIELD(event_rp, 3)
QN_EVENT_FIELD(event_node, 4)
QN_EVENT_FIELD(event_dc, 5)
QN_EVENT_FIELD(event_dom, 6)
#undef QN_EVENT_FIELD

std::optional<ShortEv> short_event(const Store& s, const std::string& id) {
    const Term* e = event_term(s, id);
    if (!e) return std::nullopt;
    // Needs no test before the dereference: the event was found above, so the fallback in
    // event_org_im has a value.
    auto im = event_org_im(s, id);
    return ShortEv{id, *im, time_of(e->args.at(1))};
}

static void clusters_of(const Store& s, const std::string& id, std::set<std::string>& seen,
                        Strings& out) {
    // Ends the recursion when trigger links form a cycle, and visits an event only once when
    // several links lead to it.
    if (!seen.insert(id).second) return;
    s.rt["event_cluster"].for_each_key(0, id, [&](const qf::Fact& f) {
        if (f[0].s == id) out.push_back(f[1].s);
    });
    // Links are gathered first, so the recursion starts after the walk over triggered_ev has
    // ended.
    std::vector<std::string> linked;
    s.rt["triggered_ev"].for_each_key(0, id, [&](const qf::Fact& f) {
        if (f[0].s == id) linked.push_back(f[1].s);
    });
    for (const auto& other : linked) clusters_of(s, other, seen, out);
}

// An event's own clusters come before those of its linked events, depth first. A cluster shared by
// two events appears twice, as only event ids are checked for repeats.
Strings event_cluster_(const Store& s, const std::string& id) {
    std::set<std::string> seen;
    Strings out;
    clusters_of(s, id, seen, out);
    return out;
}

}  // namespace qn
