// Mailslot discovery: the machine list, sender checks, message cuts and the controller gate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "diag_capture.h"
#include "fake_lan.h"
#include "lan_fixture.h"
#include "hrx/clock.h"
#include "zrsrdisc/discovery.h"

namespace zrsrdisc {
namespace {

using testing::FakeLan;

// A derived object whose controller records what it is given.
class Recorder : public Mailslot_Discovery {
public:
    // The gate is opened in the constructor body, when m_ and calls_ exist and virtual calls
    // already reach this class, so no message can arrive at a half-built object. With open set to
    // false a test holds the messages back and calls open() itself.
    explicit Recorder(bool open = true) : Mailslot_Discovery(kServerSlot) {
        if (open) open_controller_gate();
    }
    // Closing the gate must come first here: m_ and calls_ are destroyed before the base
    // destructor runs, and a controller call arriving in between would use dead members.
    ~Recorder() { close_controller_gate(); }
    void open() { open_controller_gate(); }
    // Hands out a copy made under the lock, so a test can inspect it while the listener goes on
    // appending.
    std::vector<MAIL_HEADER> calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    // Polls up to 2000 times with 5 ms between looks, so a missing message fails after roughly ten
    // seconds. It returns true at n or more calls; a test that needs an exact number checks the
    // size afterwards.
    bool wait_calls(std::size_t n) {
        for (int i = 0; i < 2000; ++i) {
            if (calls().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::uint16_t result = 0;

protected:
    // Runs for each message let through the gate. The header is kept before result is returned, so
    // a call that reports failure is still recorded.
    std::uint16_t _Controller_FN(MAIL_HEADER m) override {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(m);
        return result;
    }

private:
    std::mutex m_;
    std::vector<MAIL_HEADER> calls_;
};

class DiscoveryTest : public ::testing::Test {
protected:
    // Members are built in this order, so the scratch LAN and the diagnostics are in place before
    // the fake network is installed. A Recorder is local to its test body and is therefore gone by
    // the time TearDown uninstalls the network.
    hrx::testing::ScopedLan lan_{"SERVER"};
    testing::ScopedDiagnostics diag_;
    std::shared_ptr<FakeLan> net_ = FakeLan::install("SERVER");
    void TearDown() override { net_->uninstall(); }
};

TEST_F(DiscoveryTest, ListKeepsFirstArrivalOrderAndLastStatus) {
    Recorder r;
    ASSERT_EQ(r.rc(), 0u);
    struct Case { const char* from; const char* name; std::uint8_t status; };
    // Five messages give four records: the second AGENT1 changes the status from CONNECT to BROKEN
    // but keeps first place, while agent3 and AGENT3 count as two names.
    const Case cases[] = {
        {"AGENT1", "AGENT1", CONNECT}, {"AGENT2", "AGENT2", CONNECT}, {"AGENT1", "AGENT1", BROKEN},
        {"agent3", "agent3", DISCONNECT}, {"AGENT3", "AGENT3", CONNECT},  // case makes a new record
    };
    for (const auto& c : cases) ASSERT_EQ(net_->send_discovery(c.from, c.name, c.status, REPLY), 0u);
    // The controller is called per message, not per new name, so five calls show that the repeated
    // AGENT1 has been handled too.
    ASSERT_TRUE(r.wait_calls(5));
    std::vector<std::pair<std::string, int>> list;
    r.for_each_machine([&](const MACHINE_RECORD& m) { list.emplace_back(m.name, m.status.load()); });
    const std::vector<std::pair<std::string, int>> want = {
        {"AGENT1", BROKEN}, {"AGENT2", CONNECT}, {"agent3", DISCONNECT}, {"AGENT3", CONNECT}};
    EXPECT_EQ(list, want);
    EXPECT_EQ(r.Get_Machine_Status("AGENT1"), BROKEN);
    EXPECT_EQ(r.Get_Machine_Status("NOBODY"), -1);
    EXPECT_TRUE(r.Set_Machine_Status("AGENT2", BROKEN));
    EXPECT_EQ(r.Get_Machine_Status("AGENT2"), BROKEN);
}

TEST_F(DiscoveryTest, ForgedMessagesAreRefused) {
    Recorder r;
    // Another computer speaking for AGENT1 is dropped; the server's own notices are taken.
    ASSERT_EQ(net_->send_discovery("AGENT2", "AGENT1", DISCONNECT, REPLY), 0u);
    ASSERT_EQ(net_->send_discovery("SERVER", "AGENT9", DISCONNECT, REPLY), 0u);
    ASSERT_EQ(net_->send_discovery("AGENT2", "agent2", CONNECT, REPLY), 0u);  // case folds
    // Two of the three messages count. The forged one was sent first, so had it been accepted it
    // would stand at calls[0] and the checks below would fail.
    ASSERT_TRUE(r.wait_calls(2));
    auto calls = r.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_STREQ(calls[0].name, "AGENT9");
    EXPECT_STREQ(calls[1].name, "agent2");
    // A refused message must leave no record either; -1 is the answer for a name not in the list.
    EXPECT_EQ(r.Get_Machine_Status("AGENT1"), -1);
}

TEST_F(DiscoveryTest, ShortAndUnterminatedMessages) {
    Recorder r;
    MAILSLOT_MESSAGE m;
    std::memset(m.head.name, 'A', sizeof m.head.name);  // no NUL in 40 bytes
    m.head.status = CONNECT;
    // Short reads are dropped (the next message is what the controller sees first).
    ASSERT_EQ(net_->send("AGENT7", "\\\\SERVER\\mailslot\\VORNSERV", &m, 41), 0u);
    // The sender is SERVER because no computer bears the name of forty A's, and the server may
    // speak for another name.
    ASSERT_EQ(net_->send("SERVER", "\\\\SERVER\\mailslot\\VORNSERV", &m, sizeof m), 0u);
    ASSERT_TRUE(r.wait_calls(1));
    auto calls = r.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The last of the 40 name bytes gives way to the terminator, which leaves 39 letters; the list
    // stores the same shortened name.
    EXPECT_EQ(std::string(calls[0].name), std::string(39, 'A'));
    EXPECT_EQ(r.Get_Machine_Status(std::string(39, 'A').c_str()), CONNECT);
}

TEST_F(DiscoveryTest, ControllerWaitsForTheGateAndKeepsOrder) {
    Recorder r(false);
    ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", CONNECT, REQUEST), 0u);
    ASSERT_EQ(net_->send_discovery("AGENT2", "AGENT2", CONNECT, REQUEST), 0u);
    // Held: the list may see the first, the controller sees nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(r.calls().empty());
    // Both messages were sent while the gate was shut; opening it must release them in sending
    // order, with none lost.
    r.open();
    ASSERT_TRUE(r.wait_calls(2));
    EXPECT_STREQ(r.calls()[0].name, "AGENT1");
    EXPECT_STREQ(r.calls()[1].name, "AGENT2");
}

TEST_F(DiscoveryTest, WritesNameTheSenderAndCheckValues) {
    net_->add_listener("AGENT1", kAgentSlot);
    net_->add_listener("AGENT2", kAgentSlot);
    Recorder r;
    struct Case { const char* sender; std::uint8_t status; const char* want; };
    // A null sender is replaced by this computer's name, and a given one goes out as it is. Status
    // 3 passes here, while DetailTracingRefusesBadValues shows the same value refused under
    // kTraceDetail.
    const Case cases[] = {{nullptr, CONNECT, "SERVER"}, {"AGENT5", DISCONNECT, "AGENT5"}, {nullptr, 3, "SERVER"}};
    for (const auto& c : cases)
        EXPECT_EQ(r.Notify_A_Machine(kAgentSlot, "AGENT1", c.status, REPLY, 2, c.sender), 0);
    auto got = net_->received("AGENT1", kAgentSlot);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_STREQ(got[i].msg.head.name, cases[i].want);
        EXPECT_EQ(got[i].msg.head.status, cases[i].status);
        // The transport's sender stays SERVER even where the header names AGENT5, so the two are
        // checked apart.
        EXPECT_EQ(got[i].from, "SERVER");
    }
    EXPECT_EQ(r.Broadcast_Domain(kAgentSlot, CONNECT, REQUEST), 0);
    // The earlier notices went to AGENT1 alone, so the one message here is the broadcast.
    EXPECT_EQ(net_->received("AGENT2", kAgentSlot).size(), 1u);
    EXPECT_NE(r.Notify_A_Machine(kAgentSlot, "GONE", CONNECT, REPLY, 2, nullptr), 0);
    // Forty characters leave no place for the terminator in the 40-byte name, so the write is
    // refused; 39 is the longest that fits.
    EXPECT_NE(r.Notify_A_Machine(kAgentSlot, "AGENT1", CONNECT, REPLY, 2, std::string(40, 'X').c_str()), 0);
}

TEST_F(DiscoveryTest, DetailTracingRefusesBadValues) {
    testing::ScopedDiagnostics traced(kTraceDetail);
    net_->add_listener("AGENT1", kAgentSlot);
    Recorder r;
    EXPECT_EQ(r.Notify_A_Machine(kAgentSlot, "AGENT1", 3, REPLY, 2, nullptr), kInvalidStatusOrType);
    EXPECT_TRUE(net_->received("AGENT1", kAgentSlot).empty());
    ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", 3, REPLY), 0u);
    // A good message follows the bad one. Once the controller has been called for it, the bad one
    // has already been handled, so the -1 below means refused and not merely late.
    ASSERT_EQ(net_->send_discovery("AGENT2", "AGENT2", CONNECT, REPLY), 0u);
    ASSERT_TRUE(r.wait_calls(1));
    EXPECT_EQ(r.Get_Machine_Status("AGENT1"), -1);
}

TEST_F(DiscoveryTest, ListenerGoesOnAfterControllerFailure) {
    Recorder r;
    r.result = 5;
    ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", CONNECT, REPLY), 0u);
    ASSERT_EQ(net_->send_discovery("AGENT2", "AGENT2", CONNECT, REPLY), 0u);
    // The second call is the proof: it can come only if the listener went on reading after the
    // first call returned 5.
    ASSERT_TRUE(r.wait_calls(2));
    EXPECT_TRUE(diag_->reported("Mailslot_Discovery::_Listen_Thread : _Controller_FN"));
}

TEST_F(DiscoveryTest, SecondSlotOnOneComputerFails) {
    Recorder a;
    // The constructor of the second object still completes. The failure shows in rc() and in a
    // listen thread id of 0, so callers must check rc().
    Recorder b;
    EXPECT_EQ(a.rc(), 0u);
    EXPECT_EQ(b.rc(), hrx::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(b.listen_thread(), 0u);
}

// A transport whose reads always fail.
class FailingTransport : public MailTransport {
public:
    // The counter belongs to the test and is only pointed to, so it must outlive the transport.
    explicit FailingTransport(std::atomic<int>* reads) : reads_(reads) {}
    hrx::APIRET create(std::string_view, std::uint32_t, std::uint32_t) override { return 0; }
    hrx::APIRET read(void*, std::uint32_t, std::uint32_t*, std::string*) override {
        // The read fails at once without waiting, so a listener that did not pause would drive
        // this count up quickly.
        ++*reads_;
        return hrx::ERROR_GEN_FAILURE;
    }
    hrx::APIRET write(std::string_view, const void*, std::uint32_t, std::uint16_t, std::uint16_t) override { return 0; }
    hrx::APIRET remove() override { return 0; }
    hrx::APIRET computer_name(std::string& out) override {
        out = "SERVER";
        return 0;
    }

private:
    std::atomic<int>* reads_;
};

TEST(DiscoveryReads, FailedReadPausesAndStopEndsIt) {
    hrx::testing::ScopedLan lan("SERVER");
    testing::ScopedDiagnostics diag;
    // This clock stands still until the test advances it, so the listener's pause lasts exactly as
    // long as the test wants.
    auto clock = std::make_shared<hrx::ManualClock>();
    hrx::set_clock(clock);
    std::atomic<int> reads{0};
    // The factory must be set before the Recorder is built, and it holds a reference to reads,
    // which is why it is cleared before the test returns.
    set_mail_transport_factory([&] { return std::make_unique<FailingTransport>(&reads); });
    {
        // The inner block destroys the Recorder while its second pause is running on a stopped
        // clock. The destructor can return only if stopping cuts that pause short, and the clock
        // and factory are reset after it.
        Recorder r;
        ASSERT_EQ(r.rc(), 0u);
        for (int i = 0; i < 2000 && reads.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Thirty milliseconds of real time give a spinning listener the chance to show itself as a
        // count above 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(reads.load(), 1);  // waiting out its pause, not spinning
        clock->advance_ms(kReadRetryMs);
        for (int i = 0; i < 2000 && reads.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(reads.load(), 2);
        EXPECT_TRUE(diag->reported("Mailslot_Discovery::_Listen_Thread : read_mailslot"));
    }  // the stop ends the pause
    set_mail_transport_factory(nullptr);
    hrx::set_clock(nullptr);
}

}  // namespace
}  // namespace zrsrdisc
