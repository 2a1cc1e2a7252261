// The discovery console: rows, status texts and icons, actions, polls, heartbeat and its setting.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "server_fixture.h"

namespace zrsrdisc {
namespace {

using testing::eventually;
using testing::ServerFixture;

TEST(ConsoleTables, StatusTextsAndIcons) {
    struct Case {
        unsigned status;
        const char* text;
        std::uint16_t icon;
    };
    const Case cases[] = {{DISCONNECT, "Disconnected", 1003},
                          {CONNECT, "Connected", 1002},
                          {BROKEN, "Connection Broken", 1004},
                          {3, "Invalid Status!", 1003}};
    for (const auto& c : cases) {
        EXPECT_STREQ(status_text(c.status), c.text);
        EXPECT_EQ(status_icon(c.status), c.icon);
    }
}

TEST(ConsoleTables, CompareColumns) {
    EXPECT_LT(compare_column("1993-09-01 14:05:09", "1993-09-01 14:05:10", 3), 0);
    EXPECT_LT(compare_column("", "1993-09-01 14:05:10", 4), 0);  // no error yet sorts first
    EXPECT_EQ(compare_column("a", "b", 1), 0);                   // icons compare equal
}

TEST(HeartFile, ReadsAndWrites) {
    hrx::testing::ScopedLan lan;
    const std::string path = (lan.scratch() / "heart.dat").string();
    struct Case {
        const char* content;
        std::uint8_t def;
        std::int32_t interval;
        std::uint8_t state;
    };
    const Case cases[] = {
        {nullptr, 1, 20, 1}, {nullptr, 0, 20, 0},  {"20 1", 0, 20, 1},    {"45", 1, 45, 1},
        {"30 0", 1, 30, 0},  {"0 1", 0, 1, 1},     {"-7 1", 0, 1, 1},     {"5000 0", 1, 999, 0},
        {"abc", 1, 20, 1},   {"15 257", 0, 15, 1}, {" 12\n 0", 1, 12, 0},
    };
    for (const auto& c : cases) {
        hrx::file_delete(path);
        if (c.content) {
            ASSERT_EQ(hrx::replace_file(path, c.content), 0u);
        }
        HeartSetting s = read_heart_file(path, c.def);
        EXPECT_EQ(s.interval, c.interval) << (c.content ? c.content : "(none)");
        EXPECT_EQ(s.state, c.state) << (c.content ? c.content : "(none)");
    }
    ASSERT_EQ(write_heart_file(path, {20, 1}), 0u);
    std::string text;
    ASSERT_EQ(hrx::read_text_file(path, text), 0u);
    EXPECT_EQ(text, "20 1");  // no line end
    HeartSetting back = read_heart_file(path, 0);
    EXPECT_EQ(back.interval, 20);
    EXPECT_EQ(back.state, 1);
}

TEST(Console, RowsFollowDiscoveryMessages) {
    ServerFixture f;
    f.start();
    ASSERT_EQ(f.server->rc(), 0u);
    f.agent("AGENT1", CONNECT, REQUEST);
    ASSERT_TRUE(f.shows("AGENT1", "Connected"));
    f.agent("AGENT2", CONNECT, REPLY);
    ASSERT_TRUE(f.shows("AGENT2", "Connected"));
    auto rows = f.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 2002);  // newest on top
    EXPECT_EQ(rows[1].id, 2001);
    EXPECT_EQ(rows[1].cells[3].size(), 19u);
    EXPECT_EQ(rows[1].cells[4], "");
    EXPECT_EQ(rows[1].icons[1], f.row("AGENT2")->icons[1]);
    // A REQUEST is answered with CONNECT/REPLY; a REPLY is not.
    ASSERT_TRUE(eventually([&] { return f.sent_to("AGENT1") >= 1; }));
    auto got = f.net->received("AGENT1", kAgentSlot);
    EXPECT_EQ(got.back().msg.head.status, CONNECT);
    EXPECT_EQ(got.back().msg.head.type, REPLY);
    EXPECT_EQ(f.sent_to("AGENT2"), 0u);

