#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "diag_capture.h"
#include "fake_engine.h"
#include "hrx/clock.h"
#include "lan_fixture.h"
#include "zrsrdisc/engine.h"
#include "zrsrdisc/englog.h"

namespace zrsrdisc {
namespace {

using testing::EngineFixture;
using testing::ScopedDiagnostics;

// Every test keeps the engine log out of the working directory.
class Link : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogDirectory(lan_.scratch().string());
        SetLogLevel(-1);
    }
    void TearDown() override {
        SetLogDirectory(".");
        SetLogLevel(3);
        hrx::set_clock(nullptr);
    }
    // Waits until `n` threads were started (the read thread is the first).
    static void wait_threads(testing::FakeHost& h, std::size_t n) {
        while (h.started().size() < n) std::this_thread::yield();
    }
    hrx::testing::ScopedLan lan_;
    ScopedDiagnostics quiet_;
};

TEST_F(Link, StartsTheEngineConnectsAndShowsTheConsole) {
    EngineFixture fx;
    EXPECT_EQ(fx.host->pipe->connects, 1);
    EXPECT_EQ(fx.host->started(), std::vector<std::uint32_t>{kReadThreadStack});
    EXPECT_EQ(fx.console->displays, 1);
    EXPECT_FALSE(fx.host->exit_code());
}

