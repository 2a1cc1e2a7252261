// The agent service object against small fake servers of the same LAN root: discovery answers,
// Server_Up, record framing and forwarding, BROKEN servers, records kept in the capture store
// until a server has them, and shutdown notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diag_capture.h"
#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/clock.h"
#include "hrx/pipe.h"
#include "hrx/queue.h"
#include "hrx/sem.h"
#include "hrx/thread.h"
#include "lan_fixture.h"
#include "lan/mailslot.h"
#include "zragdisc/client.h"
#include "zragdisc/kvan.h"

namespace {

using namespace zrsrdisc;
using zragdisc::Vorn_Client;

constexpr const char* kAgent = "AGENT1";

// Polls `cond` for at most ten seconds of real time (a guard against a hang, not a speed goal).
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

struct Mail {
    std::string name;
    int status;
    int type;
};

// A server computer as the agent sees it: its slot "VORNSERV" and its agent pipe.
class FakeServer {
public:
    FakeServer(hrx::testing::ScopedLan& lan, std::string name, bool with_pipe = true,
               unsigned instances = 2)
        : name_(std::move(name)) {
        make(lan, with_pipe, instances);
    }
    // Takes each record and then closes its instance instead of letting the agent go, as the
    // kernel does for a server killed before its journal has the record.
    struct DiesBeforeRelease {};
    FakeServer(hrx::testing::ScopedLan& lan, std::string name, DiesBeforeRelease)
        : name_(std::move(name)), release_(false) {
        make(lan, true, 1);
    }
    void make(hrx::testing::ScopedLan& lan, bool with_pipe, unsigned instances) {
        lan.become(name_);
        EXPECT_EQ(lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &slot_), 0u);
        if (with_pipe) {
            hrx::PipeOptions o;
            o.direction = hrx::PipeDirection::Inbound;
            o.wait = false;
            o.instances = 10;
            for (unsigned i = 0; i < instances; ++i) {
                hrx::HPIPE h = 0;
                EXPECT_EQ(hrx::create_pipe("\\PIPE\\VORNPIPE", o, &h), 0u);
                pipes_.push_back(h);
            }
        }
        lan.become(kAgent);
    }
    ~FakeServer() {
        for (hrx::TID t : threads_) hrx::kill_thread(t);
        for (hrx::HPIPE h : pipes_) hrx::close_pipe(h);
        if (slot_) lan::delete_mailslot(slot_);
    }
    const char* name() const { return name_.c_str(); }
    hrx::HPIPE pipe(std::size_t i) const { return pipes_.at(i); }

    // Serves every instance from now on, as the server's pipe threads do.
    void listen() {
        for (hrx::HPIPE h : pipes_) {
            hrx::set_pipe_wait(h, true);
            hrx::TID tid = 0;
            ASSERT_EQ(hrx::create_thread(
                          &tid, [this, h] { serve(h); }, 65536),
                      0u);
            threads_.push_back(tid);
        }
    }
    // The next discovery message that reached this server, if one comes.
    std::optional<Mail> mail(hrx::Timeout ms = 10000) {
        char buf[400] = {};
        std::uint32_t got = 0;
        if (lan::read_mailslot(slot_, buf, sizeof buf, &got, nullptr, ms) != 0) return std::nullopt;
        EXPECT_EQ(got, 400u);
        return Mail{std::string(buf), buf[40], buf[41]};
    }
    // The next agent pipe message, in arrival order.
    std::optional<std::vector<std::uint8_t>> record() {
        std::optional<std::vector<std::uint8_t>> out;
        eventually([&] {
            std::lock_guard<std::mutex> g(m_);
            if (taken_ == received_.size()) return false;
            out = received_[taken_++];
            return true;
        });
        return out;
    }
    std::size_t received() {
        std::lock_guard<std::mutex> g(m_);
        return received_.size();
    }

private:
    void serve(hrx::HPIPE h) {
        std::vector<std::uint8_t> buf(zragdisc::kMessageBuffer);
        for (;;) {
            hrx::APIRET rc = hrx::connect_pipe(h);
            if (rc == hrx::ERROR_THREAD_STOPPED || rc == hrx::ERROR_INVALID_HANDLE) return;
            std::uint32_t got = 0;
            if (hrx::read_pipe(h, buf.data(), buf.size(), &got) == 0) {
                std::lock_guard<std::mutex> g(m_);
                received_.emplace_back(buf.begin(), buf.begin() + got);
            }
            if (!release_) {
                hrx::close_pipe(h);
                return;
            }
            if (hrx::disconnect_pipe(h) != 0) return;
        }
    }

private:
    std::string name_;
    bool release_ = true;
    lan::HMAILSLOT slot_ = 0;
    std::vector<hrx::HPIPE> pipes_;
    std::vector<hrx::TID> threads_;
    std::mutex m_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::size_t taken_ = 0;
};