    struct Step {
        std::uint8_t status;
        const char* text;
    };
    for (const Step s : {Step{BROKEN, "Connection Broken"}, Step{DISCONNECT, "Disconnected"},
                         Step{CONNECT, "Connected"}}) {
        f.net->send_discovery("AGENT1", "AGENT1", s.status, REPLY);
        ASSERT_TRUE(f.shows("AGENT1", s.text));
        EXPECT_EQ(f.row("AGENT1")->id, 2001);
        EXPECT_EQ(f.server->Get_Machine_Status("AGENT1"), s.status);
    }
    EXPECT_EQ(f.server->UpdateError("AGENT1"), 0);
    EXPECT_EQ(f.row("AGENT1")->cells[4].size(), 19u);
    EXPECT_EQ(f.server->UpdateError("NOBODY"), 999);
    EXPECT_EQ(f.rows().size(), 2u);
}

TEST(Console, ClosedWindowRefusesUpdates) {
    ServerFixture f;
    f.start();
    ASSERT_EQ(f.driver->close(kMainPanel), 0);
    ASSERT_TRUE(eventually([&] { return !f.server->window_running(); }));
    EXPECT_EQ(f.server->UpdateStatus("AGENT1", CONNECT), 999);
    EXPECT_EQ(f.server->UpdateError("AGENT1"), 999);
    EXPECT_TRUE(f.diag->reported("Discovery_Console::UpdateStatus Thread ID not running "));
    EXPECT_EQ(f.server->DismissPanel(), 999);
}

TEST(Console, SortSelectAndDelete) {
    ServerFixture f;
    f.start();
    for (const char* n : {"BRAVO", "ALPHA", "CHARLIE"}) {
        f.agent(n);
        ASSERT_TRUE(f.shows(n, "Connected"));
    }
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceSortName), 0);
    auto rows = f.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells[0], "ALPHA");
    EXPECT_EQ(rows[2].cells[0], "CHARLIE");

    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceSelectAll), 0);
    EXPECT_EQ(f.driver->selected(kMainPanel, kContainer).size(), 3u);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceDeselectAll), 0);
    EXPECT_TRUE(f.driver->selected(kMainPanel, kContainer).empty());

    // Nothing selected: Poll, Force Disconnect and Delete send nothing.
    f.net->clear_received();
    for (std::uint16_t c : {kChoicePoll, kChoiceForce, kChoiceDelete})
        ASSERT_EQ(f.driver->choose(kMainPanel, c), 0);
    EXPECT_EQ(f.sent_to("ALPHA") + f.sent_to("BRAVO") + f.sent_to("CHARLIE"), 0u);

    const std::uint16_t bravo = f.row("BRAVO")->id;
    ASSERT_EQ(f.driver->select(kMainPanel, kContainer, bravo), 0);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceDelete), 0);
    EXPECT_EQ(f.row("BRAVO"), nullptr);
    ASSERT_EQ(f.sent_to("BRAVO"), 1u);
    EXPECT_EQ(f.net->received("BRAVO", kAgentSlot)[0].msg.head.status, DISCONNECT);
    EXPECT_EQ(f.server->Get_Machine_Status("BRAVO"), CONNECT);  // the list keeps its last status
    EXPECT_EQ(f.server->UpdateError("BRAVO"), 999);
    f.net->send_discovery("BRAVO", "BRAVO", CONNECT, REPLY);
    ASSERT_TRUE(f.shows("BRAVO", "Connected"));
    EXPECT_GT(f.row("BRAVO")->id, 2003);
}

