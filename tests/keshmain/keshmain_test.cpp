// keshmain end to end: a fake agent (this process, as computer AGENT1) announces itself by
// mailslot and sends failure records made with the capture package's builder over the agent
// pipe; the server turns them into a problem that reaches the engine log and the result console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "hrx/pipe.h"
#include "lan/mailslot.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "quillon_test/records.h"
#include "quillon_test/tmux.h"
#include "zrsrdisc/discovery.h"

namespace {

namespace fs = std::filesystem;
using namespace zrsrdisc;

const char kKb[] =
    "cause(\"C1\",\"d\",[\"Server\",\"is down\"])\n"
    "fix_strs(\"F1\",[\"Restart\",\"now\"])\n"
    "msg_to_cause(1,im(msg(\"BLF\",\"2102\"),[\"\"]),ic(\"C1\",[\"%1\"]),\"%101\")\n"
    "cause_to_fix(1,ic(\"C1\",[\"\"]),fix(\"F1\",[\"%1\"]),\"\")\n";

using namespace quillon_test;
using namespace std::chrono_literals;

// This process as agent AGENT1: its slot, its notices and its records.
class FakeAgent {
public:
    FakeAgent() { EXPECT_EQ(lan::make_mailslot("\\mailslot\\VORNAGNT", 400, 4000, &slot_), 0u); }
    ~FakeAgent() { lan::delete_mailslot(slot_); }
    // The next discovery message from the server, waiting at most `ms`.
    bool next(MAIL_HEADER& out, hrx::Timeout ms = 30000) {
        MAILSLOT_MESSAGE m;
        std::uint32_t got = 0;
        std::string sender;
        if (lan::read_mailslot(slot_, &m, sizeof m, &got, &sender, ms) != 0) return false;
        out = m.head;
        return true;
    }
    hrx::APIRET announce(const char* name, std::uint8_t status, std::uint8_t type) {
        MAILSLOT_MESSAGE m;
        std::strncpy(m.head.name, name, sizeof m.head.name - 1);
        m.head.status = status;
        m.head.type = type;
        return lan::write_mailslot("\\\\SERVER\\mailslot\\VORNSERV", &m, sizeof m, 9, 2);
    }
    hrx::APIRET send(const std::string& message) {
        hrx::HPIPE h = 0;
        // A busy pipe is waited for, with a short pause when a free instance was taken again
        // before the open (as the agent does), for as long as the server may take.
        hrx::APIRET rc = hrx::open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &h);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rc == hrx::ERROR_PIPE_BUSY && std::chrono::steady_clock::now() < end) {
            hrx::wait_pipe("\\\\SERVER\\PIPE\\VORNPIPE", 1000);
            rc = hrx::open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &h);
            if (rc == hrx::ERROR_PIPE_BUSY)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (rc != 0) return rc;
        std::uint32_t written = 0;
        rc = hrx::write_pipe(h, message.data(), static_cast<std::uint32_t>(message.size()),
                             &written);
        hrx::close_pipe(h);
        return rc;
    }

private:
    lan::HMAILSLOT slot_ = 0;
};

void write_engine_files(const fs::path& dir) {
    std::ofstream(dir / "YQVORN.cfg") << "outputlevel=3\r\n";
    std::ofstream(dir / "YQVORN.kb") << kKb;
}

