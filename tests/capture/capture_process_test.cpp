/*
 * Checks that failure records pass correctly between processes: the separate gthcapture program
 * submits them and this process takes them out through the store. Each test first sets up its own
 * ScopedLan, then runs the program through the helper, which waits for it to end, so a finished
 * submit can be followed at once by a delivery or a list. One test has the receiver waiting in a
 * thread and compares raw bytes; the other checks that a delivery made here shows in the program's
 * listing.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "gthpsi32/record.h"
#include "gthpsi32/store.h"
#include "hrx/wait.h"
#include "lan_fixture.h"
#include "quillon_test/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace gthpsi32;

// Runs gthcapture from the build's program directory with `args`; its standard output goes to
// `out` when given. Returns the exit status.
int gthcapture(const std::vector<std::string>& args, const fs::path& out = {}) {
    const char* bin = std::getenv("QUILLON_BIN_DIR");
    // -1 stands for no usable exit status: no program directory, a failed spawn or wait, or an end
    // by signal. It cannot be confused with a real exit status, which is 0 to 255.
    if (!bin) return -1;
    const std::string prog = (fs::path(bin) / "gthcapture").string();
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

using quillon_test::slurp;

TEST(CaptureProcess, ProgramRecordIsDeliveredByteForByte) {
    hrx::testing::ScopedLan lan("AGENT1");
    // The consumer blocks before the other process submits.
    std::vector<std::uint8_t> area(kMaxRecordLength);
    std::uint32_t len = kMaxRecordLength;
    std::uint32_t rc = ~0u;
    // Carries the consumer thread's own stop source out to the test, so that a failed submit can
    // end a wait that no record would end.
    std::promise<std::stop_source> state;
    auto consumer_state = state.get_future();
    std::thread consumer([&] {
        state.set_value(hrx::current_stop_source());
        rc = deliver_next_record(kGetNextRecord, area.data(), &len);
    });
    const int status =
        gthcapture({"submit", "--originator", "REQ", "--error", "2315", "--insert", "SERVER1",
                    "--insert", "?", "--insert", "\\\\SERVER1\\SHARE", "--raw-hex",
                    "3132333435363738", "--time", "2026-12-21 23:05:59.98"});
    if (status != 0) consumer_state.get().request_stop();  // do not leave it blocked
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // joinable std::thread terminates the process. The join also makes rc and len safe to read
    // here.
    consumer.join();
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rc, hrx::NO_ERROR);

    FailureRecord expect;
    expect.originator = "REQ";
    expect.time.year = 2026;
    expect.time.month = 12;
    expect.time.day = 21;
    expect.time.hours = 23;
    expect.time.minutes = 5;
    expect.time.seconds = 59;
    expect.time.hundredths = 98;
    expect.error_number = 2315;
    expect.insertions = {"SERVER1", "?", "\\\\SERVER1\\SHARE"};
    expect.raw_data = {'1', '2', '3', '4', '5', '6', '7', '8'};
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(build_record(expect, bytes), hrx::NO_ERROR);
    // The buffer keeps its full size, so only the first len bytes are compared.
    EXPECT_EQ(std::vector<std::uint8_t>(area.begin(), area.begin() + len), bytes);
}

TEST(CaptureProcess, CursorIsSharedWithOtherProcesses) {
    hrx::testing::ScopedLan lan("AGENT2");
    for (const char* n : {"1", "2", "3"}) ASSERT_EQ(gthcapture({"submit", "--error", n}), 0);
    std::vector<std::uint8_t> area(kMaxRecordLength);
    std::uint32_t len = kMaxRecordLength;
    ASSERT_EQ(deliver_next_record(kGetNextRecord, area.data(), &len, 0), hrx::NO_ERROR);
    FailureRecord r;
    ASSERT_EQ(read_record(area.data(), len, r), hrx::NO_ERROR);
    // Submitted as 1, 2, 3, so the first delivery must be 1, the oldest.
    EXPECT_EQ(r.error_number, 1u);

    const fs::path out = lan.scratch() / "list.txt";
    ASSERT_EQ(gthcapture({"list"}, out), 0);
    const std::string text = slurp(out);
    EXPECT_NE(text.find("1 delivered"), std::string::npos) << text;
    EXPECT_NE(text.find("2 pending"), std::string::npos) << text;
    EXPECT_NE(text.find("3 pending"), std::string::npos) << text;
    // Expecting exactly 1 tells a refused number from a program that did not run, which gives -1.
    EXPECT_EQ(gthcapture({"submit", "--error", "x"}), 1);
}

}  // namespace