TEST(Console, ForceDisconnectAndRefresh) {
    ServerFixture f;
    f.start();
    f.agent("AGENT1");
    f.agent("AGENT2");
    ASSERT_TRUE(f.shows("AGENT2", "Connected"));
    f.net->clear_received();
    ASSERT_EQ(f.driver->select(kMainPanel, kContainer, f.row("AGENT1")->id), 0);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceForce), 0);
    ASSERT_TRUE(f.shows("AGENT1", "Disconnected"));
    EXPECT_EQ(f.server->Get_Machine_Status("AGENT1"), DISCONNECT);
    EXPECT_EQ(f.net->received("AGENT1", kAgentSlot).at(0).msg.head.status, DISCONNECT);
    EXPECT_EQ(f.status("AGENT2"), "Connected");

    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceRefresh), 0);
    EXPECT_TRUE(f.rows().empty());
    // Every agent was asked to connect again; their answers make new rows.
    ASSERT_TRUE(eventually([&] { return f.sent_to("AGENT2") >= 1; }));
    EXPECT_EQ(f.net->received("AGENT2", kAgentSlot).back().msg.head.type, REQUEST);
    f.net->send_discovery("AGENT2", "AGENT2", CONNECT, REPLY);
    ASSERT_TRUE(f.shows("AGENT2", "Connected"));
    EXPECT_GT(f.row("AGENT2")->id, 2002);
}

// A poll asks each machine to announce itself; one that stays silent for 15 seconds is shown
// "Disconnected", one that answers keeps "Connected".
TEST(Console, PollMarksSilentAgents) {
    ServerFixture f;
    f.start();
    std::vector<std::string> agents = {"LIVE"};
    for (int i = 0; i < 12; ++i) agents.push_back("QUIET" + std::to_string(i));
    for (const auto& a : agents) f.agent(a);
    for (const auto& a : agents) ASSERT_TRUE(f.shows(a, "Connected"));
    f.net->clear_received();
    f.clock->advance_ms(2000);  // a report in the poll's own second counts as an answer
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceSelectAll), 0);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoicePoll), 0);
    for (const auto& a : agents) ASSERT_EQ(f.sent_to(a), 1u) << a;
    EXPECT_EQ(f.net->received("LIVE", kAgentSlot)[0].msg.head.type, REQUEST);
    f.clock->advance_ms(1000);
    const std::string before = f.row("LIVE")->cells[3];
    f.net->send_discovery("LIVE", "LIVE", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return f.row("LIVE")->cells[3] != before; }));  // its answer is in
    f.clock->advance_ms(13999);
    EXPECT_EQ(f.status("QUIET0"), "Connected");  // not yet: 15 seconds
    auto step = [&] { f.clock->advance_ms(1000); };
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(f.shows("QUIET" + std::to_string(i), "Disconnected", step));
    EXPECT_EQ(f.status("LIVE"), "Connected");
    EXPECT_EQ(f.server->Get_Machine_Status("QUIET3"), DISCONNECT);
}

