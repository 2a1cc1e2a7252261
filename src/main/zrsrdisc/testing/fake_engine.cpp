/*
 * Plays the engine's side of the pipe, the host process and the result console in memory, so that
 * an engine link can run its real threads in a test. Messages the test sends as the engine wait in
 * an inbox until the link reads them, and what the link writes collects in an outbox for the test.
 * Scripts and preset codes choose the results of calls. Each fake guards its queues and records
 * with its own mutex, and the fixture installs the fakes and takes them down in an order that lets
 * the threads end.
 */
#include "fake_engine.h"

#include <chrono>

#include "diag_capture.h"

namespace zrsrdisc::testing {
namespace {
// Only a safety net against a hang; no test depends on it.
constexpr auto kSafety = std::chrono::seconds(20);

// The link owns its pipe through a unique_ptr, while the test must keep hold of the same fake.
// This forwarder gives the link an object to own and shares the FakePipe behind it.
class PipeProxy : public EnginePipe {
public:
    explicit PipeProxy(std::shared_ptr<FakePipe> p) : p_(std::move(p)) {}
    hrx::APIRET create() override { return p_->create(); }
    hrx::APIRET connect() override { return p_->connect(); }
    hrx::APIRET disconnect() override { return p_->disconnect(); }
    hrx::APIRET peer_pid(int* pid) override { return p_->peer_pid(pid); }
    hrx::APIRET peek(bool* c, bool* w) override { return p_->peek(c, w); }
    hrx::APIRET read(std::string& m) override { return p_->read(m); }
    hrx::APIRET write(std::string_view m) override { return p_->write(m); }
    hrx::APIRET flow(bool* all_read, std::uint32_t* waiting_bytes) override {
        return p_->flow(all_read, waiting_bytes);
    }

private:
    std::shared_ptr<FakePipe> p_;
};
}  // namespace

// The code travels with the message and read returns both together, so a test can pair a text with
// an error.
void FakePipe::engine_send(const std::string& message, hrx::APIRET rc) {
    std::lock_guard<std::mutex> lk(m_);
    inbox_.emplace_back(rc, message);
    cv_.notify_all();
}

void FakePipe::engine_close() {
    std::lock_guard<std::mutex> lk(m_);
    closed_ = true;
    cv_.notify_all();
}

// Counts from the first write, since the outbox is never emptied here: after two messages, waiting
// for the next takes n = 3. When the wait runs out it returns what there is, so the caller must
// check the size.
std::vector<std::string> FakePipe::wait_written(std::size_t n) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, kSafety, [&] { return outbox_.size() >= n; });
    return outbox_;
}

std::vector<std::string> FakePipe::written() {
    std::lock_guard<std::mutex> lk(m_);
    return outbox_;
}

void FakePipe::engine_take_all() {
    std::lock_guard<std::mutex> lk(m_);
    // Holds only until the next write: with three messages taken, a fourth makes flow report
    // unread data again.
    taken_ = outbox_.size();
}

bool FakePipe::inbox_empty() {
    std::lock_guard<std::mutex> lk(m_);
    return inbox_.empty();
}

hrx::APIRET FakePipe::flow(bool* all_read, std::uint32_t* waiting_bytes) {
    std::lock_guard<std::mutex> lk(m_);
    *all_read = false;
    *waiting_bytes = 0;
    // The outputs are already set to false and 0 here, so a caller that ignores the code reads no
    // stale values.
    if (!tells_flow) return hrx::ERROR_INVALID_FUNCTION;
    *all_read = taken_ == outbox_.size();
    // Counts the other direction, engine messages the link has not read yet: texts of 5 and 7
    // bytes give 12.
    for (const auto& m : inbox_) *waiting_bytes += std::uint32_t(m.second.size());
    return hrx::NO_ERROR;
}

hrx::APIRET FakePipe::create() { return create_rc; }

hrx::APIRET FakePipe::connect() {
    std::lock_guard<std::mutex> lk(m_);
    ++connects;
    // Each scripted code serves one call; once the script is used up, connects succeed.
    if (connect_script.empty()) return hrx::NO_ERROR;
    const hrx::APIRET rc = connect_script.front();
    connect_script.pop_front();
    return rc;
}

hrx::APIRET FakePipe::disconnect() {
    std::lock_guard<std::mutex> lk(m_);
    ++disconnects;
    return hrx::NO_ERROR;
}

hrx::APIRET FakePipe::peer_pid(int* pid) {
    std::lock_guard<std::mutex> lk(m_);
    // A scripted pid lets one caller look like a stranger; without a script the peer is the
    // started session.
    if (peer_script.empty()) {
        *pid = session_pid;
    } else {
        *pid = peer_script.front();
        peer_script.pop_front();
    }
    return hrx::NO_ERROR;
}

