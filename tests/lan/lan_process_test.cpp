// Pipes and mailslots between processes of different computers of one LAN root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hrx/pipe.h"
#include "lan/mailslot.h"
#include "lan_fixture.h"

namespace hrx {
namespace {

using testing::ScopedLan;

// Used where no client connects: the test needs the instance only to exist.
PipeOptions nowait() {
    PipeOptions o;
    o.wait = false;
    return o;
}

// Takes one message of up to 64 bytes. A failed read gives "?", so the caller's comparison fails
// visibly instead of seeing empty text.
std::string take_text(HPIPE h) {
    char buf[64];
    std::uint32_t got = 0;
    if (read_pipe(h, buf, sizeof buf, &got) != NO_ERROR) return "?";
    return std::string(buf, got);
}

// Each child exits with its own code per failed step. The raw wait status is printed, so code 3
// shows as 768 (3 * 256).
void expect_exit0(pid_t child) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Pipe, AnotherProcessCannotServeTheSamePipe) {
    ScopedLan lan("SERVER");
    HPIPE s = 0;
    ASSERT_EQ(create_pipe("\\PIPE\\ONE", nowait(), &s), NO_ERROR);
    pid_t child = ::fork();
    if (child == 0) {
        HPIPE h = 0;
        // The child keeps the identity SERVER, so both processes claim one computer's pipe. _exit
        // skips the fixture's destructor, which is the parent's to run.
        _exit(create_pipe("\\PIPE\\ONE", nowait(), &h) == ERROR_PIPE_BUSY ? 0 : 1);
    }
    expect_exit0(child);
    close_pipe(s);
}

TEST(Pipe, ClientInAnotherProcess) {
    ScopedLan lan("SERVER");
    PipeOptions o;
    o.direction = PipeDirection::Inbound;
    HPIPE s = 0;
    ASSERT_EQ(create_pipe("\\PIPE\\VORNPIPE", o, &s), NO_ERROR);
    pid_t child = ::fork();
    if (child == 0) {
        lan.become("AGENT2");
        HPIPE c = 0;
        APIRET rc;
        // A successful wait reserves nothing: another client could take the instance before the
        // open, so the open is tried again.
        while ((rc = open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &c, PipeAccess::Write)) ==
               ERROR_PIPE_BUSY) {
            if (wait_pipe("\\\\SERVER\\PIPE\\VORNPIPE", kIndefinite) != NO_ERROR) _exit(2);
        }
        if (rc != NO_ERROR) _exit(3);
        std::uint32_t n = 0;
        if (write_pipe(c, "record", 6, &n) != NO_ERROR) _exit(4);
        char b[4];
        if (read_pipe(c, b, sizeof b, &n) != ERROR_ACCESS_DENIED) _exit(5);
        close_pipe(c);
        _exit(0);
    }
    ASSERT_EQ(connect_pipe(s), NO_ERROR);  // blocks until the child opens
    EXPECT_EQ(take_text(s), "record");
    // Nothing holds the child after its write, so it may have closed already; its identity must
    // still be readable here.
    PipePeer peer;
    ASSERT_EQ(pipe_peer(s, &peer), NO_ERROR);
    EXPECT_EQ(peer.pid, child);
    EXPECT_EQ(peer.computer, "AGENT2");
    std::uint32_t n = 0;
    EXPECT_EQ(write_pipe(s, "no", 2, &n),
              ERROR_ACCESS_DENIED);  // inbound: the server end only reads
    // Reaping the child first guarantees that its end is closed before the read below.
    expect_exit0(child);
    // The client closed: the next read and a write tell of the broken pipe.
    char buf[8];
    EXPECT_EQ(read_pipe(s, buf, sizeof buf, &n), ERROR_BROKEN_PIPE);
    close_pipe(s);
}

TEST(Mailslot, BroadcastFromAnotherProcess) {
    ScopedLan lan("SERVER");
    lan::HMAILSLOT h = 0;
    ASSERT_EQ(lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &h), NO_ERROR);
    pid_t child = ::fork();
    if (child == 0) {
        lan.become("AGENT3");
        lan::HMAILSLOT dup = 0;
        // Succeeds although SERVER has a slot of this name: names are separate for each computer.
        if (lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &dup) != NO_ERROR) _exit(1);
        lan.become("SERVER");
        if (lan::make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &dup) != ERROR_ALREADY_EXISTS)
            _exit(2);
        // The broadcast must go out as AGENT3, the sender checked below.
        lan.become("AGENT3");
        if (lan::write_mailslot("\\\\*\\MAILSLOT\\VORNSERV", "CONNECT", 7, 0, lan::kSecondClass) !=
            NO_ERROR)
            _exit(3);
        _exit(0);
    }
    expect_exit0(child);
    char buf[400];
    std::uint32_t got = 0;
    std::string sender;
    // The child has exited, so its message must already be there and no waiting is needed.
    ASSERT_EQ(lan::read_mailslot(h, buf, sizeof buf, &got, &sender, kImmediate), NO_ERROR);
    EXPECT_EQ(std::string(buf, got), "CONNECT");
    EXPECT_EQ(sender, "AGENT3");
    lan::delete_mailslot(h);
}

}  // namespace
}  // namespace hrx
