// The agent service object against small fake servers of the same LAN root: discovery answers,
// Server_Up, record framing and forwarding, BROKEN servers, the queue limit and shutdown notices.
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
    FakeServer(hrx::testing::ScopedLan& lan, std::string name, bool with_pipe = true, unsigned instances = 2)
        : name_(std::move(name)) {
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

    // Serves every instance from now on, as the server's pipe threads do.
    void listen() {
        for (hrx::HPIPE h : pipes_) {
            hrx::set_pipe_wait(h, true);
            hrx::TID tid = 0;
            ASSERT_EQ(hrx::create_thread(&tid, [this, h] { serve(h); }, 65536), 0u);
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
            if (hrx::disconnect_pipe(h) != 0) return;
        }
    }

private:
    std::string name_;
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
    // Sends a discovery message to the agent's slot as `server` would.
    void tell(const char* server, std::uint8_t status, std::uint8_t type) {
        char m[400] = {};
        std::strncpy(m, server, 39);
        m[40] = char(status);
        m[41] = char(type);
        ASSERT_EQ(lan::write_mailslot("\\\\AGENT1\\MAILSLOT\\VORNAGNT", m, sizeof m, 9, 1), 0u);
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
        for (auto& t : diag_->traces()) if (t.find("_Transmit") != std::string::npos) o += t;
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
        {CONNECT, REQUEST, true, true},
        {CONNECT, REPLY, false, true},
        {DISCONNECT, REQUEST, true, false},
        {BROKEN, REPLY, false, false},
        {CONNECT, REPLY, false, true},
        {DISCONNECT, REPLY, false, false},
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
    // Two instances serve the agent, so the two records may be taken in either order.
    std::vector<std::vector<std::uint8_t>> got;
    for (int i = 0; i < 2; ++i) {
        auto r = s.record();
        ASSERT_TRUE(r) << i;
        got.push_back(*r);
    }
    auto carries = [](const std::vector<std::uint8_t>& g, const std::vector<std::uint8_t>& w) {
        return g.size() == w.size() + 30 && std::equal(w.begin(), w.end(), g.begin() + 30);
    };
    if (!carries(got[0], req)) std::swap(got[0], got[1]);
    const std::vector<std::uint8_t>* wants[] = {&req, &srv};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(got[k].size(), wants[k]->size() + 30) << k;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[k].data())), kAgent);
        for (std::size_t i = std::strlen(kAgent); i < 30; ++i) EXPECT_EQ(got[k][i], 0) << i;
        EXPECT_TRUE(carries(got[k], *wants[k])) << k;
    }
    EXPECT_EQ(delivered(), 5u);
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

TEST_F(AgentTest, DropsARecordBeyondFourPendingAndQueuesAgainLater) {
    FakeServer s(lan_, "SERVER1");
    auto c = start();
    tell("SERVER1", CONNECT, REPLY);
    ASSERT_TRUE(eventually([&] { return up(*c); }));
    // The server does not listen: the first record waits in the transmit thread for a free
    // instance, four more wait in the queue, the sixth is dropped.
    for (std::uint32_t i = 1; i <= 6; ++i) {
        submit(make_record("REQ", i));
        ASSERT_TRUE(eventually([&] { return delivered() == i && c->pending() == (i == 1 ? 0 : std::min(i - 1, 4u)); }))
            << i;
    }
    ASSERT_TRUE(eventually([&] { return c->dropped() == 1; }));
    EXPECT_EQ(c->pending(), 4u);
    s.listen();
    for (std::uint32_t i = 1; i <= 5; ++i) ASSERT_TRUE(s.record()) << i << " " << c->Get_Machine_Status("SERVER1") << dump();
    EXPECT_TRUE(eventually([&] { return c->pending() == 0; }));
    submit(make_record("REQ", 7));
    ASSERT_TRUE(s.record());
    EXPECT_EQ(c->dropped(), 1u);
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

TEST_F(AgentTest, IgnoresAMessageThatSpeaksForAnotherComputer) {
    FakeServer s(lan_, "SERVER1");
    auto c = start();
    ASSERT_TRUE(s.mail());
    lan_.become("INTRUDER");
    {
        char m[400] = {};
        std::strcpy(m, "SERVER1");
        m[40] = CONNECT;
        m[41] = REQUEST;
        ASSERT_EQ(lan::write_mailslot("\\\\AGENT1\\MAILSLOT\\VORNAGNT", m, sizeof m, 9, 1), 0u);
    }
    lan_.become(kAgent);
    tell("SERVER2", DISCONNECT, REPLY);  // a message after it, to know the first was read
    ASSERT_TRUE(eventually([&] { return c->Get_Machine_Status("SERVER2") == DISCONNECT; }));
    EXPECT_EQ(c->Get_Machine_Status("SERVER1"), -1);
    EXPECT_FALSE(up(*c));
    EXPECT_FALSE(s.mail(0));
}

}  // namespace
