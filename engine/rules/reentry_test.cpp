// Where a step fails after a candidate was chosen: which candidate the engine tries next, and
// where it tries none. Scenario scripts with the fake server and a manual clock, and the
// notification and confidence steps on a prepared run-time state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "hrx/clock.h"
#include "rules/rule_rig_test.h"

namespace qn::testing {
namespace {

using qf::Term;

const Time T0{2026, 12, 21, 10, 0, 0};

Strings fields(const std::string& packet) {
    Strings out;
    std::string cur;
    for (char c : packet) {
        if (c == '$') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// The late events sent: event and cluster of each.
std::vector<std::pair<std::string, std::string>> late_events(const Rig& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : r.sent("6")) {
        const Strings f = fields(p);
        out.emplace_back(f.at(1), f.back());
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> links(Store& st) {
    std::vector<std::pair<std::string, std::string>> out;
    st.rt["triggered_ev"].for_each([&](const qf::Fact& f) { out.emplace_back(f[0].s, f[1].s); });
    return out;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// ---- companion search ------------------------------------------------------------------

struct Trig {
    std::string companion;
    Strings cpat, tpat;
    std::string loc = "%101";
};
struct Sent {
    std::string id, number, value, node = "PC1", dc = "DC1";
    long offset = 0;  // seconds of reported time from T0
};
Step packet_of(const Sent& e) {
    return pkt(
        event_packet(e.id, "BLF", e.number, {e.value}, add_seconds(T0, e.offset), e.node, e.dc));
}

TEST(ReentryTriggers, CompanionSearchTriesTheNextPair) {
    struct Case {
        const char* what;
        std::vector<Trig> triggers;  // all for the triggered message BLF 2
        std::vector<Sent> before;    // the events before the triggered one, in arrival order
        std::string companion;       // "" when none is found and the event waits
    };
    const Trig any1{"1", {""}, {"%1"}};
    const Trig any3{"3", {""}, {"%1"}};
    const std::vector<Case> cases{
        {"another node, then the same node",
         {any1},
         {{"c1", "1", "A", "PC2"}, {"c2", "1", "A"}},
         "c2"},
        {"outside the window, then inside",
         {any1},
         {{"c1", "1", "A", "PC1", "DC1", -11}, {"c2", "1", "A", "PC1", "DC1", -3}},
         "c2"},
        {"values that do not fit, then fitting ones",
         {any1},
         {{"c1", "1", "B"}, {"c2", "1", "A"}},
         "c2"},
        {"no event of the first trigger, one of the second",
         {any1, any3},
         {{"c1", "3", "A"}},
         "c1"},
        {"a failing event of the first trigger, one of the second",
         {any1, any3},
         {{"c1", "1", "A", "PC2"}, {"c2", "3", "A"}},
         "c2"},
        {"trigger order comes before event order",
         {any1, any3},
         {{"c1", "3", "A"}, {"c2", "1", "A"}},
         "c2"},
        {"the value walk passes a trigger whose companion pattern does not fit",
         {Trig{"1", {"X"}, {"%1"}}, any1},
         {{"c1", "1", "A"}},
         "c1"},
        {"the value walk passes a trigger whose triggered pattern does not fit",
         {Trig{"1", {""}, {"B"}}, any1},
         {{"c1", "1", "A"}},
         "c1"},
        {"no trigger's patterns fit", {Trig{"1", {"X"}, {"%1"}}}, {{"c1", "1", "A"}}, ""},
        // The location rule is the outer trigger's, the patterns those of the first that fits.
        {"rule of the outer trigger, patterns of the next",
         {Trig{"1", {"X"}, {"%1"}, "%102"}, any1},
         {{"c1", "1", "A", "PCX", "PC1"}},
         "c1"},
        {"patterns of the first trigger under the rule of the next",
         {Trig{"1", {""}, {"%1"}, "%102"}, Trig{"1", {"X"}, {"%1"}}},
         {{"c1", "1", "A"}},
         "c1"},
    };
    for (const auto& c : cases) {
        Rig r;
        KbBuilder b;
        for (std::size_t k = 0; k < c.triggers.size(); ++k) {
            const Trig& t = c.triggers[k];
            b.triggers(std::int16_t(k + 1), t.companion, t.cpat, "2", t.tpat, t.loc);
        }
        r.kb(b);
        std::vector<Step> script;
        for (const auto& e : c.before) script.push_back(packet_of(e));
        script.push_back(pkt(event_packet("t", "BLF", "2", {"A"}, T0)));
        r.run(script);
        // Each earlier event is unexplained and has a reported cluster of its own, numbered in
        // arrival order: the late event names the companion's.
        if (c.companion.empty()) {
            EXPECT_NE(r.log_text().find("M155[t]"), std::string::npos) << c.what;
            EXPECT_TRUE(links(r.store).empty()) << c.what;
            EXPECT_TRUE(late_events(r).empty()) << c.what;
            continue;
        }
        std::size_t k = 0;
        while (k + 1 < c.before.size() && c.before[k].id != c.companion) ++k;
        EXPECT_EQ(links(r.store),
                  (std::vector<std::pair<std::string, std::string>>{{"t", c.companion}}))
            << c.what;
        EXPECT_EQ(late_events(r),
                  (std::vector<std::pair<std::string, std::string>>{{"t", std::to_string(k + 1)}}))
            << c.what;
    }
}

// BLF 1 triggers BLF 2, and BLF 2 triggers BLF 3; BLF 1 has cause C2 once BLF 11 accompanies it.
void chain_kb(KbBuilder& b) {
    b.cause("C2", {"Disk full"});
    b.msg_to_cause(5, "1", {}, "C2", {});
    b.mc_cond(5, {{"11", {}}});
    b.triggers(1, "1", {}, "2", {});
    b.triggers(2, "2", {}, "3", {});
}

TEST(ReentryTriggers, CompanionClusterThroughItsOwnLink) {
    // a is unexplained (cluster 1); k2, with a beside it, opens cluster 2; k is linked to k2.
    // e's companion k has no cluster of its own, so the lookup goes on through k's link and e
    // joins cluster 2 as a late event.
    Rig r;
    KbBuilder b;
    chain_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("a", "BLF", "11", {}, T0)), pkt(event_packet("k2", "BLF", "1", {}, T0)),
           pkt(event_packet("k", "BLF", "2", {}, T0)), pkt(event_packet("e", "BLF", "3", {}, T0))});
    EXPECT_EQ(late_events(r),
              (std::vector<std::pair<std::string, std::string>>{{"k", "2"}, {"e", "2"}}));
    EXPECT_EQ(r.engine.cluster_events("2"), (Strings{"k2", "k", "e"}));
}

TEST(ReentryTriggers, CompanionWithoutAClusterEndsTheIntakeAndTheEventFollowsItLater) {
    // The companion k waits for its condition: e is linked to it, but no cluster is left to
    // try, so nothing is reported for e. When k's wait ends it opens cluster 2, and e is one
    // of its events in the notification.
    Rig r;
    KbBuilder b;
    chain_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("k", "BLF", "1", {}, T0)),
           pkt(event_packet("a", "BLF", "11", {}, T0), 1),
           pkt(event_packet("e", "BLF", "2", {}, T0), 1), wake()});
    EXPECT_EQ(r.server.wakeups(), (std::vector<std::string>{"-1", "10", "9", "8", "-1"}));
    EXPECT_TRUE(late_events(r).empty());
    EXPECT_EQ(links(r.store), (std::vector<std::pair<std::string, std::string>>{{"e", "k"}}));
    const Notif n{NotifKind::notif,
                  "2",
                  {Cnotif{Lc{"C2", {}, "PC1"}, "Disk full", ""}},
                  {ShortEv{"k", Im{{"BLF", "1"}, {}}, T0}, ShortEv{"e", Im{{"BLF", "2"}, {}}, T0}}};
    EXPECT_EQ(r.sent("2"), (std::vector<std::string>{*encode(n, nullptr)}));
}