std::vector<std::uint8_t> make_record(const std::string& originator, std::uint32_t number) {
    gthpsi32::FailureRecord r;
    r.originator = originator;
    r.error_number = number;
    r.time.year = 2026;
    r.time.month = 12;
    r.time.day = 21;
    r.insertions = {"ins" + std::to_string(number)};
    std::vector<std::uint8_t> out;
    EXPECT_EQ(gthpsi32::build_record(r, out), 0u);
    return out;
}

class AgentTest : public ::testing::Test {
protected:
    AgentTest() : lan_(kAgent), store_(gthpsi32::make_memory_store()) {
        gthpsi32::set_capture_store(store_);
    }
    ~AgentTest() override { gthpsi32::set_capture_store(nullptr); }

    std::unique_ptr<Vorn_Client> start() {
        auto c = std::make_unique<Vorn_Client>();
        EXPECT_EQ(c->return_code(), 0u);
        return c;
    }
    // Sends a discovery message naming `server` to the agent's slot from computer `from`.
    void tell_from(const char* from, const char* server, std::uint8_t status, std::uint8_t type) {
        char m[400] = {};
        std::strncpy(m, server, 39);
        m[40] = char(status);
        m[41] = char(type);
        lan_.become(from);
        const hrx::APIRET rc =
            lan::write_mailslot("\\\\AGENT1\\MAILSLOT\\VORNAGNT", m, sizeof m, 9, 1);
        lan_.become(kAgent);
        ASSERT_EQ(rc, 0u);
    }
    // Sends a discovery message to the agent's slot as `server` does, from its own computer.
    void tell(const char* server, std::uint8_t status, std::uint8_t type) {
        tell_from(server, server, status, type);
    }
    // Trace records that hold every one of `parts`.
    std::size_t traced(std::initializer_list<const char*> parts) {
        std::size_t n = 0;
        for (const auto& t : diag_->traces()) {
            bool all = true;
            for (const char* p : parts) all = all && t.find(p) != std::string::npos;
            n += all;
        }
        return n;
    }
    void submit(const std::vector<std::uint8_t>& rec) {
        ASSERT_EQ(store_->append(rec.data(), rec.size()), 0u);
    }
    bool up(const Vorn_Client& c) {
        std::uint32_t posts = 0;
        hrx::query_event_sem(c.server_up(), &posts);
        return posts != 0;
    }
    std::size_t delivered() {
        std::vector<gthpsi32::StoredRecord> all;
        store_->list(all);
        std::size_t n = 0;
        for (auto& r : all) n += r.delivered;
        return n;
    }

    std::string dump() {
        std::string o;
        for (auto& t : diag_->traces())
            if (t.find("_Transmit") != std::string::npos) o += t;
        for (auto& r : diag_->reports()) o += r.text + " " + std::to_string(r.rc) + "\n";
        return o;
    }
    hrx::testing::ScopedLan lan_;
    std::shared_ptr<gthpsi32::CaptureStore> store_;
    zrsrdisc::testing::ScopedDiagnostics diag_{0x10};
};

TEST_F(AgentTest, AnnouncesItselfToEveryServerAndWaitsForOne) {
    FakeServer s(lan_, "SERVER1");
    auto c = start();
    auto m = s.mail();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, kAgent);
    EXPECT_EQ(m->status, CONNECT);
    EXPECT_EQ(m->type, REQUEST);
    EXPECT_FALSE(up(*c));
    EXPECT_NE(c->transmit_thread(), 0u);
    EXPECT_NE(c->capture_thread(), 0u);
}

