// Double-byte-aware counterparts of the standard string and memory functions.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "dbcs_walk.h"

using zrdbcs::Char;
using zrdbcs::clear;
using zrdbcs::Lead;
using zrdbcs::mark;
using zrdbcs::pad_byte;
using zrdbcs::uchar;

namespace {

// ---- memory areas: a lead byte at the last position of the count is a cut character ----

// Width of the area character at offset i of n: 2, 1, or 0 for a cut character.
std::size_t area_width(const Lead& lead, const char* a, std::size_t i, std::size_t n) {
    if (!lead(a[i])) return 1;
    return i + 1 < n ? 2 : 0;
}

void* memccpy_impl(void* dst, const void* src, const Char& c, unsigned count, char pad, int* cut) {
    const Lead lead;
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    clear(cut);
    for (std::size_t i = 0; i < count;) {
        const std::size_t w = area_width(lead, s, i, count);
        if (w == 0) {
            d[i] = pad;
            mark(cut);
            return nullptr;
        }
        std::memcpy(d + i, s + i, w);
        if (c.at(s + i, w)) return d + i + w;
        i += w;
    }
    return nullptr;
}

void* memchr_impl(const void* area, const Char& c, unsigned count) {
    const Lead lead;
    const char* a = static_cast<const char*>(area);
    for (std::size_t i = 0; i < count;) {
        const std::size_t w = area_width(lead, a, i, count);
        if (w == 0) break;
        if (c.at(a + i, w)) return const_cast<char*>(a + i);
        i += w;
    }
    return nullptr;
}

// Forward copy by characters; both bytes of a character are read before either is written, so
// that a destination below an overlapping source is safe.
void* memcpy_impl(void* dst, const void* src, unsigned count, char pad, int* cut) {
    const Lead lead;
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    clear(cut);
    for (std::size_t i = 0; i < count;) {
        const std::size_t w = area_width(lead, s, i, count);
        if (w == 0) {
            d[i] = pad;
            mark(cut);
            break;
        }
        const char b0 = s[i], b1 = w == 2 ? s[i + 1] : 0;
        d[i] = b0;
        if (w == 2) d[i + 1] = b1;
        i += w;
    }
    return dst;
}

void* memmove_impl(void* dst, const void* src, unsigned count, char pad, int* cut) {
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    clear(cut);
    if (d == s) return dst;
    if (d > s && d < s + count) {
        std::memmove(d, s, count);
        const Lead lead;
        for (std::size_t i = 0; i < count;) {
            const std::size_t w = area_width(lead, d, i, count);
            if (w == 0) {
                d[i] = pad;
                mark(cut);
                break;
            }
            i += w;
        }
        return dst;
    }
    return memcpy_impl(dst, src, count, pad, cut);
}

void* memset_impl(void* area, const Char& c, unsigned count, char pad) {
    char* a = static_cast<char*>(area);
    if (!c.dbl) {
        std::memset(a, c.b0, count);
        return area;
    }
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        a[i] = char(c.b0);
        a[i + 1] = char(c.b1);
    }
    if (count % 2) a[count - 1] = pad;
    return area;
}

// ---- case ----

// Folds one byte of a string to lower case unless it belongs to a double-byte character;
// `trail` records whether the next byte is a trail byte.
uchar fold(const Lead& lead, uchar b, bool& trail) {
    if (trail) {
        trail = false;
        return b;
    }
    if (lead(b)) {
        trail = true;
        return b;
    }
    return uchar(std::tolower(b));
}

int sign(uchar x, uchar y) { return x < y ? -1 : 1; }

// Compares up to `count` bytes case-blind; stops at a NUL only when `strings`.
int icmp(const char* a, const char* b, std::size_t count, bool strings) {
    const Lead lead;
    bool ta = false, tb = false;
    for (std::size_t i = 0; i < count; ++i) {
        // A lead byte before a terminator has no trail byte.
        const uchar x = fold(lead, uchar(a[i]), ta), y = fold(lead, uchar(b[i]), tb);
        if (x != y) return sign(x, y);
        if (strings && x == 0) return 0;
    }
    return 0;
}