// ---- conditions ------------------------------------------------------------------------

TEST(ReentryConditions, FirstQualifyingEventIsKeptAndNoOtherTried) {
    struct Case {
        const char* what;
        std::vector<Sent> before;
        bool met;
    };
    // The condition of BLF 10: BLF 11 and BLF 12, each with one value.
    const std::vector<Case> cases{
        // Two events fit the first element and the second element is missing: one wait, one
        // wait entry; trying the second BLF 11 would fail the rest again and add another.
        {"two fit the first element, the second is missing",
         {{"a1", "11", "A"}, {"a2", "11", "B"}},
         false},
        {"one outside the window, then one inside",
         {{"a1", "11", "A", "PC1", "DC1", -11}, {"a2", "11", "B"}, {"b", "12", "C"}},
         true},
        {"both elements met", {{"a1", "11", "A"}, {"a2", "11", "B"}, {"b", "12", "C"}}, true},
    };
    for (const auto& c : cases) {
        Rig r;
        KbBuilder b;
        b.cause("C2", {"Disk full"});
        b.msg_to_cause(5, "10", {}, "C2", {});
        b.mc_cond(5, {{"11", {""}}, {"12", {""}}});
        r.kb(b);
        std::vector<Step> script;
        for (const auto& e : c.before) script.push_back(packet_of(e));
        script.push_back(pkt(event_packet("e", "BLF", "10", {}, T0)));
        script.push_back(wake());
        r.run(script);
        const std::string log = r.log_text();
        EXPECT_EQ(count(log, "M154[e]"), c.met ? 0u : 1u) << c.what;
        EXPECT_EQ(count(log, "M159[e|BLF10]"), c.met ? 0u : 1u) << c.what;
        const auto p = r.sent("25");
        ASSERT_FALSE(p.empty()) << c.what;
        // Met: the cause at once. Unmet after the wait: no cause, so e is unexplained.
        if (c.met) {
            const std::string head = "2$" + std::to_string(c.before.size() + 1) + "$1$C2$0$PC1$";
            EXPECT_EQ(p.back().substr(0, head.size()), head) << c.what;
        } else {
            EXPECT_EQ(p.back(), "5$e$BLF$10$0$2026$12$21$10$0$0$") << c.what;
        }
    }
}