// Each row: what the only server says, whether the agent answers, whether Server_Up is posted.
struct DiscoveryCase {
    std::uint8_t status, type;
    bool answered, posted;
};

TEST_F(AgentTest, AnswersRequestsAndFollowsTheServersStatus) {
    const DiscoveryCase cases[] = {
        {CONNECT, REQUEST, true, true},     {CONNECT, REPLY, false, true},
        {DISCONNECT, REQUEST, true, false}, {BROKEN, REPLY, false, false},
        {CONNECT, REPLY, false, true},      {DISCONNECT, REPLY, false, false},
    };
    FakeServer s(lan_, "SERVER1");
    auto c = start();
    ASSERT_TRUE(s.mail());  // the start broadcast
    for (const DiscoveryCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.status) + "/" + std::to_string(k.type));
        tell("SERVER1", k.status, k.type);
        ASSERT_TRUE(eventually([&] { return c->Get_Machine_Status("SERVER1") == k.status; }));
        if (k.answered) {
            auto m = s.mail();
            ASSERT_TRUE(m);
            EXPECT_EQ(m->name, kAgent);
            EXPECT_EQ(m->status, CONNECT);
            EXPECT_EQ(m->type, REPLY);
        }
        EXPECT_TRUE(eventually([&] { return up(*c) == k.posted; }));
    }
    EXPECT_FALSE(s.mail(0));  // nothing more was sent
}

TEST_F(AgentTest, ForwardsOnlyRequesterAndServerRecordsFramedWithItsName) {
    FakeServer s(lan_, "SERVER1");
    auto c = start();
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    s.listen();
    const std::vector<std::uint8_t> req = make_record("REQ", 1), srv = make_record("SRV", 4);
    submit(make_record("req", 2));
    submit(make_record("XYZ", 3));
    submit(make_record("RE", 5));
    submit(req);
    submit(srv);
    // Two pipe instances serve the agent, so the two records may be taken in either order.
    std::vector<std::vector<std::uint8_t>> records;
    for (int n = 0; n < 2; ++n) {
        auto got = s.record();
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), req.size() + 30);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data())), kAgent);
        for (std::size_t i = std::strlen(kAgent); i < 30; ++i) EXPECT_EQ((*got)[i], 0) << i;
        records.emplace_back(got->begin() + 30, got->end());
    }
    EXPECT_TRUE((records == std::vector<std::vector<std::uint8_t>>{req, srv}) ||
                (records == std::vector<std::vector<std::uint8_t>>{srv, req}));
    EXPECT_EQ(s.received(), 2u);  // the three others were not sent
    // A sent record is marked once the server has let its pipe instance go, which comes after
    // the server has read it.
    EXPECT_TRUE(eventually([&] { return delivered() == 5u; })) << delivered();
}

TEST_F(AgentTest, SendsEachRecordToEveryConnectedServerOnly) {
    FakeServer a(lan_, "SERVERA"), b(lan_, "SERVERB"), broken(lan_, "SERVERC");
    auto c = start();
    tell("SERVERA", CONNECT, REPLY);
    tell("SERVERC", BROKEN, REPLY);
    tell("SERVERB", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return c->machine_count() == 3 && up(*c); }));
    a.listen();
    b.listen();
    broken.listen();
    submit(make_record("REQ", 7));
    for (FakeServer* s : {&a, &b}) {
        auto got = s->record();
        ASSERT_TRUE(got) << s->name();
        EXPECT_EQ(got->size(), make_record("REQ", 7).size() + 30);
    }
    submit(make_record("SRV", 8));
    ASSERT_TRUE(a.record());
    ASSERT_TRUE(b.record());
    EXPECT_EQ(c->Get_Machine_Status("SERVERC"), BROKEN);
}

TEST_F(AgentTest, MarksAnUnreachableServerBrokenTellsItAndStopsFetching) {
    FakeServer s(lan_, "SERVER1", /*with_pipe=*/false);
    auto c = start();
    ASSERT_TRUE(s.mail());
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    submit(make_record("REQ", 1));
    auto m = s.mail();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, kAgent);
    EXPECT_EQ(m->status, BROKEN);
    EXPECT_EQ(m->type, REQUEST);
    EXPECT_EQ(c->Get_Machine_Status("SERVER1"), BROKEN);
    EXPECT_TRUE(eventually([&] { return !up(*c); }));
}

