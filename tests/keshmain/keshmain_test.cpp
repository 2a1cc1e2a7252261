// keshmain end to end: a fake agent (this process, as computer AGENT1) announces itself by
// mailslot and sends failure records made with the capture package's builder over the agent
// pipe; the server turns them into a problem that reaches the engine log and the result console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "gthpsi32/store.h"
#include "hrx/computer.h"
#include "hrx/pipe.h"
#include "lan/mailslot.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "quillon_test/records.h"
#include "quillon_test/tmux.h"
#include "hrx/unique_fd.h"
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

// Holds the lock of computer `computer`'s capture store while it lives, so that the server's
// next error report (which goes to that store) waits.
class HeldCaptureStore {
public:
    explicit HeldCaptureStore(const char* computer) {
        fs::path home;
        EXPECT_EQ(hrx::computer_home(computer, home), hrx::NO_ERROR);
        std::shared_ptr<gthpsi32::CaptureStore> store;  // makes the store's files
        EXPECT_EQ(gthpsi32::open_file_store(home / "capture", store), hrx::NO_ERROR);
        fd_ = hrx::UniqueFd(::open((home / "capture" / "cursor").c_str(), O_RDWR | O_CLOEXEC));
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(fd_.get(), F_OFD_SETLK, &fl), 0);
    }
    void release() { fd_ = hrx::UniqueFd(); }

private:
    hrx::UniqueFd fd_;
};

// The ids and insertions of the events in the engine log's reports, in the order the log shows
// them first.
std::vector<std::pair<int, std::string>> logged_events(const std::string& log) {
    static const std::regex event(
        "EventID: (\\d+)\r\n   Message: BLF2102 Variables: ([A-Z0-9]+)\\$");
    std::vector<std::pair<int, std::string>> out;
    for (std::sregex_iterator it(log.begin(), log.end(), event), end; it != end; ++it) {
        std::pair<int, std::string> e{std::stoi((*it)[1]), (*it)[2]};
        if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
    return out;
}

TEST(Keshmain, RecordsWaitingTogetherReachTheEngineInArrivalOrder) {
    hrx::testing::ScopedLan lan("AGENT1");
    write_engine_files(lan.scratch());
    FakeAgent agent;
    Process keshmain("keshmain", "SERVER", lan.scratch(),
                     {{"QUILLON_DISPLAY", "headless"}, {"QUILLON_MSGPATH", KESHMAIN_MSGPATH}});
    MAIL_HEADER h;
    ASSERT_TRUE(agent.next(h)) << slurp(lan.scratch() / "keshmain.out");
    // Listed as disconnected: the server then asks the agent to connect after it has queued
    // each of its records, which tells this test that the record is queued.
    ASSERT_EQ(agent.announce("AGENT1", DISCONNECT, REQUEST), 0u);
    ASSERT_TRUE(agent.next(h));
    ASSERT_EQ(h.type, REPLY);
    auto send_queued = [&](const std::string& m) {
        ASSERT_EQ(agent.send(m), 0u);
        ASSERT_TRUE(agent.next(h));
        EXPECT_EQ(h.status, CONNECT);
        EXPECT_EQ(h.type, REQUEST);
    };
    // A record too short to read holds the main loop in its error report while the store is
    // held; the next records wait in the queue together.
    HeldCaptureStore held("SERVER");
    send_queued(std::string(zrsrdisc::kKvanNameBytes, '\0').replace(0, 6, "AGENT1") + "xy");
    const std::vector<std::string> names = {"SRVA", "SRVB", "SRVC", "SRVD"};
    for (std::size_t i = 0; i < names.size(); ++i)
        send_queued(agent_message("AGENT1", 2102, names[i], int(i) * 10));
    held.release();

    std::string log;
    std::vector<std::pair<int, std::string>> events;
    ASSERT_TRUE(eventually([&] {
        fs::path f = find_file(lan.scratch(), "YQVORN.LOG");
        log = f.empty() ? "" : slurp(f);
        events = logged_events(log);
        return events.size() >= names.size();
    })) << log
        << slurp(lan.scratch() / "keshmain.out");
    ASSERT_EQ(events.size(), names.size()) << log;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(events[i].second, names[i]) << log;
        if (i > 0) {
            EXPECT_GT(events[i].first, events[i - 1].first) << log;
        }
    }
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
