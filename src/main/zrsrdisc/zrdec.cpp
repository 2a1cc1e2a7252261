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

    // A counted list: its count, then that many elements, each read by `element(i, keep)`
    // (false stops the decoding); only the first `slots` are kept (`keep`), the rest is read
    // and dropped. `count` gets the count as read, then the count kept. A negative count is
    // refused and more than `slots` is cut; both are reported as `fn` with `negative` or
    // `too_many`.
    template <class Element>
    bool counted(std::int32_t& count, std::int32_t slots, const char* fn, const char* negative,
                 const char* too_many, Element&& element) {
        if (!number(count)) return false;
        if (count < 0) {
            report(__LINE__, fn, negative);
            return false;
        }
        for (std::int32_t i = 0; i < count; ++i)
            if (!element(i, i < slots)) return false;
        if (count > slots) {
            report(__LINE__, fn, too_many);
            count = slots;
        }
        return true;
    }

    // A list of short texts: the elements, each with its closing "$", into `dst`; elements
    // beyond kMaxVariables are read and dropped.
    bool list(std::int32_t& count, char* dst, std::size_t width) {
        std::string joined;
        if (!counted(count, kMaxVariables, "DecodeShortStringList", "Negative Count",
                     "List Too Large", [&](std::int32_t, bool keep) {
                         std::string_view f;
                         if (!field(f)) return false;
                         if (!keep) return true;
                         if (f.size() > kShortLimit) {
                             f = f.substr(0, kShortLimit);
                             report(__LINE__, "TruncStraing", "String Too Long");
                         }
                         joined.append(f).push_back('$');
                         return true;
                     }))
            return false;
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

int DecodeResults(Reader& r, VORN_RESULT_BODY& b) {
    if (!r.text(b.cluster_id, sizeof b.cluster_id, kShortLimit)) return 1;
    std::int32_t n = 0;
    VORN_CAUSE_ENTRY spare;
    if (!r.counted(n, kMaxCauses, "DecodeResults", "Negative Cause Count", "Too Many Causes",
                   [&](std::int32_t i, bool keep) {
                       std::memset(&spare, 0, sizeof spare);
                       return DecodeCause(r, keep ? b.causes[i] : spare) == 0;
                   }))
        return 1;
    b.cause_count = n;
    VORN_EVENT_ENTRY spare_ev;
    if (!r.counted(n, kMaxEvents, "DecodeResults", "Negative Event Count", "Too Many Events",
                   [&](std::int32_t i, bool keep) {
                       std::memset(&spare_ev, 0, sizeof spare_ev);
                       return DecodeShortEvent(r, keep ? b.events[i] : spare_ev) == 0;
                   }))
        return 1;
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
