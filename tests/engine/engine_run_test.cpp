// qnengine started as a process of its own, served over the real engine pipe by this test.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "child_process.h"
#include "hrx/clock.h"
#include "hrx/pipe.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "rules/engine_fixture_test.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

using quillon_test::slurp;

// Starts qnengine in `dir`; its clock runs 200 times fast so that its fixed pauses pass quickly.
std::unique_ptr<hrx::testing::Child> start_engine(const fs::path& dir) {
    // Without QUILLON_BIN_DIR there is no program to start; the null result then fails the test's
    // check of the engine and its pid.
    const char* bin = std::getenv("QUILLON_BIN_DIR");
    if (!bin) return nullptr;
    hrx::testing::ChildOptions o;
    o.dir = dir.string();
    o.env = {{"QUILLON_CLOCK_SCALE", "200"}};
    return std::make_unique<hrx::testing::Child>((fs::path(bin) / "qnengine").string(), o);
}

// The test plays the server end of the pipe: it answers the engine's wake-ups with one event and
// later a stop, keeps the other messages in order, then checks them and the state file.
TEST(EngineRun, OneProblemReportedThenStopAndStatisticsSaved) {
    hrx::testing::ScopedLan lan("SERVER1");
    hrx::HPIPE h = 0;
    hrx::PipeOptions opt;
    // With no waiting, connect_pipe can return before anybody has connected, so the loop below can
    // also notice an engine that has already ended.
    opt.wait = false;
    const auto rc = hrx::create_pipe("\\pipe\\sfmvn", opt, &h);
    if (rc == hrx::ERROR_INVALID_FUNCTION)
        GTEST_SKIP() << "named pipes are not available in this build";
    ASSERT_EQ(rc, hrx::NO_ERROR);

    const fs::path dir = lan.scratch() / "engine";
    fs::create_directories(dir);
    qn::testing::KbBuilder kb;
    kb.cause("C1", {"Server", "is down"});
    kb.fix("F1", {"Restart", "now"});
    kb.cause_to_fix(1, "C1", {""}, "F1", {"%1"});
    // Message 2102 leads to cause C1, and C1 to fix F1; %1 hands the event's argument on, which is
    // how SRV1 gets into the expected report.
    kb.msg_to_cause(1, "2102", {""}, "C1", {"%1"});
    put(dir / "YQVORN.kb", kb.text());
    put(dir / "YQVORN.cfg", "outputlevel=1\r\n");
    put(dir / "YQVORN.stt", "last_cl_id(0)\r\n");  // an empty one is reported

    const auto engine = start_engine(dir);
    ASSERT_TRUE(engine != nullptr && engine->pid() > 0);
    // Take the engine's connection; give up when the program has ended.
    bool connected = false;
    for (int k = 0; k < 6000 && !connected; ++k) {
        if (hrx::connect_pipe(h) == hrx::NO_ERROR)
            connected = true;
        else if (engine->wait_status(std::chrono::milliseconds(0)))
            break;
        else
            hrx::sleep_ms(10);
    }
    ASSERT_TRUE(connected);
    // The loop below ends on the first read that fails, so reads must now block until the engine
    // has sent something.
    ASSERT_EQ(hrx::set_pipe_wait(h, true), hrx::NO_ERROR);

    auto send = [&](const std::string& m) {
        std::uint32_t n = 0;
        ASSERT_EQ(hrx::write_pipe(h, m.data(), std::uint32_t(m.size()), &n), hrx::NO_ERROR);
    };
    std::vector<std::string> got;
    bool event_sent = false, stop_sent = false;
    for (;;) {
        char buf[4096];
        std::uint32_t n = 0;
        if (hrx::read_pipe(h, buf, sizeof buf, &n) != hrx::NO_ERROR) break;
        const std::string m(buf, n);
        // Wake-ups are answered but not recorded, so the indexes into got count only the engine's
        // other messages.
        if (m.size() == 12 && m.rfind("10$", 0) == 0) {
            // A wake-up request: the first brings the event, the one after the report the stop.
            if (!event_sent) {
                send(qn::testing::event_packet("1", "BLF", "2102", {"SRV1"},
                                               qn::Time{2026, 12, 21, 10, 0, 0}));
                event_sent = true;
            } else if (!stop_sent && !got.empty() && got.back().rfind("2$", 0) == 0) {
                send("0$3$");
                stop_sent = true;
            } else {
                send("10");
            }
            continue;
        }
        got.push_back(m);
        if (m == "0$") break;
    }
    // The engine has to end by itself while the pipe is still open; its state file is read only
    // after that, when it can no longer be writing it.
    const auto status = engine->wait_status();
    ASSERT_TRUE(status.has_value());
    hrx::close_pipe(h);
    EXPECT_TRUE(WIFEXITED(*status));
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "9$.$");
    EXPECT_EQ(got[1], "8$1$");
    // The 35 characters reach just past "is "; the rest of the text is left open.
    EXPECT_EQ(got[2].substr(0, 35), "2$1$1$C1$1$SRV1$PC1$Server SRV1 is ");
    EXPECT_EQ(got.back(), "0$");
    const std::string stt = slurp(dir / "YQVORN.stt");
    EXPECT_NE(stt.find("cause_times(lc(ic(\"C1\",[\"SRV1\"]),\"PC1\"),1"), std::string::npos)
        << stt;
    // The file was seeded with last_cl_id(0), so the 1 must come from this run.
    EXPECT_NE(stt.find("last_cl_id(1)"), std::string::npos) << stt;
    // The engine's log file, whatever the case of its name on this file system.
    bool log_found = false;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (n == "YQVORN.LOG") log_found = true;
    }
    EXPECT_TRUE(log_found);
}

}  // namespace
