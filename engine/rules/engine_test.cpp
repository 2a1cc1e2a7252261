// Scenario tests of the engine: scripted packets in, packets out, with a manual clock.
#include <gtest/gtest.h>

#include "rules/engine_fixture_test.h"

namespace qn::testing {
namespace {

using qf::Term;

const Time T0{2026, 12, 21, 10, 0, 0};

std::string enc(const OutPacket& p) { return *encode(p, nullptr); }

// A server message: its cause text, one fix with the server's name.
void basic_kb(KbBuilder& b) {
    b.cause("C1", {"Server", "is down"});
    b.fix("F1", {"Restart", "now"});
    b.cause_to_fix(1, "C1", {""}, "F1", {"%1"});
    b.msg_to_cause(1, "2102", {""}, "C1", {"%1"});
}

TEST(EngineStart, SendsDirectoryThenLevelThenClosesOnStop) {
    Rig r;
    r.cfg("outputlevel=2\r\n");
    KbBuilder b;  // files that say something, so that the settings come first
    basic_kb(b);
    r.kb(b);
    r.put("YQVORN.stt", "last_cl_id(0)\r\n");
    r.run({});
    const auto p = r.server.packets();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[0], "9$.$");
    EXPECT_EQ(p[1], "8$2$");
    EXPECT_EQ(p.back(), "0$");
    // Seven tasks ran before the first read, which asked for the idle wake-up.
    EXPECT_EQ(r.server.wakeups(), (std::vector<std::string>{"-1"}));
    EXPECT_TRUE(r.fs.has("YQVORN.stt"));
    EXPECT_NE(r.log_text().find("M163[]"), std::string::npos);
}

TEST(EngineStart, MissingFilesAreReportedBeforeTheSettings) {
    Rig r;
    r.put("YQVORN.cfg", "");
    r.put("YQVORN.kb", "");
    r.server.script.push_back(pkt("0$3$"));
    r.engine.main();
    const auto p = r.server.packets();
    ASSERT_GE(p.size(), 5u);
    // The empty files are named as such; the missing one follows.
    EXPECT_EQ(p[0], "7$M111[YQVORN.CFG]$");
    EXPECT_EQ(p[1], "7$M111[YQVORN.KB]$");
    EXPECT_EQ(p[2], "7$M100[YQVORN.STT]$");
    EXPECT_EQ(p[3], "9$.$");
}

TEST(EngineStart, PipeThatNeverOpensEndsAtOnce) {
    Rig r;
    r.server.failing_opens = 21 * 201;
    r.engine.main();
    EXPECT_TRUE(r.server.out.empty());
    EXPECT_FALSE(r.fs.has("YQVORN.stt"));
}

TEST(EngineEvents, OneEventIsReportedWithCauseFixAndEvent) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("7", "BLF", "2102", {"SRV1"}, T0))});
    const Notif n{
        NotifKind::notif,
        "1",
        {Cnotif{Lc{"C1", {"SRV1"}, "PC1"}, "Server SRV1 is down", "Restart SRV1 now\n\t"}},
        {ShortEv{"7", Im{{"BLF", "2102"}, {"SRV1"}}, T0}}};
    EXPECT_EQ(r.sent("2"), (std::vector<std::string>{enc(n)}));
    // The close counts the reported cluster and saves the count.
    EXPECT_NE(r.fs.text("YQVORN.stt").find("cause_times"), std::string::npos);
    EXPECT_NE(r.fs.text("YQVORN.stt").find("last_cl_id(1)"), std::string::npos);
}

TEST(EngineEvents, RepeatedEventIsMerged) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "2102", {"SRV1"}, T0)),
           pkt(event_packet("2", "BLF", "2102", {"SRV1"}, add_seconds(T0, 5)), 1),
           pkt(event_packet("3", "BLF", "2102", {"SRV1"}, add_seconds(T0, 11)), 1)});
    EXPECT_EQ(r.sent("2").size(), 1u);
    // The third report lies 6 seconds after the merged event's reported time: an event of its
    // own, which joins the reported problem.
    EXPECT_EQ(r.sent("6").size(), 1u);
    EXPECT_NE(r.log_text().find("M103[2|1]"), std::string::npos);
    EXPECT_EQ(r.engine.event_mult_("1"), 2);
    EXPECT_EQ(event_ct(r.store, "1"), add_seconds(T0, 5));
}

TEST(EngineEvents, UnexplainedEventIsReportedAsUnresolved) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("4", "BLF", "9999", {}, T0))});
    EXPECT_EQ(r.sent("25"), (std::vector<std::string>{"5$4$BLF$9999$0$2026$12$21$10$0$0$"}));
}

