#include "codec.h"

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

std::string encode_sts(const Strings& list) {
    std::string out = std::to_string(list.size());
    for (const auto& s : list) {
        out.push_back('$');
        out += s;
    }
    return out;
}

std::string encode_t(const Time& t) {
    return concat_strings({std::to_string(t.year), std::to_string(t.month), std::to_string(t.day),
                           std::to_string(t.hour), std::to_string(t.minute), std::to_string(t.second)});
}

std::string encode_im(const Im& im) {
    return concat_strings({im.msg.prefix, im.msg.number, encode_sts(im.vars)});
}

std::string encode_short_ev(const ShortEv& e) {
    return concat_strings({e.id, encode_im(e.im), encode_t(e.time)});
}

std::string encode_lc(const Lc& lc) {
    return concat_strings({lc.cause, encode_sts(lc.vars), lc.location});
}

std::string encode_cnotif(const Cnotif& c) {
    return concat_strings({encode_lc(c.lc), c.cause_text, c.fix_text});
}

static std::string encode_notif(const Notif& n) {
    Strings causes, events;
    for (const auto& c : n.causes) causes.push_back(encode_cnotif(c));
    for (const auto& e : n.events) events.push_back(encode_short_ev(e));
    return concat_strings({n.cluster, encode_sts(causes), encode_sts(events)});
}

std::optional<std::string> encode(const OutPacket& p, const ShortEventFn& short_event) {
    std::string body;
    if (std::holds_alternative<VornClosed>(p)) {
        body = "0";
    } else if (const auto* n = std::get_if<Notif>(&p)) {
        body = concat_strings({std::to_string(int(n->kind)), encode_notif(*n)});
    } else if (const auto* u = std::get_if<UnresolvedEvent>(&p)) {
        const auto e = short_event ? short_event(u->event) : std::nullopt;
        if (!e) return std::nullopt;
        body = concat_strings({"5", encode_short_ev(*e)});
    } else if (const auto* l = std::get_if<LateEvent>(&p)) {
        const auto e = short_event ? short_event(l->event) : std::nullopt;
        if (!e) return std::nullopt;
        body = concat_strings({"6", encode_short_ev(*e), l->cluster});
    } else if (const auto* m = std::get_if<ErrorMsg>(&p)) {
        body = concat_strings({"7", m->text});
    }
    body.push_back('$');
    return body;
}

namespace {

// Reads fields from the front of a text; a field beyond the end is the empty text.
class Fields {
public:
    explicit Fields(std::string_view t) : t_(t) {}
    std::string_view peel_st() {
        const std::size_t d = t_.find('$');
        std::string_view f = t_.substr(0, d);
        t_ = d == std::string_view::npos ? std::string_view() : t_.substr(d + 1);
        return f;
    }
    bool peel_int(std::int16_t& v) {
        const auto r = qf::read_int_text(peel_st());
        if (!r) return false;
        v = *r;
        return true;
    }
    bool peel_sts(Strings& out) {
        std::int16_t n = 0;
        if (!peel_int(n) || n < 0) return false;   // a negative count is outside the format
        out.clear();
        for (int k = 0; k < n; ++k) out.emplace_back(peel_st());
        return true;
    }
    bool peel_t(Time& t) {
        return peel_int(t.year) && peel_int(t.month) && peel_int(t.day) && peel_int(t.hour) &&
               peel_int(t.minute) && peel_int(t.second);
    }
    std::string_view rest() const { return t_; }

private:
    std::string_view t_;
};

}  // namespace

std::optional<InPacket> decode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Fields f(text.substr(0, text.size() - 1));
    const std::string_view code = f.peel_st();
    if (code == "0") {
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
        e.imr.raw = f.peel_st();
        if (!f.peel_t(e.time)) return std::nullopt;
        e.program = f.peel_st();
        e.node = f.peel_st();
        e.dc = f.peel_st();
        e.domain = f.peel_st();
        return e;
    }
    return std::nullopt;
}

}  // namespace qn
