/*
 * Finds which byte values start a two-byte character, as a list of inclusive ranges.
 * query_lead_bytes takes the list from QUILLON_DBCS or picks a fixed one by the code set in the
 * locale variables, and parse_lead_bytes turns either text into ranges. An empty list with
 * NO_ERROR means there are no lead bytes.
 */
#include "hrx/nls.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

namespace hrx {
namespace {

// Two digits at most keep v within 0xFF, so the narrowing cast loses nothing; "9F" gives 9 * 16 +
// 15 = 159.
bool hex_byte(std::string_view s, std::uint8_t& out) {
    if (s.empty() || s.size() > 2) return false;
    unsigned v = 0;
    for (char c : s) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        if (d < 0) return false;
        v = v * 16 + unsigned(d);
    }
    out = std::uint8_t(v);
    return true;
}

// The cast matters because toupper is undefined for negative values, which bytes from 0x80 up have
// where char is signed.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// One bad item rejects the whole list and leaves out empty, so a caller never sees part of a
// table.
APIRET parse_lead_bytes(std::string_view text, std::vector<LeadByteRange>& out) {
    out.clear();
    std::string t(text);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    if (t.empty() || upper(t) == "NONE") return NO_ERROR;
    std::vector<LeadByteRange> r;
    size_t pos = 0;
    // Using <= lets a trailing comma bring one more pass with an empty item, so "81-9F," is
    // refused by hex_byte.
    while (pos <= t.size()) {
        size_t comma = t.find(',', pos);
        std::string_view item(t.data() + pos,
                              (comma == std::string::npos ? t.size() : comma) - pos);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        LeadByteRange range{};
        size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            if (!hex_byte(item, range.first)) return out.clear(), ERROR_INVALID_PARAMETER;
            range.last = range.first;
        } else if (!hex_byte(item.substr(0, dash), range.first) ||
                   !hex_byte(item.substr(dash + 1), range.last) || range.last < range.first) {
            return out.clear(), ERROR_INVALID_PARAMETER;
        }
        // Testing first is enough, since last is not below it by now.
        if (range.first < 0x80) return out.clear(), ERROR_INVALID_PARAMETER;
        r.push_back(range);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    out = std::move(r);
    return NO_ERROR;
}

APIRET query_lead_bytes(std::vector<LeadByteRange>& out) {
    out.clear();
    // The override wins whenever it is set: an empty value means no lead bytes, and a malformed
    // one returns its error instead of falling back to the locale.
    if (const char* env = std::getenv("QUILLON_DBCS")) return parse_lead_bytes(env, out);
    // The locale of the environment names the code set.
    const char* loc = std::getenv("LC_ALL");
    // An empty variable counts as unset, so the search moves on to the next one.
    if (!loc || !*loc) loc = std::getenv("LC_CTYPE");
    if (!loc || !*loc) loc = std::getenv("LANG");
    std::string cs = upper(loc ? loc : "");
    // Matching a substring finds the code set inside a full locale name, such as "JA_JP.SJIS".
    // Names that match nothing, UTF-8 among them, end with an empty list.
    auto has = [&](const char* s) { return cs.find(s) != std::string::npos; };
    if (has("SJIS") || has("SHIFT_JIS") || has("SHIFT-JIS") || has("CP932"))
        return parse_lead_bytes("81-9F,E0-FC", out);
    if (has("GBK") || has("GB18030") || has("CP936") || has("BIG5") || has("CP950"))
        return parse_lead_bytes("81-FE", out);
    if (has("EUC-KR") || has("EUCKR") || has("CP949")) return parse_lead_bytes("81-FE", out);
    return NO_ERROR;
}

}  // namespace hrx