// BLF 1 is the companion of the triggered BLF 2 from the same node.
void trigger_kb(KbBuilder& b) {
    basic_kb(b);
    b.msg_to_cause(2, "1", {""}, "C1", {"%1"});
    b.triggers(1, "1", {""}, "2", {"%1"});
}

TEST(EngineTriggers, CompanionArrivingDuringTheWaitLinksTheEvent) {
    Rig r;
    KbBuilder b;
    trigger_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "2", {"SRV1"}, T0)),
           pkt(event_packet("2", "BLF", "1", {"SRV1"}, add_seconds(T0, 3)), 2), wake()});
    // The wait is due 10 seconds after the receipt; the companion came 2 seconds in.
    EXPECT_EQ(r.server.wakeups(), (std::vector<std::string>{"-1", "10", "8", "-1"}));
    ASSERT_EQ(r.sent("26").size(), 2u);
    EXPECT_EQ(r.sent("26")[0].substr(0, 4), "2$1$");
    EXPECT_EQ(r.sent("26")[1], "6$1$BLF$2$1$SRV1$2026$12$21$10$0$0$1$");
    EXPECT_EQ(r.engine.cluster_events("1"), (Strings{"2", "1"}));
}

TEST(EngineTriggers, WaitEndsWithoutCompanionAndTheEventStandsAlone) {
    Rig r;
    KbBuilder b;
    trigger_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "2", {"SRV1"}, T0)), wake()});
    // BLF 2 has no cause of its own: unexplained once its wait is over.
    EXPECT_EQ(r.sent("256"), (std::vector<std::string>{"5$1$BLF$2$1$SRV1$2026$12$21$10$0$0$"}));
    EXPECT_NE(r.log_text().find("M158[1|BLF2]"), std::string::npos);
}

TEST(EngineTriggers, CompanionAlreadyThereLinksAtOnce) {
    Rig r;
    KbBuilder b;
    trigger_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "1", {"SRV1"}, T0)),
           pkt(event_packet("2", "BLF", "2", {"SRV1"}, add_seconds(T0, 11)), 1)});
    // 11 seconds of reported time: outside the window, so the event waits.
    EXPECT_TRUE(r.store.rt["triggered_ev"].empty());
    Rig q;
    q.kb(b);
    q.run({pkt(event_packet("1", "BLF", "1", {"SRV1"}, T0)),
           pkt(event_packet("2", "BLF", "2", {"SRV1"}, add_seconds(T0, 10)), 1)});
    ASSERT_EQ(q.sent("6").size(), 1u);
    EXPECT_EQ(q.store.rt["triggered_ev"].size(), 1u);
}

TEST(EngineTriggers, LocationRuleOfTheDomainController) {
    struct Case {
        std::string companion_node, companion_dc, event_node;
        bool linked;
    };
    for (const auto& c : std::vector<Case>{{"PCX", "PC1", "PC1", true},
                                           {"PC1", "DC1", "PC1", false},
                                           {"PC1", "PC1", "PC1", true}}) {
        Rig r;
        KbBuilder b;
        basic_kb(b);
        b.msg_to_cause(2, "1", {""}, "C1", {"%1"});
        b.triggers(1, "1", {""}, "2", {""}, "%102");
        r.kb(b);
        r.run({pkt(event_packet("1", "BLF", "1", {"A"}, T0, c.companion_node, c.companion_dc)),
               pkt(event_packet("2", "BLF", "2", {"B"}, T0, c.event_node))});
        EXPECT_EQ(r.store.rt["triggered_ev"].size(), c.linked ? 1u : 0u)
            << c.companion_node << " " << c.companion_dc;
    }
}

TEST(EngineConditions, ConditionMetByAnEventDuringTheWait) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    b.cause("C2", {"Disk full"});
    b.msg_to_cause(5, "10", {}, "C2", {});
    b.mc_cond(5, {{"11", {}}});
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "10", {}, T0)),
           pkt(event_packet("2", "BLF", "11", {}, T0), 4), wake()});
    EXPECT_EQ(r.server.wakeups(), (std::vector<std::string>{"-1", "10", "6", "-1"}));
    const auto p = r.sent("25");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].substr(0, 4), "5$2$");
    EXPECT_EQ(p[1].substr(0, 15), "2$2$1$C2$0$PC1$");  // cluster 2 with C2 at PC1
    EXPECT_NE(r.log_text().find("M154[1]"), std::string::npos);
    EXPECT_NE(r.log_text().find("M159[1|BLF10]"), std::string::npos);
}

