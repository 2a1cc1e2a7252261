// Packet intake and the duplicate filter.
#include "rules/engine.h"

#include <algorithm>
#include <cstdlib>

#include "core/timecalc.h"
#include "core/tools.h"
#include "engine_internal.h"

namespace qn {

using qf::Fact;
using qf::Term;
using namespace engine_detail;

// ---- intake ------------------------------------------------------------------------------

bool Engine::process_packet(const InPacket& p) {
    // True means that a command was carried out; a number without a case here gives false and
    // changes nothing. For an event the result is that of process_event, or false when it was
    // merged or the time could not be had.
    if (auto c = std::get_if<Command>(&p)) {
        switch (c->number) {
            case 1:
                files_.ld("cfg");
                return true;
            case 2:
                files_.ld("kb");
                return true;
            case 4: {
                // The statistics go together with the held state, so the reported clusters are not
                // counted first, unlike in command 5.
                store_.stt.clear();
                clear_rt();
                // A log file that cannot be deleted is left as it is.
                qf::HostFiles& host = env_.files ? *env_.files : qf::host_files();
                const std::string log = log_.get_full_log_name();
                std::uint64_t size = 0;
                qf::Stamp st;
                if (host.info(log, size, st) == qf::FILE_OK) host.remove(log);
                return true;
            }
            case 5: {
                // The counting must come before clear_rt, which empties the table walked here.
                auto w = rel_.notified_cl.walk();
                while (auto f = w.next()) record_stat((*f)[0].s);
                clear_rt();
                return true;
            }
            default:
                return false;
        }
    }
    const auto* ev = std::get_if<SfmEv>(&p);
    if (!ev) return false;
    trace(177);
    const auto t = now();
    if (!t) return false;
    // df finds the event by its id in temp_event, so it has to be stored there first.
    record_temp_event(ev->id, Ev{ev->imr, ev->time, *t, ev->program, ev->node, ev->dc, ev->domain});
    if (!df(ev->id)) return false;
    if (logs(1)) log_.log_event(1, ev->id);
    return process_event(ev->id);
}

void Engine::record_temp_event(const std::string& id, Ev e) {
    Im im = replace_im(id, e.imr);
    rel_.temp_event.remove_str(0, id);
    // The raw text is dropped once it has been used, so that it plays no part when df compares
    // events.
    e.imr = Imr{std::move(im.msg), std::move(im.vars), ""};
    rel_.temp_event.add_end(qf::terms(S(id), to_term(e)));
}

// The first four characters of raw give a message number; if that number is 2247, the rest gives
// the number to look up instead. With a shorter raw the received message stands and no original is
// recorded.
Im Engine::replace_im(const std::string& id, const Imr& imr) {
    const Im received{imr.msg, imr.vars};
    if (imr.raw.size() < 4) return received;
    const std::string f = imr.raw.substr(0, 4), r = imr.raw.substr(4);
    Im result = received;
    const auto n = read_hex16(f);
    std::optional<Im> rep;
    if (n) rep = chk_msg(1, *n);
    if (!rep && n && *n == 2247) {
        if (const auto n2 = read_hex16(r)) rep = chk_msg(2, *n2);
    }
    if (rep) {
        if (logs(1)) log_.log_msg(1, 186, {msg_str(imr.msg), msg_str(rep->msg)});
        result = *rep;
    }
    // The received form is kept even when no replacement was found, one fact for each id.
    rel_.event_original_im.remove_str(0, id);
    rel_.event_original_im.add_end(qf::terms(S(id), to_term(received)));
    return result;
}

// A number counts only if some msg_to_cause record names that BLF message. The result has as many
// empty values as the first such record: a record for 2102 with one value gives BLF 2102 with one
// empty string.
std::optional<Im> Engine::chk_msg(int kind, std::int16_t n) {
    if (kind == 1 && n == 2247) return std::nullopt;
    const Msg cand{"BLF", std::to_string(n)};
    std::optional<Im> out;
    rel_.msg_to_cause.for_each_key(1, im_probe(cand), [&](const Fact& x) {
        if (!out && im_msg(x[1]) == cand) out = Im{cand, Strings(im_vars(x[1]).size())};
    });
    return out;
}

// ---- duplicates --------------------------------------------------------------------------

bool Engine::df(const std::string& id) {
    const Fact* tf = rel_.temp_event.find_str(0, id);
    if (!tf) return false;
    const Ev r = ev_of((*tf)[1]);
    const std::string sig = ev_sig(r);
    const std::int16_t window = files_.rs_dist_();
    {
        // The first held event of the same message, values, origin and close in time.
        std::optional<std::pair<std::string, Ev>> held;
        std::vector<std::pair<long, std::string>> same;
        for (auto [it, end] = ev_by_sig_.equal_range(hash_of(sig)); it != end; ++it)
            same.emplace_back(it->second->second.seq, it->second->first);
        // Equal hashes come in no useful order; sorting by seq makes the choice of the held event
        // repeatable.
        std::sort(same.begin(), same.end());  // table order
        for (const auto& [q, h] : same) {
            (void)q;
            const auto e = event_of(store_, h);
            // Different signatures may share a hash, so the fields themselves decide.
            if (!e || !(e->imr == r.imr && e->program == r.program && e->node == r.node &&
                        e->dc == r.dc && e->domain == r.domain))
                continue;
            // The limit itself still counts as close: with a window of 5, events 5 seconds apart
            // merge and those 6 apart do not.
            if (std::abs(int(sec_dist(e->reported, r.reported))) > window) continue;
            held.emplace(h, *e);
            break;
        }
        if (held) {
            const Ev& e = held->second;
            const int d = sec_dist(e.reported, r.reported);
            const std::string h = held->first;
            Ev merged = r;
            // An event reported earlier than the held one must not move its times back. Otherwise
            // the new times stand, so the window moves along with each repeat.
            if (d < 0) {
                merged.reported = e.reported;
                merged.received = e.received;
            }
            // The held event keeps its id, and ev_set brings the index in line with the replaced
            // fact.
            rel_.event.remove_str(0, h);
            rel_.event.add_end(qf::terms(S(h), to_term(merged)));
            ev_set(h, merged);
            rel_.temp_event.remove_str(0, id);
            if (logs(0)) log_.log_msg(0, 103, {id, h});
            // Read before the old count is removed; the first repeat finds none, starts from 1 and
            // stores 2.
            const std::int16_t n = event_mult_(h);
            rel_.event_mult.remove_str(0, h);
            // The count stops at its 16-bit limit.
            rel_.event_mult.add_end(
                qf::terms(S(h), Term::integer(n == 32767 ? n : std::int16_t(n + 1))));
            return false;
        }
    }
    // The stored temporary event is the term of r (record_temp_event wrote it): it moves over.
    auto temp = rel_.temp_event.remove_first_str(0, id);
    // Takes out further facts with this id, as remove_first_str took just one. From here on r
    // serves, being a copy, and tf no longer does.
    rel_.temp_event.remove_str(0, id);
    rel_.event.remove_str(0, id);
    rel_.event.add_end(qf::terms(S(id), temp ? std::move((*temp)[1]) : to_term(r)));
    ev_set(id, r, sig);
    return true;
}

// An event without a stored count has occurred once.
std::int16_t Engine::event_mult_(const std::string& id) {
    const Fact* f = rel_.event_mult.find_str(0, id);
    return f ? (*f)[1].i : std::int16_t(1);
}

}  // namespace qn