TEST_F(AgentTest, KeepsRecordsWhileNoServerIsConnectedAndSendsThemLater) {
    FakeServer s(lan_, "SERVER1");
    auto c = start();
    submit(make_record("REQ", 1));
    submit(make_record("SRV", 2));
    EXPECT_EQ(delivered(), 0u);  // nothing is fetched while Server_Up is reset
    s.listen();
    tell("SERVER1", CONNECT, REQUEST);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(s.record()) << i;
}

// A server that takes nothing while records keep coming: the one record sent waits for a free
// pipe instance, the others wait in the capture store, and none is marked delivered before the
// server has it. Once the server listens every record reaches it once, in order.
TEST_F(AgentTest, AStalledServerLeavesEveryRecordInTheStoreUntilItTakesIt) {
    FakeServer s(lan_, "SERVER1", /*with_pipe=*/true, /*instances=*/1);  // one: arrival order
    auto c = start();
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    constexpr std::uint32_t kRecords = zragdisc::kMaxPending + 4;
    for (std::uint32_t i = 1; i <= kRecords; ++i) submit(make_record("REQ", i));
    ASSERT_TRUE(eventually([&] {
        return traced({"_Transmit_Thread", "We must wait for a pipe instance"}) == 1;
    }));
    EXPECT_EQ(delivered(), 0u);
    EXPECT_EQ(c->pending(), 0u);
    s.listen();
    for (std::uint32_t i = 1; i <= kRecords; ++i) {
        auto got = s.record();
        ASSERT_TRUE(got) << i << dump();
        EXPECT_EQ(std::vector<std::uint8_t>(got->begin() + 30, got->end()), make_record("REQ", i))
            << i;
    }
    EXPECT_TRUE(eventually([&] { return delivered() == kRecords; }));
    EXPECT_EQ(s.received(), kRecords);
    EXPECT_EQ(c->put_back(), 0u);
    EXPECT_EQ(c->Get_Machine_Status("SERVER1"), CONNECT);
}

// A record that reached no server stays in the store and goes to the server once it is back.
TEST_F(AgentTest, ARecordThatReachedNoServerIsSentWhenOneIsBack) {
    std::optional<FakeServer> gone(std::in_place, lan_, "SERVER1", /*with_pipe=*/false);
    auto c = start();
    ASSERT_TRUE(gone->mail());  // the start broadcast
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    submit(make_record("REQ", 1));
    auto m = gone->mail();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, BROKEN);
    ASSERT_TRUE(eventually([&] { return !up(*c) && c->put_back() == 1; }));
    gone.reset();
    EXPECT_EQ(delivered(), 0u);
    submit(make_record("SRV", 2));
    FakeServer back(lan_, "SERVER1");
    back.listen();
    tell("SERVER1", CONNECT, REPLY);
    for (const auto& want : {make_record("REQ", 1), make_record("SRV", 2)}) {
        auto got = back.record();
        ASSERT_TRUE(got) << dump();
        EXPECT_EQ(std::vector<std::uint8_t>(got->begin() + 30, got->end()), want);
    }
    EXPECT_TRUE(eventually([&] { return delivered() == 2; }));
    EXPECT_EQ(back.received(), 2u);
}

// A server that had the record but ended before it let the pipe instance go may have lost it:
// the record stays in the store, the server counts as broken, and the record goes again to
// the server once it is back.
TEST_F(AgentTest, ARecordAServerTookWithoutReleasingStaysUndelivered) {
    std::optional<FakeServer> dying(std::in_place, lan_, "SERVER1",
                                    FakeServer::DiesBeforeRelease{});
    dying->listen();
    auto c = start();
    ASSERT_TRUE(dying->mail());  // the start broadcast
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    submit(make_record("REQ", 1));
    ASSERT_TRUE(dying->record());  // the server read it
    auto m = dying->mail();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, BROKEN);
    ASSERT_TRUE(eventually([&] { return !up(*c) && c->put_back() == 1; }));
    EXPECT_EQ(delivered(), 0u);
    EXPECT_EQ(c->Get_Machine_Status("SERVER1"), BROKEN);
    dying.reset();

    FakeServer back(lan_, "SERVER1");
    back.listen();
    tell("SERVER1", CONNECT, REPLY);
    auto got = back.record();
    ASSERT_TRUE(got) << dump();
    EXPECT_EQ(std::vector<std::uint8_t>(got->begin() + 30, got->end()), make_record("REQ", 1));
    EXPECT_TRUE(eventually([&] { return delivered() == 1; }));
}