TEST(Keshmain, HeadlessRecordsBecomeAProblem) {
    hrx::testing::ScopedLan lan("AGENT1");
    write_engine_files(lan.scratch());
    FakeAgent agent;
    Process keshmain("keshmain", "SERVER", lan.scratch(),
                     {{"QUILLON_DISPLAY", "headless"}, {"QUILLON_MSGPATH", KESHMAIN_MSGPATH}});

    // The server asks the domain's agents to connect; the agent answers.
    MAIL_HEADER h;
    ASSERT_TRUE(agent.next(h)) << slurp(lan.scratch() / "keshmain.out");
    EXPECT_STREQ(h.name, "SERVER");
    EXPECT_EQ(h.status, CONNECT);
    EXPECT_EQ(h.type, REQUEST);
    ASSERT_EQ(agent.announce("AGENT1", CONNECT, REQUEST), 0u);
    ASSERT_TRUE(agent.next(h));
    EXPECT_EQ(h.status, CONNECT);
    EXPECT_EQ(h.type, REPLY);

    // A record naming another machine is dropped; three real ones make a problem.
    ASSERT_EQ(agent.send(agent_message("AGENT2", 2102, "SRV9", 0)), 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(agent.send(agent_message("AGENT1", 2102, "SRV1", i * 20)), 0u);
    std::string log;
    ASSERT_TRUE(eventually([&] {
        fs::path f = find_file(lan.scratch(), "YQVORN.LOG");
        log = f.empty() ? "" : slurp(f);
        return log.find("Cause: Server SRV1 is down") != std::string::npos;
    })) << log
        << slurp(lan.scratch() / "keshmain.out");
    EXPECT_EQ(log.find("SRV9"), std::string::npos) << log;
}

TEST(Keshmain, BothConsolesUnderTmux) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    hrx::testing::ScopedLan lan("AGENT1");
    const fs::path dir = lan.scratch();
    write_engine_files(dir);
    FakeAgent agent;
    Tmux t(dir, {.key_pause = 300ms});
    t.start("cd " + dir.string() + " && env LANG=C.UTF-8 QUILLON_LAN=" + lan.root().string() +
            " QUILLON_DOMAIN=TESTDOM QUILLON_COMPUTERNAME=SERVER QUILLON_DISPLAY=terminal "
            "QUILLON_MSGPATH=" KESHMAIN_MSGPATH " " +
            bin("keshmain") + " 2>" + (dir / "stderr").string() + "; echo $? >" +
            (dir / "exit").string() + "; sleep 60");
    std::string s = t.wait_for("Discovery Console");
    ASSERT_NE(s.find("QUILLON Result Console"), std::string::npos) << s;

    MAIL_HEADER h;
    ASSERT_TRUE(agent.next(h)) << slurp(dir / "stderr");
    ASSERT_EQ(agent.announce("AGENT1", CONNECT, REPLY), 0u);
    s = t.wait_for("Connected");
    EXPECT_NE(s.find("AGENT1"), std::string::npos) << s;

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(agent.send(agent_message("AGENT1", 2102, "SRV1", i * 20)), 0u);
    ASSERT_TRUE(eventually([&] {
        fs::path f = find_file(dir, "YQVORN.LOG");
        return !f.empty() && slurp(f).find("Cause: Server SRV1 is down") != std::string::npos;
    }));

    // The discovery console's menu: every choice is there, and the last one opens the setting.
    t.keys("F10");
    s = t.wait_for("Configure: Set Heartbeat Interval");
    for (const char* c : {"Table: Sort by machine name", "Selected: Refresh Discovery",
                          "Selected: Poll", "Selected: Force Disconnect", "Selected: Delete"})
        EXPECT_NE(s.find(c), std::string::npos) << c << "\n" << s;
    t.keys("Up");
    t.keys("Enter");
    s = t.wait_for("Minutes between polls");
    EXPECT_NE(s.find("Heartbeat off"), std::string::npos) << s;
    // Without heart.dat the heartbeat is on, and the panel says so; keys typed together into
    // the field all land there.
    EXPECT_NE(s.find("(*) Heartbeat on"), std::string::npos) << s;
    t.keys("BSpace BSpace 1 2 3");
    s = t.wait_for("[123]");
    EXPECT_NE(s.find("[123]"), std::string::npos) << s;
    t.keys("Escape");

    // The result console comes to the front with F6 and shows the problem.
    t.keys("F6");
    s = t.wait_for("PROBLEM");
    EXPECT_NE(s.find("PROBLEM"), std::string::npos) << s;
    // Closing it ends the engine and the server with code 0.
    t.keys("Escape");
    s = t.wait_for("Close the result console?");
    t.keys("Left");
    t.keys("Enter");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "exit"); })) << t.screen();
    EXPECT_EQ(slurp(dir / "exit"), "0\n") << slurp(dir / "stderr");
}

}  // namespace
