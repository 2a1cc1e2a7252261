// The engine link over the host layer's real pipe, with a thread of this process playing the
// engine's client end of "\pipe\sfmvn".
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "diag_capture.h"
#include "fake_engine.h"
#include "hrx/pipe.h"
#include "lan_fixture.h"
#include "zrsrdisc/engine.h"
#include "zrsrdisc/englog.h"

namespace zrsrdisc {
namespace {

// Real pipe and threads; the "session" is this process, and the end of the process is kept.
class PipeHost : public EngineHost {
public:
    // The client end is a thread of this process, so reporting our own pid lets the link's check
    // of the peer accept it.
    hrx::APIRET start_session(hrx::SessionId* sid, int* pid) override {
        *sid = 1;
        *pid = int(::getpid());
        return hrx::NO_ERROR;
    }
    hrx::APIRET stop_session(hrx::SessionId) override { return hrx::NO_ERROR; }
    hrx::APIRET start_thread(std::function<void()> body, std::uint32_t) override {
        std::lock_guard<std::mutex> lk(m_);
        threads_.emplace_back(std::move(body));
        return hrx::NO_ERROR;
    }
    std::unique_ptr<EnginePipe> make_pipe() override { return make_host_engine_pipe(); }
    // Keeps the code instead of ending the process, so the test can wait for it and go on.
    void exit_process(int code) override { exit_.keep(code); }
    std::optional<int> wait_exit() { return exit_.wait(std::chrono::seconds(20)); }
    void join() {
        std::vector<std::thread> ts;
        {
            // The threads are moved out under the lock but joined without it, so a running body
            // that starts another thread is not blocked on m_.
            std::lock_guard<std::mutex> lk(m_);
            ts.swap(threads_);
        }
        for (auto& t : ts) t.join();
    }

private:
    std::mutex m_;
    std::vector<std::thread> threads_;
    testing::KeptExit exit_;
};

std::string read_one(hrx::HPIPE h) {
    char buf[8192];
    std::uint32_t got = 0;
    EXPECT_EQ(hrx::read_pipe(h, buf, sizeof buf, &got), hrx::NO_ERROR);
    return std::string(buf, got);
}

void send(hrx::HPIPE h, const std::string& s) {
    std::uint32_t n = 0;
    ASSERT_EQ(hrx::write_pipe(h, s.data(), std::uint32_t(s.size()), &n), hrx::NO_ERROR);
}

TEST(EnginePipe, ScriptedEngineOverTheHostPipe) {
    hrx::testing::ScopedLan lan;
    testing::ScopedDiagnostics d;
    // Level -1 holds back the level 0 entries of the engine log, because 0 is greater than -1.
    SetLogLevel(-1);
    auto host = std::make_shared<PipeHost>();
    auto link = std::make_shared<EngineLink>(host);
    auto console = std::make_shared<testing::FakeConsole>();
    set_engine_link(link);
    set_result_console(console);

    std::thread engine([&] {
        hrx::HPIPE h = 0;
        // The client may run before the server has created the pipe, so it retries, waiting up to
        // 100 ms between tries.
        while (hrx::open_pipe("\\pipe\\sfmvn", &h) != hrx::NO_ERROR)
            hrx::wait_pipe("\\pipe\\sfmvn", 100);
        // A clock request for 0 seconds is answered at once. The answer is read before anything
        // else is sent, so a later server write cannot cancel it.
        send(h, "10$0");
        EXPECT_EQ(read_one(h), "10");
        send(h, "5$3$BLF$2102$0$1993$9$1$13$5$9$");
        std::string big = "2$c1$20$";
        // Each cause takes 8 + 290 + 5 = 303 bytes, so the message comes to 8 + 20 * 303 + 2 =
        // 6070 bytes and tests one longer than 4096.
        for (int i = 0; i < 20; ++i) big += "C$0$PCA$" + std::string(290, 'x') + "$fix$";
        big += "0$";
        send(h, big);
        EXPECT_EQ(read_one(h), "1$0$ev$");  // what the server wrote
        send(h, "0$");
        hrx::close_pipe(h);
    });

    ASSERT_EQ(link->Start_Engine(), 0);
    while (console->records().size() < 2) std::this_thread::yield();
    // Written after two records have arrived, which is what the engine thread waits for before it
    // sends its closing packet.
    EXPECT_EQ(WriteToPipe("1$0$ev$"), 0);
    EXPECT_EQ(host->wait_exit(), kExitEngineClosed);
    // The engine thread must be joined before its std::thread is destroyed, and the link's threads
    // before the link and console are unset below.
    engine.join();
    host->join();
    const auto recs = console->records();
    // Four packets were sent but three are recorded: the clock request is answered by the link and
    // does not reach the console.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].type, '5');
    EXPECT_EQ(recs[1].result.cause_count, 20);
    EXPECT_EQ(recs[2].type, '0');

    set_engine_link(nullptr);
    set_result_console(nullptr);
    SetLogLevel(3);
}

}  // namespace
}  // namespace zrsrdisc