template <class Map>
char* map_case(char* s, Map map) {
    const Lead lead;
    for (std::size_t i = 0; s[i];) {
        const std::size_t w = lead.width(s + i);
        if (w == 1) s[i] = char(map(uchar(s[i])));
        i += w;
    }
    return s;
}

// ---- string searches ----

char* strchr_impl(const char* s, const Char& c) {
    const Lead lead;
    if (c.b0 == 0) return const_cast<char*>(s + std::strlen(s));
    for (std::size_t i = 0; s[i];) {
        const std::size_t w = lead.width(s + i);
        if (c.at(s + i, w)) return const_cast<char*>(s + i);
        i += w;
    }
    return nullptr;
}

char* strrchr_impl(const char* s, const Char& c) {
    const Lead lead;
    if (c.b0 == 0) return const_cast<char*>(s + std::strlen(s));
    const char* last = nullptr;
    for (std::size_t i = 0; s[i];) {
        const std::size_t w = lead.width(s + i);
        if (c.at(s + i, w)) last = s + i;
        i += w;
    }
    return const_cast<char*>(last);
}

// A character set: single bytes in a 256-bit set; double-byte characters filtered by the sets
// of their first and second bytes before the set's own text is searched for the pair.
class CharSet {
public:
    CharSet(const Lead& lead, const char* set) : lead_(lead), set_(set) {
        for (std::size_t i = 0; set[i];) {
            const std::size_t w = lead.width(set + i);
            if (w == 1) {
                add(single_, uchar(set[i]));
            } else {
                add(first_, uchar(set[i]));
                add(second_, uchar(set[i + 1]));
            }
            i += w;
        }
    }
    bool has(const char* p, std::size_t w) const {
        if (w == 1) return test(single_, uchar(*p));
        if (!test(first_, uchar(p[0])) || !test(second_, uchar(p[1]))) return false;
        for (std::size_t i = 0; set_[i];) {
            const std::size_t sw = lead_.width(set_ + i);
            if (sw == 2 && set_[i] == p[0] && set_[i + 1] == p[1]) return true;
            i += sw;
        }
        return false;
    }

private:
    using Bits = std::uint64_t[4];
    static void add(Bits& b, uchar c) { b[c >> 6] |= std::uint64_t(1) << (c & 63); }
    static bool test(const Bits& b, uchar c) { return (b[c >> 6] >> (c & 63)) & 1; }
    const Lead& lead_;
    const char* set_;
    Bits single_{}, first_{}, second_{};
};

// Offset of the first character of s that is (`in` true) or is not (`in` false) in the set.
std::size_t span(const Lead& lead, const char* s, const CharSet& set, bool in) {
    std::size_t i = 0;
    while (s[i]) {
        const std::size_t w = lead.width(s + i);
        if (set.has(s + i, w) == in) break;
        i += w;
    }
    return i;
}

// ---- in-place fills ----

// Writes a double-byte character pairwise from the start of s while both bytes of the next pair
// are non-zero and fewer than `pairs` were written. Returns the offset behind the last pair;
// `orphan` tells whether the byte there is the trail byte of an old character whose lead byte
// was overwritten.
std::size_t fill_pairs(const Lead& lead, char* s, const Char& c, std::size_t pairs, bool& orphan) {
    std::size_t i = 0, old = 0;  // old: start of the next character of the old string
    orphan = false;
    for (std::size_t k = 0; k < pairs && s[i] && s[i + 1]; ++k) {
        while (old < i + 2) old += lead.width(s + old);
        orphan = old == i + 3;
        s[i] = char(c.b0);
        s[i + 1] = char(c.b1);
        i += 2;
    }
    return i;
}