// More silent agents than the server's own slot holds (ten messages). The clock routine sends
// its notices after releasing the row lock, so while one of them waits for room the console
// still works its rows, and once the slot is read again every silent row shows "Disconnected"
// with no lock wait running out.
TEST(Console, MoreSilentAgentsThanTheSlotHoldsNeverStallTheConsole) {
    ServerFixture f;
    f.start();
    std::vector<std::string> quiet;
    for (int i = 0; i < 12; ++i) quiet.push_back("QUIET" + std::to_string(i));
    f.agent("LIVE");
    for (const auto& a : quiet) f.agent(a);
    for (const auto& a : quiet) ASSERT_TRUE(f.shows(a, "Connected"));
    ASSERT_TRUE(f.shows("LIVE", "Connected"));
    f.net->limit_slot("SERVER", kServerSlot, 10);
    f.clock->advance_ms(2000);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceSelectAll), 0);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoicePoll), 0);
    f.clock->advance_ms(1000);
    const std::string before = f.row("LIVE")->cells[3];
    f.net->send_discovery("LIVE", "LIVE", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return f.row("LIVE")->cells[3] != before; }));

    // Nobody reads the slot: ten notices fill it and the eleventh waits for room.
    f.net->hold_reads("SERVER", kServerSlot, true);
    ASSERT_TRUE(eventually([&] { return f.net->waiting_writers() == 1; },
                           [&] { f.clock->advance_ms(1000); }));
    // The console is not held up: a sort of its rows completes on the window thread.
    std::atomic<bool> sorted{false};
    std::thread user([&] {
        f.driver->choose(kMainPanel, kChoiceSortName);
        sorted = true;
    });
    const bool responsive = eventually([&] { return sorted.load(); });
    if (!responsive)
        f.clock->advance_ms(kLockWaitMs);  // a stalled console gives up, so the test ends
    user.join();
    ASSERT_TRUE(responsive)
        << "the window thread waited for the row lock while a notice waited for room";
    EXPECT_EQ(f.rows().at(0).cells[0], "LIVE");

    f.net->hold_reads("SERVER", kServerSlot, false);
    for (const auto& a : quiet)
        ASSERT_TRUE(f.shows(a, "Disconnected")) << a;  // the clock stays put
    EXPECT_EQ(f.status("LIVE"), "Connected");
    EXPECT_EQ(f.net->waiting_writers(), 0);
    for (const auto& r : f.diag->reports())
        EXPECT_EQ(r.text.find("request_mutex_sem"), std::string::npos) << r.text;
}

// An update whose send fails never reached the window procedure (here its thread is asked to
// stop while the window thread is busy): the update frees the whole copy itself, the window
// never shows it, and the next update goes through. The sanitizer build checks the copy is
// freed once.
TEST(Console, UpdateWhoseSendFailsFreesItsCopy) {
    ServerFixture f;
    f.start();
    f.agent("AGENT1");
    ASSERT_TRUE(f.shows("AGENT1", "Connected"));
    // The window thread is kept busy: its Force Disconnect notice waits for room in the full slot.
    f.net->hold_reads("SERVER", kServerSlot, true);
    f.net->limit_slot("SERVER", kServerSlot, 1);
    ASSERT_EQ(f.net->send_discovery("AGENT1", "AGENT1", CONNECT, REPLY), 0u);
    ASSERT_EQ(f.driver->select(kMainPanel, kContainer, f.row("AGENT1")->id), 0);
    std::thread user([&] { f.driver->choose(kMainPanel, kChoiceForce); });
    ASSERT_TRUE(eventually([&] { return f.net->waiting_writers() == 1; }));

    std::atomic<int> rc{-1};
    hrx::TID tid = 0;
    ASSERT_EQ(hrx::create_thread(
                  &tid, [&] { rc = f.server->UpdateStatus("NEWONE", CONNECT); }, 65536),
              0u);
    // The console's own rows have the new row once the copy is made; its send then waits.
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : f.server->rows())
            if (r.col[0] == "NEWONE") return true;
        return false;
    }));
    ASSERT_EQ(hrx::kill_thread(tid, -1), 0u);
    EXPECT_EQ(rc.load(), pnx::PNXERR_STOPPED);
    EXPECT_TRUE(f.diag->reported("Discovery_Console::UpdateStatus : PnxSendMessage"));

    f.net->hold_reads("SERVER", kServerSlot, false);
    user.join();
    ASSERT_TRUE(f.shows("AGENT1", "Disconnected"));
    EXPECT_EQ(f.row("NEWONE"), nullptr);
    EXPECT_EQ(f.server->UpdateStatus("NEWONE", CONNECT), 0);
    EXPECT_EQ(f.status("NEWONE"), "Connected");
}

