/*
 * Takes "$"-separated texts apart and builds them. The reading side rests on peel_st: peel_length,
 * peel_sts and page_request call it again and again, each call handing on the remainder of the one
 * before. Single fields come back as views into the caller's text, so that text must outlive them,
 * while peel_sts copies its items into strings.
 */
#include "editor/wire.h"

#include "factstore/intread.h"

namespace qe {

// `text` is a copy of the view, so `rest` may be the very variable passed in, as in peel_st(tail,
// count, tail).
void peel_st(std::string_view text, std::string_view& first, std::string_view& rest) {
    const std::size_t d = text.find('$');
    if (d == std::string_view::npos) {
        first = text;
        rest = std::string_view();
        return;
    }
    first = text.substr(0, d);
    rest = text.substr(d + 1);
}

bool peel_delim(std::string_view text, std::string_view& rest) {
    if (text.empty()) {
        rest = text;
        return true;
    }
    if (text.front() != '$') return false;
    rest = text.substr(1);
    return true;
}

std::optional<std::int16_t> number_field(std::string_view text) { return qf::read_int_text(text); }

std::optional<PageRequest> page_request(std::string_view text) {
    std::string_view group, count, tail;
    peel_st(text, group, tail);
    peel_st(tail, count, tail);
    PageRequest req;
    peel_st(tail, req.start, tail);
    const auto g = number_field(group);
    const auto n = number_field(count);
    // The start key is not checked, and whatever follows it is dropped.
    if (!g || !n) return std::nullopt;
    req.group = *g;
    req.count = *n;
    return req;
}

bool peel_length(std::string_view text, std::int16_t& count, std::string_view& rest) {
    std::string_view first;
    peel_st(text, first, rest);
    const auto v = number_field(first);
    if (!v) return false;
    count = *v;
    return true;
}

bool peel_sts(std::string_view text, std::vector<std::string>& out, std::string_view& rest) {
    std::int16_t n = 0;
    std::string_view tail;
    if (!peel_length(text, n, tail)) return false;
    // Must come before reserve: -1 as std::size_t would be a huge size.
    if (n < 0 || n > kMaxListCount) return false;
    // Reached only with an accepted count, so a refusal leaves `out` and `rest` as they were.
    out.clear();
    out.reserve(std::size_t(n));
    for (std::int16_t k = 0; k < n; ++k) {
        std::string_view field;
        peel_st(tail, field, tail);
        out.emplace_back(field);
    }
    rest = tail;
    return true;
}

std::string encode_sts(const std::vector<std::string>& items) {
    std::string out = std::to_string(items.size());
    for (const std::string& s : items) {
        out.push_back('$');
        out += s;
    }
    return out;
}

std::string concat_strings(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // A list of one empty item gives the same text as the empty list.
        if (k) out.push_back('$');
        out += items[k];
    }
    return out;
}

std::string gen_ui_error_msg(std::string_view id, const std::vector<std::string>& inserts) {
    std::string out(id);
    out.push_back('$');
    out += encode_sts(inserts);
    return out;
}

}  // namespace qe
