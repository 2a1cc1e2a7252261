// Value patterns: unification and transfer of values, free of the store.
#include "rules/engine.h"

#include "core/tools.h"
#include "factstore/intread.h"

namespace qn {

using qf::Fact;
using qf::Term;

// ---- value patterns ----------------------------------------------------------------------

std::optional<std::string> unify_var(const std::string& a, const std::string& b) {
    // An empty string is an unbound value that fits anything and takes the other side's value; two
    // empty ones give an empty result, not a failure.
    if (b.empty()) return a;
    if (a.empty()) return b;
    if (a == b) return a;
    return std::nullopt;
}

// Works position by position, and one pair that does not fit fails the whole list: {"", "A"} with
// {"X", "A"} gives {"X", "A"}.
std::optional<Strings> unify_list(const Strings& a, const Strings& b) {
    if (a.size() != b.size()) return std::nullopt;
    Strings out;
    out.reserve(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        auto u = unify_var(a[k], b[k]);
        if (!u) return std::nullopt;
        out.push_back(std::move(*u));
    }
    return out;
}

std::optional<std::int16_t> get_variable_number_from_kb_var(const std::string& s) {
    if (s.empty() || s[0] != '%') return std::nullopt;
    return qf::read_int_text(std::string_view(s).substr(1));
}

std::optional<std::string> transfer_var(const Strings& v, const std::string& s) {
    const auto n = get_variable_number_from_kb_var(s);
    // Only numbers up to 3 pick an element of v. Others, such as "%101", come back as plain text,
    // like a string that is no variable at all.
    if (n && *n <= 3) return i_th_element(*n, v);
    return s;
}

std::optional<Strings> transfer_list(const Strings& v, const Strings& pattern) {
    Strings out;
    out.reserve(pattern.size());
    for (const auto& s : pattern) {
        auto x = transfer_var(v, s);
        if (!x) return std::nullopt;
        out.push_back(std::move(*x));
    }
    return out;
}

std::optional<std::string> ev_transfer_var(const Ev& e, const Strings& v, const std::string& s) {
    // These must be tested first: transfer_var takes numbers above 3 for plain text and would
    // return "%100" unchanged.
    if (s == "%100") return e.program;
    if (s == "%102") return e.dc;
    if (s == "%103") return e.domain;
    return transfer_var(v, s);
}

std::optional<Strings> ev_transfer_list(const Ev& e, const Strings& v, const Strings& pattern) {
    Strings out;
    for (const auto& s : pattern) {
        auto x = ev_transfer_var(e, v, s);
        if (!x) return std::nullopt;
        out.push_back(std::move(*x));
    }
    return out;
}

std::string get_loc(const std::string& rule, const Ev& e) {
    if (rule == "%101") return e.node;
    if (rule == "%102") return e.dc;
    if (rule == "%105") return "REMOTE NODE";
    // Other text is itself the location.
    return rule;
}

// An empty list counts as fully bound.
bool all_inst(const Strings& v) {
    for (const auto& s : v)
        if (s.empty()) return false;
    return true;
}

std::optional<std::int16_t> read_hex16(const std::string& digits) {
    const std::string text = "0x" + digits;
    std::size_t pos = 0;
    std::int64_t value = 0;
    if (!qf::scan_integer(text, pos, value)) return std::nullopt;
    for (; pos < text.size(); ++pos)
        if (text[pos] != ' ') return std::nullopt;
    // Only the low 16 bits are kept, and they are read as signed: "FFFF" gives -1 and "12345"
    // gives 0x2345.
    return std::int16_t(std::uint16_t(std::uint64_t(value) & 0xFFFF));
}

}  // namespace qn
