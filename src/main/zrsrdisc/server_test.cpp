// The agent pipe server: the thread pool, records from agents into the event queue, and the
// checks on what arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "hrx/queue.h"
#include "memory_journal.h"
#include "server_fixture.h"
#include "zrsrdisc/event.h"
#include "zrsrdisc/journal.h"

namespace zrsrdisc {
namespace {

using testing::eventually;
using testing::ServerFixture;

TEST(PipePool, OptimalThreadCount) {
    const unsigned want[26] = {1, 1, 1, 2, 2, 3, 3,  4,  4,  5,  5,  6,  6,
                               7, 7, 8, 8, 9, 9, 10, 10, 10, 10, 10, 10, 10};
    for (unsigned n = 0; n <= 25; ++n) EXPECT_EQ(optimal_threads(n), want[n]) << n << " agents";
}

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(hrx::create_queue(&queue_, hrx::QUE_FIFO, kEventQueueName), 0u);
        f_.start();
        ASSERT_EQ(f_.server->rc(), 0u);
    }
    void TearDown() override {
        f_.server.reset();
        drain();
        hrx::close_queue(queue_);
    }
    // A KVAN_MESSAGE: the 30-byte name and a record body.
    static std::string kvan(const std::string& name, std::size_t body = 64) {
        std::string m(kKvanNameBytes, '\0');
        std::memcpy(m.data(), name.data(), name.size());
        m.append(body, 'r');
        return m;
    }
    // The senders of the events queued so far, taken off the queue.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        for (;;) {
            hrx::RequestData req;
            std::uint32_t len = 0;
            void* data = nullptr;
            if (hrx::read_queue(queue_, &req, &len, &data, 0, false, nullptr, 0) != 0) break;
            auto* ev = static_cast<Event_Class*>(data);
            out.push_back(ev->sender());
            delete ev;
        }
        return out;
    }
    std::vector<std::string> wait_events(std::size_t n) {
        std::vector<std::string> got;
        eventually([&] {
            auto more = drain();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= n;
        });
        return got;
    }
    ServerFixture f_;
    hrx::HQUEUE queue_ = 0;
};

TEST_F(Server, PoolFollowsConnectedAgents) {
    EXPECT_EQ(f_.server->thread_count(), 1u);
    for (int i = 0; i < 6; ++i) f_.agent("AG" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return f_.server->thread_count() == 3; }));
    EXPECT_EQ(f_.net->pipe_instances(), 3);
    // Four go away: the wanted count falls at once, the surplus threads end after a message.
    for (int i = 0; i < 4; ++i)
        f_.net->send_discovery("AG" + std::to_string(i), "AG" + std::to_string(i), DISCONNECT,
                               REPLY);
    ASSERT_TRUE(eventually([&] { return f_.server->optimal_count() == 1; }));
    EXPECT_EQ(f_.server->thread_count(), 3u);
    ASSERT_TRUE(f_.net->pipe_send("AG4", kvan("AG4")));
    ASSERT_TRUE(eventually([&] { return f_.server->thread_count() == 2; }));
    ASSERT_TRUE(f_.net->pipe_send("AG5", kvan("AG5")));
    ASSERT_TRUE(eventually([&] { return f_.server->thread_count() == 1; }));
    ASSERT_TRUE(f_.net->pipe_send("AG5", kvan("AG5")));
    EXPECT_EQ(wait_events(3), (std::vector<std::string>{"AG4", "AG5", "AG5"}));
    EXPECT_EQ(f_.server->thread_count(), 1u);
}

TEST_F(Server, RecordsReachTheQueueAndTheConsole) {
    f_.agent("AGENT1");
    f_.agent("AGENT2", BROKEN);
    ASSERT_TRUE(f_.shows("AGENT2", "Connection Broken"));
    f_.net->clear_received();
    ASSERT_TRUE(f_.net->pipe_send("AGENT1", kvan("AGENT1")));
    ASSERT_TRUE(f_.net->pipe_send("AGENT2", kvan("AGENT2")));
    EXPECT_EQ(wait_events(2), (std::vector<std::string>{"AGENT1", "AGENT2"}));
    ASSERT_TRUE(eventually([&] { return f_.row("AGENT2")->cells[4].size() == 19; }));
    EXPECT_EQ(f_.row("AGENT1")->cells[4].size(), 19u);
    // The BROKEN one is asked to connect again; the connected one hears nothing.
    ASSERT_TRUE(eventually([&] { return f_.sent_to("AGENT2") == 1; }));
    auto got = f_.net->received("AGENT2", kAgentSlot);
    EXPECT_EQ(got[0].msg.head.status, CONNECT);
    EXPECT_EQ(got[0].msg.head.type, REQUEST);
    EXPECT_EQ(f_.sent_to("AGENT1"), 0u);
}