char* strnset_impl(char* s, const Char& c, unsigned count, char pad, int* cut) {
    const Lead lead;
    clear(cut);
    bool orphan = false;
    std::size_t i = 0;
    if (c.dbl) {
        i = fill_pairs(lead, s, c, count / 2, orphan);
    } else {
        for (std::size_t old = 0; i < count && s[i]; ++i) {
            orphan = false;
            if (old == i) {
                old += lead.width(s + i);
                orphan = old == i + 2;
            }
            s[i] = char(c.b0);
        }
        // i is now behind the last byte written; an old lead byte there left its trail at i.
    }
    if (orphan) {
        s[i] = pad;
        mark(cut);
    }
    return s;
}

char* strset_impl(char* s, const Char& c, char pad, int* cut) {
    const Lead lead;
    clear(cut);
    if (!c.dbl) {
        for (std::size_t i = 0; s[i]; ++i) s[i] = char(c.b0);
        return s;
    }
    bool orphan = false;
    const std::size_t i = fill_pairs(lead, s, c, SIZE_MAX, orphan);
    if (s[i]) {
        s[i] = pad;
        mark(cut);
    }
    return s;
}

// ---- bounded copies ----

// ms_strncpy's status: where the copy ended (inside the old destination string, or after it),
// plus 1 for a pad at the last position, 2 for an overrun, 4 for a pad written for an old
// second byte, 8 for a source character left out without writing; 64 stands alone.
enum : int {
    kSourceEnded = 64,
    kInsideOld = 16,
    kAfterOld = 32,
    kPadLast = 1,
    kOverran = 2,
    kPadOldSecond = 4,
    kLeftOut = 8,
};

// Copies whole characters of src into dst up to `count` bytes, and keeps whole characters of
// the old string in dst too: an old double-byte character that loses its first byte gets the
// pad for its second. The old string is read only while it continues (dst must hold a string,
// or be cleared first). A source character cut by the count gets the pad, or is copied whole
// with `overrun`. Returns the status above.
int strncpy_impl(char* dst, const char* src, unsigned count, char pad, bool overrun) {
    if (count == 0) return kSourceEnded;
    const Lead lead;
    std::size_t i = 0;
    // While the old string continues: `old` is where its next character starts (i, or i + 1
    // when the byte at i is the second byte of an old character whose first byte is gone).
    std::size_t old = 0;
    bool old_ended = false;
    while (!old_ended) {
        if (!src[i]) {
            std::memset(dst + i, 0, count - i);
            return kSourceEnded;
        }
        if (old == i && !dst[i]) break;
        // 1: dst[i] starts an old double-byte character; 2: it is an orphaned second byte.
        const int state = old > i ? 2 : lead.width(dst + i) == 2 ? 1 : 0;
        const std::size_t w = lead.width(src + i);
        const std::size_t left = count - i;
        if (left == 1 && w == 1) {
            dst[i] = src[i];
            if (state == 1) {
                dst[i + 1] = pad;
                return kInsideOld + kPadOldSecond;
            }
            return kInsideOld;
        }
        if (left == 1) {  // a double-byte source character that does not fit
            if (!overrun) {
                if (state == 2) {
                    dst[i] = pad;
                    return kInsideOld + kPadLast;
                }
                return kInsideOld + kLeftOut;
            }
            int st = kInsideOld + kOverran;
            bool pad_after = false;
            if (state != 1) {  // the old character after the count starts at i + 1
                if (!dst[i + 1])
                    st = kAfterOld + kOverran;
                else if (lead.width(dst + i + 1) == 2)
                    pad_after = true;
            }
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
            if (pad_after) {
                dst[i + 2] = pad;
                st += kPadOldSecond;
            }
            return st;
        }
        if (left == 2 && w == 2) {
            int st = kInsideOld;
            bool pad_after = false;
            if (state != 1) {  // the old character at i + 1 starts there
                if (!dst[i + 1])
                    st = kAfterOld;
                else if (lead.width(dst + i + 1) == 2)
                    pad_after = true;
            }
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
            if (pad_after) {
                dst[i + 2] = pad;
                st += kPadOldSecond;
            }
            return st;
        }
        // Step over the old characters this copy overwrites, before it does.
        while (old < i + w) {
            if (!dst[old]) {
                old_ended = true;
                break;
            }
            old += lead.width(dst + old);
        }
        std::memcpy(dst + i, src + i, w);
        i += w;
    }
    // The old string has ended: whole characters up to the count.
    while (i < count) {
        if (!src[i]) {
            std::memset(dst + i, 0, count - i);
            return kSourceEnded;
        }
        const std::size_t w = lead.width(src + i);
        if (i + w > count) {
            if (overrun) {
                dst[i] = src[i];
                dst[i + 1] = src[i + 1];
                return kAfterOld + kOverran;
            }
            dst[i] = pad;
            return kAfterOld + kPadLast;
        }
        std::memcpy(dst + i, src + i, w);
        i += w;
    }
    return kAfterOld;
}

