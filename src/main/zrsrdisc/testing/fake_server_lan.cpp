/*
 * Plays the agent side and the server side of the pipe in memory. A test's pipe_send() queues a
 * Conn and blocks until some pipe's connect() takes it; the server code then reads that Conn and
 * ends it with disconnect() or abandon(), which leave their mark on it. The queue, the instance
 * count and the marks are guarded by the LAN's mutex and signalled on its condition variable. A
 * Conn stays in `handed` after it leaves `pending`, so a test can still look at how the server let
 * the agent go.
 */
#include "fake_server_lan.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hrx/wait.h"
#include "zrsrdisc/journal.h"

namespace zrsrdisc::testing {
namespace {

class FakePipe : public AgentPipe {
public:
    explicit FakePipe(std::shared_ptr<FakeServerLan> lan) : lan_(std::move(lan)) {}
    ~FakePipe() override { close(); }
    hrx::APIRET create() override {
        std::lock_guard<std::mutex> g(lan_->m);
        if (lan_->pipe_fail) return hrx::ERROR_PIPE_BUSY;
        if (lan_->instances >= 10) return hrx::ERROR_PIPE_BUSY;
        ++lan_->instances;
        // Remembers that this pipe was counted, so close() gives the place back once, even when an
        // explicit close is followed by the one in the destructor.
        made_ = true;
        return hrx::NO_ERROR;
    }
    hrx::APIRET connect() override {
        std::unique_lock<std::mutex> lk(lan_->m);
        hrx::Wake w =
            hrx::wait_for(lan_->cv, lk, hrx::kIndefinite, [&] { return !lan_->pending.empty(); });
        if (w == hrx::Wake::Stopped) return hrx::ERROR_THREAD_STOPPED;
        conn_ = lan_->pending.front();
        lan_->pending.pop_front();
        conn_->taken = true;
        lan_->cv.notify_all();
        return hrx::NO_ERROR;
    }
    // Nothing is consumed, so a second read starts at the first byte again. With 5 bytes waiting
    // and `len` 3, it copies 3, sets `*got` to 3 and returns ERROR_MORE_DATA; `oversize` forces
    // that result even for a message that fits.
    hrx::APIRET read(void* buf, std::uint32_t len, std::uint32_t* got) override {
        if (!conn_) return hrx::ERROR_PIPE_NOT_CONNECTED;
        const std::string& b = conn_->bytes;
        std::uint32_t n = std::min<std::uint32_t>(len, static_cast<std::uint32_t>(b.size()));
        std::memcpy(buf, b.data(), n);
        *got = n;
        return conn_->oversize || b.size() > len ? hrx::ERROR_MORE_DATA : hrx::NO_ERROR;
    }
    hrx::APIRET peer_computer(std::string& out) override {
        if (!conn_) return hrx::ERROR_PIPE_NOT_CONNECTED;
        out = conn_->peer;
        return hrx::NO_ERROR;
    }
    hrx::APIRET disconnect() override {
        std::lock_guard<std::mutex> g(lan_->m);
        if (conn_) {
            conn_->released = true;
            // Taken at the moment of release, so a test can tell whether the records were already
            // in the journal when the agent was let go.
            if (auto j = record_journal()) conn_->journal_pending = j->pending();
        }
        conn_.reset();
        return hrx::NO_ERROR;
    }
    hrx::APIRET abandon() override {
        std::lock_guard<std::mutex> g(lan_->m);
        if (conn_) conn_->abandoned = true;
        conn_.reset();
        return hrx::NO_ERROR;
    }
    hrx::APIRET close() override {
        std::lock_guard<std::mutex> g(lan_->m);
        if (made_) --lan_->instances;
        made_ = false;
        return hrx::NO_ERROR;
    }

private:
    std::shared_ptr<FakeServerLan> lan_;
    std::shared_ptr<FakeServerLan::Conn> conn_;
    bool made_ = false;
};

}  // namespace

std::shared_ptr<FakeServerLan> FakeServerLan::install(const std::string& own) {
    auto lan = std::make_shared<FakeServerLan>();
    install_mail(lan, own);
    // The factory outlives this call, and a shared pointer inside it would keep the LAN alive for
    // as long as the factory is set.
    std::weak_ptr<FakeServerLan> weak = lan;
    set_agent_pipe_factory(
        [weak]() -> std::unique_ptr<AgentPipe> { return std::make_unique<FakePipe>(weak.lock()); });
    return lan;
}

void FakeServerLan::uninstall() {
    FakeLan::uninstall();
    set_agent_pipe_factory(nullptr);
}

bool FakeServerLan::pipe_send(const std::string& peer, const std::string& bytes, bool oversize) {
    auto c = std::make_shared<Conn>();
    c->peer = peer;
    c->bytes = bytes;
    c->oversize = oversize;
    std::unique_lock<std::mutex> lk(m);
    pending.push_back(c);
    handed.push_back(c);
    cv.notify_all();
    // The wait gives up `m` while it sleeps, which lets connect() take the message and set
    // `taken`.
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return c->taken; });
}

int FakeServerLan::pipe_instances() {
    std::lock_guard<std::mutex> g(m);
    return instances;
}

void FakeServerLan::fail_pipe_create(bool on) {
    std::lock_guard<std::mutex> g(m);
    pipe_fail = on;
}

}  // namespace zrsrdisc::testing