// A window that takes the copy but never answers (its panel here has no rows' container): the
// window procedure drops its share, the handshake runs out after 60 seconds, is reported, and
// the update drops the last share and goes on.
TEST(Console, UpdateWhoseHandshakeRunsOutFreesItsCopy) {
    ServerFixture f;
    const char* src = std::getenv("QUILLON_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const auto dir = f.lan.scratch() / "panels";
    std::filesystem::create_directories(dir);
    std::string file;
    ASSERT_EQ(hrx::read_text_file(std::string(src) + "/panels/ZRPMPNX.PDL", file), 0u);
    const std::string container = "  container 266 x=0 y=0";
    const auto at = file.find(container);
    ASSERT_NE(at, std::string::npos);
    file.replace(at, container.size(), "  container 267 x=0 y=0");
    ASSERT_EQ(hrx::replace_file((dir / "ZRPMPNX.PDL").string(), file), 0u);
    ::setenv("QUILLON_MSGPATH", (dir.string() + ":" + src + "/panels").c_str(), 1);
    f.start();
    ASSERT_EQ(f.server->rc(), 0u);

    std::atomic<int> rc{-1};
    std::thread updater([&] { rc = f.server->UpdateStatus("AGENT1", CONNECT); });
    ASSERT_TRUE(eventually(
        [&] { return f.diag->reported("Discovery_Console::_MsgHandlerM : PNX_UPDATELIST"); }));
    EXPECT_FALSE(
        f.diag->reported("Discovery_Console::UpdateStatus : wait_event_sem"));  // the clock stands
    EXPECT_EQ(rc.load(), -1);
    // The update may start its wait only after the window procedure has reported, so the clock
    // moves on in steps until the wait has run out.
    EXPECT_TRUE(eventually(
        [&] { return f.diag->reported("Discovery_Console::UpdateStatus : wait_event_sem"); },
        [&] { f.clock->advance_ms(1000); }));
    updater.join();
    EXPECT_EQ(rc.load(), 0);
    auto rows = f.server->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].col[2], "Connected");
}

TEST(Console, UpdatesAndClockRoutinesTraceTheirLines) {
    ServerFixture f;
    f.start();
    f.agent("QUIET");
    ASSERT_TRUE(f.shows("QUIET", "Connected"));
    testing::ScopedDiagnostics d(kTraceDetail);
    auto records = [&](const std::string& what) {
        std::vector<std::string> out;
        for (const auto& t : d->traces())
            if (t.find(what) != std::string::npos) out.push_back(t);
        return out;
    };
    EXPECT_EQ(f.server->UpdateStatus("QUIET", 3), 999);
    EXPECT_EQ(records("Discovery_Console::UpdateStatus"),
              std::vector<std::string>{
                  "yqvorn: Discovery_Console::UpdateStatus \nyqvorn: Machine = QUIET\n"
                  "yqvorn: Status = Invalid status! \nInvalid status! \n"});
    // A poll's clock routine traces when the poll began and when it checked the rows.
    f.clock->advance_ms(2000);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceSelectAll), 0);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoicePoll), 0);
    ASSERT_TRUE(f.shows("QUIET", "Disconnected", [&] { f.clock->advance_ms(1000); }));
    auto clock = records("Discovery_Console::_Clock_Routine");
    ASSERT_EQ(clock.size(), 1u);
    const std::regex form(
        "yqvorn: Discovery_Console::_Clock_Routine \n"
        "yqvorn: Poll started at (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\n"
        "yqvorn: Poll checked at (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(clock[0], m, form)) << clock[0];
    EXPECT_LT(m[1].str(), m[2].str());
}

// A notice that cannot be sent is reported under the name of the one who polled.
TEST(Console, FailedPollNoticeNamesTheChoice) {
    ServerFixture f;
    f.start();
    f.net->send_discovery("NOSLOT", "NOSLOT", CONNECT, REPLY);  // no slot of its own to write to
    ASSERT_TRUE(f.shows("NOSLOT", "Connected"));
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceSelectAll), 0);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoicePoll), 0);
    EXPECT_TRUE(f.diag->reported("Discovery_Console::_MsgHandlerM : Notify_A_Machine"));
    EXPECT_FALSE(f.diag->reported("Discovery_Console::_Heartbeat : Notify_A_Machine"));
}

