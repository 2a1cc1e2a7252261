/*
 * Exercises sessions with a real helper program: name lookup and logging, refused names, both ways
 * of stopping, and the end that follows the parent's. Each test sets up its own ScopedLan first.
 * The helper's first argument selects its behaviour, and the tests judge it by exit status, log
 * text and process state.
 */
#include "hrx/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lan_fixture.h"
#include "child_process.h"

namespace {

using namespace hrx;
using Lan = hrx::testing::ScopedLan;

// Polls every 2 ms until the session has ended. The result stays -1 if the id is unknown, since
// session_ended then leaves status alone.
int wait_end(SessionId sid) {
    int status = -1;
    while (!session_ended(sid, &status)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return status;
}

// A file that cannot be opened gives an empty string, so callers can poll for a log that is not
// there yet.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(Session, StartsProgramBesideExecutableAndLogsItsOutput) {
    Lan lan;
    // Any spelling of the name, with or without the host's extension.
    const char* names[] = {"HRX_TEST_HELPER.EXE", "hrx_test_helper", "Hrx_Test_Helper.exe"};
    for (const char* name : names) {
        SessionId sid = 0;
        int pid = 0;
        // The helper prints its second argument, so the spelling used marks which run wrote a line
        // in the shared log.
        ASSERT_EQ(start_session({name, {"print", name}, "test"}, &sid, &pid), NO_ERROR) << name;
        EXPECT_NE(sid, 0u);
        EXPECT_GT(pid, 0);
        // 7 is the exit code expected from the helper's print mode, which shows that the status is
        // passed through unchanged.
        EXPECT_EQ(wait_end(sid), 7);
        EXPECT_EQ(stop_session(sid), ERROR_INVALID_PARAMETER);  // already ended
    }
    std::string log;
    ASSERT_EQ(session_log_path("HRX_TEST_HELPER.EXE", &log), NO_ERROR);
    EXPECT_EQ(std::filesystem::path(log).filename(), "hrx_test_helper.log");
    // All three spellings fold to one log name and the log is appended to, so one file must hold
    // the output of every run, from both stdout and stderr.
    const std::string text = slurp(log);
    for (const char* name : names) {
        EXPECT_NE(text.find(std::string("out ") + name + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("err ") + name + "\n"), std::string::npos) << text;
    }
}

TEST(Session, BadNamesAreRefused) {
    Lan lan;
    const struct {
        const char* name;
        APIRET rc;
    } cases[] = {{"no_such_program.exe", ERROR_FILE_NOT_FOUND},
                 {"..\\hrx_test_helper.exe", ERROR_INVALID_NAME},
                 {"/bin/sh", ERROR_INVALID_NAME},
                 {"", ERROR_INVALID_NAME}};
    for (const auto& c : cases) {
        // Starting from 9 shows that a refused start resets the id to 0 rather than leaving it
        // alone.
        SessionId sid = 9;
        int pid = 9;
        std::string failing;
        EXPECT_EQ(start_session({c.name, {}, ""}, &sid, &pid, &failing), c.rc) << c.name;
        EXPECT_EQ(sid, 0u);
        // The failing object is the name as the caller wrote it, with its extension.
        EXPECT_EQ(failing, c.name);
    }
}

TEST(Session, StopEndsARunningSession) {
    Lan lan;
    SessionId sid = 0;
    int pid = 0;
    ASSERT_EQ(start_session({"hrx_test_helper.exe", {"wait"}, ""}, &sid, &pid), NO_ERROR);
    EXPECT_FALSE(session_ended(sid));
    EXPECT_EQ(getpgid(pid), pid);  // a process group of its own
    // The helper keeps the default action for SIGTERM here, so it ends within the grace period and
    // its status is 128 + 15 = 143.
    EXPECT_EQ(stop_session(sid, kIndefinite), NO_ERROR);
    int status = 0;
    EXPECT_TRUE(session_ended(sid, &status));
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(stop_session(sid), ERROR_INVALID_PARAMETER);
}

TEST(Session, StopKillsASessionThatIgnoresTheSignal) {
    Lan lan;
    SessionId sid = 0;
    int pid = 0;
    ASSERT_EQ(start_session({"hrx_test_helper.exe", {"wait-ignoring-term"}, ""}, &sid, &pid),
              NO_ERROR);
    std::string log;
    session_log_path("hrx_test_helper.exe", &log);
    // Waits for the helper's "ready" line, because a SIGTERM sent before it ignores the signal
    // would end it with 143 instead of 137.
    while (slurp(log).find("ready") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(stop_session(sid, kImmediate), NO_ERROR);
    int status = 0;
    EXPECT_TRUE(session_ended(sid, &status));
    EXPECT_EQ(status, 128 + SIGKILL);
}

// The helper acts as the middle process: it starts a session, prints that session's pid and return
// code, and ends. The session must then end through its parent-death signal.
TEST(Session, EndsWhenItsParentEnds) {
    Lan lan;
    hrx::testing::Child parent(HRX_TEST_HELPER, {"start-session"});
    std::istringstream line(parent.read_line());
    int pid = 0;
    // An empty line leaves 99 here, so the check below fails instead of passing by accident.
    unsigned rc = 99;
    line >> pid >> rc;
    ASSERT_EQ(rc, 0u);
    ASSERT_GT(pid, 0);
    // The pidfd stays tied to this one process, even if its number is given out again later.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    parent.wait();
    if (pidfd < 0) {
        EXPECT_EQ(errno, ESRCH);  // already gone
        return;
    }
    pollfd p{pidfd, POLLIN, 0};
    // There is no time limit, so a session that outlives its parent shows up as a hanging test.
    EXPECT_EQ(poll(&p, 1, -1), 1);  // ends without anyone stopping it
    close(pidfd);
}

}  // namespace
