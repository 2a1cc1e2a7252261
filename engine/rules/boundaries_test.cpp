// Boundaries of the rules that one changed comparison or one left-out step would move: aging at
// exactly the life time, a share equal to the confidence level, ties between clusters, the
// statistics merge, the reload of the knowledge base, the condition window, better resolutions,
// the clean-up of trigger links, wake-ups without a clock and log files that cannot be written.
#include <gtest/gtest.h>

#include "rules/rule_rig_test.h"

namespace qn::testing {
namespace {

using qf::Term;

const Time T0{2026, 12, 21, 10, 0, 0};
const Time k1990{1990, 1, 1, 0, 0, 0};

void set_cfg(RuleRig& r, const char* rel, std::int16_t v) {
    r.store.cfg[rel].clear();
    r.store.cfg[rel].add_end({Term::integer(v)});
}

qf::Fact stat(const std::string& cause, double count, const Time& last) {
    return qf::terms(to_term(Lc{cause, {}, "PC1"}), Term::real(count), to_term(last),
                     to_term(k1990));
}

// An event whose age is exactly the life time is removed; a minute less (seconds ignored) and
// it stays.
TEST(RuleBoundaries, AnEventOfExactlyTheLifeTimeIsRemoved) {
    struct Case {
        long age_s;
        bool removed;
    };
    for (const Case& c : {Case{9 * 60 + 59, false}, Case{10 * 60, true}}) {
        SCOPED_TRACE(c.age_s);
        RuleRig r;
        r.b.triggers(1, "1", {}, "2", {});
        r.start();
        set_cfg(r, "problem_life_time", 10);
        set_cfg(r, "max_trig_time", 30000);
        r.event("t1", "2", {});  // waits for its companion: in no cluster yet
        ASSERT_EQ(r.store.rt["trig_waiting"].size(), 1u);
        r.clock = add_seconds(T0, c.age_s);
        r.engine.clean_rt();
        EXPECT_EQ(r.store.rt["event"].empty(), c.removed);
        EXPECT_EQ(r.store.rt["trig_waiting"].empty(), c.removed);
    }
}

// Aging goes by receipt time, not by arrival: after the clock is set back, an event received
// earlier but held later still goes first, and one made later stays.
TEST(RuleBoundaries, AgingGoesByReceiptTimeWhenTheClockWentBack) {
    RuleRig r;
    r.b.triggers(1, "1", {}, "2", {});
    r.start();
    set_cfg(r, "problem_life_time", 10);
    set_cfg(r, "max_trig_time", 30000);
    r.clock = add_seconds(T0, 5 * 60);
    r.event("later", "2", {}, r.clock);  // reported five minutes apart: no duplicates
    r.clock = T0;
    r.event("earlier", "2", {}, r.clock);
    ASSERT_EQ(r.store.rt["event"].size(), 2u);
    r.clock = add_seconds(T0, 10 * 60);
    r.engine.clean_rt();
    const auto left = r.store.rt["event"].facts();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0][0].s, "later");
}

// Causes A and B of a cluster with equal statistics: shares 50 and 50. At a confidence level
// of 50 the first in list order wins; at 51 neither does.
TEST(RuleBoundaries, AShareEqualToTheConfidenceLevelWins) {
    for (const std::int16_t level : {std::int16_t(50), std::int16_t(51)}) {
        SCOPED_TRACE(level);
        RuleRig r;
        r.b.cause("A", {"a"});
        r.b.cause("B", {"b"});
        r.b.msg_to_cause(1, "1", {}, "A", {});
        r.b.msg_to_cause(2, "1", {}, "B", {});
        r.start();
        set_cfg(r, "cfl_res_factor", level);
        r.event("e1", "1", {});
        const auto cl = r.store.rt["cluster"].facts();
        ASSERT_EQ(cl.size(), 1u);
        const auto lcs = lcs_of(cl[0][2]);
        ASSERT_EQ(lcs.size(), 2u);
        r.store.stt["cause_times"].add_end(stat("A", 1.0, T0));
        r.store.stt["cause_times"].add_end(stat("B", 1.0, T0));
        ASSERT_TRUE(r.engine.cfl_resolve(cl[0][0].s));
        const auto cfl = r.sent("3");
        if (level == 50) {
            ASSERT_EQ(cfl.size(), 1u);
            const std::string head = "3$" + cl[0][0].s + "$2$" + lcs[0].cause + "$";
            EXPECT_EQ(cfl[0].substr(0, head.size()), head);
        } else {
            EXPECT_TRUE(cfl.empty());
        }
    }
}

// Of two unreported clusters with the same time, the one later in table order is forced first.
TEST(RuleBoundaries, OfTwoOldestClustersTheLaterInTableOrderIsForcedFirst) {
    RuleRig r;
    for (const char* c : {"A", "B", "C", "D"}) r.b.cause(c, {c});
    r.b.msg_to_cause(1, "1", {}, "A", {});
    r.b.msg_to_cause(2, "1", {}, "B", {});
    r.b.msg_to_cause(3, "2", {}, "C", {});
    r.b.msg_to_cause(4, "2", {}, "D", {});
    r.start();
    r.event("e1", "1", {});
    r.event("e2", "2", {});
    const auto cl = r.store.rt["cluster"].facts();
    ASSERT_EQ(cl.size(), 2u);
    EXPECT_EQ(r.engine.find_oldest_unresolved_cluster(), std::optional<std::string>(cl[1][0].s));
}