TEST(Console, HeartbeatPollsEveryIntervalAndTakesChanges) {
    ServerFixture f("1 1");
    f.start();
    ASSERT_TRUE(f.server->heartbeat_running());
    f.agent("AGENT1");
    ASSERT_TRUE(f.shows("AGENT1", "Connected"));
    f.net->clear_received();
    auto minute = [&] { f.clock->advance_ms(1000); };
    ASSERT_TRUE(eventually([&] { return f.sent_to("AGENT1") >= 1; }, minute));
    EXPECT_EQ(f.net->received("AGENT1", kAgentSlot)[0].msg.head.type, REQUEST);
    // Silent: shown Disconnected after the poll, and polled again by the next heartbeat.
    ASSERT_TRUE(f.shows("AGENT1", "Disconnected", minute));
    f.net->clear_received();
    ASSERT_TRUE(eventually([&] { return f.sent_to("AGENT1") >= 1; }, minute));
    f.net->send_discovery("AGENT1", "AGENT1", CONNECT, REPLY);
    ASSERT_TRUE(f.shows("AGENT1", "Connected"));

    // The setting panel: a 0 is refused, a valid interval and "off" are saved.
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceHeartbeat), 0);
    ASSERT_TRUE(f.driver->shown(kHeartPanel));
    EXPECT_EQ(f.driver->text(kHeartPanel, kHeartEntry), "1");
    ASSERT_EQ(f.driver->type(kHeartPanel, kHeartEntry, "0"), 0);
    ASSERT_EQ(f.driver->press(kHeartPanel, kHeartSave), 0);
    EXPECT_FALSE(f.driver->boxes().empty());
    std::string text;
    hrx::read_text_file(f.heart_path, text);
    EXPECT_EQ(text, "1 1");
    ASSERT_EQ(f.driver->type(kHeartPanel, kHeartEntry, "45"), 0);
    ASSERT_EQ(f.driver->press(kHeartPanel, kHeartOff), 0);
    ASSERT_EQ(f.driver->press(kHeartPanel, kHeartSave), 0);
    hrx::read_text_file(f.heart_path, text);
    EXPECT_EQ(text, "45 0");
    EXPECT_TRUE(eventually([&] { return !f.server->heartbeat_running(); }));
    EXPECT_EQ(f.server->heart().interval, 45);
}

// Without heart.dat the heartbeat runs every 20 minutes, and the setting panel shows just that:
// saving it unchanged keeps the heartbeat on.
TEST(Console, NoHeartFileStartsTheHeartbeatAndPanelShowsItOn) {
    ServerFixture f(nullptr);
    f.start();
    EXPECT_TRUE(f.server->heartbeat_running());
    EXPECT_EQ(f.server->heart().interval, 20);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceHeartbeat), 0);
    EXPECT_EQ(f.driver->text(kHeartPanel, kHeartEntry), "20");
    EXPECT_NE(f.driver->properties(kHeartPanel, kHeartOn) & pnx::PNX_PROP_SELECTED, 0);
    EXPECT_EQ(f.driver->properties(kHeartPanel, kHeartOff) & pnx::PNX_PROP_SELECTED, 0);
    ASSERT_EQ(f.driver->press(kHeartPanel, kHeartSave), 0);
    std::string text;
    hrx::read_text_file(f.heart_path, text);
    EXPECT_EQ(text, "20 1");
    EXPECT_TRUE(f.server->heartbeat_running());
}

}  // namespace
}  // namespace zrsrdisc

