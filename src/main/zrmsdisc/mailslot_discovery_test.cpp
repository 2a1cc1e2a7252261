// Mailslot discovery: the machine list, sender checks, message cuts and the controller gate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "diag_capture.h"
#include "fake_lan.h"
#include "lan_fixture.h"
#include "hrx/clock.h"
#include "zrmsdisc/mailslot_discovery.h"

namespace zrsrdisc {
namespace {

using testing::FakeLan;

// A derived object whose controller records what it is given.
class Recorder : public Mailslot_Discovery {
public:
    // The gate is opened in the body, after m_, calls_ and result have been constructed, so no
    // controller call can reach them too early. Passing false leaves it shut, which lets a test
    // look at the listener while it is held.
    explicit Recorder(bool open = true) : Mailslot_Discovery(kServerSlot) {
        if (open) open_controller_gate();
    }
    // Runs before m_ and calls_ are destroyed and while the override below is still in place. By
    // the time the base destructor runs, the members that _Controller_FN uses are gone.
    ~Recorder() { close_controller_gate(); }
    void open() { open_controller_gate(); }
    // Returns a copy made under the lock, so a test can go through it while the listener thread is
    // still appending.
    std::vector<MAIL_HEADER> calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    // Polls for about ten seconds (2000 sleeps of 5 ms) and then gives up with false. It is
    // satisfied by n or more calls, so a test that needs an exact count must check the size as
    // well.
    bool wait_calls(std::size_t n) {
        for (int i = 0; i < 2000; ++i) {
            if (calls().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // What the controller returns to the listener; 0 counts as success. It is written without the
    // lock, so set it before sending the first message.
    std::uint16_t result = 0;

protected:
    // Called from the listener thread while the test thread reads through calls(), hence the
    // shared lock.
    std::uint16_t _Controller_FN(MAIL_HEADER m) override {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(m);
        return result;
    }

private:
    std::mutex m_;
    std::vector<MAIL_HEADER> calls_;
};

// Gives each test a computer called SERVER on a fake network. Messages sent through net_ reach the
// Recorder that the test builds, and diag_ captures what is reported.
class DiscoveryTest : public ::testing::Test {
protected:
    hrx::testing::ScopedLan lan_{"SERVER"};
    testing::ScopedDiagnostics diag_;
    std::shared_ptr<FakeLan> net_ = FakeLan::install("SERVER");
    // Runs after the test body has returned, so a Recorder local to the test is already destroyed
    // when the fake network is taken away.
    void TearDown() override { net_->uninstall(); }
};

// A repeated name updates its existing record in place, while a new name is appended at the end.
TEST_F(DiscoveryTest, ListKeepsFirstArrivalOrderAndLastStatus) {
    Recorder r;
    ASSERT_EQ(r.rc(), 0u);
    struct Case {
        const char* from;
        const char* name;
        std::uint8_t status;
    };
    // Five messages make four records: the third finds AGENT1 again and turns its CONNECT into
    // BROKEN without moving it from first place.
    const Case cases[] = {
        {"AGENT1", "AGENT1", CONNECT}, {"AGENT2", "AGENT2", CONNECT},
        {"AGENT1", "AGENT1", BROKEN},  {"agent3", "agent3", DISCONNECT},
        {"AGENT3", "AGENT3", CONNECT},  // case makes a new record
    };
    for (const auto& c : cases)
        ASSERT_EQ(net_->send_discovery(c.from, c.name, c.status, REPLY), 0u);
    // Each message gets a controller call, the repeated one too, so five calls mean that all five
    // have been through the list.
    ASSERT_TRUE(r.wait_calls(5));
    std::vector<std::pair<std::string, int>> list;
    r.for_each_machine(
        [&](const MACHINE_RECORD& m) { list.emplace_back(m.name, m.status.load()); });
    const std::vector<std::pair<std::string, int>> want = {
        {"AGENT1", BROKEN}, {"AGENT2", CONNECT}, {"agent3", DISCONNECT}, {"AGENT3", CONNECT}};
    EXPECT_EQ(list, want);
    EXPECT_EQ(r.Get_Machine_Status("AGENT1"), BROKEN);
    // A name that is not on the list gives -1, which is distinct from the status values used here.
    EXPECT_EQ(r.Get_Machine_Status("NOBODY"), -1);
    EXPECT_TRUE(r.Set_Machine_Status("AGENT2", BROKEN));
    EXPECT_EQ(r.Get_Machine_Status("AGENT2"), BROKEN);
}

// A message is accepted if its sender matches the name inside it, ignoring case, or if the sender
// is the server itself.
TEST_F(DiscoveryTest, ForgedMessagesAreRefused) {
    Recorder r;
    // Another computer speaking for AGENT1 is dropped; the server's own notices are taken.
    ASSERT_EQ(net_->send_discovery("AGENT2", "AGENT1", DISCONNECT, REPLY), 0u);
    ASSERT_EQ(net_->send_discovery("SERVER", "AGENT9", DISCONNECT, REPLY), 0u);
    ASSERT_EQ(net_->send_discovery("AGENT2", "agent2", CONNECT, REPLY), 0u);  // case folds
    // Messages are handled in the order sent, so once the two later ones are recorded the first
    // has already been decided. That makes the exact count below a sound check that it was
    // refused.
    ASSERT_TRUE(r.wait_calls(2));
    auto calls = r.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_STREQ(calls[0].name, "AGENT9");
    EXPECT_STREQ(calls[1].name, "agent2");
    // The refused message also left no record on the list, not just no controller call.
    EXPECT_EQ(r.Get_Machine_Status("AGENT1"), -1);
}

TEST_F(DiscoveryTest, ShortAndUnterminatedMessages) {
    Recorder r;
    MAILSLOT_MESSAGE m;
    // Fills the whole name field, so the receiver has to supply the terminator itself.
    std::memset(m.head.name, 'A', sizeof m.head.name);  // no NUL in 40 bytes
    m.head.status = CONNECT;
    // Short reads are dropped (the next message is what the controller sees first).
    ASSERT_EQ(net_->send("AGENT7", "\\\\SERVER\\mailslot\\VORNSERV", &m, 41), 0u);
    // Sent as SERVER because the name of A's matches no sender; only the server may speak for
    // another name, so the message gets past the sender check.
    ASSERT_EQ(net_->send("SERVER", "\\\\SERVER\\mailslot\\VORNSERV", &m, sizeof m), 0u);
    ASSERT_TRUE(r.wait_calls(1));
    auto calls = r.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The 40-byte field holds 39 characters and a terminator, so the last A is lost. The list
    // below stores the same cut name, and the lookup must use 39 characters.
    EXPECT_EQ(std::string(calls[0].name), std::string(39, 'A'));
    EXPECT_EQ(r.Get_Machine_Status(std::string(39, 'A').c_str()), CONNECT);
}

// The list is updated before the gate is reached, so a machine can be listed while its controller
// call is still pending.
TEST_F(DiscoveryTest, ControllerWaitsForTheGateAndKeepsOrder) {
    Recorder r(false);
    ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", CONNECT, REQUEST), 0u);
    ASSERT_EQ(net_->send_discovery("AGENT2", "AGENT2", CONNECT, REQUEST), 0u);
    // Held: the listener puts the first on the list and then waits at the gate, so the second
    // stays unread and the controller sees nothing.
    for (int i = 0; i < 2000 && r.machine_count() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Exactly one, although two messages were sent: a listener that read ahead while held could
    // have listed AGENT2 too.
    ASSERT_EQ(r.machine_count(), 1u);
    EXPECT_TRUE(r.calls().empty());
    // Opening the gate releases the held call for AGENT1 first, and only then is AGENT2 read.
    r.open();
    ASSERT_TRUE(r.wait_calls(2));
    EXPECT_STREQ(r.calls()[0].name, "AGENT1");
    EXPECT_STREQ(r.calls()[1].name, "AGENT2");
}

// Covers outgoing messages while detail tracing is off: which name they carry, and which values
// are passed on or refused.
TEST_F(DiscoveryTest, WritesNameTheSenderAndCheckValues) {
    net_->add_listener("AGENT1", kAgentSlot);
    net_->add_listener("AGENT2", kAgentSlot);
    Recorder r;
    struct Case {
        const char* sender;
        std::uint8_t status;
        const char* want;
    };
    // A null sender puts the server's own name in the message. Status 3 goes out unchanged here;
    // with detail tracing on, the same call returns kInvalidStatusOrType, as
    // DetailTracingRefusesBadValues shows.
    const Case cases[] = {
        {nullptr, CONNECT, "SERVER"}, {"AGENT5", DISCONNECT, "AGENT5"}, {nullptr, 3, "SERVER"}};
    for (const auto& c : cases)
        EXPECT_EQ(r.Notify_A_Machine(kAgentSlot, "AGENT1", c.status, REPLY, 2, c.sender), 0);
    auto got = net_->received("AGENT1", kAgentSlot);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_STREQ(got[i].msg.head.name, cases[i].want);
        EXPECT_EQ(got[i].msg.head.status, cases[i].status);
        // The sender argument changes only the name inside the message. For the AGENT5 case the
        // network still sees SERVER as the origin.
        EXPECT_EQ(got[i].from, "SERVER");
    }
    EXPECT_EQ(r.Broadcast_Domain(kAgentSlot, CONNECT, REQUEST), 0);
    // AGENT2 was not addressed by the three notices above, so its single message is the broadcast.
    EXPECT_EQ(net_->received("AGENT2", kAgentSlot).size(), 1u);
    // Nothing listens as GONE, and the failed write comes back to the caller as a nonzero code.
    EXPECT_NE(r.Notify_A_Machine(kAgentSlot, "GONE", CONNECT, REPLY, 2, nullptr), 0);
    // A 40-character sender leaves no room for the terminator in the 40-byte name field, so the
    // call fails; 39 characters is the longest that fits.
    EXPECT_NE(
        r.Notify_A_Machine(kAgentSlot, "AGENT1", CONNECT, REPLY, 2, std::string(40, 'X').c_str()),
        0);
}

// With kTraceDetail on, status values are checked in both directions: a bad outgoing one is never
// written, and a bad incoming one is dropped before the list and the controller.
TEST_F(DiscoveryTest, DetailTracingRefusesBadValues) {
    testing::ScopedDiagnostics traced(kTraceDetail);
    net_->add_listener("AGENT1", kAgentSlot);
    Recorder r;
    EXPECT_EQ(r.Notify_A_Machine(kAgentSlot, "AGENT1", 3, REPLY, 2, nullptr), kInvalidStatusOrType);
    EXPECT_TRUE(net_->received("AGENT1", kAgentSlot).empty());
    ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", 3, REPLY), 0u);
    ASSERT_EQ(net_->send_discovery("AGENT2", "AGENT2", CONNECT, REPLY), 0u);
    // Only AGENT2's message reaches the controller. It was sent second, so AGENT1's has been dealt
    // with by the time this call is seen.
    ASSERT_TRUE(r.wait_calls(1));
    EXPECT_EQ(r.Get_Machine_Status("AGENT1"), -1);
}

// The trace records that name `what`, in order.
std::vector<std::string> records_of(testing::CapturedDiagnostics& d, const std::string& what) {
    std::vector<std::string> out;
    for (const auto& t : d.traces())
        if (t.find(what) != std::string::npos) out.push_back(t);
    return out;
}

// The rule of 80 dashes stands above an entering block and below an exiting one, so that a traced
// call is framed by the pair.
const std::string kLine(80, '-');
std::string entering(const std::string& m) { return "\n" + kLine + "\nEntering " + m + "\n\n"; }
std::string exiting(const std::string& m) { return "\nExiting " + m + "\n" + kLine + "\n"; }

// Compares the complete trace text of each call, so any change to the wording, spacing or order of
// the records shows up here.
TEST_F(DiscoveryTest, WritesAndLookupsTraceBlocksAndDetailLines) {
    net_->add_listener("AGENT1", kAgentSlot);
    testing::ScopedDiagnostics d(kTraceBlocks | kTraceDetail);
    Recorder r;
    ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", CONNECT, REPLY), 0u);
    // Puts AGENT1 on the list before the cases run; the "listed" case depends on it.
    ASSERT_TRUE(r.wait_calls(1));
    const std::string notify = "Mailslot_Discovery::Notify_A_Machine";
    const std::string cast = "Mailslot_Discovery::Broadcast_Domain";
    const std::string status = "Mailslot_Discovery::Get_Machine_Status";
    // Filled in by the "notify fails" case and then read by its expected text, because the trace
    // prints the same code that the call returned.
    std::uint16_t gone = 0;
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string method;
        // A function and not a ready-made vector, so that it is evaluated after the call, when
        // gone has its value.
        std::function<std::vector<std::string>()> want;
    };
    const Case cases[] = {
        {"notify",
         [&] {
             EXPECT_EQ(r.Notify_A_Machine(kAgentSlot, "AGENT1", CONNECT, REPLY, 2, nullptr), 0);
         },
         notify,
         [&] {
             return std::vector<std::string>{
                 entering(notify),
                 "yqvorn: " + notify +
                     " \nyqvorn: Sending message to \\\\AGENT1\\mailslot\\VORNAGNT\n"
                     "yqvorn: Computername = SERVER\nyqvorn: Status = CONNECT \nyqvorn: Type = "
                     "REPLY \nyqvorn: Class = 2\n",
                 "yqvorn: " + notify + " \nyqvorn: write_mailslot successful \n", exiting(notify)};
         }},
        // A failed write skips the exiting block.
        {"notify fails",
         [&] { gone = r.Notify_A_Machine(kAgentSlot, "GONE", DISCONNECT, REQUEST, 1, "AGENT5"); },
         notify,
         [&] {
             return std::vector<std::string>{
                 entering(notify),
                 "yqvorn: " + notify +
                     " \nyqvorn: Sending message to \\\\GONE\\mailslot\\VORNAGNT\n"
                     "yqvorn: Computername = AGENT5\nyqvorn: Status = DISCONNECT \nyqvorn: Type = "
                     "REQUEST \nyqvorn: Class = 1\n",
                 "yqvorn: " + notify +
                     " \nyqvorn: write_mailslot returned error : " + std::to_string(gone) + "\n"};
         }},
        {"invalid",
         [&] {
             // Both the status 3 and the type 2 are out of range, so that each gets its own
             // invalid text in the trace.
             EXPECT_EQ(r.Notify_A_Machine(kAgentSlot, "AGENT1", 3, 2, 2, nullptr),
                       kInvalidStatusOrType);
         },
         notify,
         [&] {
             // The records stop after the message details: a refused call traces neither a write
             // result nor an exiting block.
             return std::vector<std::string>{
                 entering(notify),
                 "yqvorn: " + notify +
                     " \nyqvorn: Sending message to \\\\AGENT1\\mailslot\\VORNAGNT\n"
                     "yqvorn: Computername = SERVER\nyqvorn: Status = Invalid status! \nyqvorn: "
                     "Type = Invalid type! \n"
                     "yqvorn: Class = 2\n"};
         }},
        {"broadcast", [&] { EXPECT_EQ(r.Broadcast_Domain(kAgentSlot, CONNECT, REQUEST), 0); }, cast,
         [&] {
             // The target computer is shown as *, and unlike a notice to one machine the record
             // has no Class line.
             return std::vector<std::string>{
                 entering(cast),
                 "yqvorn: " + cast +
                     " \nyqvorn: Broadcasting message ....... \n"
                     "yqvorn: Sending message to \\\\*\\mailslot\\VORNAGNT\n"
                     "yqvorn: Computername = SERVER\nyqvorn: Status = CONNECT \nyqvorn: Type = "
                     "REQUEST \n",
                 "yqvorn: " + cast + " \nyqvorn: write_mailslot successful \n", exiting(cast)};
         }},
        {"listed", [&] { EXPECT_EQ(r.Get_Machine_Status("AGENT1"), CONNECT); }, status,
         [&] {
             return std::vector<std::string>{entering(status),
                                             "yqvorn: " + status +
                                                 " \nyqvorn: About to loop thru machine list\n"
                                                 "yqvorn: Found the machine AGENT1 on the "
                                                 "list\nyqvorn: Current status = CONNECT \n",
                                             exiting(status)};
         }},
        {"unlisted", [&] { EXPECT_EQ(r.Get_Machine_Status("NOBODY"), -1); }, status,
         [&] {
             // Not finding the machine is a normal outcome, so the exiting block is still traced,
             // unlike after a failed write.
             return std::vector<std::string>{entering(status),
                                             "yqvorn: " + status +
                                                 " \nyqvorn: About to loop thru machine "
                                                 "list\nyqvorn: Machine not found on list ! \n",
                                             exiting(status)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what construction and earlier cases traced, so each comparison sees only its own
        // call.
        d->clear();
        c.call();
        // Selecting by method name keeps out records that the listener thread may add at the same
        // time.
        EXPECT_EQ(records_of(*d, c.method), c.want());
    }
    // Guards the failure case: with a zero code its expected text would describe a write that had
    // not failed.
    EXPECT_NE(gone, 0);
}

TEST_F(DiscoveryTest, ConstructionAndDestructionTraceTheirSteps) {
    testing::ScopedDiagnostics d(kTraceBlocks | kTraceDetail);
    const std::string ctor = "Mailslot_Discovery::Mailslot_Discovery";
    const std::string dtor = "Mailslot_Discovery::~Mailslot_Discovery";
    const std::string kill = "Mailslot_Discovery::Kill_Listen_Thread";
    const std::string dispatch = "Mailslot_Discovery::Dispatch_Listen_Thread";
    // Kept outside the inner scope because the trace of the destructor is checked against it after
    // the object has gone.
    hrx::TID tid = 0;
    {
        Recorder r;
        tid = r.listen_thread();
        ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", CONNECT, REPLY), 0u);
        ASSERT_TRUE(r.wait_calls(1));
        // The character after the name tells the records apart: a space follows it in detail
        // records, a newline in the entering and exiting blocks. The string size of 6 is the
        // length of SERVER.
        EXPECT_EQ(records_of(*d, ctor + " "),
                  (std::vector<std::string>{
                      "yqvorn: " + ctor +
                          " \nyqvorn: make_mailslot successful \nyqvorn: Mailslot handle = 0\n",
                      "yqvorn: " + ctor +
                          " \nyqvorn: requester successful \n"
                          "yqvorn: Computer Name = SERVER  string size = 6\n"}));
        EXPECT_EQ(records_of(*d, ctor + "\n"),
                  (std::vector<std::string>{entering(ctor), exiting(ctor)}));
        // The dispatch: its blocks and one record per host call, in call order.
        auto recs = records_of(*d, dispatch);
        // One entering block, five steps and one exiting block.
        ASSERT_EQ(recs.size(), 7u);
        EXPECT_EQ(recs.front(), entering(dispatch));
        const char* steps[] = {
            "create_event_sem successful \nyqvorn: Sem handle = ",
            "create_thread successful \nyqvorn: Thread ID  = ",
            "set_priority successful \nyqvorn: Priority class = TIMECRITICAL + 31 \n",
            "wait_event_sem successful \n", "close_event_sem successful \n"};
        // Checks only how each record starts, since semaphore handles and thread IDs differ from
        // run to run. Step i is record i + 1 because the entering block comes first.
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(recs[i + 1].rfind("yqvorn: " + dispatch + " \nyqvorn: " + steps[i], 0), 0u)
                << recs[i + 1];
        // The traced ID must be the one that listen_thread() hands out.
        EXPECT_NE(recs[2].find("Thread ID  = " + std::to_string(tid) + "\n"), std::string::npos);
        EXPECT_EQ(recs.back(), exiting(dispatch));
        // Leaves only what the destructor traces for the checks after the scope.
        d->clear();
    }
    // The mailslot is deleted first and the machine list is freed after it, one record for each
    // node.
    EXPECT_EQ(
        records_of(*d, dtor),
        (std::vector<std::string>{
            entering(dtor), "yqvorn: " + dtor + " \nyqvorn: delete_mailslot successful \n",
            "yqvorn: " + dtor +
                " \nyqvorn: following node was deleted : machine = AGENT1  status = CONNECT \n",
            exiting(dtor)}));
    // The listener is still running when the object is destroyed, so the kill path is taken and
    // names the thread saved in tid.
    EXPECT_EQ(records_of(*d, kill),
              (std::vector<std::string>{
                  entering(kill),
                  "yqvorn: " + kill + " \nyqvorn: Listen thread is STILL running! Thread ID = " +
                      std::to_string(tid) +
                      "\nyqvorn: We must kill the thread! \nyqvorn: kill_thread successful \n",
                  exiting(kill)}));
}

// Follows one machine through being added, updated and then refused, checking the listener's
// records for each message.
TEST_F(DiscoveryTest, ListenLoopTracesEachMessage) {
    testing::ScopedDiagnostics d(kTraceDetail);
    Recorder r;
    struct Case {
        std::uint8_t status;
        std::uint8_t type;
        std::vector<std::string> want;
    };
    const std::string read = "yqvorn: read_mailslot successful \n";
    const std::string loop = "yqvorn: About to loop thru machine list\n";
    // The order matters: the second case finds AGENT1 with the old status CONNECT only because the
    // first case added it.
    const Case cases[] = {
        {CONNECT,
         REQUEST,
         {read +
              "yqvorn: Computername = AGENT1\nyqvorn: Status = CONNECT \nyqvorn: Type = REQUEST \n",
          loop + "yqvorn: Adding the machine AGENT1 to the list\nyqvorn: New status = CONNECT \n",
          "yqvorn: _Controller_FN successful \n"}},
        {BROKEN,
         REPLY,
         {read + "yqvorn: Computername = AGENT1\nyqvorn: Status = BROKEN \nyqvorn: Type = REPLY \n",
          loop + "yqvorn: Found the machine AGENT1 on the list\nyqvorn: Old status = CONNECT   new "
                 "status = BROKEN \n",
          "yqvorn: _Controller_FN successful \n"}},
        // Traced as invalid and dropped: no list change, no controller call.
        {DISCONNECT,
         7,
         {read + "yqvorn: Computername = AGENT1\nyqvorn: Status = DISCONNECT \nyqvorn: Type = "
                 "Invalid type! \n"}},
    };
    const std::string head = "yqvorn: Mailslot_Discovery::_Listen_Thread \n";
    // Everything but the waits; the start signal comes first.
    auto lines = [&] {
        std::vector<std::string> out;
        // Strips the common heading and leaves out the waiting records, whose number at any moment
        // depends on how far the loop has got.
        for (const auto& t : records_of(*d, head))
            if (t.find("Waiting for incoming mail") == std::string::npos)
                out.push_back(t.substr(head.size()));
        return out;
    };
    // The listener posts this semaphore before it reads any mail; the constructor's dispatch step
    // waits for it.
    std::vector<std::string> want = {"yqvorn: post_event_sem successful \n"};
    for (const auto& c : cases) {
        ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", c.status, c.type), 0u);
        want.insert(want.end(), c.want.begin(), c.want.end());
        // Waits on trace lines and not on controller calls, because the third message never
        // reaches the controller. The expected total grows from 1 to 4, 7 and then 8 lines, and
        // each message is fully traced before the next is sent.
        for (int i = 0; i < 2000 && lines().size() < want.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(r.calls().size(), 2u);
}

// A nonzero controller result is reported, but it does not end the loop: the second message is
// still read and delivered.
TEST_F(DiscoveryTest, ListenerGoesOnAfterControllerFailure) {
    Recorder r;
    r.result = 5;
    ASSERT_EQ(net_->send_discovery("AGENT1", "AGENT1", CONNECT, REPLY), 0u);
    ASSERT_EQ(net_->send_discovery("AGENT2", "AGENT2", CONNECT, REPLY), 0u);
    ASSERT_TRUE(r.wait_calls(2));
    EXPECT_TRUE(diag_->reported("Mailslot_Discovery::_Listen_Thread : _Controller_FN"));
}

// Both objects ask for the same mailslot on SERVER. The second gets an error in rc() and starts no
// listener, which its thread ID of 0 shows, while the first is unaffected.
TEST_F(DiscoveryTest, SecondSlotOnOneComputerFails) {
    Recorder a;
    Recorder b;
    EXPECT_EQ(a.rc(), 0u);
    EXPECT_EQ(b.rc(), hrx::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(b.listen_thread(), 0u);
}

// A transport whose reads always fail; it notes the clock time of each read.
class FailingTransport : public MailTransport {
public:
    // Kept apart from the transport, which is handed over as a unique_ptr, so that the test can
    // still read the times. The lock is needed because the listener appends while the test polls.
    struct Reads {
        std::mutex m;
        std::vector<std::int64_t> at_ms;
        std::vector<std::int64_t> times() {
            std::lock_guard<std::mutex> g(m);
            return at_ms;
        }
    };
    // The pointer is borrowed: the Reads object must outlive every transport made with it.
    explicit FailingTransport(Reads* reads) : reads_(reads) {}
    // Creation succeeds, so construction goes on to start the listener and only the reads fail.
    hrx::APIRET create(std::string_view, std::uint32_t, std::uint32_t) override { return 0; }
    // Fails at once without blocking, so any gap between two recorded times comes from the
    // listener's own pause.
    hrx::APIRET read(void*, std::uint32_t, std::uint32_t*, std::string*) override {
        std::lock_guard<std::mutex> g(reads_->m);
        reads_->at_ms.push_back(hrx::mono_ms());
        return hrx::ERROR_GEN_FAILURE;
    }
    hrx::APIRET write(std::string_view, const void*, std::uint32_t, std::uint16_t,
                      std::uint16_t) override {
        return 0;
    }
    hrx::APIRET remove() override { return 0; }
    hrx::APIRET computer_name(std::string& out) override {
        out = "SERVER";
        return 0;
    }

private:
    Reads* reads_;
};

// Runs on a manual clock, so the pause after a failed read is measured in clock time that only
// this test moves.
TEST(DiscoveryReads, FailedReadPausesAndStopEndsIt) {
    hrx::testing::ScopedLan lan("SERVER");
    testing::ScopedDiagnostics diag;
    auto clock = std::make_shared<hrx::ManualClock>();
    hrx::set_clock(clock);
    // Declared before the Recorder's scope so that it is still alive for any read the listener
    // makes until it is stopped.
    FailingTransport::Reads reads;
    // Must be set before the Recorder is built, as its constructor already needs a transport to
    // create the mailslot.
    set_mail_transport_factory([&] { return std::make_unique<FailingTransport>(&reads); });
    {
        Recorder r;
        ASSERT_EQ(r.rc(), 0u);
        // The clock moves only in small steps here: a reader that did not wait out its pause
        // would read again at the same clock time.
        for (int i = 0; i < 3000 && reads.times().size() < 3; ++i) {
            // Up to 3000 steps of 100 ms give the listener at most 300,000 ms of clock time for
            // its three reads, while the real sleep only lets its thread run.
            clock->advance_ms(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The clock is not advanced from here on, so a pause still in progress cannot run out by
        // itself before the Recorder is destroyed.
        const auto at = reads.times();
        ASSERT_GE(at.size(), 3u);
        // Starts at 1 because each read is compared with the one before it; the first has no pause
        // ahead of it.
        for (std::size_t i = 1; i < at.size(); ++i)
            EXPECT_GE(at[i] - at[i - 1], kReadRetryMs) << "read " << i;
        EXPECT_TRUE(diag->reported("Mailslot_Discovery::_Listen_Thread : read_mailslot"));
    }  // the stop ends the pause
    // The factory refers to the local reads, so it is removed before this function returns, and
    // only after the Recorder has gone.
    set_mail_transport_factory(nullptr);
    hrx::set_clock(nullptr);
}

}  // namespace
}  // namespace zrsrdisc