TEST_F(AgentTest, TellsOnlyConnectedServersWhenItEnds) {
    FakeServer a(lan_, "SERVERA"), b(lan_, "SERVERB"), d(lan_, "SERVERD");
    auto c = start();
    for (FakeServer* s : {&a, &b, &d}) ASSERT_TRUE(s->mail());  // start broadcast
    tell("SERVERA", CONNECT, REPLY);
    tell("SERVERB", BROKEN, REPLY);
    tell("SERVERD", DISCONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return c->machine_count() == 3; }));
    c.reset();
    auto m = a.mail();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, DISCONNECT);
    EXPECT_EQ(m->type, REPLY);
    EXPECT_FALSE(b.mail(0));
    EXPECT_FALSE(d.mail(0));
}

// A message naming a server is only taken from that server's own computer: not from another
// server, a stranger, nor the agent's own computer (an agent sends itself no notices).
TEST_F(AgentTest, IgnoresAMessageThatSpeaksForAnotherComputer) {
    FakeServer s(lan_, "SERVER1");
    auto c = start();
    ASSERT_TRUE(s.mail());
    const char* const senders[] = {"INTRUDER", "SERVER2", kAgent};
    int row = 0;
    for (const char* from : senders) {
        SCOPED_TRACE(from);
        tell_from(from, "SERVER1", CONNECT, REQUEST);
        // A message after it, to know the first was read.
        const std::string mark = "MARK" + std::to_string(++row);
        tell(mark.c_str(), DISCONNECT, REPLY);
        ASSERT_TRUE(eventually([&] { return c->Get_Machine_Status(mark.c_str()) == DISCONNECT; }));
        EXPECT_EQ(c->Get_Machine_Status("SERVER1"), -1);
        EXPECT_FALSE(up(*c));
        EXPECT_FALSE(s.mail(0));
    }
}

// A pipe that a wait finds free but whose free place another client takes before the open:
// the agent waits again, ten times at most; the server is then BROKEN and told so.
TEST_F(AgentTest, ABusyPipeIsWaitedForABoundedNumberOfTimesAndThenCountsAsFailed) {
    FakeServer s(lan_, "SERVER1", /*with_pipe=*/true, /*instances=*/1);
    auto c = start();
    ASSERT_TRUE(s.mail());
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    // The one instance listens and another client fills its one free place: every wait
    // returns at once, every open finds the pipe busy.
    ASSERT_EQ(hrx::connect_pipe(s.pipe(0)), hrx::ERROR_PIPE_NOT_CONNECTED);
    hrx::HPIPE other = 0;
    ASSERT_EQ(hrx::open_pipe("\\\\SERVER1\\PIPE\\VORNPIPE", &other), 0u);
    submit(make_record("REQ", 1));
    auto m = s.mail();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, BROKEN);
    EXPECT_EQ(m->type, REQUEST);
    EXPECT_EQ(c->Get_Machine_Status("SERVER1"), BROKEN);
    EXPECT_EQ(traced({"_Transmit_Thread", "try to open once more"}), 10u);
    EXPECT_EQ(traced({"_Transmit_Thread", "2nd try failed"}), 1u);
    EXPECT_EQ(hrx::close_pipe(other), 0u);
}