TEST_F(Server, ForgedOversizeAndUnknownRecords) {
    f_.agent("AGENT1");
    ASSERT_TRUE(f_.shows("AGENT1", "Connected"));
    // Another computer speaking for AGENT1; a record longer than the largest one; a record from
    // a machine the console has no row for (queued all the same).
    ASSERT_TRUE(f_.net->pipe_send("AGENT2", kvan("AGENT1")));
    ASSERT_TRUE(f_.net->pipe_send("AGENT1", kvan("AGENT1", kMaxKvanMessage), true));
    ASSERT_TRUE(f_.net->pipe_send("AGENT9", kvan("AGENT9")));
    // The largest record an agent may send is taken whole.
    ASSERT_TRUE(f_.net->pipe_send("AGENT1", kvan("AGENT1", kMaxKvanMessage - kKvanNameBytes)));
    EXPECT_EQ(wait_events(2), (std::vector<std::string>{"AGENT9", "AGENT1"}));
    EXPECT_TRUE(
        f_.diag->reported("Vorn_Server::_NP_Threads : record names AGENT1 but came from AGENT2"));
    EXPECT_TRUE(
        f_.diag->reported("Vorn_Server::_NP_Threads : record longer than 12318 bytes dropped"));
    EXPECT_EQ(f_.server->thread_count(), 1u);
    EXPECT_EQ(f_.row("AGENT9"), nullptr);
}

// The agent is let go in order only once its record is in the journal, or when the record is
// refused (it would never be taken); a record the journal could not keep leaves the agent
// without that answer, so that it sends the record again.
TEST_F(Server, AnAgentIsLetGoInOrderOnlyOnceItsRecordIsKept) {
    std::atomic<bool> fail{false};
    std::string journal_bytes;
    auto j = std::make_shared<RecordJournal>(
        std::make_unique<zrsrdisc::testing::MemoryJournalFile>(journal_bytes, &fail));
    JournalOpen opened;
    ASSERT_EQ(j->open(opened), 0u);
    set_record_journal(j);
    struct Restore {
        ~Restore() { set_record_journal(nullptr); }
    } restore;
    f_.agent("AGENT1");
    ASSERT_TRUE(f_.shows("AGENT1", "Connected"));
    struct Case {
        const char* what;
        const char* from;
        bool fail;
        bool released;
        std::size_t pending;  // journal records pending when the agent is let go
    } cases[] = {
        {"kept", "AGENT1", false, true, 1},
        {"refused: from another computer", "AGENT2", false, true, 1},
        {"the journal cannot keep it", "AGENT1", true, false, 0},
        {"kept once the journal works again", "AGENT1", false, true, 2},
    };
    for (const auto& c : cases) {
        fail = c.fail;
        ASSERT_TRUE(f_.net->pipe_send(c.from, kvan("AGENT1"))) << c.what;
        std::shared_ptr<testing::FakeServerLan::Conn> conn;
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(f_.net->m);
            conn = f_.net->handed.back();
            return conn->released || conn->abandoned;
        })) << c.what;
        EXPECT_EQ(conn->released, c.released) << c.what;
        EXPECT_EQ(conn->abandoned, !c.released) << c.what;
        if (c.released) {
            EXPECT_EQ(conn->journal_pending, c.pending) << c.what;
        }
    }
    // The record the journal could not keep still went on to the engine, as before.
    EXPECT_EQ(wait_events(3), (std::vector<std::string>{"AGENT1", "AGENT1", "AGENT1"}));
    EXPECT_EQ(f_.server->thread_count(), 1u);
}

