// Character walking over the published lead-byte table (internal to ZRDBCS).
#pragma once
#include <cstddef>
#include <vector>

#include "hrx/nls.h"

#include "zrdbcs.h"

namespace zrdbcs {

using uchar = unsigned char;

// Fills and publishes the tables from a list of lead-byte ranges (what initdbcs does with the
// host's ranges); returns the new _dbcs_cp.
int install_ranges(std::vector<hrx::LeadByteRange> ranges);

// One snapshot of the lead-byte table, taken once per call so that a call sees one table.
class Lead {
public:
    Lead() : t_(_dbcs_type.load(std::memory_order_acquire)) {}
    bool operator()(uchar b) const { return t_[b] != 0; }
    bool operator()(char b) const { return t_[uchar(b)] != 0; }
    // Width of the string character at p: 2 for a lead byte that has a trail byte before the
    // terminator, else 1 (at the terminator too).
    std::size_t width(const char* p) const { return (*this)(p[0]) && p[1] ? 2 : 1; }

private:
    const uchar* t_;
};

// A character given by code or by pointer.
struct Char {
    uchar b0 = 0, b1 = 0;
    bool dbl = false;
    static Char from_code(const Lead& lead, unsigned short c) {
        const uchar hi = uchar(c >> 8), lo = uchar(c & 0xFF);
        if (lead(hi)) return {hi, lo, true};
        return {lo, 0, false};
    }
    static Char from_ptr(const Lead& lead, const char* p) {
        if (lead.width(p) == 2) return {uchar(p[0]), uchar(p[1]), true};
        return {uchar(p[0]), 0, false};
    }
    // True when the character of width w at p is this character.
    bool at(const char* p, std::size_t w) const {
        if (dbl) return w == 2 && uchar(p[0]) == b0 && uchar(p[1]) == b1;
        return w == 1 && uchar(p[0]) == b0;
    }
};

// The byte written in place of a cut character, and the cut flag.
inline char pad_byte(const char* pad, char dflt = ' ') { return pad ? *pad : dflt; }
inline void clear(int* flag) {
    if (flag) *flag = 0;
}
inline void mark(int* flag) {
    if (flag) *flag = 1;
}

}  // namespace zrdbcs