// A stop that ends the wait for a busy pipe is no failure of the server: it is not marked
// BROKEN nor told so, and it hears the agent's shutdown.
TEST_F(AgentTest, AStopDuringABusyWaitMarksNothingAndTheServerHearsTheShutdown) {
    FakeServer s(lan_, "SERVER1");  // it does not listen: every open finds the pipe busy
    auto c = start();
    ASSERT_TRUE(s.mail());  // the start broadcast
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    submit(make_record("REQ", 1));
    ASSERT_TRUE(eventually([&] {
        return traced({"_Transmit_Thread", "We must wait for a pipe instance"}) == 1;
    }));
    c.reset();
    auto m = s.mail();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, DISCONNECT);
    EXPECT_EQ(m->type, REPLY);
    EXPECT_FALSE(s.mail(0));
}

// A capture package that fails at once: each failure is reported, and the package is asked
// again only after a pause of the clock, so the error log is not flooded.
class FailingStore : public gthpsi32::CaptureStore {
public:
    hrx::APIRET append(const std::uint8_t*, std::size_t) override { return 0; }
    hrx::APIRET list(std::vector<gthpsi32::StoredRecord>&) override { return 0; }
    hrx::APIRET deliver(void*, std::size_t, std::uint32_t*, hrx::Timeout) override {
        std::lock_guard<std::mutex> g(m_);
        if (times_.size() < 16) times_.push_back(hrx::mono_ms());
        return hrx::ERROR_ACCESS_DENIED;
    }
    hrx::APIRET peek(void* area, std::size_t size, std::uint32_t* length, std::uint64_t*,
                     hrx::Timeout timeout) override {
        return deliver(area, size, length, timeout);
    }
    hrx::APIRET mark_delivered(std::uint64_t) override { return hrx::ERROR_ACCESS_DENIED; }
    std::vector<std::int64_t> times() {
        std::lock_guard<std::mutex> g(m_);
        return times_;
    }

private:
    std::mutex m_;
    std::vector<std::int64_t> times_;
};

TEST_F(AgentTest, AFailingCapturePackageIsAskedAgainOnlyAfterAPause) {
    auto clock = std::make_shared<hrx::ManualClock>();
    hrx::set_clock(clock);
    auto failing = std::make_shared<FailingStore>();
    gthpsi32::set_capture_store(failing);
    struct Restore {
        ~Restore() { hrx::set_clock(nullptr); }
    } restore;
    FakeServer s(lan_, "SERVER1");
    auto c = start();
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    ASSERT_TRUE(eventually([&] {
        clock->advance_ms(250);
        return failing->times().size() >= 4;
    }));
    const auto t = failing->times();
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 1000) << i;
    EXPECT_TRUE(diag_->reported("Vorn_Client::_KVAN_Thread : kvanobj.CUSTOM_GET failed "));
    c.reset();
}

// A record that the capture thread cannot queue because it cannot have the pending lock in
// time stays in the store: it is fetched again, sent once the lock is free, and only then
// marked delivered; the records after it follow in order.
TEST_F(AgentTest, ARecordWhoseLockIsNotHadInTimeStaysInTheStoreAndIsSentLater) {
    auto clock = std::make_shared<hrx::ManualClock>();
    hrx::set_clock(clock);
    struct Restore {
        ~Restore() { hrx::set_clock(nullptr); }
    } restore;
    FakeServer s(lan_, "SERVER1", /*with_pipe=*/true, /*instances=*/1);
    auto c = start();
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    s.listen();
    // Moves the clock on until `cond`: a lock wait times out whenever it began.
    auto with_time_outs = [&](const std::function<bool()>& cond) {
        return eventually([&] {
            clock->advance_ms(zragdisc::kLockWaitMs);
            return cond();
        });
    };
    const hrx::HMTX lock = c->pending_lock();
    const std::vector<std::uint8_t> r1 = make_record("REQ", 1), r2 = make_record("REQ", 2);
    ASSERT_EQ(hrx::request_mutex_sem(lock, hrx::kIndefinite), 0u);
    submit(r1);
    submit(r2);
    ASSERT_TRUE(with_time_outs([&] { return c->put_back() >= 2; }));
    EXPECT_EQ(delivered(), 0u);
    EXPECT_EQ(c->pending(), 0u);
    EXPECT_EQ(s.received(), 0u);
    ASSERT_EQ(hrx::release_mutex_sem(lock), 0u);
    for (const auto* want : {&r1, &r2}) {
        auto got = s.record();
        ASSERT_TRUE(got);
        EXPECT_EQ(std::vector<std::uint8_t>(got->begin() + 30, got->end()), *want);
    }
    EXPECT_TRUE(eventually([&] { return delivered() == 2; }));
    EXPECT_EQ(s.received(), 2u);
}