// The trace records that name `what`, in order.
std::vector<std::string> records_of(testing::CapturedDiagnostics& d, const std::string& what) {
    std::vector<std::string> out;
    for (const auto& t : d.traces())
        if (t.find(what) != std::string::npos) out.push_back(t);
    return out;
}

TEST_F(Server, ControllerAndDestructorTraceTheirLines) {
    testing::ScopedDiagnostics d(kTraceDetail);
    const std::string ctl = "yqvorn: Vorn_Server::_Controller_FN \n";
    const std::string ok = "yqvorn: We're OK. There is no need to dispatch any more threads!\n";
    struct Case {
        const char* agent;
        std::uint8_t type;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"AGENT1",
         REQUEST,
         {ctl + "yqvorn: Current Threads = 1\nyqvorn: Optimal Threads = 1\n" + ok,
          ctl + "yqvorn: Mail type is a REQUEST ... We must REPLY\n"}},
        {"AGENT2",
         REPLY,
         {ctl + "yqvorn: Current Threads = 1\nyqvorn: Optimal Threads = 1\n" + ok}},
        {"AGENT3",
         REPLY,
         {ctl + "yqvorn: Current Threads = 1\nyqvorn: Optimal Threads = 2\nyqvorn: We are "
                "dispatching 1 more NP threads\n"}},
    };
    std::vector<std::string> want;
    for (const auto& c : cases) {
        f_.agent(c.agent, CONNECT, c.type);
        ASSERT_TRUE(f_.shows(c.agent, "Connected"));
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_TRUE(eventually([&] { return records_of(*d, ctl).size() >= want.size(); }));
    }
    EXPECT_EQ(records_of(*d, ctl), want);
    ASSERT_TRUE(eventually([&] { return f_.server->thread_count() == 2; }));
    f_.server.reset();
    const std::string dtor = "yqvorn: Vorn_Server::~Vorn_Server \n";
    std::vector<std::string> bye = {dtor + "yqvorn: We are destructing! \n"};
    for (const char* a : {"AGENT1", "AGENT2", "AGENT3"})
        bye.push_back(
            dtor + "yqvorn: The Agent " + a +
            " is CONNECTed.\nThis Agent will now be notified that we are shutting down!\n");
    EXPECT_EQ(records_of(*d, dtor), bye);
}

TEST_F(Server, PipeThreadsTraceTheirBlocks) {
    testing::ScopedDiagnostics d(kTraceBlocks);
    const std::string line(80, '-');
    // Two agents raise the pool to one more thread; the surplus one leaves after its message.
    f_.agent("AGENT1");
    f_.agent("AGENT2");
    f_.agent("AGENT3");
    ASSERT_TRUE(eventually([&] { return f_.server->thread_count() == 2; }));
    f_.net->send_discovery("AGENT3", "AGENT3", DISCONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return f_.server->optimal_count() == 1; }));
    ASSERT_TRUE(f_.net->pipe_send("AGENT1", kvan("AGENT1")));
    ASSERT_TRUE(eventually([&] { return records_of(*d, "Exiting NPThreadBegin").size() == 1; }));
    EXPECT_EQ(records_of(*d, "NPThreadBegin"),
              (std::vector<std::string>{"\n" + line + "\nEntering NPThreadBegin\n\n",
                                        "\nExiting NPThreadBegin\n" + line + "\n"}));
}

// An event that cannot be queued is freed: when there was no queue at the start, and when the
// queue went away later so that the write itself fails.
TEST(ServerNoQueue, EventsAreFreedWhenTheQueueIsMissing) {
    for (const bool queue_at_start : {false, true}) {
        SCOPED_TRACE(queue_at_start ? "queue closed after the start" : "no queue at the start");
        hrx::HQUEUE queue = 0;
        if (queue_at_start) {
            ASSERT_EQ(hrx::create_queue(&queue, hrx::QUE_FIFO, kEventQueueName), 0u);
        }
        ServerFixture f;
        f.start();
        ASSERT_EQ(f.server->rc(), 0u);
        if (queue_at_start) {
            ASSERT_EQ(hrx::close_queue(queue),
                      0u);  // the server's handle stays, and no longer writes
        }
        f.agent("AGENT1");
        ASSERT_TRUE(f.shows("AGENT1", "Connected"));
        testing::ScopedDiagnostics d(kTraceBlocks);
        std::string m(kKvanNameBytes, '\0');
        std::memcpy(m.data(), "AGENT1", 6);
        m += "record";
        ASSERT_TRUE(f.net->pipe_send("AGENT1", m));
        const std::string freed =
            "ZREVENT:  ***  Event_Class::~Event_Class(char *, int) invoked ***\n";
        ASSERT_TRUE(eventually([&] { return !records_of(*d, freed).empty(); }));
        EXPECT_TRUE(d->reported("Vorn_Server::_NP_Threads : write_queue"));
        EXPECT_EQ(records_of(*d, freed).size(), 1u);
        EXPECT_EQ(f.server->thread_count(), 1u);
    }
}

