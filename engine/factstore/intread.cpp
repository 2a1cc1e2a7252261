/*
 * Reads integers from text: scan_integer takes the digits at a position and moves the position
 * past them, and read_int_text accepts a text only if it is one 16-bit integer with nothing but
 * spaces around it.
 */
#include "factstore/intread.h"

namespace qf {

static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Writes pos and value only on success. "-0x1F" gives -31 and "010" gives 10, as only 0x and 0o
// change the base; a bare "0x" has no digits and fails.
bool scan_integer(std::string_view text, std::size_t& pos, std::int64_t& value) {
    std::size_t p = pos;
    bool neg = false;
    if (p < text.size() && text[p] == '-') {
        neg = true;
        ++p;
    }
    int base = 10;
    if (p + 1 < text.size() && text[p] == '0') {
        const char c = text[p + 1];
        if (c == 'x' || c == 'X')
            base = 16;
        else if (c == 'o' || c == 'O')
            base = 8;
        if (base != 10) p += 2;
    }
    const std::size_t start = p;
    std::int64_t v = 0;
    while (p < text.size() && digit_value(text[p]) < base) {
        v = v * base + digit_value(text[p]);
        // The cap lies outside the 16-bit range, so in_int16 still refuses it.
        if (v > 1'000'000'000) v = 1'000'000'000;  // saturate: far out of range is enough
        ++p;
    }
    if (p == start) return false;
    value = neg ? -v : v;
    pos = p;
    return true;
}

bool in_int16(std::int64_t v) { return v >= -32768 && v <= 32767; }

std::optional<std::int16_t> read_int_text(std::string_view text) {
    std::size_t p = 0;
    while (p < text.size() && text[p] == ' ') ++p;
    std::int64_t v = 0;
    if (!scan_integer(text, p, v)) return std::nullopt;
    while (p < text.size() && text[p] == ' ') ++p;
    if (p != text.size() || !in_int16(v)) return std::nullopt;
    return static_cast<std::int16_t>(v);
}

}  // namespace qf