// After engine_close this reports not connected even while messages are waiting, and read still
// delivers those.
hrx::APIRET FakePipe::peek(bool* connected, bool* waiting) {
    std::lock_guard<std::mutex> lk(m_);
    *connected = !closed_;
    *waiting = !inbox_.empty();
    return hrx::NO_ERROR;
}

hrx::APIRET FakePipe::read(std::string& message) {
    std::unique_lock<std::mutex> lk(m_);
    // Has no time limit: only a message or engine_close ends it, so the pipe must be closed before
    // its reading thread is joined.
    cv_.wait(lk, [&] { return !inbox_.empty() || closed_; });
    if (inbox_.empty()) return hrx::ERROR_BROKEN_PIPE;
    // Copies the entry, so that the text survives the pop.
    auto [rc, text] = inbox_.front();
    inbox_.pop_front();
    message = text;
    return rc;
}

hrx::APIRET FakePipe::write(std::string_view message) {
    std::lock_guard<std::mutex> lk(m_);
    if (write_rc != hrx::NO_ERROR) return write_rc;
    outbox_.emplace_back(message);
    cv_.notify_all();
    return hrx::NO_ERROR;
}

FakeHost::FakeHost() { pipe->session_pid = 4242; }

FakeHost::~FakeHost() { join(); }

hrx::APIRET FakeHost::start_session(hrx::SessionId* sid, int* pid) {
    if (session_rc != hrx::NO_ERROR) return session_rc;
    *sid = 7;
    *pid = pipe->session_pid;
    return hrx::NO_ERROR;
}

hrx::APIRET FakeHost::stop_session(hrx::SessionId) {
    std::lock_guard<std::mutex> lk(m_);
    ++stops;
    return stop_rc;
}

hrx::APIRET FakeHost::start_thread(std::function<void()> body, std::uint32_t stack) {
    std::lock_guard<std::mutex> lk(m_);
    // The count moves on with a refused attempt too, so just one start fails: with both values at
    // 1 this attempt is refused, and the next compares 2 with 1.
    if (starts_++ == fail_thread_start) return hrx::ERROR_NOT_ENOUGH_MEMORY;
    stacks_.push_back(stack);
    threads_.emplace_back(std::move(body));
    return hrx::NO_ERROR;
}

std::unique_ptr<EnginePipe> FakeHost::make_pipe() { return std::make_unique<PipeProxy>(pipe); }

void FakeHost::exit_process(int code) {
    std::lock_guard<std::mutex> lk(m_);
    // Unlike a real exit this returns to its caller, so later calls can follow; the first code is
    // the one kept.
    if (!exit_) exit_ = code;
    cv_.notify_all();
}

std::optional<int> FakeHost::wait_exit() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, kSafety, [&] { return exit_.has_value(); });
    return exit_;
}

std::optional<int> FakeHost::exit_code() {
    std::lock_guard<std::mutex> lk(m_);
    return exit_;
}

std::vector<std::uint32_t> FakeHost::started() {
    std::lock_guard<std::mutex> lk(m_);
    return stacks_;
}

void FakeHost::join() {
    // A thread being joined may start another (the read thread starts clock threads): join
    // until none is left.
    for (;;) {
        std::vector<std::thread> ts;
        {
            std::lock_guard<std::mutex> lk(m_);
            // The threads are taken out under the lock but joined without it, because a running
            // body may call start_thread or exit_process, which need the same mutex.
            ts.swap(threads_);
        }
        if (ts.empty()) return;
        for (std::thread& t : ts)
            if (t.joinable()) t.join();
    }
}

std::uint16_t FakeConsole::AddResultRec(const VORN_PACKET& p) {
    std::lock_guard<std::mutex> lk(m_);
    records_.push_back(p);
    return 0;
}

std::uint16_t FakeConsole::DisplayPanel() {
    std::lock_guard<std::mutex> lk(m_);
    ++displays;
    return 0;
}

std::uint16_t FakeConsole::DismissPanel() {
    std::lock_guard<std::mutex> lk(m_);
    ++dismissals;
    return 0;
}

std::vector<VORN_PACKET> FakeConsole::records() {
    std::lock_guard<std::mutex> lk(m_);
    return records_;
}

EngineFixture::EngineFixture(bool start) {
    link = std::make_shared<EngineLink>(host);
    // Link and console are installed before the start, so that the threads it creates find them in
    // place.
    set_engine_link(link);
    set_result_console(console);
    if (start) link->Start_Engine();
}

EngineFixture::~EngineFixture() {
    // The read thread's reports of the closed pipe are not the test's business.
    ScopedDiagnostics quiet;
    // Must come before the join: a read thread waiting on an empty inbox would otherwise never
    // end.
    host->pipe->engine_close();
    link->DisconnectPipe();  // cancels a pending clock answer
    host->join();
    // Cleared only after the join, when no thread of the host is left to use them.
    set_engine_link(nullptr);
    set_result_console(nullptr);
}

}  // namespace zrsrdisc::testing