TEST_F(Link, StartFailuresEndTheProcessWithAFailureCode) {
    struct {
        const char* name;
        void (*setup)(testing::FakeHost&);
        const char* report;
    } cases[] = {
        {"no session", [](testing::FakeHost& h) { h.session_rc = hrx::ERROR_FILE_NOT_FOUND; },
         "start_session"},
        {"no pipe", [](testing::FakeHost& h) { h.pipe->create_rc = hrx::ERROR_PIPE_BUSY; },
         "CreateConnectPipe"},
        {"connect fails",
         [](testing::FakeHost& h) { h.pipe->connect_script = {hrx::ERROR_BROKEN_PIPE}; },
         "CreateConnectPipe"},
        {"no read thread", [](testing::FakeHost& h) { h.fail_thread_start = 0; },
         "StartReadRoutine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDiagnostics d;
        EngineFixture fx(false);
        c.setup(*fx.host);
        fx.link->Start_Engine();
        EXPECT_EQ(fx.host->exit_code(), kExitEngineFailed);
        EXPECT_TRUE(d->reported(c.report));
        EXPECT_EQ(fx.console->displays, 0);
    }
}

TEST_F(Link, WaitsForTheEngineToConnect) {
    hrx::set_clock(std::make_shared<hrx::ScaledClock>(1000.0, 1'800'000'000));
    EngineFixture fx(false);
    fx.host->pipe->connect_script = {hrx::ERROR_PIPE_NOT_CONNECTED, hrx::ERROR_PIPE_NOT_CONNECTED};
    EXPECT_EQ(fx.link->Start_Engine(), 0);
    EXPECT_EQ(fx.host->pipe->connects, 3);
}

TEST_F(Link, OnlyTheEngineSessionIsAccepted) {
    ScopedDiagnostics d;
    EngineFixture fx(false);
    fx.host->pipe->peer_script = {999};
    EXPECT_EQ(fx.link->Start_Engine(), 0);
    EXPECT_EQ(fx.host->pipe->connects, 2);
    EXPECT_EQ(fx.host->pipe->disconnects, 1);
    EXPECT_TRUE(d->reported("pipe_peer"));
    EXPECT_FALSE(fx.host->exit_code());
}

TEST_F(Link, PacketsGoToTheConsoleUntilTheEngineCloses) {
    EngineFixture fx;
    auto& pipe = *fx.host->pipe;
    pipe.engine_send("9$" + lan_.scratch().string() + "$");
    pipe.engine_send("5$3$BLF$2102$0$1993$9$1$13$5$9$");
    pipe.engine_send("0$");
    EXPECT_EQ(fx.host->wait_exit(), kExitEngineClosed);
    const auto recs = fx.console->records();
    ASSERT_EQ(recs.size(),
              3u);  // every decoded type goes to the console, which keeps what it shows
    EXPECT_EQ(recs[0].type, '9');
    EXPECT_EQ(recs[1].type, '5');
    EXPECT_EQ(recs[1].event.event_id, 3);
    EXPECT_EQ(recs[2].type, '0');
    EXPECT_EQ(fx.host->stops, 1);
    EXPECT_EQ(fx.console->dismissals, 0);
}

TEST_F(Link, BadAndEmptyPacketsAreDroppedAndReadingGoesOn) {
    ScopedDiagnostics d;
    EngineFixture fx;
    auto& pipe = *fx.host->pipe;
    for (const char* m : {"2X", "", "0X", "8$", "0$"}) pipe.engine_send(m);
    EXPECT_EQ(fx.host->wait_exit(), kExitEngineClosed);
    const auto recs = fx.console->records();
    ASSERT_EQ(recs.size(), 1u);  // "8$" is refused too: its number field never closes
    EXPECT_EQ(recs[0].type, '0');
    int decode_reports = 0;
    for (const auto& r : d->reports())
        decode_reports += r.text == "DecodeEvent" && r.source == "ZRENGINE";
    EXPECT_EQ(decode_reports, 3);
}

TEST_F(Link, TenFailedReadsInARowEndTheProcess) {
    ScopedDiagnostics d;
    EngineFixture fx;
    auto& pipe = *fx.host->pipe;
    // Nine failures, a packet (which resets the count), nine failures, the closed packet.
    for (int i = 0; i < 9; ++i) pipe.engine_send("", hrx::ERROR_BAD_PIPE);
    pipe.engine_send("X$");
    for (int i = 0; i < 9; ++i) pipe.engine_send("", hrx::ERROR_BAD_PIPE);
    pipe.engine_send("0$");
    EXPECT_EQ(fx.host->wait_exit(), kExitEngineClosed);

    EngineFixture lost;
    for (int i = 0; i < 10; ++i) lost.host->pipe->engine_send("", hrx::ERROR_BAD_PIPE);
    EXPECT_EQ(lost.host->wait_exit(), kExitEngineFailed);
    EXPECT_EQ(lost.console->dismissals, 1);
    EXPECT_EQ(lost.host->stops, 1);
}

TEST_F(Link, ClosedPacketLeftAfterTheEngineClosedIsRead) {
    EngineFixture fx(false);
    fx.host->pipe->engine_send("0$");
    fx.host->pipe->engine_close();
    fx.link->Start_Engine();
    EXPECT_EQ(fx.host->wait_exit(), kExitEngineClosed);
}

TEST_F(Link, PacketsLongerThanFourKilobytesDecodeWhole) {
    EngineFixture fx;
    std::string t = "2$c1$20$";
    for (int i = 0; i < 20; ++i)
        t += "C" + std::to_string(i) + "$0$PCA$" + std::string(290, 'x') + "$fix$";
    t += "0$";
    ASSERT_GT(t.size(), 4096u);
    fx.host->pipe->engine_send(t);
    fx.host->pipe->engine_send("0$");
    EXPECT_EQ(fx.host->wait_exit(), kExitEngineClosed);
    const auto recs = fx.console->records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].result.cause_count, 20);
    EXPECT_STREQ(recs[0].result.causes[19].cause_id, "C19");
}

TEST_F(Link, WritesAndTheirFailures) {
    ScopedDiagnostics d;
    EngineFixture fx;
    EXPECT_EQ(WriteToPipe("1$0$x$"), 0);
    EXPECT_EQ(fx.host->pipe->written(), std::vector<std::string>{"1$0$x$"});
    fx.host->pipe->write_rc = hrx::ERROR_BROKEN_PIPE;
    EXPECT_EQ(WriteToPipe("1$1$x$"), 1);
    EXPECT_TRUE(d->reported("write_pipe"));
}

// A record's packet counts as taken only once the engine has read it and then sent something:
// what it sent before it read the packet proves nothing.
TEST_F(Link, APacketIsConfirmedByAMessageTheEngineSentAfterReadingIt) {
    EngineFixture fx;
    testing::FakePipe& pipe = *fx.host->pipe;
    pipe.tells_flow = true;
    auto confirm = std::async(std::launch::async, [] { return WriteAndConfirm("1$0$x$"); });
    ASSERT_EQ(pipe.wait_written(1).size(), 1u);
    // An engine message before the engine took the packet: read by the link, no confirmation.
    pipe.engine_send("10$30");
    for (int i = 0; i < 2000 && !pipe.inbox_empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(pipe.inbox_empty());
    EXPECT_EQ(confirm.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Taken now; one message after that confirms it. Until the link has seen the packet taken,
    // a message may still count as sent before, so the engine speaks until it is confirmed.
    pipe.engine_take_all();
    for (int i = 0;
         i < 500 && confirm.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
        pipe.engine_send("10$30");
    ASSERT_EQ(confirm.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(confirm.get(), 0);
}

TEST_F(Link, APacketNotSeenTakenIsNotConfirmed) {
    ScopedDiagnostics d;
    {
        EngineFixture fx;  // a pipe that cannot tell
        EXPECT_EQ(WriteAndConfirm("1$0$x$"), 2);
        fx.host->pipe->write_rc = hrx::ERROR_BROKEN_PIPE;
        EXPECT_EQ(WriteAndConfirm("1$1$x$"), 1);
    }
    EngineFixture fx;
    testing::FakePipe& pipe = *fx.host->pipe;
    pipe.tells_flow = true;
    auto confirm = std::async(std::launch::async, [] { return WriteAndConfirm("1$2$x$"); });
    ASSERT_EQ(pipe.wait_written(1).size(), 1u);
    pipe.engine_close();  // the engine ends without taking it
    ASSERT_EQ(confirm.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(confirm.get(), 2);
}

TEST_F(Link, TraceBlocksAndDetailLines) {
    ScopedDiagnostics d(kTraceBlocks | kTraceDetail);  // outlives the read thread, which traces
    EngineFixture fx;
    ASSERT_EQ(WriteToPipe("0$4$"), 0);
    // The read thread traces its own blocks meanwhile; only the write's lines are checked.
    std::vector<std::string> writes;
    for (const auto& t : d->traces())
        if (t.find("WriteToPipe") != std::string::npos) writes.push_back(t);
    EXPECT_EQ(writes, (std::vector<std::string>{"***  ZRENGINE:  WriteToPipe invoked ***\n",
                                                "zrengine: WriteToPipe\nData written:0$4$\n",
                                                "&&&  ZRENGINE:  WriteToPipe exiting &&&\n"}));
}

// ---- clock answers -------------------------------------------------------------------------

class EngineClock : public Link {
protected:
    void SetUp() override {
        Link::SetUp();
        hrx::set_clock(clock_);
    }
    // Sends a clock request and waits until its clock thread is started.
    void request(EngineFixture& fx, const std::string& secs) {
        const std::size_t n = fx.host->started().size();
        fx.host->pipe->engine_send("10$" + secs);
        wait_threads(*fx.host, n + 1);
        EXPECT_EQ(fx.host->started().back(), kClockThreadStack);
    }
    // What the server has written once every clock thread has settled at the clock's time.
    std::vector<std::string> settled(EngineFixture& fx) {
        EXPECT_TRUE(fx.link->wait_clock_settled(clock_->mono_us(), std::chrono::seconds(20)));
        return fx.host->pipe->written();
    }
    // Moves the clock on, then as settled().
    std::vector<std::string> advance(EngineFixture& fx, std::int64_t ms) {
        clock_->advance_ms(ms);
        return settled(fx);
    }
    std::shared_ptr<hrx::ManualClock> clock_ = std::make_shared<hrx::ManualClock>();
};

using Written = std::vector<std::string>;

TEST_F(EngineClock, AnswerComesWhenTheTimeHasPassed) {
    struct {
        const char* secs;
        std::int64_t due_ms;
    } cases[] = {{"5", 5000}, {"-1", 30000}, {"0", 0}, {"  12", 12000}, {"+3", 3000}};
    for (auto c : cases) {
        SCOPED_TRACE(c.secs);
        EngineFixture fx;
        request(fx, c.secs);
        if (c.due_ms > 0) {
            EXPECT_EQ(settled(fx), Written{});
            EXPECT_EQ(advance(fx, c.due_ms - 1), Written{});
            EXPECT_EQ(advance(fx, 1), Written{"10"});
        } else {
            EXPECT_EQ(settled(fx), Written{"10"});
        }
    }
}

TEST_F(EngineClock, AnyOtherWriteCancelsThePendingAnswer) {
    EngineFixture fx;
    request(fx, "5");
    EXPECT_EQ(advance(fx, 2000), Written{});
    ASSERT_EQ(WriteToPipe("1$0$e$"), 0);
    EXPECT_EQ(advance(fx, 10000), Written{"1$0$e$"});
    request(fx, "0");  // a later answer comes alone
    EXPECT_EQ(settled(fx), (Written{"1$0$e$", "10"}));
}

TEST_F(EngineClock, OnlyTheNewestRequestIsAnswered) {
    EngineFixture fx;
    request(fx, "5");
    request(fx, "10");
    // The first request's time: its thread is no longer the newest.
    EXPECT_EQ(advance(fx, 5000), Written{});
    EXPECT_EQ(advance(fx, 5000), Written{"10"});
    request(fx, "0");
    EXPECT_EQ(settled(fx), (Written{"10", "10"}));
}

TEST_F(EngineClock, ClosingTheConsoleStopsTheEngine) {
    EngineFixture fx;
    std::atomic<bool> done{false};
    std::thread closer([&] {
        TerminateVORN();
        done = true;
    });
    EXPECT_EQ(fx.host->pipe->wait_written(1), std::vector<std::string>{"0$3$"});
    while (!done) {  // its pause, whenever it begins
        clock_->advance_ms(1000);
        std::this_thread::yield();
    }
    closer.join();
    fx.host->pipe->engine_send("0$");
    EXPECT_EQ(fx.host->wait_exit(), kExitEngineClosed);
}

}  // namespace
}  // namespace zrsrdisc
