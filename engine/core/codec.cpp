/*
 * Writes outgoing packets as "$"-separated text and reads incoming ones. encode puts the packet's
 * code in front and lets the put_ functions append to one string, the larger ones calling the
 * smaller. decode runs a Fields reader over the text; each peel consumes the front, so the order
 * of the calls is the format. encode closes a packet with "$", and decode drops the last character
 * in turn.
 */
#include "core/codec.h"

#include <charconv>

#include "factstore/intread.h"

namespace qn {

std::string concat_strings(const Strings& fields) {
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k) out.push_back('$');
        out += fields[k];
    }
    return out;
}

namespace {

// Each writer appends its fields, each preceded by "$" except the packet's first.
void put_num(std::string& out, long v) {
    // to_chars writes no closing zero, so the length comes from r.ptr. A 64-bit long takes at most
    // 20 characters with its sign, so the buffer cannot run short.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, std::size_t(r.ptr - buf));
}

void put_sts(std::string& out, const Strings& list) {
    put_num(out, long(list.size()));
    for (const auto& s : list) {
        out.push_back('$');
        out += s;
    }
}

// The numbers are not padded: five minutes past one is written "13$5", not "13$05".
void put_t(std::string& out, const Time& t) {
    const std::int16_t f[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    for (int k = 0; k < 6; ++k) {
        if (k) out.push_back('$');
        put_num(out, f[k]);
    }
}

void put_im(std::string& out, const Im& im) {
    out += im.msg.prefix;
    out.push_back('$');
    out += im.msg.number;
    out.push_back('$');
    put_sts(out, im.vars);
}

void put_short_ev(std::string& out, const ShortEv& e) {
    out += e.id;
    out.push_back('$');
    put_im(out, e.im);
    out.push_back('$');
    put_t(out, e.time);
}

void put_lc(std::string& out, const Lc& lc) {
    out += lc.cause;
    out.push_back('$');
    put_sts(out, lc.vars);
    out.push_back('$');
    out += lc.location;
}

void put_cnotif(std::string& out, const Cnotif& c) {
    put_lc(out, c.lc);
    out.push_back('$');
    out += c.cause_text;
    out.push_back('$');
    out += c.fix_text;
}

// Both counts are written even when zero, so cluster "4" without causes and events gives "4$0$0".
void put_notif(std::string& out, const Notif& n) {
    out += n.cluster;
    out.push_back('$');
    put_num(out, long(n.causes.size()));
    for (const auto& c : n.causes) {
        out.push_back('$');
        put_cnotif(out, c);
    }
    out.push_back('$');
    put_num(out, long(n.events.size()));
    for (const auto& e : n.events) {
        out.push_back('$');
        put_short_ev(out, e);
    }
}

// Gives a writer a string of its own, so that the public encoders share the code that encode uses.
template <class F, class T>
std::string as_text(F f, const T& v) {
    std::string out;
    f(out, v);
    return out;
}

}  // namespace

std::string encode_sts(const Strings& list) { return as_text(put_sts, list); }
std::string encode_t(const Time& t) { return as_text(put_t, t); }
std::string encode_im(const Im& im) { return as_text(put_im, im); }
std::string encode_short_ev(const ShortEv& e) { return as_text(put_short_ev, e); }
std::string encode_lc(const Lc& lc) { return as_text(put_lc, lc); }
std::string encode_cnotif(const Cnotif& c) { return as_text(put_cnotif, c); }

// UnresolvedEvent and LateEvent carry only an event id; short_event supplies the event itself.
// Nothing is returned when the function is unset or does not know the id, so no half-written
// packet leaves here.
std::optional<std::string> encode(const OutPacket& p, const ShortEventFn& short_event) {
    std::string out;
    out.reserve(128);
    if (std::holds_alternative<VornClosed>(p)) {
        out.append("0");
    } else if (const auto* n = std::get_if<Notif>(&p)) {
        put_num(out, int(n->kind));
        out.push_back('$');
        put_notif(out, *n);
    } else if (const auto* u = std::get_if<UnresolvedEvent>(&p)) {
        const auto e = short_event ? short_event(u->event) : std::nullopt;
        if (!e) return std::nullopt;
        out.append("5$");
        put_short_ev(out, *e);
    } else if (const auto* l = std::get_if<LateEvent>(&p)) {
        const auto e = short_event ? short_event(l->event) : std::nullopt;
        if (!e) return std::nullopt;
        out.append("6$");
        put_short_ev(out, *e);
        out.push_back('$');
        out += l->cluster;
    } else if (const auto* m = std::get_if<ErrorMsg>(&p)) {
        out.append("7$");
        out += m->text;
    }
    // Closes each kind of packet, also after an empty last field: an ErrorMsg without text becomes
    // "7$$".
    out.push_back('$');
    return out;
}

namespace {

// Reads fields from the front of a text; a field beyond the end is the empty text.
class Fields {
public:
    explicit Fields(std::string_view t) : t_(t) {}
    std::string_view peel_st() {
        // Without a "$", d is npos and substr(0, d) takes all that is left.
        const std::size_t d = t_.find('$');
        std::string_view f = t_.substr(0, d);
        t_ = d == std::string_view::npos ? std::string_view() : t_.substr(d + 1);
        return f;
    }
    // The field is consumed even when it is not an integer, and `v` then keeps its value.
    bool peel_int(std::int16_t& v) {
        const auto r = qf::read_int_text(peel_st());
        if (!r) return false;
        v = *r;
        return true;
    }
    bool peel_sts(Strings& out) {
        std::int16_t n = 0;
        if (!peel_int(n) || n < 0) return false;  // a negative count is outside the format
        out.clear();
        for (int k = 0; k < n; ++k) out.emplace_back(peel_st());
        return true;
    }
    // Stops at the first bad field, which can leave `t` partly filled; decode then gives up the
    // whole event.
    bool peel_t(Time& t) {
        return peel_int(t.year) && peel_int(t.month) && peel_int(t.day) && peel_int(t.hour) &&
               peel_int(t.minute) && peel_int(t.second);
    }
    std::string_view rest() const { return t_; }

private:
    // A view into the text given to the constructor, which must outlive the reader and the fields
    // it hands out.
    std::string_view t_;
};

}  // namespace

std::optional<InPacket> decode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Drops the closing "$" without looking at it. The check for an empty text above keeps size()
    // - 1 from wrapping round.
    Fields f(text.substr(0, text.size() - 1));
    const std::string_view code = f.peel_st();
    if (code == "0") {
        // Takes the whole remainder rather than one field, so "0$3$4$" leaves "3$4", which is no
        // integer and is refused.
        const auto v = qf::read_int_text(f.rest());
        if (!v) return std::nullopt;
        return Command{*v};
    }
    if (code == "1") {
        SfmEv e;
        e.id = f.peel_st();
        e.imr.msg.prefix = f.peel_st();
        e.imr.msg.number = f.peel_st();
        if (!f.peel_sts(e.imr.vars)) return std::nullopt;
        // The raw text stands between the counted list and the time, so a wrong count shifts each
        // field after it.
        e.imr.raw = f.peel_st();
        if (!f.peel_t(e.time)) return std::nullopt;
        e.program = f.peel_st();
        e.node = f.peel_st();
        e.dc = f.peel_st();
        e.domain = f.peel_st();
        // Anything after the domain is ignored, and texts missing at the end are empty.
        return e;
    }
    return std::nullopt;
}

}  // namespace qn