namespace zrsrdisc {
namespace {

// A saved interval applies from the next sleep; the running heartbeat keeps its thread.
TEST(Console, IntervalChangeAppliesFromTheNextSleep) {
    testing::ServerFixture f("1 1");
    f.start();
    f.agent("AGENT1");
    ASSERT_TRUE(f.shows("AGENT1", "Connected"));
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceHeartbeat), 0);
    ASSERT_EQ(f.driver->type(kHeartPanel, kHeartEntry, "3"), 0);
    ASSERT_EQ(f.driver->press(kHeartPanel, kHeartOn), 0);
    ASSERT_EQ(f.driver->press(kHeartPanel, kHeartSave), 0);
    EXPECT_TRUE(f.server->heartbeat_running());
    EXPECT_EQ(f.server->heart().interval, 3);
    f.net->clear_received();
    std::int64_t first = 0, second = 0;
    auto tick = [&] { f.clock->advance_ms(1000); };
    // The sleep under way still lasts its minute.
    ASSERT_TRUE(testing::eventually([&] { return f.sent_to("AGENT1") >= 1; }, tick));
    first = f.clock->mono_us();
    ASSERT_TRUE(testing::eventually([&] { return f.sent_to("AGENT1") >= 2; }, tick));
    second = f.clock->mono_us();
    EXPECT_GE(second - first, 150'000'000)
        << "the next poll came after " << (second - first) / 1000000 << " s";
}

}  // namespace
}  // namespace zrsrdisc

namespace zrsrdisc {
namespace {

TEST(Console, UnknownWindowAndRowDeletedDuringAPoll) {
    testing::ServerFixture f;
    f.start();
    EXPECT_EQ(Discovery_Console::MsgHandler(0xFFFF, pnx::PNX_SELECT, 0, 0), 0u);
    EXPECT_TRUE(f.diag->reported("MsgHandler", "Window handle NOT FOUND"));
    f.agent("AGENT1");
    ASSERT_TRUE(f.shows("AGENT1", "Connected"));
    f.clock->advance_ms(2000);
    ASSERT_EQ(f.driver->select(kMainPanel, kContainer, f.row("AGENT1")->id), 0);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoicePoll), 0);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceDelete), 0);
    ASSERT_EQ(f.row("AGENT1"), nullptr);
    const std::string missing =
        "Discovery_Console::_Clock_Routine : puserdata[i] not in Container List";
    ASSERT_TRUE(testing::eventually([&] { return f.diag->reported(missing); },
                                    [&] { f.clock->advance_ms(1000); }));
    EXPECT_EQ(f.row("AGENT1"), nullptr);  // no self-notice brings it back
    EXPECT_EQ(f.server->Get_Machine_Status("AGENT1"), CONNECT);
}

}  // namespace
}  // namespace zrsrdisc

namespace zrsrdisc {
namespace {

// A failed call while the setting panel is filled ends the choice: it is reported and the
// panel is not shown (its panel here has no interval field).
TEST(Console, ASettingPanelCallThatFailsEndsTheChoice) {
    testing::ServerFixture f;
    const char* src = std::getenv("QUILLON_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const auto dir = f.lan.scratch() / "panels";
    std::filesystem::create_directories(dir);
    std::string file;
    ASSERT_EQ(hrx::read_text_file(std::string(src) + "/panels/ZRPMPNX.PDL", file), 0u);
    const std::string entry = "  entry 253 ";
    const auto at = file.find(entry);
    ASSERT_NE(at, std::string::npos);
    file.replace(at, entry.size(), "  entry 259 ");
    ASSERT_EQ(hrx::replace_file((dir / "ZRPMPNX.PDL").string(), file), 0u);
    ::setenv("QUILLON_MSGPATH", (dir.string() + ":" + src + "/panels").c_str(), 1);
    f.start();
    ASSERT_EQ(f.server->rc(), 0u);
    ASSERT_EQ(f.driver->choose(kMainPanel, kChoiceHeartbeat), 0);
    EXPECT_TRUE(f.diag->reported("Discovery_Console::_MsgHandlerM : PNX_SETUSERDATA"));
    EXPECT_FALSE(f.driver->shown(kHeartPanel));
}

}  // namespace
}  // namespace zrsrdisc