// Appends at most `count` bytes of src. A character cut by the count is left out when `pad` is
// null, replaced by *pad, or copied whole with `overrun`; returns true when one was met.
bool strncat_impl(char* dst, const char* src, unsigned count, const char* pad, bool overrun) {
    const Lead lead;
    char* d = dst + std::strlen(dst);
    std::size_t i = 0;
    bool met = false;
    while (i < count && src[i]) {
        const std::size_t w = lead.width(src + i);
        if (i + w > count) {
            met = true;
            if (overrun) {
                std::memcpy(d + i, src + i, w);
                i += w;
            } else if (pad) {
                d[i++] = *pad;
            }
            break;
        }
        std::memcpy(d + i, src + i, w);
        i += w;
    }
    d[i] = '\0';
    return met;
}

}  // namespace

// ---- memory functions ----

void* mc_memccpy(void* dst, const void* src, unsigned short c, unsigned count) {
    return memccpy_impl(dst, src, Char::from_code(Lead(), c), count, ' ', nullptr);
}
void* ms_memccpy(void* dst, const void* src, const char* c, unsigned count, const char* pad,
                 int* cut) {
    return memccpy_impl(dst, src, Char::from_ptr(Lead(), c), count, pad_byte(pad), cut);
}
void* mc_memchr(const void* area, unsigned short c, unsigned count) {
    return memchr_impl(area, Char::from_code(Lead(), c), count);
}
void* ms_memchr(const void* area, const char* c, unsigned count) {
    return memchr_impl(area, Char::from_ptr(Lead(), c), count);
}
void* mc_memcpy(void* dst, const void* src, unsigned count) {
    return memcpy_impl(dst, src, count, ' ', nullptr);
}
void* ms_memcpy(void* dst, const void* src, unsigned count, const char* pad, int* cut) {
    return memcpy_impl(dst, src, count, pad_byte(pad), cut);
}
int mc_memicmp(const void* a, const void* b, unsigned count) {
    return icmp(static_cast<const char*>(a), static_cast<const char*>(b), count, false);
}
void* mc_memmove(void* dst, const void* src, unsigned count) {
    return memmove_impl(dst, src, count, ' ', nullptr);
}
void* ms_memmove(void* dst, const void* src, unsigned count, const char* pad, int* cut) {
    return memmove_impl(dst, src, count, pad_byte(pad), cut);
}
void* mc_memset(void* area, unsigned short c, unsigned count) {
    return memset_impl(area, Char::from_code(Lead(), c), count, ' ');
}
void* ms_memset(void* area, const char* c, unsigned count, const char* pad) {
    return memset_impl(area, Char::from_ptr(Lead(), c), count, pad_byte(pad));
}

// ---- string functions ----

char* mc_strchr(const char* s, unsigned short c) {
    return strchr_impl(s, Char::from_code(Lead(), c));
}
char* ms_strchr(const char* s, const char* c) { return strchr_impl(s, Char::from_ptr(Lead(), c)); }
char* mc_strrchr(const char* s, unsigned short c) {
    return strrchr_impl(s, Char::from_code(Lead(), c));
}
char* ms_strrchr(const char* s, const char* c) {
    return strrchr_impl(s, Char::from_ptr(Lead(), c));
}