TEST(ServerStart, FailsWhenNoPipeCanBeMade) {
    ServerFixture f;
    f.net->fail_pipe_create(true);
    f.driver = std::make_unique<pnx::Driver>();
    std::thread t([&] { f.server = std::make_unique<Vorn_Server>(); });
    // The first pipe thread never signals: the start wait runs out after 60 seconds.
    ASSERT_TRUE(
        eventually([&] { return f.diag->reported("Vorn_Server::_NP_Threads : create_pipe"); }));
    auto step = [&] { f.clock->advance_ms(5000); };
    ASSERT_TRUE(eventually(
        [&] { return f.diag->reported("Vorn_Server::Vorn_Server : Dispatch_NP_Threads"); }, step));
    t.join();
    EXPECT_EQ(f.server->rc(), hrx::ERROR_TIMEOUT);
    EXPECT_FALSE(f.server->window_running());
}

// Pipe instances whose wait for an agent does not end on a stop, until the test lets them go:
// their threads cannot be ended in time.
class StuckPipes {
public:
    void release() {
        std::lock_guard<std::mutex> g(m_);
        released_ = true;
        cv_.notify_all();
    }
    AgentPipeFactory factory() {
        return [this]() -> std::unique_ptr<AgentPipe> { return std::make_unique<Pipe>(this); };
    }

private:
    class Pipe : public AgentPipe {
    public:
        explicit Pipe(StuckPipes* owner) : owner_(owner) {}
        hrx::APIRET create() override { return 0; }
        hrx::APIRET connect() override {
            std::unique_lock<std::mutex> g(owner_->m_);
            owner_->cv_.wait(g, [&] { return owner_->released_; });
            return hrx::ERROR_THREAD_STOPPED;
        }
        hrx::APIRET read(void*, std::uint32_t, std::uint32_t*) override { return 0; }
        hrx::APIRET peer_computer(std::string&) override { return 0; }
        hrx::APIRET disconnect() override { return 0; }
        hrx::APIRET close() override { return 0; }

    private:
        StuckPipes* owner_;
    };
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

// Kill_NP_Threads ends at the first thread that cannot be ended: its code is returned and
// reported once, and that thread and the one not yet tried stay on the list.
TEST(ServerKill, KillNpThreadsEndsAtTheFirstFailedKill) {
    StuckPipes stuck;  // outlives the server, whose listener may still make pipes
    ServerFixture f;
    set_agent_pipe_factory(stuck.factory());
    struct Restore {
        StuckPipes& s;
        ~Restore() { s.release(); }
    } restore{stuck};
    f.start();
    ASSERT_EQ(f.server->rc(), 0u);
    for (int i = 0; i < 3; ++i) f.agent("AG" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return f.server->thread_count() == 2; }));
    std::atomic<int> rc{-1};
    std::thread killer([&] { rc = f.server->Kill_NP_Threads(2); });
    ASSERT_TRUE(eventually([&] { return rc.load() != -1; }, [&] { f.clock->advance_ms(1000); }));
    killer.join();
    EXPECT_EQ(rc.load(), int(hrx::ERROR_TIMEOUT));
    std::size_t reports = 0;
    for (const auto& r : f.diag->reports())
        reports += r.text == "Vorn_Server::Kill_NP_Threads : kill_thread";
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(f.server->thread_count(), 2u);
}

}  // namespace
}  // namespace zrsrdisc