// Counting a cluster merges every statistic of each cause into one fact at the end of the table.
TEST(RuleBoundaries, CountingAClusterMergesEveryFactOfACause) {
    RuleRig r;
    r.b.cause("C1", {"c1"});
    r.b.cause("C2", {"c2"});
    r.b.msg_to_cause(1, "1", {}, "C1", {});
    r.b.msg_to_cause(2, "1", {}, "C2", {});
    r.start();
    r.event("e1", "1", {});
    const auto cl = r.store.rt["cluster"].facts();
    ASSERT_EQ(cl.size(), 1u);
    const auto lcs = lcs_of(cl[0][2]);
    ASSERT_EQ(lcs.size(), 2u);
    auto& ct = r.store.stt["cause_times"];
    ct.add_end(stat(lcs[0].cause, 2.0, add_seconds(T0, -3600)));
    ct.add_end(stat("OTHER", 1.0, T0));
    ct.add_end(stat(lcs[0].cause, 7.0, add_seconds(T0, -7200)));
    r.engine.record_stat(cl[0][0].s);
    const auto f = ct.facts();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(lc_of(f[0][0]).cause, "OTHER");
    EXPECT_EQ(f[1], stat(lcs[0].cause, 3.0, T0));  // the first fact's count, one more
    EXPECT_EQ(f[2], stat(lcs[1].cause, 1.0, T0));
}

// The reload task loads a knowledge base whose file is newer, and sends no settings for it.
TEST(RuleBoundaries, TheReloadTaskLoadsAChangedKnowledgeBase) {
    RuleRig r;
    r.b.cause("OLD", {"o"});
    r.start();
    const auto before = r.sent("89").size();
    r.fs.now.minutes += 5;
    KbBuilder b;
    b.cause("NEW", {"n"});
    r.kb(b);
    r.engine.process_stream("reload");
    ASSERT_EQ(r.store.kb["cause"].size(), 1u);
    EXPECT_EQ(r.store.kb["cause"].facts()[0][0].s, "NEW");
    EXPECT_NE(r.log_text().find("M104[YQVORN.KB]"), std::string::npos);
    EXPECT_EQ(r.sent("89").size(), before);
}

// An accompanying event up to max_cond_time seconds before or after the new one meets the
// condition; one second more does not.
TEST(RuleBoundaries, TheConditionWindowHoldsItsEnds) {
    struct Case {
        long offset;
        bool met;
    };
    for (const Case& c : {Case{10, true}, Case{-10, true}, Case{11, false}, Case{-11, false}}) {
        SCOPED_TRACE(c.offset);
        RuleRig r;
        r.b.cause("C2", {"d"});
        r.b.msg_to_cause(5, "10", {}, "C2", {});
        r.b.mc_cond(5, {{"11", {}}});
        r.start();
        set_cfg(r, "max_cond_time", 10);
        r.event("a", "11", {}, add_seconds(T0, c.offset));
        r.event("e", "10", {}, T0);
        EXPECT_EQ(r.store.rt["cond_waiting"].empty(), c.met);
    }
}

// A single reported cause with an empty value, now known with all its values, is a better
// resolution (so the cluster is reported again); the other way round it is not.
TEST(RuleBoundaries, ACauseWhoseValuesBecameKnownIsABetterResolution) {
    RuleRig r;
    r.start();
    const std::vector<Lc> known{Lc{"A", {"x"}, "PC1"}}, blank{Lc{"A", {""}, "PC1"}};
    EXPECT_TRUE(r.engine.better_resolution(known, blank));
    EXPECT_FALSE(r.engine.better_resolution(blank, known));
    EXPECT_FALSE(r.engine.better_resolution(known, known));
}

// Removing an event removes every trigger link that names it, in either field.
TEST(RuleBoundaries, RemovingAnEventRemovesItsTriggerLinksBothWays) {
    RuleRig r;
    r.start();
    auto& te = r.store.rt["triggered_ev"];
    te.add_end({Term::str("E2"), Term::str("E1")});
    te.add_end({Term::str("E1"), Term::str("E3")});
    te.add_end({Term::str("E4"), Term::str("E3")});
    r.engine.clean_event("E1");
    const auto left = te.facts();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0][0].s, "E4");
}

// Without the time, a pending wait is not slept through: the distance last known, or at once;
// with nothing pending, no wake-up.
TEST(RuleBoundaries, AFailedClockReadStillAsksForAPendingWakeup) {
    RuleRig r;
    r.b.triggers(1, "1", {}, "2", {});
    r.start();
    r.clock_failures = 1;
    EXPECT_EQ(r.engine.next_suspended_dist(), -1);
    r.event("t1", "2", {});
    r.clock_failures = 1;
    EXPECT_EQ(r.engine.next_suspended_dist(), 0);  // nothing known yet
    r.clock = add_seconds(r.clock, 6);
    EXPECT_EQ(r.engine.next_suspended_dist(), 4);
    r.clock_failures = 1;
    EXPECT_EQ(r.engine.next_suspended_dist(), 4);
}

// A log directory that cannot be written: each pass of the eight tasks pays the 50 attempts
// (and their pauses) once; the other entries of the pass fail at once.
TEST(RuleBoundaries, AnUnwritableLogCostsItsAttemptsOncePerPass) {
    Rig r;
    r.cfg("outputlevel=3\r\nlogfilepath=nodir\r\n");
    // Files with content, so that no start-up entry about an empty file is added to the count.
    r.put("YQVORN.kb", "message(msg(\"BLF\",\"1\"),0)\r\n");
    r.put("YQVORN.stt", "last_cl_id(0)\r\n");
    r.run({wake()});  // two passes: the wake-up, then the stop
    EXPECT_EQ(r.log_pauses, 2 * 50);
}

}  // namespace
}  // namespace qn::testing
