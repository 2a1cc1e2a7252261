// Engine packet decoder: packet text from the inference engine into VORN_PACKET records.
//
// Every field is read up to its closing "$" and never past the end of the text: a packet that
// ends before its fields do is a bad packet. Texts longer than their field and counts above the
// record's slots are cut and reported; negative counts refuse the packet.
#include <cstring>
#include <string>

#include "zrmsdisc/diag.h"
#include "zrsrdisc/packet.h"

namespace zrsrdisc {
namespace {

const char kSrc[] = "zrdec";
constexpr std::size_t kShortLimit = 20;

void report(std::uint16_t line, const char* fn, const char* what) {
    LogError(999, kSrc, line, fn, what);
}

class Reader {
public:
    Reader(std::string_view t, std::size_t start) : t_(t), pos_(start) {}

    // The next field without its "$"; false (reported) when the text ends first.
    bool field(std::string_view& out) {
        const std::size_t d = t_.find('$', pos_);
        if (d == std::string_view::npos) {
            report(__LINE__, "DecodeEvent", "BAD PACKET Format");
            return false;
        }
        out = t_.substr(pos_, d - pos_);
        pos_ = d + 1;
        return true;
    }

    // Each character adds (code - '0') to value x 10; wraps like the 32-bit value it is. A
    // leading "-" (the engine writes negative numbers so) negates the value.
    bool number(std::int32_t& v) {
        std::string_view f;
        if (!field(f)) return false;
        const bool negative = !f.empty() && f[0] == '-';
        if (negative) f.remove_prefix(1);
        std::uint32_t acc = 0;
        for (unsigned char c : f) acc = acc * 10u + std::uint32_t(int(c) - int('0'));
        if (negative) acc = 0u - acc;
        v = std::int32_t(acc);
        return true;
    }

    // A text field into `dst` of `width` bytes: at most `limit` characters (the rest is cut and
    // reported), and never more than the field holds.
    bool text(char* dst, std::size_t width, std::size_t limit) {
        std::string_view f;
        if (!field(f)) return false;
        copy_cut(dst, width, limit, f);
        return true;
    }

    // A counted list: the elements, each with its closing "$", into `dst`; elements beyond
    // kMaxVariables are read and dropped.
    bool list(std::int32_t& count, char* dst, std::size_t width) {
        if (!number(count)) return false;
        if (count < 0) {
            report(__LINE__, "DecodeShortStringList", "Negative Count");
            return false;
        }
        std::string joined;
        for (std::int32_t i = 0; i < count; ++i) {
            std::string_view f;
            if (!field(f)) return false;
            if (i >= kMaxVariables) continue;
            if (f.size() > kShortLimit) {
                f = f.substr(0, kShortLimit);
                report(__LINE__, "TruncStraing", "String Too Long");
            }
            joined.append(f).push_back('$');
        }
        if (count > kMaxVariables) {
            report(__LINE__, "DecodeShortStringList", "List Too Large");
            count = kMaxVariables;
        }
        copy_cut(dst, width, width - 1, joined);
        return true;
    }

private:
    static void copy_cut(char* dst, std::size_t width, std::size_t limit, std::string_view f) {
        std::size_t n = f.size();
        if (limit > width - 1) limit = width - 1;
        if (n > limit) {
            n = limit;
            report(__LINE__, "TruncStraing", "String Too Long");
        }
        std::memcpy(dst, f.data(), n);
        dst[n] = '\0';
    }

