// List, string and record tools shared by the engine's procedures, and texts with variables.
//
// Threads: any for the list and string tools (they keep no state); the event accessors read a
// Store and so run on the thread that owns it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"

namespace qn {

// a followed by b.
template <class T>
std::vector<T> append(const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<T> out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The elements of a not equal to any element of b, in a's order.
template <class T>
std::vector<T> diff(const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<T> out;
    for (const auto& x : a) {
        bool found = false;
        for (const auto& y : b)
            if (x == y) {
                found = true;
                break;
            }
        if (!found) out.push_back(x);
    }
    return out;
}

// Drops an element when an equal one follows it: the last occurrences survive, in their order.
template <class T>
std::vector<T> no_rep(const std::vector<T>& a) {
    std::vector<T> out;
    for (std::size_t k = 0; k < a.size(); ++k) {
        bool later = false;
        for (std::size_t j = k + 1; j < a.size(); ++j)
            if (a[j] == a[k]) {
                later = true;
                break;
            }
        if (!later) out.push_back(a[k]);
    }
    return out;
}

// True when an element of a equals x.
template <class T>
bool memberchk(const T& x, const std::vector<T>& a) {
    for (const auto& y : a)
        if (x == y) return true;
    return false;
}

// The element at a position counted from 1; nullopt below 1 or beyond the end.
template <class T>
std::optional<T> i_th_element(int pos, const std::vector<T>& a) {
    if (pos < 1 || std::size_t(pos) > a.size()) return std::nullopt;
    return a[std::size_t(pos - 1)];
}

// The number of elements, at most 32767.
template <class T>
std::int16_t size(const std::vector<T>& a) {
    return a.size() > 32767 ? std::int16_t(32767) : std::int16_t(a.size());
}

inline std::int16_t max(std::int16_t a, std::int16_t b) { return a >= b ? a : b; }
inline std::int16_t min(std::int16_t a, std::int16_t b) { return a <= b ? a : b; }

// Every integer from low to high; empty when low > high.
std::vector<std::int16_t> int_gen(std::int16_t low, std::int16_t high);
// x1 + (x2 + (... + (xn + 0.0))).
double sum(const std::vector<double>& a);

// The texts joined without and with a separator.
std::string concatlist(const Strings& a);
std::string list_to_string(const Strings& a, std::string_view sep);
// Empty or blanks (0x20) only.
bool blank(std::string_view s);
// Without leading blanks, tabs, line-end, vertical-tab and form-feed characters; nullopt when
// nothing else is left.
std::optional<std::string> deblank(std::string_view s);
// Without trailing blanks (0x20 only).
std::string deblank_r(std::string_view s);
// deblank, then deblank_r; nullopt as deblank.
std::optional<std::string> deblank_dup(std::string_view s);

// A text stored as pieces between its variables, joined with the values: piece, value,
// piece..., separated by blanks. Pieces left over when the values run out are joined by blanks;
// values left over when one piece remains are dropped. Without pieces (or values), the values
// (or pieces) joined by blanks.
std::string interleave_strs(const Strings& pieces, const Strings& values);
// Every empty value replaced by "?".
Strings add_qmark(const Strings& values);
// The message identifier as written in the log: prefix and number ("BLF2102").
std::string msg_str(const Msg& m);

// Accessors of the first stored event with an id; nullopt when there is none. event_ct is its
// reported time, event_et its receipt time, event_rp its program; event_org_im the message as
// received when the intake replaced it, else its message; short_event the report form (with
// the message as received).
std::optional<Ev> event_of(const Store& s, const std::string& id);
std::optional<Msg> event_msg(const Store& s, const std::string& id);
std::optional<Im> event_im(const Store& s, const std::string& id);
std::optional<Im> event_org_im(const Store& s, const std::string& id);
std::optional<Time> event_ct(const Store& s, const std::string& id);
std::optional<Time> event_et(const Store& s, const std::string& id);
std::optional<std::string> event_rp(const Store& s, const std::string& id);
std::optional<std::string> event_node(const Store& s, const std::string& id);
std::optional<std::string> event_dc(const Store& s, const std::string& id);
std::optional<std::string> event_dom(const Store& s, const std::string& id);
std::optional<ShortEv> short_event(const Store& s, const std::string& id);
// The clusters of an event: its own, then those of the events it is linked to as triggered,
// in table order; an event already visited is not visited again, so a cycle of links ends.
Strings event_cluster_(const Store& s, const std::string& id);

}  // namespace qn