int mc_stricmp(const char* a, const char* b) { return icmp(a, b, SIZE_MAX, true); }
int mc_strnicmp(const char* a, const char* b, int count) {
    return count <= 0 ? 0 : icmp(a, b, std::size_t(count), true);
}
char* mc_strlwr(char* s) {
    return map_case(s, [](uchar b) { return std::tolower(b); });
}
char* mc_strupr(char* s) {
    return map_case(s, [](uchar b) { return std::toupper(b); });
}

char* mc_strncat(char* dst, const char* src, unsigned count) {
    strncat_impl(dst, src, count, nullptr, false);
    return dst;
}
char* ms_strncat(char* dst, const char* src, unsigned count, const char* pad, int* cut,
                 int overrun) {
    static const char nul = '\0';
    clear(cut);
    if (strncat_impl(dst, src, count, pad ? pad : &nul, overrun != 0)) mark(cut);
    return dst;
}

char* mc_strncpy(char* dst, const char* src, unsigned count) {
    strncpy_impl(dst, src, count, ' ', false);
    return dst;
}
char* ms_strncpy(char* dst, const char* src, unsigned count, const char* pad, int* status,
                 int overrun) {
    const int st = strncpy_impl(dst, src, count, pad_byte(pad), overrun != 0);
    if (status) *status = st;
    return dst;
}

char* mc_strnset(char* s, unsigned short c, unsigned count) {
    return strnset_impl(s, Char::from_code(Lead(), c), count, ' ', nullptr);
}
char* ms_strnset(char* s, const char* c, unsigned count, const char* pad, int* cut) {
    return strnset_impl(s, Char::from_ptr(Lead(), c), count, pad_byte(pad), cut);
}
char* mc_strset(char* s, unsigned short c) {
    return strset_impl(s, Char::from_code(Lead(), c), ' ', nullptr);
}
char* ms_strset(char* s, const char* c, const char* pad, int* cut) {
    return strset_impl(s, Char::from_ptr(Lead(), c), pad_byte(pad), cut);
}

char* mc_strrev(char* s) {
    // Each double-byte character is first stored trail byte first; reversing all bytes then puts
    // the characters in reverse order with both bytes of each in their own order again.
    const Lead lead;
    std::size_t n = 0;
    while (s[n]) {
        const std::size_t w = lead.width(s + n);
        if (w == 2) std::swap(s[n], s[n + 1]);
        n += w;
    }
    for (std::size_t i = 0, j = n; i + 1 < j; ++i, --j) std::swap(s[i], s[j - 1]);
    return s;
}

char* mc_strstr(const char* s, const char* pattern) {
    if (!*s) return nullptr;
    const Lead lead;
    const std::size_t plen = std::strlen(pattern);
    for (std::size_t i = 0; s[i]; i += lead.width(s + i))
        if (std::strncmp(s + i, pattern, plen) == 0) return const_cast<char*>(s + i);
    return nullptr;
}

int mc_strspn(const char* s, const char* set) {
    if (!*s || !*set) return 0;
    const Lead lead;
    return int(span(lead, s, CharSet(lead, set), false));
}
int mc_strcspn(const char* s, const char* set) {
    const Lead lead;
    return int(span(lead, s, CharSet(lead, set), true));
}
char* mc_strpbrk(const char* s, const char* set) {
    if (!*s || !*set) return nullptr;
    const Lead lead;
    const std::size_t i = span(lead, s, CharSet(lead, set), true);
    return s[i] ? const_cast<char*>(s + i) : nullptr;
}

char* mc_strtok(char* s, const char* delimiters) {
    // One position per thread: a thread continues only in a string that it passed itself.
    thread_local char* saved = nullptr;
    char* p = s ? s : saved;
    if (!p) return nullptr;
    const Lead lead;
    const CharSet set(lead, delimiters);
    p += span(lead, p, set, false);
    if (!*p) {
        saved = p;
        return nullptr;
    }
    char* token = p;
    p += span(lead, p, set, true);
    if (*p) {
        const std::size_t w = lead.width(p);
        *p = '\0';
        p += w;
    }
    saved = p;
    return token;
}