    std::string_view t_;
    std::size_t pos_ = 0;
};

int DecodeTime(Reader& r, VORN_EVENT_ENTRY& e) {
    std::int32_t* v[6] = {&e.year, &e.month, &e.day, &e.hour, &e.minute, &e.second};
    for (std::int32_t* x : v)
        if (!r.number(*x)) return 1;
    struct Range {
        std::int32_t lo, hi;
        const char* what;
    };
    static const Range ranges[6] = {{1900, 2500, "ILLEGAL YEAR"}, {1, 12, "Illegal Month"},
                                    {1, 31, "Illegal Day"},       {0, 23, "Illegal Hour"},
                                    {0, 59, "Illegal Minute"},    {0, 59, "Illegal Second"}};
    for (int i = 0; i < 6; ++i) {
        if (*v[i] < ranges[i].lo || *v[i] > ranges[i].hi) {
            report(__LINE__, "DecodeTime", ranges[i].what);
            return 1;
        }
    }
    return 0;
}

int DecodeShortEvent(Reader& r, VORN_EVENT_ENTRY& e) {
    if (!r.number(e.event_id)) return 1;
    if (!r.text(e.prefix, sizeof e.prefix, kShortLimit)) return 1;
    if (!r.text(e.msg_number, sizeof e.msg_number, kShortLimit)) return 1;
    if (!r.list(e.var_count, e.variables, sizeof e.variables)) return 1;
    return DecodeTime(r, e);
}

int DecodeCause(Reader& r, VORN_CAUSE_ENTRY& c) {
    if (!r.text(c.cause_id, sizeof c.cause_id, kShortLimit)) return 1;
    if (!r.list(c.var_count, c.variables, sizeof c.variables)) return 1;
    if (!r.text(c.location, sizeof c.location, kLongTextChars)) return 1;
    if (!r.text(c.cause_text, sizeof c.cause_text, kLongTextChars)) return 1;
    if (!r.text(c.fix_text, sizeof c.fix_text, kLongTextChars)) return 1;
    return 0;
}

// Reads a count of entries that may exceed the record's `slots`: all are read, the first
// `slots` kept.
bool count_of(Reader& r, std::int32_t& count, const char* what) {
    if (!r.number(count)) return false;
    if (count < 0) {
        report(__LINE__, "DecodeResults", what);
        return false;
    }
    return true;
}

int DecodeResults(Reader& r, VORN_RESULT_BODY& b) {
    if (!r.text(b.cluster_id, sizeof b.cluster_id, kShortLimit)) return 1;
    std::int32_t n = 0;
    if (!count_of(r, n, "Negative Cause Count")) return 1;
    VORN_CAUSE_ENTRY spare;
    for (std::int32_t i = 0; i < n; ++i) {
        VORN_CAUSE_ENTRY& c = i < kMaxCauses ? b.causes[i] : spare;
        std::memset(&spare, 0, sizeof spare);
        if (DecodeCause(r, c)) return 1;
    }
    if (n > kMaxCauses) {
        report(__LINE__, "DecodeResults", "Too Many Causes");
        n = kMaxCauses;
    }
    b.cause_count = n;
    if (!count_of(r, n, "Negative Event Count")) return 1;
    VORN_EVENT_ENTRY spare_ev;
    for (std::int32_t i = 0; i < n; ++i) {
        VORN_EVENT_ENTRY& e = i < kMaxEvents ? b.events[i] : spare_ev;
        std::memset(&spare_ev, 0, sizeof spare_ev);
        if (DecodeShortEvent(r, e)) return 1;
    }
    if (n > kMaxEvents) {
        report(__LINE__, "DecodeResults", "Too Many Events");
        n = kMaxEvents;
    }
    b.event_count = n;
    return 0;
}

}  // namespace

int DecodeEvent(VORN_PACKET& p, const char* text) {
    return DecodeEvent(p, std::string_view(text ? text : ""));
}

int DecodeEvent(VORN_PACKET& p, std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    p.type = text.empty() ? '\0' : text[0];
    if (text.size() < 2 || text[1] != '$') {
        report(__LINE__, "DecodeEvent", "BAD PACKET Format");
        return 1;
    }
    Reader r(text, 2);
    switch (p.type) {
        case '2':
        case '3':
        case '4':
            return DecodeResults(r, p.result);
        case '5':
        case '6':
            return DecodeShortEvent(r, p.event);
        case '7':
        case '9':
            return r.text(p.text, sizeof p.text, kLongTextChars) ? 0 : 1;
        case '8':
            return r.number(p.number) ? 0 : 1;
        default:
            return 0;  // '0', '1' and any non-digit: no body
    }
}

}  // namespace zrsrdisc
