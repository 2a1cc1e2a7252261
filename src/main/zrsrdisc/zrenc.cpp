// Engine packet encoder: SFM_PACKET records into packet text for the inference engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hrx/clock.h"
#include "zrmsdisc/diag.h"
#include "zrsrdisc/packet.h"

namespace zrsrdisc {
namespace {

// Turns one packet record into a line of text fields, each closed by "$", in a buffer the caller
// supplies. EncodeSFM writes the type number, then picks the encoder for that type; the encoders
// append through one shared Writer, so call order is field order in the text. They return 0 on
// success and 1 on refusal, and a refusal stops the remaining fields. Checks may run after text
// has been appended, so EncodeSFM blanks the buffer when the chosen encoder refuses.
const char kSrc[] = "zrenc";

void report(std::uint16_t line, const char* fn, const char* what) {
    LogError(999, kSrc, line, fn, what);
}

// Appends to the caller's buffer, keeping room for the terminator.
class Writer {
public:
    explicit Writer(char* out) : out_(out) {}
    bool put(std::string_view s) {
        // Using >= keeps the length at kPacketMax - 1 or less, so terminate() has a byte left. A
        // text that doesn't fit is refused whole, never cut.
        if (len_ + s.size() >= std::size_t(kPacketMax)) return false;
        std::memcpy(out_ + len_, s.data(), s.size());
        len_ += s.size();
        return true;
    }
    void terminate() { out_[len_] = '\0'; }
    std::size_t size() const { return len_; }
    const char* data() const { return out_; }

private:
    // Borrowed from the caller, who must provide at least kPacketMax bytes.
    char* out_;
    std::size_t len_ = 0;
};

// Length of a NUL-terminated text within a field of `width` bytes.
std::size_t field_len(const char* s, std::size_t width) {
    // The search is bounded because a completely filled field may have no NUL; its length is then
    // the full width.
    const void* nul = std::memchr(s, '\0', width);
    return nul ? std::size_t(static_cast<const char*>(nul) - s) : width;
}

int EncodeNumber(Writer& w, std::int32_t v) {
    // The longest value, "-2147483648$", takes 12 characters plus the NUL.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d$", int(v));
    if (!w.put(buf)) {
        report(__LINE__, "EncodeSFM", "Packet Too Long");
        return 1;
    }
    return 0;
}

// A text field. A leading "#" is dropped; "$" inside a text is written as the stand-in unless
// `separators` (a joined list, whose "$" separate its elements).
int EncodeString(Writer& w, const char* s, std::size_t width, std::size_t limit,
                 bool separators = false) {
    std::string text(s, field_len(s, width));
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    // Measured after the "#" is dropped and before the closing "$" is added: with limit 12, "#"
    // plus 12 characters still passes.
    if (text.size() > limit) {
        report(__LINE__, "EncodeString", "String Too Long");
        return 1;
    }
    if (!separators && text.find('$') != std::string::npos) {
        for (char& c : text)
            if (c == '$') c = kDollarStandIn;
        trace_if(kTraceDetail, "zrenc: EncodeString: \"$\" in a text field written as \"" +
                                   std::string(1, kDollarStandIn) + "\": " + text + "\n");
    }
    text += '$';
    if (!w.put(text)) {
        report(__LINE__, "EncodeSFM", "Packet Too Long");
        return 1;
    }
    return 0;
}

// Writes the count, then the joined elements: count 3 with "a$b$c" gives "3$a$b$c$". A count of 0
// writes just "0$" and ignores the text.
int EncodeShortStringList(Writer& w, std::int32_t count, const char* vars, std::size_t width) {
    if (count > kMaxVariables) {
        report(__LINE__, "EncodeShortStringList", "List Too Large");
        return 1;
    }
    if (EncodeNumber(w, count)) return 1;
    if (count == 0) return 0;
    const std::size_t n = field_len(vars, width);
    if (EncodeString(w, vars, width, 100, true)) return 1;
    long seps = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (vars[i] == '$') ++seps;
    // The closing "$" isn't in the source field, so n elements need exactly n - 1 separators:
    // "a$b$c" has 2 for count 3. A negative count passes this test but fails the next one.
    if (seps < long(count) - 1) {
        report(__LINE__, "EncodeShortStringList", "String Terminator Not Found");
        return 1;
    }
    if (seps > long(count) - 1) {
        report(__LINE__, "EncodeShortStringList", "Terminator Not Found");
        return 1;
    }
    return 0;
}

int EncodeTime(Writer& w, const SFM_EVENT& e) {
    const std::int32_t v[6] = {e.year, e.month, e.day, e.hour, e.minute, e.second};
    // The numbers are appended before their ranges are checked, so a failed range leaves them in
    // the buffer for EncodeSFM to discard.
    for (std::int32_t x : v)
        if (EncodeNumber(w, x)) return 1;
    struct Range {
        std::int32_t lo, hi;
        const char* what;
    };
    static const Range ranges[6] = {{1900, 2500, "Illegal Year"}, {1, 12, "Illegal Month"},
                                    {1, 31, "Illegal Day"},       {0, 23, "Illegal Hour"},
                                    {0, 59, "Illegal Minute"},    {0, 59, "Illegal Second"}};
    for (int i = 0; i < 6; ++i) {
        if (v[i] < ranges[i].lo || v[i] > ranges[i].hi) {
            report(__LINE__, "EncodeTime", ranges[i].what);
            return 1;
        }
    }
    return 0;
}

int EncodeEvent(Writer& w, const SFM_EVENT& e) {
    if (EncodeNumber(w, e.EventID)) return 1;
    if (EncodeString(w, e.prefix, sizeof e.prefix, 12)) return 1;
    if (EncodeString(w, e.msg_number, sizeof e.msg_number, 12)) return 1;
    if (EncodeShortStringList(w, e.var_count, e.variables, sizeof e.variables)) return 1;
    if (EncodeString(w, e.RawData, sizeof e.RawData, 10)) return 1;
    if (EncodeTime(w, e)) {
        report(__LINE__, "EncodeEvent", "Ellegal Time");
        return 1;
    }
    if (EncodeString(w, e.Program, sizeof e.Program, 20)) return 1;
    if (EncodeString(w, e.Node, sizeof e.Node, 300)) return 1;
    if (EncodeString(w, e.NodeDC, sizeof e.NodeDC, 300)) return 1;
    if (EncodeString(w, e.NodeDomain, sizeof e.NodeDomain, 20)) return 1;
    return 0;
}

}  // namespace

// Zeroed text fields read as empty and a zeroed var_count as an empty list.
void clear(SFM_PACKET& p) { std::memset(&p, 0, sizeof p); }
void clear(VORN_PACKET& p) { std::memset(&p, 0, sizeof p); }

int EncodeSFM(const SFM_PACKET& p, char* out) {
    Writer w(out);
    int rc = 0;
    if (EncodeNumber(w, p.type)) return 1;
    switch (p.type) {
        case kSfmControl:
            rc = EncodeNumber(w, p.control);
            break;
        case kSfmEvent:
            rc = EncodeEvent(w, p.event);
            break;
        case kSfmMarker:
            rc = EncodeString(w, p.text, sizeof p.text, 50);
            break;
        // A pause is carried out here, not encoded: "5" sleeps 5000 ms, a negative number 10 ms.
        // Returning 1 with an empty buffer leaves the caller nothing to send, though no error is
        // logged.
        case kSfmPause: {
            // Copied because strtol needs a terminator, which a full field lacks.
            std::string t(p.text, field_len(p.text, sizeof p.text));
            const long secs = std::strtol(t.c_str(), nullptr, 10);
            hrx::sleep_ms(secs < 0 ? 10 : secs * 1000);
            out[0] = '\0';
            return 1;
        }
        default:
            report(__LINE__, "EncodeSFM", "Unknown Packet Type");
            out[0] = '\0';
            return 1;
    }
    if (rc) {
        out[0] = '\0';  // nothing of a refused packet may be sent
        return 1;
    }
    w.terminate();
    return 0;
}

}  // namespace zrsrdisc
