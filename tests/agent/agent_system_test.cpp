// The agent program end to end, with real processes for every computer of one LAN root: the
// server program keshmain (with its engine), agents running zragent, failures submitted with
// the capture package's program gthcapture. All of them run on the scaled clock.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gthpsi32/store.h"
#include "hrx/computer.h"
#include "hrx/pipe.h"
#include "lan/mailslot.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "zrsrdisc/discovery.h"

namespace {

namespace fs = std::filesystem;
using namespace zrsrdisc;

using namespace quillon_test;

const std::string kEpoch = std::to_string(std::time(nullptr));

// The settings of a program run as one computer of the test, on the scaled clock.
Env computer_env() {
    return {{"QUILLON_DISPLAY", "headless"},
            {"QUILLON_MSGPATH", AGENT_TEST_MSGPATH},
            {"QUILLON_CLOCK_SCALE", "10"},
            {"QUILLON_CLOCK_EPOCH", kEpoch}};
}

class AgentSystem : public ::testing::Test {
protected:
    AgentSystem() : lan_("TESTER", "SYSDOM") {}

    fs::path dir(const std::string& computer) { return lan_.scratch() / computer; }

    std::unique_ptr<Process> server(const std::string& name) {
        fs::create_directories(dir(name));
        std::ofstream(dir(name) / "YQVORN.cfg") << "outputlevel=3\r\n";
        fs::copy_file(AGENT_TEST_KB, dir(name) / "YQVORN.kb", fs::copy_options::overwrite_existing);
        fs::path home;
        EXPECT_EQ(hrx::computer_home(name, home), 0u);
        std::error_code ec;
        fs::remove(home / "mailslot" / "VORNSERV", ec);  // a slot left by a killed server
        auto p = std::make_unique<Process>("keshmain", name, dir(name), computer_env());
        // Discovery happens at start: an agent started before the server's slot exists would
        // not be heard by it.
        EXPECT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNSERV"); })) << name;
        return p;
    }
    std::unique_ptr<Process> agent(const std::string& name) {
        fs::path home;
        EXPECT_EQ(hrx::computer_home(name, home), 0u);
        auto p = std::make_unique<Process>("zragent", name, dir(name), computer_env());
        EXPECT_TRUE(eventually([&] { return fs::exists(home / "mailslot" / "VORNAGNT"); })) << name;
        return p;
    }
    // A failure of the LAN requester on `computer`: "server ... could not be reached".
    void fail(const std::string& computer, const std::string& server_name) {
        Process p("gthcapture", computer, dir(computer), computer_env(),
                  {"submit", "--error", "3195", "--insert", server_name, "--insert", computer});
        ASSERT_EQ(p.wait_exit(), std::optional<int>(0));
    }
    std::string log(const std::string& server_name) {
        const fs::path f = find_file(dir(server_name), "YQVORN.LOG");
        return f.empty() ? "" : slurp(f);
    }
    // The engine read this server's event once, and reported its problem once.
    bool reported(const std::string& server_name, const std::string& down) {
        return eventually([&] {
            std::string l = log(server_name);
            return count(l, "Cause: Server " + down + " does not answer") >= 1;
        });
    }
    // Event packets read by the engine (a problem packet repeats the event without the "$$").
    std::size_t events(const std::string& server_name, const std::string& down,
                       const std::string& from) {
        return count(log(server_name), "$3195$2$" + down + "$" + from + "$$");
    }
    // Delivery marks of a computer's capture store.
    std::vector<bool> delivered(const std::string& computer) {
        fs::path home;
        EXPECT_EQ(hrx::computer_home(computer, home), 0u);
        std::shared_ptr<gthpsi32::CaptureStore> store;
        std::vector<bool> out;
        if (gthpsi32::open_file_store(home / "capture", store) != 0) return out;
        std::vector<gthpsi32::StoredRecord> all;
        store->list(all);
        for (auto& r : all) out.push_back(r.delivered);
        return out;
    }