// ---- implications ----------------------------------------------------------------------

TEST(ReentryCauses, ImplicationTriesTheNextImpliesFact) {
    struct Imp {
        Strings pa, pd;
    };
    struct Case {
        const char* what;
        Strings apat;              // A's values from the event's value "v"
        std::vector<Imp> implies;  // A implies D, in table order
        std::vector<Lc> causes;    // the causes reported
    };
    const Lc av{"A", {"v"}, "PC1"}, dv{"D", {"v"}, "PC1"};
    const std::vector<Case> cases{
        {"implying pattern does not fit, the next fact does",
         {"%1"},
         {{{"x"}, {"%1"}}, {{""}, {"%1"}}},
         {av}},
        {"implied pattern does not fit, the next fact does",
         {"%1"},
         {{{""}, {"w"}}, {{""}, {"%1"}}},
         {av}},
        {"no fact fits: both causes stay", {"%1"}, {{{"x"}, {"%1"}}}, {dv, av}},
        // Both facts apply; only the first is used: A takes D's value through "%1", or keeps
        // its blank value.
        {"of two fitting facts the first completes", {""}, {{{""}, {"%1"}}, {{""}, {""}}}, {av}},
        {"of two fitting facts the first keeps the blank",
         {""},
         {{{""}, {""}}, {{""}, {"%1"}}},
         {Lc{"A", {""}, "PC1"}}},
    };
    for (const auto& c : cases) {
        Rig r;
        KbBuilder b;
        b.cause("A", {"A "});
        b.cause("D", {"D "});
        b.msg_to_cause(1, "30", {""}, "A", c.apat);
        b.msg_to_cause(2, "30", {""}, "D", {"%1"});
        for (std::size_t k = 0; k < c.implies.size(); ++k)
            b.implies(std::int16_t(k + 1), "A", c.implies[k].pa, "D", c.implies[k].pd);
        r.kb(b);
        r.run({pkt(event_packet("e", "BLF", "30", {"v"}, T0))});
        // One problem, reported at once or at the close with the causes it holds.
        EXPECT_EQ(r.sent("2").size(), 1u) << c.what;
        const auto n = r.store.rt["notified_cl"].first({Term::str("1")});
        ASSERT_TRUE(n) << c.what;
        EXPECT_EQ(lcs_of((*n)[1]), c.causes) << c.what;
        EXPECT_EQ(count(r.log_text(), "M157["), c.causes.size() == 1 ? 1u : 0u) << c.what;
    }
}