// A discovery slot whose first read hands over a REQUEST from SERVER1, that is while the agent
// is still being built, and which keeps what the agent writes.
class EarlyRequestSlot : public MailTransport {
public:
    struct Written {
        std::string target;
        MAIL_HEADER head;
    };
    struct Log {
        std::mutex m;
        std::vector<Written> written;
        bool has(const std::string& target, std::uint8_t status, std::uint8_t type) {
            std::lock_guard<std::mutex> g(m);
            return std::any_of(written.begin(), written.end(), [&](const Written& w) {
                return w.target == target && w.head.status == status && w.head.type == type &&
                       std::string(w.head.name) == kAgent;
            });
        }
    };
    explicit EarlyRequestSlot(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    hrx::APIRET create(std::string_view, std::uint32_t, std::uint32_t) override { return 0; }
    hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got,
                     std::string* sender) override {
        if (!given_) {
            given_ = true;
            MAILSLOT_MESSAGE m;
            std::strcpy(m.head.name, "SERVER1");
            m.head.status = CONNECT;
            m.head.type = REQUEST;
            *got = std::min<std::uint32_t>(len, sizeof m);
            std::memcpy(buf, &m, *got);
            *sender = "SERVER1";
            return 0;
        }
        for (;;)
            if (hrx::sleep_ms(1000) == hrx::ERROR_THREAD_STOPPED) return hrx::ERROR_THREAD_STOPPED;
    }
    hrx::APIRET write(std::string_view target, const void* buf, std::uint32_t len, std::uint16_t,
                      std::uint16_t) override {
        Written w{std::string(target), {}};
        std::memcpy(&w.head, buf, std::min<std::size_t>(len, sizeof w.head));
        std::lock_guard<std::mutex> g(log_->m);
        log_->written.push_back(w);
        return 0;
    }
    hrx::APIRET remove() override { return 0; }
    hrx::APIRET computer_name(std::string& out) override {
        out = kAgent;
        return 0;
    }

private:
    std::shared_ptr<Log> log_;
    bool given_ = false;
};

// A request that arrives while the agent is being built waits for the controller gate: it is
// answered, and Server_Up posted, with every handle in place.
TEST_F(AgentTest, ARequestDuringConstructionIsHandledOnceTheAgentIsBuilt) {
    auto log = std::make_shared<EarlyRequestSlot::Log>();
    set_mail_transport_factory([log] { return std::make_unique<EarlyRequestSlot>(log); });
    struct Restore {
        ~Restore() { set_mail_transport_factory(nullptr); }
    } restore;
    auto c = start();
    EXPECT_TRUE(log->has("\\\\*\\mailslot\\VORNSERV", CONNECT, REQUEST));
    ASSERT_TRUE(
        eventually([&] { return log->has("\\\\SERVER1\\mailslot\\VORNSERV", CONNECT, REPLY); }));
    EXPECT_TRUE(eventually([&] { return up(*c); }));
    EXPECT_EQ(c->Get_Machine_Status("SERVER1"), CONNECT);
    EXPECT_TRUE(diag_->reports().empty()) << dump();
}

// A worker that cannot get its queue stops the construction before the broadcast: no server
// hears of this agent.
TEST_F(AgentTest, ConstructionStopsBeforeItsBroadcastWhenAWorkerFails) {
    FakeServer s(lan_, "SERVER1");
    hrx::HQUEUE taken = 0;
    ASSERT_EQ(hrx::create_queue(&taken, hrx::QUE_FIFO, "\\queues\\KVAN_QUEUE"), 0u);
    {
        Vorn_Client c;
        EXPECT_NE(c.return_code(), 0u);
        EXPECT_TRUE(diag_->reported("Vorn_Client::_Transmit_Thread : Failed to create the queue "));
    }
    EXPECT_FALSE(s.mail(0));
    hrx::close_queue(taken);
}

}  // namespace
