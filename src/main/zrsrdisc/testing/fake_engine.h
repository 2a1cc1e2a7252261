// Test support: a scripted engine side for the engine link (host, pipe) and a result console
// that keeps what it is given.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zrsrdisc/engine.h"

namespace zrsrdisc::testing {

// The end of the process as a test's host takes it: the code is kept (the latest one given) for
// the test to wait on, and the process goes on.
class KeptExit {
public:
    void keep(int code) {
        std::lock_guard<std::mutex> lk(m_);
        code_ = code;
        cv_.notify_all();
    }
    // The code once one is kept; nothing when none comes within `limit`.
    std::optional<int> wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait_for(lk, limit, [&] { return code_.has_value(); });
        return code_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<int> code_;
};

// The pipe as the engine's end sees it. Reads block until the engine sends or closes.
class FakePipe {
public:
    // The engine writes one message (or a read failure with `rc`).
    void engine_send(const std::string& message, hrx::APIRET rc = hrx::NO_ERROR);
    // The engine closes its end: reads fail once nothing is waiting.
    void engine_close();
    // Waits (up to a safety limit) until the server has written `n` messages; gives them.
    std::vector<std::string> wait_written(std::size_t n);
    std::vector<std::string> written();
    // The engine takes every message the server has written so far (for flow()).
    void engine_take_all();
    // Whether every message the engine sent has been read by the server.
    bool inbox_empty();

    // Scripts for the server's calls.
    hrx::APIRET create_rc = hrx::NO_ERROR;
    std::deque<hrx::APIRET> connect_script;  // results of connect() in turn; then NO_ERROR
    std::deque<int> peer_script;             // peer pids in turn; then the session's
    hrx::APIRET write_rc = hrx::NO_ERROR;
    int session_pid = 0;
    // Whether flow() tells what the engine has taken; when false it cannot tell, as the
    // default of EnginePipe.
    bool tells_flow = false;

    // The server end.
    hrx::APIRET create();
    hrx::APIRET connect();
    hrx::APIRET disconnect();
    hrx::APIRET peer_pid(int* pid);
    hrx::APIRET peek(bool* connected, bool* waiting);
    hrx::APIRET read(std::string& message);
    hrx::APIRET write(std::string_view message);
    hrx::APIRET flow(bool* all_read, std::uint32_t* waiting_bytes);

    int connects = 0;
    int disconnects = 0;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<hrx::APIRET, std::string>> inbox_;
    std::vector<std::string> outbox_;
    bool closed_ = false;
    std::size_t taken_ = 0;  // messages of outbox_ the engine has taken
};

class FakeHost : public EngineHost {
public:
    FakeHost();
    ~FakeHost() override;

    hrx::APIRET start_session(hrx::SessionId* sid, int* pid) override;
    hrx::APIRET stop_session(hrx::SessionId sid) override;
    hrx::APIRET start_thread(std::function<void()> body, std::uint32_t stack) override;
    std::unique_ptr<EnginePipe> make_pipe() override;
    void exit_process(int code) override;

    // Waits (up to a safety limit) for the process end; gives its code.
    std::optional<int> wait_exit();
    std::optional<int> exit_code();
    // The stack sizes of the threads started so far, in order.
    std::vector<std::uint32_t> started();
    // Joins every thread started, also those started while it joins.
    void join();

    std::shared_ptr<FakePipe> pipe = std::make_shared<FakePipe>();
    hrx::APIRET session_rc = hrx::NO_ERROR;
    hrx::APIRET stop_rc = hrx::NO_ERROR;
    int fail_thread_start = -1;  // the n-th start (from 0) fails; -1 none
    int stops = 0;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::thread> threads_;
    std::vector<std::uint32_t> stacks_;
    std::optional<int> exit_;
    int starts_ = 0;
};

class FakeConsole : public ResultConsole {
public:
    std::uint16_t AddResultRec(const VORN_PACKET& p) override;
    std::uint16_t DisplayPanel() override;
    std::uint16_t DismissPanel() override;
    std::vector<VORN_PACKET> records();
    int displays = 0;
    int dismissals = 0;

private:
    std::mutex m_;
    std::vector<VORN_PACKET> records_;
};

// A link on a fake host with a fake console, started and connected; the process's link and
// console while it lives. Its end closes the engine's pipe end and joins the threads.
class EngineFixture {
public:
    EngineFixture(bool start = true);
    ~EngineFixture();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<FakeConsole> console = std::make_shared<FakeConsole>();
    std::shared_ptr<EngineLink> link;
};

}  // namespace zrsrdisc::testing