    hrx::testing::ScopedLan lan_;
};

TEST_F(AgentSystem, EachAgentsFailureReachesTheEngineOnce) {
    auto s = server("SERVER");
    std::vector<std::unique_ptr<Process>> agents;
    for (const char* a : {"AGENT1", "AGENT2", "AGENT3"}) agents.push_back(agent(a));
    for (const char* a : {"AGENT1", "AGENT2", "AGENT3"}) fail(a, std::string("SRV_") + a);
    for (const char* a : {"AGENT1", "AGENT2", "AGENT3"}) {
        const std::string down = std::string("SRV_") + a;
        ASSERT_TRUE(reported("SERVER", down)) << log("SERVER");
        EXPECT_EQ(events("SERVER", down, a), 1u) << down;
        EXPECT_EQ(count(log("SERVER"), "1) Machine: " + std::string(a)), 1u) << a;
    }
}

TEST_F(AgentSystem, EveryRecordGoesToBothServers) {
    auto s1 = server("SERVER1");
    auto s2 = server("SERVER2");
    auto a = agent("AGENT1");
    fail("AGENT1", "FILESRV");
    for (const char* s : {"SERVER1", "SERVER2"}) {
        ASSERT_TRUE(reported(s, "FILESRV")) << s << log(s);
        EXPECT_EQ(events(s, "FILESRV", "AGENT1"), 1u) << s;
    }
}

TEST_F(AgentSystem, NoRecordIsFetchedOrLostWhileNoServerIsConnected) {
    auto a = agent("AGENT1");
    fail("AGENT1", "EARLY1");
    fail("AGENT1", "EARLY2");
    // The agent is up and waits on Server_Up: its slot exists, the records stay in the store.
    EXPECT_EQ(delivered("AGENT1"), (std::vector<bool>{false, false}));
    auto s = server("SERVER");
    for (const char* down : {"EARLY1", "EARLY2"}) {
        ASSERT_TRUE(reported("SERVER", down)) << log("SERVER");
        EXPECT_EQ(events("SERVER", down, "AGENT1"), 1u);
    }
}

TEST_F(AgentSystem, AServerThatDiesIsMarkedBrokenAndGetsTheRecordItMissedWhenItReturns) {
    auto s = server("SERVER");
    auto a = agent("AGENT1");
    fail("AGENT1", "BEFORE");
    ASSERT_TRUE(reported("SERVER", "BEFORE")) << log("SERVER");
    s->stop(SIGKILL);

    // This process stands in for the dead server's slot, to see the agent's notice.
    lan_.become("SERVER");
    lan::HMAILSLOT slot = 0;
    hrx::APIRET mrc = lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &slot);
    lan_.become("TESTER");
    ASSERT_EQ(mrc, 0u);
    fail("AGENT1", "MISSED");
    MAILSLOT_MESSAGE m;
    std::uint32_t got = 0;
    ASSERT_EQ(lan::read_mailslot(slot, &m, sizeof m, &got, nullptr, 30000), 0u);
    EXPECT_STREQ(m.head.name, "AGENT1");
    EXPECT_EQ(m.head.status, BROKEN);
    EXPECT_EQ(m.head.type, REQUEST);
    lan::delete_mailslot(slot);
    // The record that reached no server stays in the agent's store.
    EXPECT_EQ(delivered("AGENT1"), (std::vector<bool>{true, false}));

    // The agent still captures; the restarted server finds it and records flow again, the
    // missed one first.
    s = server("SERVER");
    fail("AGENT1", "AFTER");
    ASSERT_TRUE(reported("SERVER", "AFTER")) << log("SERVER");
    EXPECT_EQ(events("SERVER", "MISSED", "AGENT1"), 1u);
    EXPECT_TRUE(eventually([&] {
        return delivered("AGENT1") == std::vector<bool>{true, true, true};
    }));
}