// ---- notification decision -------------------------------------------------------------

TEST(ReentryNotifications, AlternativesFallThrough) {
    const Lc cv{"C", {"v"}, "PC1"}, dv{"D", {"v"}, "PC1"};
    using Lcs = std::vector<Lc>;
    struct Case {
        const char* what;
        Lcs held;                     // the causes of cluster 1
        std::optional<Lcs> reported;  // its notified causes
        bool forced;
        Strings events;     // its events; "gone..." ones are not stored
        Lcs lcs;            // the causes to decide on
        std::string event;  // the event of the decision
        bool ok;
        Strings sent;
        bool logged_reported;         // the entry that the cluster has been reported
        std::optional<Lcs> notified;  // afterwards
    };
    const std::string late0 = *encode(Notif{NotifKind::late_notif, "1", {}, {}}, nullptr);
    const std::vector<Case> cases{
        {"no causes: the first stored event is unexplained",
         {},
         std::nullopt,
         false,
         {"gone", "e2"},
         {},
         "e2",
         true,
         {"5$e2$BLF$9$0$2026$12$21$10$0$0$"},
         false,
         Lcs{}},
        {"no causes and no stored event: on to a better resolution",
         {cv, dv},
         Lcs{cv, dv},
         false,
         {"gone"},
         {},
         kCflEvent,
         true,
         {late0},
         false,
         Lcs{}},
        {"no causes and no stored event, reported unexplained: the late event has no event",
         {},
         Lcs{},
         false,
         {"gone"},
         {},
         kCflEvent,
         false,
         {},
         true,
         Lcs{}},
        {"no better causes: late event",
         {cv, dv},
         Lcs{cv, dv},
         false,
         {"e2"},
         {cv, dv},
         "e2",
         true,
         {"6$e2$BLF$9$0$2026$12$21$10$0$0$1$"},
         true,
         Lcs{cv, dv}},
        {"no better causes: a placeholder of the confidence step",
         {cv, dv},
         Lcs{cv, dv},
         false,
         {"e2"},
         {cv, dv},
         kCflEvent,
         false,
         {},
         true,
         Lcs{cv, dv}},
        {"no better causes: a placeholder of the test step",
         {cv, dv},
         Lcs{cv, dv},
         false,
         {"e2"},
         {cv, dv},
         kTestEvent,
         false,
         {},
         true,
         Lcs{cv, dv}},
        {"no causes, no stored event, forced: reported without a packet",
         {},
         std::nullopt,
         true,
         {"gone"},
         {},
         kCflEvent,
         true,
         {},
         false,
         Lcs{}},
        {"no causes, no stored event, not forced: nothing",
         {},
         std::nullopt,
         false,
         {"gone"},
         {},
         kCflEvent,
         true,
         {},
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        RuleRig r;
        r.b.cause("C", {"c"});
        r.b.cause("D", {"d"});
        r.start();
        r.store.rt["cluster"].add_end({Term::str("1"), to_term(T0), to_term(c.held)});
        if (c.reported) r.store.rt["notified_cl"].add_front({Term::str("1"), to_term(*c.reported)});
        if (c.forced) r.store.rt["forced_cl"].add_end({Term::str("1"), to_term(T0)});
        for (const auto& e : c.events) {
            r.store.rt["event_cluster"].add_end({Term::str(e), Term::str("1")});
            if (e.rfind("gone", 0) == 0) continue;
            r.store.rt["event"].add_end({Term::str(e), to_term(Ev{Imr{{"BLF", "9"}, {}, ""}, T0, T0,
                                                                  "", "PC1", "DC1", "DOM"})});
        }
        r.engine.rebuild_indexes();
        const auto before = r.server.packets().size();
        EXPECT_EQ(r.engine.handle_notification("1", c.lcs, c.event), c.ok) << c.what;
        const auto all = r.server.packets();
        EXPECT_EQ(Strings(all.begin() + long(before), all.end()), c.sent) << c.what;
        EXPECT_EQ(r.log_text().find("M152[1]") != std::string::npos, c.logged_reported) << c.what;
        const auto n = r.store.rt["notified_cl"].first({Term::str("1")});
        EXPECT_EQ(bool(n), bool(c.notified)) << c.what;
        if (n && c.notified) {
            EXPECT_EQ(lcs_of((*n)[1]), *c.notified) << c.what;
        }
    }
}

// ---- the confidence stream -------------------------------------------------------------

TEST(ReentryResolution, ConfidenceStreamTakesTheNextTicket) {
    struct Ticket {
        std::string cluster;
        std::optional<long> at =
            std::nullopt;  // seconds from T0; none: the zero time of the test step
    };
    struct Case {
        const char* what;
        std::vector<Ticket> tickets;
        Strings notified;          // clusters reported meanwhile
        Strings resolved;          // clusters reported by this turn
        std::vector<Ticket> left;  // tickets afterwards
    };
    // Now is T0 + 100 s; the test wait is 40 seconds. Clusters 1 and 2 are forced; 9 is gone.
    const std::vector<Case> cases{
        {"zero time: the first resolution ends the turn", {{"1"}, {"2"}}, {}, {"1"}, {{"2"}}},
        {"zero time: a cluster reported meanwhile loses its ticket without a step",
         {{"1"}, {"2"}},
         {"1"},
         {"2"},
         {}},
        {"zero time: a ticket whose cluster is gone fails, the next is taken",
         {{"9"}, {"2"}},
         {},
         {"2"},
         {}},
        {"other times only when no zero-time ticket ended the turn",
         {{"1", 10}, {"2"}},
         {},
         {"2"},
         {{"1", 10}}},
        {"a ticket under the test wait is kept, one at it is taken",
         {{"1", 61}, {"2", 60}},
         {},
         {"2"},
         {{"1", 61}}},
        {"other times: a cluster reported meanwhile loses its ticket without a step",
         {{"1", 50}, {"2", 50}},
         {"1"},
         {"2"},
         {}},
        {"no zero-time ticket succeeds: on to the other times", {{"9"}, {"1", 20}}, {}, {"1"}, {}},
        {"no ticket is due", {{"1", 90}}, {}, {}, {{"1", 90}}},
    };
    auto ticket_time = [](const Ticket& t) { return t.at ? add_seconds(T0, *t.at) : Time{}; };
    for (const auto& c : cases) {
        RuleRig r;
        for (const char* x : {"C3", "C4", "C5"}) r.b.cause(x, {x});
        r.start();
        const Lc c3{"C3", {}, "PC1"}, c4{"C4", {}, "PC1"}, c5{"C5", {}, "PC1"};
        using Held = std::vector<std::pair<std::string, std::vector<Lc>>>;
        for (const auto& [id, lcs] : Held{{"1", {c3, c4}}, {"2", {c4, c5}}}) {
            r.store.rt["cluster"].add_end({Term::str(id), to_term(T0), to_term(lcs)});
            r.store.rt["forced_cl"].add_end({Term::str(id), to_term(T0)});
            for (const auto& n : c.notified)
                if (n == id) r.store.rt["notified_cl"].add_front({Term::str(id), to_term(lcs)});
        }
        for (const auto& t : c.tickets)
            r.store.rt["test_ticket"].add_end({Term::str(t.cluster), to_term(ticket_time(t))});
        r.engine.rebuild_indexes();
        r.clock = add_seconds(T0, 100);
        const auto before = r.server.packets().size();
        EXPECT_EQ(r.engine.process_stream("cfl_resolution"), std::optional<std::string>("cont"))
            << c.what;
        Strings resolved;
        const auto all = r.server.packets();
        for (auto it = all.begin() + long(before); it != all.end(); ++it) {
            const Strings f = fields(*it);
            EXPECT_EQ(f.at(0), "2") << c.what;  // no statistics: the ordinary forced notification
            resolved.push_back(f.at(1));
        }
        EXPECT_EQ(resolved, c.resolved) << c.what;
        // A step for a reported cluster would have gone on to its late event and logged that it
        // was reported.
        EXPECT_EQ(r.log_text().find("M152["), std::string::npos) << c.what;
        std::vector<std::pair<std::string, Time>> left, want;
        r.store.rt["test_ticket"].for_each(
            [&](const qf::Fact& f) { left.emplace_back(f[0].s, time_of(f[1])); });
        for (const auto& t : c.left) want.emplace_back(t.cluster, ticket_time(t));
        EXPECT_EQ(left, want) << c.what;
    }
}

// ---- one clock sample at midnight ------------------------------------------------------

// A host clock that a stamp reads around midnight: its reads alternate between the last
// hundredth of 31 December 2026 and the first of 1 January 2027 (UTC). A stamp that took its
// date and its time of day from two reads would come out a day early or late.
class MidnightClock : public hrx::ClockSource {
public:
    std::int64_t wall_us() override {
        const std::int64_t midnight = 1798761600LL * 1'000'000;
        return (reads_++ % 2 == 0) ? midnight - 10'000 : midnight;
    }
    std::int64_t mono_us() override { return ++mono_; }
    std::int64_t real_wait_us(std::int64_t) override { return 1000; }

private:
    std::int64_t reads_ = 0, mono_ = 0;
};

struct HostClockAtMidnight {
    std::optional<std::string> tz;
    HostClockAtMidnight() {
        if (const char* v = std::getenv("TZ")) tz = v;
        setenv("TZ", "UTC", 1);
        tzset();
        hrx::set_clock(std::make_shared<MidnightClock>());
    }
    ~HostClockAtMidnight() {
        hrx::set_clock(nullptr);
        if (tz)
            setenv("TZ", tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

bool one_sample(const Time& t) {
    return t == Time{2026, 12, 31, 23, 59, 59} || t == Time{2027, 1, 1, 0, 0, 0};
}

TEST(ReentryClock, DateAndTimeOfDayFromOneSampleAtMidnight) {
    HostClockAtMidnight guard;
    // Two reads in a row fall on both sides of midnight.
    const auto a = get_current_time(), b = get_current_time();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(one_sample(*a)) << a->day << " " << a->hour;
    EXPECT_TRUE(one_sample(*b)) << b->day << " " << b->hour;
    EXPECT_NE(*a, *b);

    // The engine on the host clock: the event's receipt time, the cluster's time and every
    // log heading each come from one sample.
    Rig r;
    r.host_clock = true;
    KbBuilder kb;
    kb.cause("C1", {"Server", "is down"});
    kb.msg_to_cause(1, "2102", {""}, "C1", {"%1"});
    r.kb(kb);
    r.run({pkt(event_packet("1", "BLF", "2102", {"SRV1"}, Time{2026, 12, 31, 23, 59, 59}))});
    const auto et = event_et(r.store, "1");
    ASSERT_TRUE(et);
    EXPECT_TRUE(one_sample(*et)) << et->day << " " << et->hour;
    const auto cl = r.store.rt["cluster"].first();
    ASSERT_TRUE(cl);
    EXPECT_TRUE(one_sample(time_of((*cl)[1])));
    ASSERT_EQ(r.sent("2").size(), 1u);
    const std::string log = r.log_text();
    const std::regex heading(R"((\d{4}-\d\d-\d\d) {14}(\d\d:\d\d:\d\d\.\d\d))");
    int headings = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), heading), end; it != end;
         ++it, ++headings) {
        const std::string d = (*it)[1], h = (*it)[2];
        EXPECT_TRUE((d == "2026-12-31" && h == "23:59:59.99") ||
                    (d == "2027-01-01" && h == "00:00:00.00"))
            << d << " " << h;
    }
    EXPECT_GE(headings, 2);
}

}  // namespace
}  // namespace qn::testing
