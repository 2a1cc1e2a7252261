// The rule pieces one by one: patterns, located causes, cluster numbering, wake-up distances,
// links that form a cycle, and the mended faults.
#include <gtest/gtest.h>

#include "hrx/clock.h"
#include "rules/rule_rig_test.h"

namespace qn::testing {
namespace {

using qf::Term;

// The same moment as the default time of RuleRig::event, so an event sent with T0 and one sent
// with no time are reported in the same second. The rig's clock starts here too, which the
// received times in the duplicates test depend on.
const Time T0{2026, 12, 21, 10, 0, 0};

// Checks the two list operations the rules are built on, then the two that also draw on the fields
// of an event. An empty optional stands for no match, which is different from a match of two empty
// lists.
TEST(RulePatterns, UnifyAndTransfer) {
    struct U {
        Strings a, b;
        std::optional<Strings> out;
    };
    // Lists must be of equal length and are compared place by place. A blank takes the value of
    // the other side, from either side: ("", "x") with ("v", "") gives ("v", "x"). Placeholders
    // have no meaning here, so "%1" fits only itself and not "a".
    for (const auto& c : std::vector<U>{{{"", "x"}, {"v", ""}, Strings{"v", "x"}},
                                        {{"a"}, {"a"}, Strings{"a"}},
                                        {{"a"}, {"b"}, std::nullopt},
                                        {{""}, {"", ""}, std::nullopt},
                                        {{}, {}, Strings{}},
                                        {{"%1"}, {"%1"}, Strings{"%1"}},
                                        {{"%1"}, {"a"}, std::nullopt}})
        EXPECT_EQ(unify_list(c.a, c.b), c.out);
    struct X {
        Strings v, pattern;
        std::optional<Strings> out;
    };
    // "%n" stands for the nth value, counted from 1: with (a, b), "%2" becomes b, while "%3" and
    // "%0" point outside the list and fail the whole transfer. "%100" is left for a later step,
    // and "%x" is no number and stays as text. A space before the digit does no harm: "% 1" still
    // gives a.
    for (const auto& c :
         std::vector<X>{{{"a", "b"}, {"%2", "X", "%100"}, Strings{"b", "X", "%100"}},
                        {{"a", "b"}, {"%3"}, std::nullopt},
                        {{"a", "b"}, {"%0"}, std::nullopt},
                        {{"a"}, {"%x", "% 1"}, Strings{"%x", "a"}}})
        EXPECT_EQ(transfer_list(c.v, c.pattern), c.out);
    Ev e;
    e.program = "P";
    e.dc = "D1";
    e.domain = "DOM";
    e.node = "N1";
    // With no values to transfer, the event's own fields are filled in: "%102" gives its dc,
    // "%103" its domain and "%100" its program. "%101" stays as it is although the node is set;
    // the node is put in by get_loc, checked next.
    EXPECT_EQ(ev_transfer_list(e, {}, {"%102", "%103", "%101", "%100"}),
              (Strings{"D1", "DOM", "%101", "P"}));
    // A located cause gets its place from the rule text. "%101" and "%102" read the event, "%105"
    // gives a fixed text, and whatever else is tried here comes back unchanged, even "%103", which
    // the list transfer above does replace.
    for (const auto& [rule, loc] :
         std::vector<std::pair<std::string, std::string>>{{"%101", "N1"},
                                                          {"%102", "D1"},
                                                          {"%105", "REMOTE NODE"},
                                                          {"%103", "%103"},
                                                          {"SRVX", "SRVX"}})
        EXPECT_EQ(get_loc(rule, e), loc);
}

TEST(RulePatterns, HexReading) {
    struct H {
        std::string text;
        std::optional<std::int16_t> v;
    };
    // The digits are read as a signed 16-bit number, so FFFF is 65535 - 65536 = -1 and 8000 is
    // -32768. Trailing spaces are accepted ("12  " is 0x12 = 18), but a leading space, an empty
    // text or a single wrong digit gives no number at all.
    for (const auto& c : std::vector<H>{{"1234", 0x1234},
                                        {"00ff", 255},
                                        {"12  ", 18},
                                        {" 12 ", std::nullopt},
                                        {"FFFF", -1},
                                        {"8000", -32768},
                                        {"", std::nullopt},
                                        {"12G4", std::nullopt}})
        EXPECT_EQ(read_hex16(c.text), c.v) << c.text;
}

// Each task turn moves the first task list to the end, rotated by one, and hands out its new
// head; a missing or empty list is the standard one.
TEST(RuleTasks, TheTaskListRotates) {
    const Strings std_tasks{"sfm",    "trigger",         "cond",
                            "clean",  "test_resolution", "cfl_resolution",
                            "reload", "log_maint"};
    struct Case {
        std::vector<Strings> lists;  // the stored lists before the turn, in table order
        std::string task;
        std::vector<Strings> after;
    };
    // The standard list after one turn: "sfm" has gone from the head to the end. The rotation
    // comes before the task is handed out, so the first task of a fresh engine is "trigger" and
    // not "sfm".
    const Strings rotated{"trigger",        "cond",   "clean",     "test_resolution",
                          "cfl_resolution", "reload", "log_maint", "sfm"};
    // In the last case (a, b, c) is taken from the front, turned into (b, c, a) and stored behind
    // (x, y), so b is handed out and (x, y) will be turned next. A list of one task turns into
    // itself. No row and a row with an empty list both end as the rotated standard list.
    for (const auto& c : std::vector<Case>{
             {{std_tasks}, "trigger", {rotated}},
             {{}, "trigger", {rotated}},
             {{{}}, "trigger", {rotated}},
             {{{"a"}}, "a", {{"a"}}},
             {{{"a", "b", "c"}, {"x", "y"}}, "b", {{"x", "y"}, {"b", "c", "a"}}},
         }) {
        RuleRig r;
        r.start();
        auto& streams = r.store.internal["streams"];
        // Whatever the start left in the table must go, or it would stand before the lists of the
        // case and be turned first.
        streams.clear();
        for (const auto& l : c.lists) streams.add_end({Term::strings(l)});
        EXPECT_EQ(r.engine.get_stream(), c.task);
        std::vector<Strings> after;
        streams.for_each([&](const qf::Fact& f) { after.push_back(f[0].as_strings()); });
        EXPECT_EQ(after, c.after);
        // Compares the stored row as a whole, so the form of the term is checked too and not just
        // the strings read out of it.
        EXPECT_EQ(streams.facts().back(),
                  qf::Fact{Term::strings(c.after.back())});  // plain strings
    }
    // Eight turns go once round the standard list.
    RuleRig r;
    r.start();
    Strings seen;
    for (int k = 0; k < 8; ++k) seen.push_back(r.engine.get_stream());
    EXPECT_EQ(seen, rotated);
}

// The raw data of an event can replace its message number. Each case reports message 7 with one
// value and checks three things: the number the event ends up with, whether a row for the original
// message is written, and that the original can still be asked for.
TEST(RuleIntake, MessageReplacementFromRawData) {
    struct Case {
        std::string raw, number;
        bool recorded;
    };
    // Three digits are too few and change nothing. 1234 is read as hex and gives 4660, FFFF gives
    // -1. After 08C7 the number is taken from the digits that follow, so 1A gives 26; with nothing
    // after it the 7 stays. 00ff would be 255, which has no cause in this knowledge base, and the
    // 7 stays as well. In these last two cases a row for the original is written all the same.
    for (const auto& c : std::vector<Case>{{"123", "7", false},
                                           {"1234", "4660", true},
                                           {"08C71A", "26", true},
                                           {"08C7", "7", true},
                                           {"FFFF", "-1", true},
                                           {"00ffzz", "7", true}}) {
        RuleRig r;
        r.b.cause("C", {"c"});
        // The numbers that a replacement may arrive at have to be known to the rules. Each is
        // declared with two blank values, and a replaced event has two blanks as well, in place of
        // the single "a" it was reported with.
        for (const char* n : {"4660", "26", "-1"}) r.b.msg_to_cause(1, n, {"", ""}, "C", {});
        r.start();
        r.event("e1", "7", {"a"}, T0, c.raw);
        const auto im = event_im(r.store, "e1");
        ASSERT_TRUE(im) << c.raw;
        EXPECT_EQ(im->msg.number, c.number) << c.raw;
        if (c.number != "7") {
            EXPECT_EQ(im->vars, (Strings{"", ""}));
        }
        EXPECT_EQ(bool(r.store.rt["event_original_im"].first({Term::str("e1")})), c.recorded)
            << c.raw;
        // This holds in the first case too, where no row was written: the lookup then answers with
        // the event's present message.
        EXPECT_EQ(event_org_im(r.store, "e1")->msg.number, "7");
    }
}

TEST(RuleDuplicates, WindowAndTimes) {
    struct Case {
        long later;  // seconds of the report after the held event
        bool merged;
    };
    // Five seconds is the widest gap that still merges, and it counts in both directions: a report
    // 3 seconds older than the held event merges, one 6 seconds older does not.
    for (const auto& c : std::vector<Case>{{5, true}, {6, false}, {-3, true}, {-6, false}}) {
        RuleRig r;
        r.start();
        r.event("1", "9", {"a"}, T0);
        // Moves the clock between the two reports so that their received times differ and the
        // check below can tell which one was kept.
        r.clock = add_seconds(r.clock, 1);
        r.event("2", "9", {"a"}, add_seconds(T0, c.later));
        EXPECT_EQ(r.store.rt["event"].size(), c.merged ? 1u : 2u) << c.later;
        if (c.merged) {
            // The held event keeps its id "1", and the second report adds no row. Both times move
            // forward together when the second report is the later one; for the report at -3
            // seconds both stay as they were.
            const Ev e = *event_of(r.store, "1");
            EXPECT_EQ(e.reported, c.later >= 0 ? add_seconds(T0, c.later) : T0);
            EXPECT_EQ(e.received, c.later >= 0 ? add_seconds(T0, 1) : T0);
        }
    }
    // Across midnight by the time of day; a different node is another event.
    RuleRig r;
    // 23:59:58 and 0:00:01 of the next day are 3 seconds apart and so merge. A distance that did
    // not wrap at midnight would come out as almost a whole day.
    r.start();
    r.event("1", "9", {}, Time{2026, 12, 21, 23, 59, 58});
    r.event("2", "9", {}, Time{2026, 12, 22, 0, 0, 1});
    EXPECT_EQ(r.store.rt["event"].size(), 1u);
    r.engine.process_packet(SfmEv{"3", Imr{{"BLF", "9"}, {}, ""}, T0, "", "PC2", "DC1", "DOM"});
    EXPECT_EQ(r.store.rt["event"].size(), 2u);
}

TEST(RuleCauses, ImplyFilterAndUnification) {
    RuleRig r;
    for (const char* c : {"A", "B", "D"}) r.b.cause(c, {c});
    // Cause A with one value implies D with that same value, through "%1". Of such a pair on one
    // node the filter keeps the implying cause and drops the implied one.
    r.b.implies(1, "A", {""}, "D", {"%1"});
    r.start();
    const Lc a{"A", {""}, "N"}, bb{"B", {}, "N"}, d{"D", {"v"}, "N"};
    // D sits on node M and A on N, so the rule does not apply and all three causes remain. They
    // come back in reverse order, and callers must not count on the order they passed in.
    EXPECT_EQ(r.engine.imply_filter({a, bb, Lc{"D", {"v"}, "M"}}),
              (std::vector<Lc>{Lc{"D", {"v"}, "M"}, bb, a}));
    // A implies D: A completed from D takes D's value.
    EXPECT_EQ(r.engine.imply_filter({a, bb, d}), (std::vector<Lc>{bb, Lc{"A", {"v"}, "N"}}));
    EXPECT_NE(r.log_text().find("M157["), std::string::npos);
    // The implied cause is given first and the implying one second; the result is the second with
    // its blank filled from the first. B and A have no rule between them, so they do not unify.
    EXPECT_EQ(r.engine.unify_lc(d, a), (Lc{"A", {"v"}, "N"}));
    EXPECT_FALSE(r.engine.unify_lc(bb, a));
}

TEST(RuleClusters, NumberingWrapsAndReusesIds) {
    struct Case {
        std::optional<double> last;
        std::string id;
    };
    // With no stored number the count begins at 1, and after 99999 it begins at 1 again. The last
    // number is kept as a real because 99999 does not fit into a 16-bit integer term.
    for (const auto& c :
         std::vector<Case>{{std::nullopt, "1"}, {41.0, "42"}, {99998.0, "99999"}, {99999.0, "1"}}) {
        RuleRig r;
        r.start();
        if (c.last) r.store.stt["last_cl_id"].add_end({Term::real(*c.last)});
        EXPECT_EQ(r.engine.get_new_cl_id(), c.id);
    }
    // A number handed out again takes the old cluster, its count and its events away first.
    RuleRig r;
    r.b.cause("C", {"c"});
    r.b.msg_to_cause(1, "5", {}, "C", {});
    r.start();
    r.event("e1", "5", {});
    // Without a stored last number the next one is 1 again, which is the id of the cluster that e1
    // has just opened. This brings about the clash without running through 99999 clusters.
    r.store.stt["last_cl_id"].clear();
    EXPECT_EQ(r.engine.get_new_cl_id(), "1");
    EXPECT_TRUE(r.store.rt["cluster"].empty());
    EXPECT_TRUE(r.store.rt["event"].empty());
    // One cause_times row is there once the old cluster has gone.
    EXPECT_EQ(r.store.stt["cause_times"].size(), 1u);
}

TEST(RuleClusters, ACauseAppearsOnceInAProblem) {
    RuleRig r;
    r.b.cause("C", {"c"});
    // Message 5 can come from C with a blank or from C("x"), message 6 from C("x") alone. Unifying
    // C("x") with each waiting cause gives C("x") both times, and the list must hold it once.
    r.b.msg_to_cause(1, "5", {}, "C", {""});
    r.b.msg_to_cause(2, "5", {}, "C", {"x"});
    r.b.msg_to_cause(3, "6", {}, "C", {"x"});
    r.start();
    r.event("e1", "5", {});  // causes C("x"), C(""): waits as two causes
    r.event("e2", "6", {});  // C("x") with both: C("x") twice before the mend
    const auto f = r.store.rt["cluster"].first();
    ASSERT_TRUE(f);
    EXPECT_EQ(lcs_of((*f)[2]), (std::vector<Lc>{Lc{"C", {"x"}, "PC1"}}));
    // The cluster is reported only when a single complete cause is left; a C("x") listed twice
    // would look like two and keep it waiting.
    EXPECT_EQ(r.sent("2").size(), 1u);
}

TEST(RuleClusters, LinksThatFormACycleEnd) {
    RuleRig r;
    r.b.triggers(1, "3", {}, "3", {});  // a message that triggers itself
    r.start();
    // The event is already stored when its companion is looked for, and it fits its own trigger:
    // same node, same message, 0 seconds apart. So the link e1 to e1 is made, and the walk along
    // the links must stop at an event it has already met.
    r.event("e1", "3", {});
    // Its own companion: linked to itself, with no cluster to report in; the intake ends.
    EXPECT_EQ(r.store.rt["triggered_ev"].size(), 1u);
    EXPECT_TRUE(r.store.rt["event_cluster"].empty());

    // The tables are now filled by hand. A triggered_ev row holds the event and then its
    // companion, so E2 and E1 point at each other, E3 hangs on E2 and E4 on E1. Only E1 is
    // directly in cluster 9.
    auto& ec = r.store.rt["event_cluster"];
    auto& te = r.store.rt["triggered_ev"];
    te.clear();
    ec.add_end({Term::str("E1"), Term::str("9")});
    te.add_end({Term::str("E2"), Term::str("E1")});
    te.add_end({Term::str("E1"), Term::str("E2")});
    te.add_end({Term::str("E3"), Term::str("E2")});
    te.add_end({Term::str("E4"), Term::str("E1")});
    // Expected is the order of a depth-first walk: E1, then E2 with its own follower E3, then E4.
    // E1 is met again through E2 and is not listed twice.
    EXPECT_EQ(r.engine.cluster_events("9"), (Strings{"E1", "E2", "E3", "E4"}));
    // The same links in the other direction: E3 leads to E2, E2 to E1, and E1 is in cluster 9.
    EXPECT_EQ(event_cluster_(r.store, "E3"), (Strings{"9"}));
}

TEST(RuleWakeups, DistanceToTheNextDueWait) {
    struct Case {
        Time cluster;
        int max_cluster;
        Time now;
        std::int16_t d;
    };
    // The limit is in minutes and the seconds of the cluster's time are dropped: 10:00:59 with a
    // limit of 1 is due at 10:01:00, one second later. A wait that is over gives 0, never a
    // negative distance. 600 minutes are 36000 seconds, more than the 16-bit result can hold, so
    // the answer is capped at 32767.
    for (const auto& c :
         std::vector<Case>{{Time{2026, 12, 21, 10, 0, 59}, 1, Time{2026, 12, 21, 10, 0, 59}, 1},
                           {Time{2026, 12, 21, 10, 0, 0}, 1, Time{2026, 12, 21, 10, 0, 30}, 30},
                           {Time{2026, 12, 21, 10, 0, 0}, 1, Time{2026, 12, 21, 10, 5, 0}, 0},
                           {Time{2026, 12, 21, 10, 0, 0}, 600, Time{2026, 12, 21, 10, 0, 0}, 32767},
                           {Time{2026, 12, 21, 10, 0, 0}, 600, Time{2026, 12, 21, 19, 59, 10}, 50},
                           {Time{2026, 12, 21, 10, 0, 0}, 600, Time{2026, 12, 21, 20, 0, 0}, 0}}) {
        RuleRig r;
        r.start();
        r.store.cfg["max_cluster_time"].clear();
        r.store.cfg["max_cluster_time"].add_end({Term::integer(std::int16_t(c.max_cluster))});
        r.store.rt["cluster"].add_end(
            {Term::str("1"), to_term(c.cluster), to_term(std::vector<Lc>{})});
        // The cluster row was put straight into the table and not through the engine, so the
        // engine's own indexes have to be built again before it is asked.
        r.engine.rebuild_indexes();
        EXPECT_EQ(r.engine.next_res_dist(c.now), c.d)
            << c.max_cluster << " " << c.now.hour << ":" << c.now.minute;
        // The forcing agrees: due exactly when the distance is 0.
        r.clock = c.now;
        r.engine.process_stream("test_resolution");
        EXPECT_EQ(r.store.rt["forced_cl"].empty(), c.d != 0);
    }
}

TEST(RuleWakeups, TriggersAndConditionsDueFirst) {
    RuleRig r;
    // Message 2 waits for a companion of message 1, and message 10 waits for an accompanying
    // message 11. Neither of these ever comes, so both waits run out their full time.
    r.b.triggers(1, "1", {}, "2", {});
    r.b.cause("C2", {"c"});
    r.b.msg_to_cause(5, "10", {}, "C2", {});
    r.b.mc_cond(5, {{"11", {}}});
    r.start();
    r.store.cfg["max_cond_time"].clear();
    r.store.cfg["max_cond_time"].add_end({Term::integer(25)});
    // -1 means that nothing is waiting, while 0 means that something is due now.
    EXPECT_EQ(r.engine.next_suspended_dist(), -1);
    r.event("t1", "2", {});
    r.event("c1", "10", {});  // waits for its condition: 25 seconds
    ASSERT_EQ(r.store.rt["cond_waiting"].size(), 1u);
    r.clock = add_seconds(r.clock, 6);
    // The trigger wait is 10 seconds, so 4 are left after 6; the condition wait has 25 - 6 = 19
    // left. The nearer of the two is the answer.
    EXPECT_EQ(r.engine.next_suspended_dist(), 4);
    EXPECT_EQ(r.engine.next_cond_dist(r.clock), 19);  // the condition wait, not the trigger's
    // The trigger's wait ends; the condition's is the next.
    r.clock = add_seconds(r.clock, 5);
    r.engine.process_stream("trigger");
    EXPECT_TRUE(r.store.rt["trig_waiting"].empty());
    // 11 seconds have passed since the events came, and 25 - 11 = 14. After 15 more the wait is
    // overdue by a second and the distance stays at 0.
    EXPECT_EQ(r.engine.next_suspended_dist(), 14);
    r.clock = add_seconds(r.clock, 15);
    EXPECT_EQ(r.engine.next_suspended_dist(), 0);
}

TEST(RuleClock, FailedClockReadIsReportedAndTheEngineGoesOn) {
    Rig r;
    KbBuilder b;
    b.cause("C1", {"c"});
    b.msg_to_cause(1, "2102", {}, "C1", {});
    r.kb(b);
    r.cfg("/* no settings */\r\n");  // files that say something: the clock's is the first error
    r.put("YQVORN.stt", "last_cl_id(0)\r\n");
    r.clock_failures = 3;
    // Runs the whole loop on a packet and a wake-up, unlike the tests that call the engine step by
    // step, since the failure has to be met and survived inside it. The event must still lead to
    // its one report.
    r.run({pkt(event_packet("1", "BLF", "2102", {}, T0)), wake()});
    EXPECT_GE(r.sent("7").size(), 1u);
    EXPECT_EQ(r.sent("7")[0], "7$M102[]$");
    EXPECT_EQ(r.sent("2").size(), 1u);
}

TEST(RulePipe, WritesRetryAndWakeupRequestForm) {
    // A request has a fixed size of 12 bytes, filled up with zero bytes: 5 characters and 7 zeros
    // here, 8 and 4 in the next line. The length must be given to the string, which would
    // otherwise end at the first zero.
    EXPECT_EQ(wakeup_request(-1), std::string("10$-1\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(wakeup_request(32767), std::string("10$32767\0\0\0\0", 12));
    Rig r;
    ASSERT_TRUE(r.engine.connect_to_pipe());
    // A write is tried again up to 20 times: after 20 failures attempt 21 gets through and the
    // result is 0. With 21 failures the result is 1 and "y$" never reaches the server.
    r.server.failing_writes = 20;
    EXPECT_EQ(r.engine.write_to_pipe("x$"), 0);
    r.server.failing_writes = 21;
    EXPECT_EQ(r.engine.write_to_pipe("y$"), 1);
    EXPECT_EQ(r.server.out, (std::vector<std::string>{"x$"}));
    // A packet already waiting: no wake-up request.
    r.server.script.push_back(Step{Step::packet, "0$1$", 0, true});
    std::string t;
    EXPECT_EQ(r.pipe.WaitOnPipe(5, t), 0);
    EXPECT_EQ(t, "0$1$");
    EXPECT_EQ(r.server.out.size(), 1u);
}

}  // namespace
}  // namespace qn::testing

namespace qn::testing {
namespace {

TEST(RuleIndex, KeyedLookupsKeepTableOrderThroughChanges) {
    qf::Schema schema;
    qf::Relation r("r", {schema.string(), schema.string()});
    r.add_end({Term::str("a"), Term::str("1")});
    // The index is made when a row is already there, so it must take in existing rows as well as
    // later ones. A row added at the front has to come first in keyed lookups too, which gives 0,
    // 1, 3 for "a".
    r.index_on(0);
    r.add_end({Term::str("b"), Term::str("2")});
    r.add_front({Term::str("a"), Term::str("0")});
    r.add_end({Term::str("a"), Term::str("3")});
    auto seen = [&](const std::string& k) {
        Strings out;
        r.for_each_key(0, Term::str(k), [&](const qf::Fact& f) { out.push_back(f[1].s); });
        return out;
    };
    EXPECT_EQ(seen("a"), (Strings{"0", "1", "3"}));
    EXPECT_EQ(r.remove_all({Term::str("a"), Term::str("1")}), 1u);
    EXPECT_EQ(seen("a"), (Strings{"0", "3"}));
    // A pattern shorter than the row is matched against its leading fields, so "a" alone finds the
    // first row with that key.
    EXPECT_EQ((*r.first({Term::str("a")}))[1].s, "0");
    EXPECT_EQ((*r.remove_first({Term::str("b")}))[1].s, "2");
    EXPECT_TRUE(seen("b").empty());
    EXPECT_FALSE(r.first({Term::str("zz")}));
    r.clear();
    EXPECT_TRUE(seen("a").empty());
    // Clearing empties the index but does not remove it: this row is found by key without another
    // index_on.
    r.add_end({Term::str("a"), Term::str("9")});
    EXPECT_EQ(seen("a"), (Strings{"9"}));
    // Compound keys: a message with any values.
    EXPECT_EQ(qf::Relation::key(qf::im_term("BLF", "1", {"x"})),
              qf::Relation::key(qf::im_term("BLF", "1", {})));
    EXPECT_NE(qf::Relation::key(qf::im_term("BLF", "1", {})),
              qf::Relation::key(qf::im_term("BLF", "2", {})));
}

}  // namespace
}  // namespace qn::testing

namespace qn::testing {
namespace {

TEST(RuleClusters, EventJoinsTheFirstFittingClusterInTableOrder) {
    RuleRig r;
    r.b.cause("A", {"a"});
    r.b.cause("B", {"b"});
    r.b.msg_to_cause(1, "1", {}, "A", {""});
    r.b.msg_to_cause(2, "2", {}, "B", {});
    // Message 2 has two possible causes, B and A("x"). Joining cluster 1 leaves only what both
    // sides share, so B drops out and the blank of A is filled with x.
    r.b.msg_to_cause(3, "2", {}, "A", {"x"});
    r.b.msg_to_cause(4, "3", {}, "A", {"x"});
    r.start();
    r.event("e1", "1", {});  // cluster 1: A("") (waits: a blank value)
    r.event("e2", "1", {});  // a repeat: merged into e1
    r.event("e3", "2", {});  // A("x") fits cluster 1 too: joins it, narrowed to A("x")
    EXPECT_EQ(r.store.rt["cluster"].size(), 1u);
    r.event("e4", "3", {});  // A("x") again: joins
    const auto cl = r.store.rt["cluster"].facts();
    ASSERT_EQ(cl.size(), 1u);
    EXPECT_EQ(lcs_of(cl[0][2]), (std::vector<Lc>{Lc{"A", {"x"}, "PC1"}}));
    // e2 is missing because it was merged into e1 as a repeat and never became an event of its
    // own.
    EXPECT_EQ(r.engine.cluster_events("1"), (Strings{"e1", "e3", "e4"}));
    RuleRig q;
    q.b.cause("A", {"a"});
    q.b.msg_to_cause(1, "1", {}, "A", {""});
    q.b.msg_to_cause(2, "2", {}, "A", {"v"});
    q.start();
    q.event("e1", "1", {}, T0);
    q.event("e2", "1", {}, add_seconds(T0, 30));  // not a repeat: 30 seconds apart
    EXPECT_EQ(q.store.rt["cluster"].size(), 1u);  // joined: A("") with A("")
    q.event("e3", "2", {});
    // A("") joined with A("") is still blank and keeps waiting. The "v" of e3 completes the cause,
    // and the cluster is reported once.
    EXPECT_EQ(q.sent("2").size(), 1u);
}

TEST(RuleClusters, OfTwoFittingClustersTheFirstInTableOrderIsJoined) {
    RuleRig r;
    r.b.cause("A", {"a"});
    r.b.cause("B", {"b"});
    r.b.msg_to_cause(1, "1", {}, "A", {});
    r.b.msg_to_cause(2, "2", {}, "B", {});
    r.b.msg_to_cause(3, "3", {}, "A", {});
    r.b.msg_to_cause(4, "3", {}, "B", {});
    r.start();
    r.event("e1", "1", {});                       // cluster 1, reported: front
    r.event("e2", "2", {});                       // cluster 2, reported: front, before 1
    // The table order runs 1, then 2 1 after e2, then 1 2 after this event has joined cluster 2.
    // So e4 meets cluster 1 first, though it has the same message and fits both. The 19 seconds
    // between e3 and e4 keep them from being merged as repeats.
    r.event("e3", "3", {}, add_seconds(T0, 1));   // fits both: joins 2, which moves to the end
    r.event("e4", "3", {}, add_seconds(T0, 20));  // now 1 comes first
    // The last field of each packet is the cluster joined: 2 for e3 and 1 for e4.
    EXPECT_EQ(r.sent("6"), (std::vector<std::string>{"6$e3$BLF$3$0$2026$12$21$10$0$1$2$",
                                                     "6$e4$BLF$3$0$2026$12$21$10$0$20$1$"}));
}

TEST(RuleReload, ChangedConfigurationIsLoadedAndTheSettingsSentAgain) {
    RuleRig r;
    r.start();
    const auto before = r.sent("89").size();
    r.engine.process_stream("reload");
    EXPECT_EQ(r.sent("89").size(), before);  // same date: nothing
    // A change is noticed by the date of the file, so the time of the file system must move on
    // before the file is written again.
    r.fs.now.minutes += 5;
    r.cfg("outputlevel=2\r\n");
    r.engine.process_stream("reload");
    const auto p = r.sent("89");
    ASSERT_EQ(p.size(), before + 2);
    // The order counts: the packet of kind 9 goes out before the one of kind 8, which carries the
    // new output level.
    EXPECT_EQ(p[before], "9$.$");
    EXPECT_EQ(p[before + 1], "8$2$");
    EXPECT_NE(r.log_text().find("M104[YQVORN.CFG]"), std::string::npos);
}

// With files_check_ms the files are looked at once in that time of the host's clock: a change
// is loaded at the first turn after it has passed.
TEST(RuleReload, FilesAreLookedAtOnceAnInterval) {
    auto clock = std::make_shared<hrx::ManualClock>();
    hrx::set_clock(clock);
    RuleRig r;
    r.start();
    // A second engine on the rig's store and pipe, differing in its file interval. Its environment
    // refers to the rig's clock and files, so the rig has to outlive it.
    EngineEnv env{[&]() -> std::optional<Time> { return r.clock; }, [](int) {}, &r.fs};
    env.files_check_ms = 1000;
    Engine e(r.store, r.log, r.sections, r.pipe, env);
    const auto before = r.sent("89").size();
    // This first look starts the interval, though it finds no change.
    e.process_stream("reload");  // looks: nothing changed
    r.fs.now.minutes += 5;
    r.cfg("outputlevel=2\r\n");
    // One millisecond short of the interval, neither task picks up the file that has already
    // changed. At exactly 1000 ms the next turn does.
    clock->advance_ms(999);
    e.process_stream("reload");
    e.process_stream("log_maint");
    EXPECT_EQ(r.sent("89").size(), before);
    clock->advance_ms(1);
    e.process_stream("reload");
    EXPECT_EQ(r.sent("89").size(), before + 2);
    // The clock is set for the whole process; left in place, this stopped one would be used by the
    // tests that follow.
    hrx::set_clock(nullptr);
}

}  // namespace
}  // namespace qn::testing