TEST_F(AgentSystem, AnAgentStoppedByASignalIsShownDisconnected) {
    auto s = server("SERVER");
    auto a = agent("AGENT1");
    fail("AGENT1", "ONE");
    ASSERT_TRUE(reported("SERVER", "ONE")) << log("SERVER");
    a->stop(SIGTERM);
    ASSERT_EQ(a->wait_exit(), std::optional<int>(0));

    // Playing AGENT1 now: a record from a machine the server holds as disconnected makes it
    // ask that machine to connect again.
    lan_.become("AGENT1");
    lan::HMAILSLOT slot = 0;
    ASSERT_EQ(lan::make_mailslot("\\MAILSLOT\\VORNAGNT", 400, 4000, &slot), 0u);
    std::string msg(30, '\0');
    std::memcpy(msg.data(), "AGENT1", 6);
    msg += std::string(64, 'r');
    hrx::HPIPE h = 0;
    hrx::APIRET rc = hrx::open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &h);
    if (rc == hrx::ERROR_PIPE_BUSY && hrx::wait_pipe("\\\\SERVER\\PIPE\\VORNPIPE", 30000) == 0)
        rc = hrx::open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &h);
    ASSERT_EQ(rc, 0u);
    std::uint32_t written = 0;
    EXPECT_EQ(hrx::write_pipe(h, msg.data(), std::uint32_t(msg.size()), &written), 0u);
    hrx::close_pipe(h);
    MAILSLOT_MESSAGE m;
    std::uint32_t got = 0;
    ASSERT_EQ(lan::read_mailslot(slot, &m, sizeof m, &got, nullptr, 30000), 0u);
    lan_.become("TESTER");
    EXPECT_STREQ(m.head.name, "SERVER");
    EXPECT_EQ(m.head.status, CONNECT);
    EXPECT_EQ(m.head.type, REQUEST);
    lan::delete_mailslot(slot);
}

// Each signal the agent takes (SIGQUIT stands in for the host's break) ends it in order: exit
// code 0 and a DISCONNECT/REPLY to the server it was connected to.
TEST_F(AgentSystem, EachOfItsSignalsEndsTheAgentAndTellsItsServer) {
    const std::pair<int, const char*> signals[] = {
        {SIGQUIT, "SIGQUIT"}, {SIGINT, "SIGINT"}, {SIGABRT, "SIGABRT"}, {SIGTERM, "SIGTERM"}};
    // This process plays the server SERVER: its slot sees what the agent sends.
    lan_.become("SERVER");
    lan::HMAILSLOT slot = 0;
    hrx::APIRET mrc = lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &slot);
    lan_.become("TESTER");
    ASSERT_EQ(mrc, 0u);
    auto next = [&](std::uint8_t status, std::uint8_t type) {
        MAILSLOT_MESSAGE m;
        std::uint32_t got = 0;
        if (lan::read_mailslot(slot, &m, sizeof m, &got, nullptr, 30000) != 0) return false;
        return std::string(m.head.name) == "AGENT1" && m.head.status == status &&
               m.head.type == type;
    };
    for (const auto& [sig, name] : signals) {
        SCOPED_TRACE(name);
        auto a = agent("AGENT1");
        ASSERT_TRUE(next(CONNECT, REQUEST));  // its start broadcast
        // SERVER asks it to connect; its answer shows SERVER is connected on its list.
        MAILSLOT_MESSAGE req;
        std::strcpy(req.head.name, "SERVER");
        req.head.status = CONNECT;
        req.head.type = REQUEST;
        lan_.become("SERVER");
        hrx::APIRET wrc =
            lan::write_mailslot("\\\\AGENT1\\MAILSLOT\\VORNAGNT", &req, sizeof req, 9, 1);
        lan_.become("TESTER");
        ASSERT_EQ(wrc, 0u);
        ASSERT_TRUE(next(CONNECT, REPLY));
        a->stop(sig);
        EXPECT_EQ(a->wait_exit(), std::optional<int>(0));
        EXPECT_TRUE(next(DISCONNECT, REPLY));
    }
    lan::delete_mailslot(slot);
}

TEST_F(AgentSystem, ASecondAgentOnOneComputerEndsWithAnErrorAndSendsNothing) {
    auto a = agent("AGENT1");
    lan_.become("SERVER");
    lan::HMAILSLOT slot = 0;
    hrx::APIRET mrc = lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &slot);
    lan_.become("TESTER");
    ASSERT_EQ(mrc, 0u);
    Process second("zragent", "AGENT1", dir("AGENT1"), computer_env());
    EXPECT_EQ(second.wait_exit(), std::optional<int>(1));
    MAILSLOT_MESSAGE m;
    std::uint32_t got = 0;
    EXPECT_NE(lan::read_mailslot(slot, &m, sizeof m, &got, nullptr, 0), 0u);  // no notice came
    lan::delete_mailslot(slot);
}

}  // namespace