TEST(EngineConditions, UnmetConditionAfterTheWaitGivesNoCause) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    b.cause("C2", {"Disk full"});
    b.msg_to_cause(5, "10", {}, "C2", {});
    b.mc_cond(5, {{"11", {}}});
    b.mc_cond(5, {{"12", {}}});
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "10", {}, T0)), wake()});
    ASSERT_EQ(r.sent("25").size(), 1u);
    EXPECT_EQ(r.sent("25")[0].substr(0, 4), "5$1$");
    // One wait for both condition records, ended once.
    EXPECT_TRUE(r.store.rt["cond_waiting"].empty());
    EXPECT_EQ(r.store.rt["cond_mature"].size(), 1u);
}

// BLF 20 may be C3 or C4, BLF 21 C4 or C5.
void narrowing_kb(KbBuilder& b) {
    for (const char* c : {"C3", "C4", "C5"}) b.cause(c, {c});
    b.msg_to_cause(1, "20", {}, "C3", {});
    b.msg_to_cause(2, "20", {}, "C4", {});
    b.msg_to_cause(3, "21", {}, "C4", {});
    b.msg_to_cause(4, "21", {}, "C5", {});
}

TEST(EngineClusters, TwoEventsNarrowTheCauses) {
    Rig r;
    KbBuilder b;
    narrowing_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "20", {}, T0)),
           pkt(event_packet("2", "BLF", "21", {}, T0), 5)});
    const Notif n{
        NotifKind::notif,
        "1",
        {Cnotif{Lc{"C4", {}, "PC1"}, "C4", ""}},
        {ShortEv{"1", Im{{"BLF", "20"}, {}}, T0}, ShortEv{"2", Im{{"BLF", "21"}, {}}, T0}}};
    EXPECT_EQ(r.sent("234"), (std::vector<std::string>{enc(n)}));
}

TEST(EngineResolution, ForcedAfterMaxClusterTimeByStatistics) {
    struct Case {
        int factor;
        std::string code, first;
    };
    // The cluster lists C4, C3: the filter of implications gives the causes back reversed.
    for (const auto& c : std::vector<Case>{{60, "3", "C3"}, {80, "2", "C4"}}) {
        Rig r;
        KbBuilder b;
        narrowing_kb(b);
        r.kb(b);
        r.cfg("confidencelevel=" + std::to_string(c.factor) + "\r\n");
        // C4 counted 3 times 5 hours before, C3 once in the same hour: weights 0.5 and 1.0.
        r.put("YQVORN.stt",
              "cause_times(lc(ic(\"C4\",[]),\"PC1\"),3,t(d(2026,12,21),h(5,0,0)),t(d(1990,1,1),h(0,"
              "0,0)))\r\n"
              "cause_times(lc(ic(\"C3\",[]),\"PC1\"),1,t(d(2026,12,21),h(10,0,0)),t(d(1990,1,1),h("
              "0,0,0)))\r\n");
        r.run({pkt(event_packet("1", "BLF", "20", {}, T0, "PC1")), wake(), wake()});
        // Due in 60 seconds; the test step and the confidence step run on the pass after.
        EXPECT_EQ(r.server.wakeups()[1], "60");
        const auto p = r.sent("23");
        ASSERT_EQ(p.size(), 1u) << c.factor;
        EXPECT_EQ(p[0].substr(0, 9), c.code + "$1$2$" + c.first + "$") << c.factor;
    }
}

TEST(EngineAging, ClusterAndEventsGoAfterProblemLifeTime) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    r.kb(b);
    r.cfg("problemlifetime=2\r\n");
    r.run({pkt(event_packet("1", "BLF", "2102", {"SRV1"}, T0)), wake(), wake(), wake()});
    // Two wake-ups of 30 seconds: one minute. Three: 90 seconds, still under two minutes.
    EXPECT_EQ(r.store.rt["cluster"].size(), 1u);
    Rig q;
    q.kb(b);
    q.cfg("problemlifetime=2\r\n");
    q.run({pkt(event_packet("1", "BLF", "2102", {"SRV1"}, T0)), wake(), wake(), wake(), wake()});
    EXPECT_TRUE(q.store.rt["cluster"].empty());
    EXPECT_TRUE(q.store.rt["event"].empty());
    EXPECT_TRUE(q.store.rt["notified_cl"].empty());
    // Counted when it went; nothing more at the close.
    ASSERT_EQ(q.store.stt["cause_times"].size(), 1u);
    EXPECT_EQ(q.store.stt["cause_times"].facts()[0][1].r, 1.0);
}

