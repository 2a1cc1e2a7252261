/*
 * Drives the server library against an engine started through the real host services and checks
 * what both leave behind. Configuration and knowledge files are written to a scratch directory,
 * three agent messages go in as events, and the answer comes back as records on a fake console.
 * Only after the engine has been closed and the exit code kept is the shared log read. The engine
 * link and the result console are installed before the start and cleared at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "diag_capture.h"
#include "fake_engine.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"
#include "quillon_test/records.h"
#include "zrsrdisc/engine.h"
#include "zrsrdisc/englog.h"
#include "zrsrdisc/event.h"

namespace {

namespace fs = std::filesystem;
using namespace zrsrdisc;

// The host layer's services, except that the end of the process is kept for the test.
class KeptExitHost : public EngineHost {
public:
    hrx::APIRET start_session(hrx::SessionId* sid, int* pid) override {
        return real_->start_session(sid, pid);
    }
    hrx::APIRET stop_session(hrx::SessionId sid) override { return real_->stop_session(sid); }
    hrx::APIRET start_thread(std::function<void()> body, std::uint32_t stack) override {
        return real_->start_thread(std::move(body), stack);
    }
    std::unique_ptr<EnginePipe> make_pipe() override { return real_->make_pipe(); }
    // Returns instead of ending the process, so the test survives the engine's close and can check
    // the code through wait_exit.
    void exit_process(int code) override { exit_.keep(code); }
    std::optional<int> wait_exit() { return exit_.wait(std::chrono::seconds(60)); }

private:
    std::shared_ptr<EngineHost> real_ = make_host_engine_host();
    zrsrdisc::testing::KeptExit exit_;
};

// Runs the test in a directory of its own (the engine reads and writes its files there).
class InDirectory {
public:
    // The old directory is saved in the initializer, before the body switches to the new one.
    explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(ServerWithEngine, EventsBecomeAProblemAndTheEngineCloses) {
    hrx::testing::ScopedLan lan("SERVER1");
    zrsrdisc::testing::ScopedDiagnostics diag;
    // Declared after lan, so it is destroyed first and the process has left the scratch directory
    // before lan goes.
    InDirectory here(lan.scratch());
    std::ofstream("YQVORN.cfg") << "outputlevel=3\r\n";
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before Start_Engine. The rule names error 2102, and the insertion SRV1 lands
    // between the two parts of cause C1, which gives the "Server SRV1 is down" expected in the
    // log.
    std::ofstream("YQVORN.kb")
        << "cause(\"C1\",\"d\",[\"Server\",\"is down\"])\n"
           "fix_strs(\"F1\",[\"Restart\",\"now\"])\n"
           "msg_to_cause(1,im(msg(\"BLF\",\"2102\"),[\"\"]),ic(\"C1\",[\"%1\"]),\"%101\")\n"
           "cause_to_fix(1,ic(\"C1\",[\"\"]),fix(\"F1\",[\"%1\"]),\"\")\n";

    auto host = std::make_shared<KeptExitHost>();
    auto link = std::make_shared<EngineLink>(host);
    auto console = std::make_shared<zrsrdisc::testing::FakeConsole>();
    set_engine_link(link);
    set_result_console(console);
    Event_Class::set_next_event_id(0);

    ASSERT_EQ(link->Start_Engine(), 0);
    // Three messages that differ only in their time: 10:00:00, 10:00:20 and 10:00:40.
    for (int i = 0; i < 3; ++i) {
        const std::string m = quillon_test::agent_message("PCA", 2102, "SRV1", i * 20);
        Event_Class ev(m.data(), int(m.size()));
        ev.Process_Event();
    }
    // Wait for the problem report, then close the console.
    auto has_report = [&] {
        for (const auto& p : console->records())
            if (p.type == '2') return true;
        return false;
    };
    ASSERT_TRUE(quillon_test::eventually(has_report));
    TerminateVORN();
    EXPECT_EQ(host->wait_exit(), kExitEngineClosed);

    // The engine's own spelling of the file it shares with the server.
    const fs::path file = quillon_test::find_file(".", "YQVORN.LOG");
    // The name is matched regardless of case, and an empty path means that no such file exists.
    ASSERT_FALSE(file.empty());
    const std::string log = quillon_test::slurp(file);
    EXPECT_NE(log.find("Possible problem causes: 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Cause: Server SRV1 is down"), std::string::npos) << log;
    EXPECT_NE(log.find("ENG0002I: Problem 1 was reported."), std::string::npos) << log;
    EXPECT_FALSE(diag->reported("AddToFile : get_message"));

    set_engine_link(nullptr);
    set_result_console(nullptr);
}

}  // namespace
