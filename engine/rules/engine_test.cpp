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
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[0], "7$M100[YQVORN.STT]$");
    EXPECT_EQ(p[1], "9$.$");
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
    const Notif n{NotifKind::notif, "1",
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

}  // namespace
}  // namespace qn::testing
