// The lead-byte tables and the character classification and navigation functions.
#include <cstring>
#include <memory>
#include <utility>
#include <mutex>
#include <vector>

#include "dbcs_walk.h"
#include "hrx/nls.h"

using zrdbcs::Lead;
using zrdbcs::uchar;

namespace {

struct Tables {
    uchar lead[256];
    uchar ext[128];
};

// The table in force before initdbcs: no lead bytes.
constinit const Tables kNone{};

// Every table ever published stays alive for the life of the process, since other threads may
// still be walking a string with it; a process sees only as many as distinct code pages.
std::mutex& publish_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<std::unique_ptr<Tables>>& published() {
    static auto* v = new std::vector<std::unique_ptr<Tables>>;
    return *v;
}

// The host hands the ranges in a 170-byte buffer of (low, high) pairs ended by (0, 0).
constexpr std::size_t kMaxRanges = 170 / 2 - 1;

}  // namespace

std::atomic<const unsigned char*> _dbcs_type{kNone.lead};
std::atomic<const unsigned char*> _extended_dbcs_type{kNone.ext};
std::atomic<int> _dbcs_cp{0};

int zrdbcs::install_ranges(std::vector<hrx::LeadByteRange> ranges) {
    if (ranges.size() > kMaxRanges) ranges.resize(kMaxRanges);

    Tables fresh{};
    for (const auto& r : ranges)
        for (unsigned b = r.first; b <= r.last && b != 0; ++b) fresh.lead[b] = 1;
    std::memcpy(fresh.ext, fresh.lead + 128, sizeof fresh.ext);
    const int cp = ranges.empty() ? 0 : 1;

    // A table that readers may hold is never rewritten: an equal table is reused, a new one is
    // filled completely before it is published.
    std::lock_guard<std::mutex> lk(publish_mutex());
    const Tables* use = nullptr;
    if (std::memcmp(kNone.lead, fresh.lead, sizeof fresh.lead) == 0) use = &kNone;
    for (const auto& t : published())
        if (!use && std::memcmp(t->lead, fresh.lead, sizeof fresh.lead) == 0) use = t.get();
    if (!use) {
        published().push_back(std::make_unique<Tables>(fresh));
        use = published().back().get();
    }
    _extended_dbcs_type.store(use->ext, std::memory_order_release);
    _dbcs_type.store(use->lead, std::memory_order_release);
    _dbcs_cp.store(cp, std::memory_order_release);
    return cp;
}

int initdbcs() {
    std::vector<hrx::LeadByteRange> ranges;
    if (hrx::query_lead_bytes(ranges) != hrx::NO_ERROR) ranges.clear();
    return zrdbcs::install_ranges(std::move(ranges));
}

#ifdef ZRDBCS_LOAD_TABLES
// The shared library fills the tables when a process loads it; the static copy that the
// installers carry leaves that to their own call of initdbcs.
namespace {
[[maybe_unused]] const int loaded_at_start = initdbcs();
}
#endif

int dbcsvld(char* s, int* position, int cut) {
    const Lead lead;
    for (std::size_t i = 0; s[i];) {
        if (lead(s[i])) {
            if (!s[i + 1]) {
                *position = int(i + 1);
                if (cut) s[i] = '\0';
                return 0;
            }
            i += 2;
        } else {
            ++i;
        }
    }
    return 1;
}

char* FirstByte(const char* start, const char* p) {
    const Lead lead;
    const char* q = start;
    while (q < p) q += lead.width(q);
    return const_cast<char*>(q == p ? p : p - 1);
}

int getctype(const char* s, unsigned offset) {
    const Lead lead;
    std::size_t i = 0;
    while (i < offset) i += lead.width(s + i);
    if (i != offset) return 2;
    return lead(s[i]) ? 1 : 0;
}

int IsSbcsStr(const char* s) {
    const Lead lead;
    for (; *s; ++s)
        if (lead(*s)) return 0;
    return 1;
}

char* NextChar(const char* p) {
    const Lead lead;
    return const_cast<char*>(*p ? p + lead.width(p) : p);
}

char* PrevChar(const char* start, const char* p) {
    if (start >= p) return const_cast<char*>(start);
    const Lead lead;
    const char* q = start;
    while (q < p - 1) q += lead.width(q);
    return const_cast<char*>(q == p - 1 ? p - 1 : p - 2);
}

char* SplitLine(const char* src, char* dst, int max) {
    const Lead lead;
    int i = 0;
    while (i < max - 1 && src[i]) {
        const std::size_t w = lead.width(src + i);
        std::memcpy(dst + i, src + i, w);
        i += int(w);
    }
    if (i == max - 1 && src[i] && lead.width(src + i) == 1) {
        dst[i] = src[i];
        ++i;
    }
    dst[i] = '\0';
    return src[i] ? const_cast<char*>(src + i) : nullptr;
}

int StrlenSoSi(const char* s) {
    const Lead lead;
    int n = 0;
    bool in_run = false;
    for (std::size_t i = 0; s[i];) {
        const std::size_t w = lead.width(s + i);
        if (w == 2 && !in_run) n += 2;
        in_run = w == 2;
        n += int(w);
        i += w;
    }
    return n;
}
