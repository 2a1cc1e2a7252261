// The inference engine's values and its five fact sections.
//
// Threads: the values are plain data, usable from any thread. A Store is used by one thread at a
// time (the engine's) and locks nothing.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "factstore/kb.h"
#include "factstore/store.h"

namespace qn {

using Strings = std::vector<std::string>;

// A point in time to the second: t(d(year, month, day), h(hour, minute, second)).
struct Time {
    std::int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const Time&) const = default;
};

struct Msg {
    std::string prefix, number;
    bool operator==(const Msg&) const = default;
};

// A message with the values of its variables.
struct Im {
    Msg msg;
    Strings vars;
    bool operator==(const Im&) const = default;
};

// A message as received: with its raw data.
struct Imr {
    Msg msg;
    Strings vars;
    std::string raw;
    bool operator==(const Imr&) const = default;
};

// A located cause: a cause with variable values at a machine.
struct Lc {
    std::string cause;
    Strings vars;
    std::string location;
    bool operator==(const Lc&) const = default;
};

// One cause of a problem report with its texts.
struct Cnotif {
    Lc lc;
    std::string cause_text, fix_text;
    bool operator==(const Cnotif&) const = default;
};

// The short form of an event in a report.
struct ShortEv {
    std::string id;
    Im im;
    Time time;
    bool operator==(const ShortEv&) const = default;
};

// A stored event: ev(imr, reported time, receipt time, program, node, domain controller, domain).
struct Ev {
    Imr imr;
    Time reported, received;
    std::string program, node, dc, domain;
    bool operator==(const Ev&) const = default;
};

// Packets the engine sends.
struct VornClosed {
    bool operator==(const VornClosed&) const = default;
};
enum class NotifKind { notif = 2, cfl_notif = 3, late_notif = 4 };
struct Notif {
    NotifKind kind = NotifKind::notif;
    std::string cluster;
    std::vector<Cnotif> causes;
    std::vector<ShortEv> events;
    bool operator==(const Notif&) const = default;
};
struct UnresolvedEvent {
    std::string event;
    bool operator==(const UnresolvedEvent&) const = default;
};
struct LateEvent {
    std::string event, cluster;
    bool operator==(const LateEvent&) const = default;
};
struct ErrorMsg {
    std::string text;
    bool operator==(const ErrorMsg&) const = default;
};
using OutPacket = std::variant<VornClosed, Notif, UnresolvedEvent, LateEvent, ErrorMsg>;

// Packets the engine receives.
struct NullStr {
    bool operator==(const NullStr&) const = default;
};
struct Command {
    std::int16_t number = 0;
    bool operator==(const Command&) const = default;
};
struct SfmEv {
    std::string id;
    Imr imr;
    Time time;
    std::string program, node, dc, domain;
    bool operator==(const SfmEv&) const = default;
};
using InPacket = std::variant<NullStr, Command, SfmEv>;

// The domains of the engine's relations.
struct Domains {
    qf::KbDomains kb;
    const qf::Domain* imr = nullptr;
    const qf::Domain* lc = nullptr;
    const qf::Domain* lcs = nullptr;
    const qf::Domain* dat = nullptr;
    const qf::Domain* hour = nullptr;
    const qf::Domain* t = nullptr;
    const qf::Domain* ev = nullptr;
    const qf::Domain* cnotif = nullptr;
    const qf::Domain* short_ev = nullptr;
};

// The five sections: configuration, knowledge base, statistics, internal and run time.
class Store {
public:
    // Declares every domain and relation of the five sections, all empty.
    Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    qf::Schema schema;
    Domains dom;
    qf::Section cfg{"cfg", schema};
    qf::Section kb{"kb", schema};
    qf::Section stt{"stt", schema};
    qf::Section internal{"internal", schema};
    qf::Section rt{"rt", schema};

    // The section named "cfg", "kb", "stt", "rt" or "internal"; nullptr for any other name.
    qf::Section* section(std::string_view name);
};

// Conversions between values and terms. A term converted back must have the shape that
// to_term gives (as the relations' domains ensure); a missing argument throws
// std::out_of_range.
qf::Term to_term(const Time& t);
Time time_of(const qf::Term& t);
qf::Term to_term(const Msg& m);
Msg msg_of(const qf::Term& t);
qf::Term to_term(const Im& im);
Im im_of(const qf::Term& t);
qf::Term to_term(const Imr& m);
Imr imr_of(const qf::Term& t);
qf::Term to_term(const Lc& lc);
Lc lc_of(const qf::Term& t);
qf::Term to_term(const std::vector<Lc>& lcs);
std::vector<Lc> lcs_of(const qf::Term& t);
qf::Term to_term(const Ev& e);
Ev ev_of(const qf::Term& t);

}  // namespace qn