TEST(EngineCommands, ReloadResetAndStatistics) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    r.kb(b);
    r.put("YQVORN.LOG", "old");
    r.run({pkt(event_packet("1", "BLF", "2102", {"SRV1"}, T0)), pkt("0$5$"),
           pkt(event_packet("2", "BLF", "2102", {"SRV2"}, T0)), pkt("0$4$"), pkt("0$9$")});
    // Command 5 counted cluster 1 and dropped it; command 4 dropped the count, cluster 2 and
    // the log file; an unknown command does nothing.
    EXPECT_TRUE(r.store.rt["cluster"].empty());
    EXPECT_TRUE(r.store.stt["cause_times"].empty());
    EXPECT_TRUE(r.store.stt["last_cl_id"].empty());
    EXPECT_EQ(r.sent("2").size(), 2u);
    EXPECT_EQ(r.fs.text("YQVORN.LOG").find("old"), std::string::npos);

    Rig q;
    q.kb(b);
    q.cfg("outputlevel=1\r\n");
    q.server.script.push_back(pkt(event_packet("1", "BLF", "2102", {"SRV1"}, T0)));
    q.server.script.push_back(pkt("0$5$"));
    q.server.script.push_back(pkt("0$3$"));
    q.put("YQVORN.cfg", "outputlevel=1\r\n");
    q.put("YQVORN.stt", "");
    q.engine.main();
    ASSERT_EQ(q.store.stt["cause_times"].size(), 1u);
    EXPECT_TRUE(q.store.rt["notified_cl"].empty());

    // Command 1 takes the new configuration without sending the settings; command 2 the new
    // knowledge base.
    Rig c;
    c.kb(b);
    c.cfg("");
    c.put("YQVORN.stt", "");
    c.server.script.push_back(pkt("0$3$"));
    c.server.script.push_front(pkt("0$2$"));
    c.server.script.push_front(pkt("0$1$"));
    c.engine.main();
    EXPECT_EQ(c.sent("89").size(), 2u);
}

TEST(EngineCommands, ReloadCommandsTakeNewFiles) {
    Rig r;
    r.cfg("");
    r.put("YQVORN.kb", "");
    r.put("YQVORN.stt", "");
    ASSERT_TRUE(r.engine.init());
    r.cfg("triggerwait=3\r\n");
    KbBuilder b;
    basic_kb(b);
    r.kb(b);
    EXPECT_TRUE(r.engine.process_packet(Command{1}));
    EXPECT_TRUE(r.engine.process_packet(Command{2}));
    EXPECT_EQ(r.sections.max_trig_time_(), 3);
    EXPECT_EQ(r.store.kb["cause"].size(), 1u);
    EXPECT_FALSE(r.engine.process_packet(Command{7}));
    EXPECT_EQ(r.sent("89").size(), 2u);  // only those of the start
}

TEST(EnginePackets, UndecodableAndOverlongPacketsAreDroppedAndTheEngineGoesOn) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    r.kb(b);
    r.run({pkt("garbage"), pkt("10 and more"), pkt(std::string(5000, 'x')),
           pkt(event_packet("1", "BLF", "2102", {"SRV1"}, T0))});
    EXPECT_EQ(r.sent("2").size(), 1u);
    EXPECT_NE(r.fs.text("YQVORN.ERR").find("M1[234|read_pipe|4096]"), std::string::npos);
}

TEST(EnginePackets, ReadFailureClosesLikeStop) {
    Rig r;
    KbBuilder b;
    basic_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "2102", {"SRV1"}, T0))}, false);
    EXPECT_EQ(r.server.packets().back(), "0$");
    EXPECT_TRUE(r.fs.has("YQVORN.stt"));
}

TEST(EngineClose, ReportsUnreportedClustersCountsAndSaves) {
    Rig r;
    KbBuilder b;
    narrowing_kb(b);
    r.kb(b);
    r.cfg("forcedresolution=100\r\n");
    r.run({pkt(event_packet("1", "BLF", "20", {}, T0))});
    const auto p = r.server.packets();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[p.size() - 2].substr(0, 14), "2$1$2$C4$0$PC1");
    EXPECT_EQ(p.back(), "0$");
    const std::string stt = r.fs.text("YQVORN.stt");
    EXPECT_NE(stt.find("\"C3\""), std::string::npos);
    EXPECT_NE(stt.find("\"C4\""), std::string::npos);
}

TEST(EngineClose, WaitsEndAtTheClose) {
    Rig r;
    KbBuilder b;
    trigger_kb(b);
    r.kb(b);
    r.run({pkt(event_packet("1", "BLF", "2", {"SRV1"}, T0))});
    EXPECT_EQ(r.sent("5").size(), 1u);
    EXPECT_TRUE(r.store.rt["trig_waiting"].empty());
}

}  // namespace
}  // namespace qn::testing
