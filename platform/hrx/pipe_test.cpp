/*
 * Drives the named-pipe calls through GoogleTest, with a ScopedLan giving the process a computer
 * name that lan.become can change midway. A typical test creates a server end, calls connect_pipe
 * once so that it listens, opens a client end, and calls connect_pipe again to take that client.
 * The nowait, put, take and listening helpers let one thread play both ends; tests of blocking
 * calls start a second thread and join it before they look at its results. The later tests start
 * from a Released conversation, or a child process as the server, to see how a client learns that
 * the server has let it go.
 */
#include "hrx/pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hrx/clock.h"
#include "hrx/computer.h"
#include "hrx/netname.h"
#include "hrx/thread.h"
#include "child_process.h"
#include "lan_fixture.h"

namespace hrx {
namespace {

using testing::ScopedLan;
namespace fs = std::filesystem;

// No-wait mode makes connect_pipe and reads answer at once with a code where they would otherwise
// block, so a single thread can act as server and client in turn.
PipeOptions nowait(unsigned instances = 1) {
    PipeOptions o;
    o.wait = false;
    o.instances = instances;
    return o;
}

// Folds a short write into ERROR_NO_DATA, so NO_ERROR from here means the whole message was
// accepted and callers need to check only one value.
APIRET put(HPIPE h, const std::string& s) {
    std::uint32_t n = 0;
    APIRET rc = write_pipe(h, s.data(), std::uint32_t(s.size()), &n);
    return rc != NO_ERROR ? rc : (n == s.size() ? NO_ERROR : ERROR_NO_DATA);
}

// Reads one message into `out` (cut to `cap` bytes).
APIRET take(HPIPE h, std::string& out, std::uint32_t cap = 4096) {
    std::string buf(cap, '\0');
    // Starts at zero so that a read which fails without reporting a length leaves `out` empty, not
    // holding text from an earlier call.
    std::uint32_t got = 0;
    APIRET rc = read_pipe(h, buf.data(), cap, &got);
    out.assign(buf.data(), got);
    return rc;
}

// A listening server end on this computer: created, and connect_pipe called once (no client).
HPIPE listening(const char* name, PipeOptions o = nowait()) {
    HPIPE s = 0;
    // EXPECT is used because ASSERT returns from the function without a value, which GoogleTest
    // allows only where the return type is void.
    EXPECT_EQ(create_pipe(name, o, &s), NO_ERROR);
    // An instance created in blocking mode would hang in this first connect_pipe, as no client
    // exists yet. It is switched to no-wait for the one call and put back afterwards.
    const bool wait = o.wait;
    if (wait) set_pipe_wait(s, false);
    EXPECT_EQ(connect_pipe(s), ERROR_PIPE_NOT_CONNECTED);
    if (wait) set_pipe_wait(s, true);
    return s;
}

TEST(PipeNames, ParsedOrRefused) {
    ScopedLan lan("SERVER");
    struct Case {
        const char* name;
        APIRET rc;
        const char* computer;
        const char* object;
    } cases[] = {
        {"\\PIPE\\VORNPIPE", NO_ERROR, "", "VORNPIPE"},
        {"\\pipe\\sfmvn", NO_ERROR, "", "SFMVN"},
        {"/PIPE/pnxvn", NO_ERROR, "", "PNXVN"},
        {"\\\\agent1\\PIPE\\VORNPIPE", NO_ERROR, "agent1", "VORNPIPE"},
        {"\\PIPE\\", ERROR_INVALID_NAME, "", ""},
        {"\\PIPE\\..", ERROR_INVALID_NAME, "", ""},
        {"\\PIPE\\a\\b", ERROR_INVALID_NAME, "", ""},
        {"\\PIPE\\a/b", ERROR_INVALID_NAME, "", ""},
        {"\\MAILSLOT\\X", ERROR_INVALID_NAME, "", ""},
        {"PIPE\\X", ERROR_INVALID_NAME, "", ""},
        {"\\\\*\\PIPE\\X", ERROR_INVALID_NAME, "", ""},
        {"\\\\bad$pc\\PIPE\\X", ERROR_INVALID_NAME, "", ""},
        {"\\\\..\\PIPE\\X", ERROR_INVALID_NAME, "", ""},
        {"\\\\PC\\PIPE", ERROR_INVALID_NAME, "", ""},
    };
    // The name is added to the message because the cases share one loop, and a bare mismatch of
    // codes would not tell which of them failed.
    for (const auto& c : cases) {
        NetName n;
        EXPECT_EQ(parse_net_name(c.name, "PIPE", false, &n), c.rc) << c.name;
        if (c.rc != NO_ERROR) continue;
        // The computer part keeps the case it was written in (\\agent1 stays "agent1"), while the
        // object part comes back in upper case (sfmvn becomes "SFMVN").
        EXPECT_EQ(n.computer, c.computer) << c.name;
        EXPECT_EQ(n.object, c.object) << c.name;
    }
    HPIPE h = 0;
    EXPECT_EQ(create_pipe("\\PIPE\\a/b", PipeOptions{}, &h), ERROR_INVALID_NAME);
    // A server end can be created only under a local name: a computer part is refused even when,
    // as here, it names this very computer.
    EXPECT_EQ(create_pipe("\\\\SERVER\\PIPE\\X", PipeOptions{}, &h), ERROR_INVALID_NAME);
    EXPECT_EQ(open_pipe("\\PIPE\\..", &h), ERROR_INVALID_NAME);
    // A valid name whose socket path does not fit an address.
    const std::string longest = "\\PIPE\\" + std::string(64, 'N');
    EXPECT_EQ(create_pipe(longest, PipeOptions{}, &h), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(open_pipe(longest, &h), ERROR_FILENAME_EXCED_RANGE);
    PipeOptions zero;
    zero.instances = 0;
    EXPECT_EQ(create_pipe("\\PIPE\\X", zero, &h), ERROR_INVALID_PARAMETER);
}

TEST(Pipe, ConversationBetweenTwoComputers) {
    ScopedLan lan("SERVER");
    HPIPE s = listening("\\PIPE\\VORNPIPE");
    PipePeek pk;
    // A null buffer of size zero asks for the state and the counts alone.
    ASSERT_EQ(peek_pipe(s, nullptr, 0, &pk), NO_ERROR);
    EXPECT_EQ(pk.state, NP_STATE_LISTENING);

    // The server end was created as SERVER and stays usable after the change; only the client end
    // opened from here on belongs to AGENT1.
    lan.become("agent1");
    HPIPE c = 0;
    // Both parts are in lower case on purpose: the open must still reach SERVER and the pipe
    // created as VORNPIPE.
    ASSERT_EQ(open_pipe("\\\\server\\pipe\\vornpipe", &c), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);

    PipePeer peer;
    ASSERT_EQ(pipe_peer(s, &peer), NO_ERROR);
    // Both ends live in this process, so the peer's process id is our own; only the computer name
    // tells the two sides apart.
    EXPECT_EQ(peer.pid, ::getpid());
    EXPECT_EQ(peer.computer, "AGENT1");
    ASSERT_EQ(pipe_peer(c, &peer), NO_ERROR);
    EXPECT_EQ(peer.computer, "SERVER");

    // Message boundaries are kept.
    ASSERT_EQ(put(c, "first"), NO_ERROR);
    ASSERT_EQ(put(c, "second message"), NO_ERROR);
    ASSERT_EQ(peek_pipe(s, nullptr, 0, &pk), NO_ERROR);
    EXPECT_EQ(pk.state, NP_STATE_CONNECTED);
    // Two messages are queued: "first" has 5 bytes and "second message" 14, so 19 bytes wait in
    // total while message_bytes gives the 5 of the next one.
    EXPECT_EQ(pk.bytes_waiting, 19u);
    EXPECT_EQ(pk.message_bytes, 5u);
    std::string got;
    ASSERT_EQ(take(s, got), NO_ERROR);
    EXPECT_EQ(got, "first");

    // Longer than the buffer: first part and "more data"; the rest never becomes a message.
    ASSERT_EQ(take(s, got, 6), ERROR_MORE_DATA);
    EXPECT_EQ(got, "second");
    ASSERT_EQ(put(c, "third"), NO_ERROR);
    ASSERT_EQ(take(s, got), NO_ERROR);
    EXPECT_EQ(got, "third");

    // Peek shows the next message without taking it; transact writes and reads the answer.
    ASSERT_EQ(put(s, "pong"), NO_ERROR);
    // Two bytes hold only half of "pong": bytes_read is 2, message_bytes still gives the full 4,
    // and the message stays queued for the transact below.
    char pbuf[2];
    ASSERT_EQ(peek_pipe(c, pbuf, sizeof pbuf, &pk), NO_ERROR);
    EXPECT_EQ(pk.bytes_read, 2u);
    EXPECT_EQ(pk.message_bytes, 4u);
    EXPECT_EQ(std::string(pbuf, 2), "po");
    char answer[16];
    std::uint32_t n = 0;
    // The answer had to be queued beforehand, because this thread is inside the call and cannot
    // play the server. "ping" goes out, the waiting "pong" comes back, and "ping" is then read at
    // the server end.
    ASSERT_EQ(transact_pipe(c, "ping", 4, answer, sizeof answer, &n), NO_ERROR);
    EXPECT_EQ(std::string(answer, n), "pong");
    ASSERT_EQ(take(s, got), NO_ERROR);
    EXPECT_EQ(got, "ping");

    // No-wait mode with nothing waiting.
    EXPECT_EQ(take(s, got), ERROR_NO_DATA);

    EXPECT_EQ(close_pipe(c), NO_ERROR);
    EXPECT_EQ(close_pipe(s), NO_ERROR);
    EXPECT_EQ(close_pipe(s), ERROR_INVALID_HANDLE);
}

TEST(Pipe, AbsentPipeAndComputer) {
    ScopedLan lan("AGENT1");
    HPIPE h = 0;
    EXPECT_EQ(open_pipe("\\PIPE\\NONE", &h), ERROR_PATH_NOT_FOUND);
    // A known computer without the pipe and an unknown computer give different codes, so a caller
    // can tell a missing server program from a missing machine.
    EXPECT_EQ(open_pipe("\\\\NOBODY\\PIPE\\NONE", &h), ERROR_BAD_NETPATH);
    // Waiting is for a pipe that exists but has no free instance. An absent pipe fails at once,
    // even with an indefinite wait, so a client cannot use wait_pipe to await the pipe's creation.
    EXPECT_EQ(wait_pipe("\\PIPE\\NONE", kIndefinite), ERROR_PATH_NOT_FOUND);
    // A pipe whose server closed is gone.
    HPIPE s = listening("\\PIPE\\GONE");
    EXPECT_EQ(close_pipe(s), NO_ERROR);
    EXPECT_EQ(open_pipe("\\PIPE\\GONE", &h), ERROR_PATH_NOT_FOUND);
}

TEST(Pipe, StaleSocketFileIsAbsentAndReplaced) {
    ScopedLan lan("SERVER");
    fs::path home;
    ASSERT_EQ(own_home(home), NO_ERROR);
    // The directory has to exist before the bare bind below, which creates the socket file in it
    // but no directories.
    ASSERT_EQ(make_socket_dir(home / "pipe"), NO_ERROR);
    {  // a socket file left by a server that ended
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a;
        socklen_t len;
        ASSERT_EQ(unix_address(home / "pipe" / "OLD", &a, &len), NO_ERROR);
        // bind creates the file and closing the descriptor does not remove it, which leaves a
        // socket file that nobody listens on.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
        ::close(fd);
    }
    HPIPE h = 0;
    EXPECT_EQ(open_pipe("\\PIPE\\OLD", &h), ERROR_PATH_NOT_FOUND);
    // Creating the pipe has to get past the leftover file: a plain bind to an existing path fails
    // with EADDRINUSE.
    HPIPE s = listening("\\PIPE\\OLD");
    ASSERT_EQ(open_pipe("\\PIPE\\OLD", &h), NO_ERROR);
    EXPECT_EQ(connect_pipe(s), NO_ERROR);
    close_pipe(h);
    close_pipe(s);
}

TEST(Pipe, InstancesAndBusy) {
    ScopedLan lan("SERVER");
    HPIPE s1 = 0, s2 = 0, s3 = 0;
    ASSERT_EQ(create_pipe("\\PIPE\\VORNPIPE", nowait(2), &s1), NO_ERROR);
    ASSERT_EQ(create_pipe("\\PIPE\\VORNPIPE", nowait(2), &s2), NO_ERROR);
    // Both places of the two-instance pipe are taken, although neither instance listens yet:
    // creation is what counts against the limit.
    EXPECT_EQ(create_pipe("\\PIPE\\VORNPIPE", nowait(2), &s3), ERROR_PIPE_BUSY);

    // No instance listens yet: busy at once.
    HPIPE a = 0, b = 0, c = 0;
    EXPECT_EQ(open_pipe("\\PIPE\\VORNPIPE", &a), ERROR_PIPE_BUSY);

    EXPECT_EQ(connect_pipe(s1), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_EQ(connect_pipe(s2), ERROR_PIPE_NOT_CONNECTED);
    ASSERT_EQ(open_pipe("\\PIPE\\VORNPIPE", &a), NO_ERROR);
    ASSERT_EQ(open_pipe("\\PIPE\\VORNPIPE", &b), NO_ERROR);
    // Two listening instances give two places, and a client fills one as soon as it opens, before
    // the server has taken it with connect_pipe. The third open is therefore refused here and
    // again after both connects.
    EXPECT_EQ(open_pipe("\\PIPE\\VORNPIPE", &c), ERROR_PIPE_BUSY);
    ASSERT_EQ(connect_pipe(s1), NO_ERROR);
    ASSERT_EQ(connect_pipe(s2), NO_ERROR);
    EXPECT_EQ(open_pipe("\\PIPE\\VORNPIPE", &c), ERROR_PIPE_BUSY);
    EXPECT_EQ(wait_pipe("\\PIPE\\VORNPIPE", kImmediate), ERROR_SEM_TIMEOUT);

    // Each instance talks to its own client.
    ASSERT_EQ(put(a, "from a"), NO_ERROR);
    ASSERT_EQ(put(b, "from b"), NO_ERROR);
    std::string m1, m2;
    ASSERT_EQ(take(s1, m1), NO_ERROR);
    ASSERT_EQ(take(s2, m2), NO_ERROR);
    // Which client lands on which instance is left open, so the check is only that the two
    // messages differ and that both come from the expected pair.
    EXPECT_NE(m1, m2);
    EXPECT_TRUE((m1 == "from a" || m1 == "from b") && (m2 == "from a" || m2 == "from b"));

    // A disconnected instance takes the next client once it listens again.
    ASSERT_EQ(disconnect_pipe(s1), NO_ERROR);
    EXPECT_EQ(open_pipe("\\PIPE\\VORNPIPE", &c), ERROR_PIPE_BUSY);
    EXPECT_EQ(connect_pipe(s1), ERROR_PIPE_NOT_CONNECTED);
    // The same immediate wait timed out while both instances were taken. It succeeds now because
    // s1 listens again; the disconnect alone was not enough, as the refused open just above shows.
    EXPECT_EQ(wait_pipe("\\PIPE\\VORNPIPE", kImmediate), NO_ERROR);
    ASSERT_EQ(open_pipe("\\PIPE\\VORNPIPE", &c), NO_ERROR);
    EXPECT_EQ(connect_pipe(s1), NO_ERROR);

    // The server already dropped one of these clients when it disconnected s1, yet its handle
    // stays valid until its holder closes it.
    for (HPIPE h : {a, b, c, s1, s2}) EXPECT_EQ(close_pipe(h), NO_ERROR);
}

// A client retrying after a busy pipe is still known by its own computer, also when the process
// has become another computer in between.
TEST(Pipe, RetryAfterBusyNamesTheClientsComputer) {
    struct Case {
        const char* retry_as;
        const char* want;
    } cases[] = {{"AGENT1", "AGENT1"}, {"AGENT2", "AGENT2"}};
    for (const auto& k : cases) {
        // Built anew for each case, so that the server end is created as SERVER again after the
        // previous round ended as one of the agents.
        ScopedLan lan("SERVER");
        HPIPE s = listening("\\PIPE\\VORNPIPE");
        lan.become("AGENT1");
        HPIPE first = 0, retry = 0;
        ASSERT_EQ(open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &first), NO_ERROR);
        EXPECT_EQ(open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &retry),
                  ERROR_PIPE_BUSY);  // its one place is taken
        ASSERT_EQ(connect_pipe(s), NO_ERROR);
        ASSERT_EQ(close_pipe(first), NO_ERROR);
        // The client's close does not free the instance. The server has to disconnect and then
        // call connect_pipe, which finds nobody but listens, before the retry can get in.
        ASSERT_EQ(disconnect_pipe(s), NO_ERROR);
        EXPECT_EQ(connect_pipe(s), ERROR_PIPE_NOT_CONNECTED);
        // In the second case the refused attempt was made as AGENT1 and the retry as AGENT2. A
        // name kept from the refused attempt would show up here as AGENT1.
        lan.become(k.retry_as);
        ASSERT_EQ(open_pipe("\\\\SERVER\\PIPE\\VORNPIPE", &retry), NO_ERROR) << k.retry_as;
        ASSERT_EQ(connect_pipe(s), NO_ERROR);
        PipePeer peer;
        ASSERT_EQ(pipe_peer(s, &peer), NO_ERROR);
        EXPECT_EQ(peer.computer, k.want);
        EXPECT_EQ(close_pipe(retry), NO_ERROR);
        EXPECT_EQ(close_pipe(s), NO_ERROR);
    }
}

// Every client that connected and wrote is read, also when it got into the queue above the
// number of instances still listening (an instance stopped listening meanwhile) and the last
// listener's socket was shut before its turn came.
TEST(Pipe, AClientQueuedBeyondTheListenersIsStillServed) {
    ScopedLan lan("SERVER");
    HPIPE s1 = listening("\\PIPE\\VORNPIPE", nowait(2)),
          s2 = listening("\\PIPE\\VORNPIPE", nowait(2));
    HPIPE a = 0, b = 0;
    ASSERT_EQ(open_pipe("\\PIPE\\VORNPIPE", &a), NO_ERROR);
    ASSERT_EQ(open_pipe("\\PIPE\\VORNPIPE", &b), NO_ERROR);
    ASSERT_EQ(put(a, "first"), NO_ERROR);
    ASSERT_EQ(put(b, "second"), NO_ERROR);
    // Both clients are gone before the server has taken either of them. Their messages must
    // outlive the close.
    EXPECT_EQ(close_pipe(a), NO_ERROR);
    EXPECT_EQ(close_pipe(b), NO_ERROR);
    ASSERT_EQ(disconnect_pipe(s1), NO_ERROR);  // one listener leaves, two clients wait

    std::vector<std::string> got;
    // The one instance left serves both clients in turn: connect_pipe takes a queued client, the
    // read gets its message, and the disconnect frees the instance for the next round.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(connect_pipe(s2), NO_ERROR) << round;
        std::string m;
        EXPECT_EQ(take(s2, m), NO_ERROR) << round;
        got.push_back(m);
        ASSERT_EQ(disconnect_pipe(s2), NO_ERROR);
    }
    // The order in which the clients are served is not part of the check, so the messages are
    // sorted before they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(connect_pipe(s2), ERROR_PIPE_NOT_CONNECTED);  // nobody else
    for (HPIPE h : {s1, s2}) EXPECT_EQ(close_pipe(h), NO_ERROR);
}

// Peek on an empty pipe, before and after the other end goes.
TEST(Pipe, PeekWithNothingQueued) {
    ScopedLan lan("SERVER");
    HPIPE s = listening("\\PIPE\\P");
    HPIPE c = 0;
    ASSERT_EQ(open_pipe("\\PIPE\\P", &c), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    struct Case {
        bool close_client;
        PipeState state;
    };
    // The order of the cases matters, since both use the same conversation: first with the client
    // open, then after its close. The peek succeeds both times and only the state tells that the
    // peer has gone.
    for (const Case& k : {Case{false, NP_STATE_CONNECTED}, Case{true, NP_STATE_CLOSING}}) {
        if (k.close_client) {
            ASSERT_EQ(close_pipe(c), NO_ERROR);
        }
        PipePeek pk;
        char b[4];
        ASSERT_EQ(peek_pipe(s, b, sizeof b, &pk), NO_ERROR);
        EXPECT_EQ(pk.state, k.state);
        EXPECT_EQ(pk.bytes_waiting, 0u);
        EXPECT_EQ(pk.message_bytes, 0u);
        EXPECT_EQ(pk.bytes_read, 0u);
    }
    EXPECT_EQ(close_pipe(s), NO_ERROR);
}

// The writer learns when its peer has taken every message, not before.
TEST(Pipe, WriterSeesWhenThePeerHasReadEverything) {
    ScopedLan lan("SERVER");
    HPIPE s = listening("\\PIPE\\P");
    HPIPE c = 0;
    bool all = false;
    // Without a client there is no conversation to ask about, so a listening end gets an error and
    // not a trivially true answer.
    EXPECT_EQ(pipe_written_all_read(s, &all), ERROR_PIPE_NOT_CONNECTED);
    ASSERT_EQ(open_pipe("\\PIPE\\P", &c), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    ASSERT_EQ(pipe_written_all_read(s, &all), NO_ERROR);
    EXPECT_TRUE(all);  // nothing written yet
    ASSERT_EQ(put(s, "one"), NO_ERROR);
    ASSERT_EQ(put(s, "two"), NO_ERROR);
    char b[8];
    std::uint32_t got = 0;
    // The second round is the telling one: with "one" read and "two" still queued the answer must
    // stay false. It turns true only after the loop, once both are taken.
    for (const char* next : {"one", "two"}) {
        ASSERT_EQ(pipe_written_all_read(s, &all), NO_ERROR);
        EXPECT_FALSE(all) << "before " << next << " was read";
        ASSERT_EQ(read_pipe(c, b, sizeof b, &got), NO_ERROR);
        EXPECT_EQ(std::string(b, got), next);
    }
    ASSERT_EQ(pipe_written_all_read(s, &all), NO_ERROR);
    EXPECT_TRUE(all);
    // The other direction is the client's count, not the server's.
    ASSERT_EQ(put(c, "back"), NO_ERROR);
    ASSERT_EQ(pipe_written_all_read(s, &all), NO_ERROR);
    EXPECT_TRUE(all);
    // The client's own message "back" has not been read by the server, so the same question asked
    // at the client end gives false.
    ASSERT_EQ(pipe_written_all_read(c, &all), NO_ERROR);
    EXPECT_FALSE(all);
    EXPECT_EQ(pipe_written_all_read(c, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(close_pipe(c), NO_ERROR);
    EXPECT_EQ(close_pipe(s), NO_ERROR);
    EXPECT_EQ(pipe_written_all_read(s, &all), ERROR_INVALID_HANDLE);
}

// peek_pipe_next answers as peek_pipe does whether anything waits, without counting the whole
// queue: its count is the next message's.
TEST(Pipe, PeekNextTellsWhatPeekTellsOfTheNextMessage) {
    ScopedLan lan("SERVER");
    HPIPE s = listening("\\PIPE\\P");
    HPIPE c = 0;
    ASSERT_EQ(open_pipe("\\PIPE\\P", &c), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    struct Case {
        std::vector<std::string> queued;
        std::uint32_t next_waiting;  // peek_pipe_next's bytes_waiting
    };
    const Case cases[] = {
        {{}, 0},
        {{"first", "second message"}, 5},
        {{"one", "two", "three"}, 3},
    };
    // With "first" and "second message" queued, peek_pipe counts 5 + 14 = 19 bytes and
    // peek_pipe_next only 5; with "one", "two" and "three" it is 11 against 3. The counts differ,
    // but they must be zero together.
    for (const Case& k : cases) {
        for (const auto& m : k.queued) ASSERT_EQ(put(c, m), NO_ERROR);
        PipePeek all, next;
        // Three bytes cut "first" to "fir", so the case also shows that both calls copy the same
        // leading part and still report the full message length.
        char a[3], b[3];
        ASSERT_EQ(peek_pipe(s, a, sizeof a, &all), NO_ERROR);
        ASSERT_EQ(peek_pipe_next(s, b, sizeof b, &next), NO_ERROR);
        const std::string what = k.queued.empty() ? "nothing" : k.queued.back();
        EXPECT_EQ(next.bytes_waiting, k.next_waiting) << what;
        EXPECT_EQ(next.bytes_waiting == 0, all.bytes_waiting == 0) << what;
        EXPECT_EQ(next.message_bytes, all.message_bytes) << what;
        EXPECT_EQ(next.bytes_read, all.bytes_read) << what;
        EXPECT_EQ(std::string(b, next.bytes_read), std::string(a, all.bytes_read)) << what;
        EXPECT_EQ(next.state, NP_STATE_CONNECTED) << what;
        std::string got;
        // Neither peek takes anything, so the queued messages are read here to let the next case
        // start with an empty pipe.
        for (std::size_t i = 0; i < k.queued.size(); ++i) ASSERT_EQ(take(s, got), NO_ERROR);
    }
    // A peer gone with a message left: both say so and show the message.
    ASSERT_EQ(put(c, "last"), NO_ERROR);
    ASSERT_EQ(close_pipe(c), NO_ERROR);
    PipePeek next;
    ASSERT_EQ(peek_pipe_next(s, nullptr, 0, &next), NO_ERROR);
    EXPECT_EQ(next.state, NP_STATE_CLOSING);
    EXPECT_EQ(next.bytes_waiting, 4u);
    std::string got;
    ASSERT_EQ(take(s, got), NO_ERROR);
    // Once the last message is read the state stays closing and the count falls to zero. A server
    // polling with this call needs both values to know that nothing more will come.
    ASSERT_EQ(peek_pipe_next(s, nullptr, 0, &next), NO_ERROR);
    EXPECT_EQ(next.state, NP_STATE_CLOSING);
    EXPECT_EQ(next.bytes_waiting, 0u);
    EXPECT_EQ(close_pipe(s), NO_ERROR);
}

TEST(Pipe, VanishedPeer) {
    ScopedLan lan("SERVER");
    HPIPE s = listening("\\PIPE\\P");
    HPIPE c = 0;
    ASSERT_EQ(open_pipe("\\PIPE\\P", &c), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    ASSERT_EQ(put(c, "last words"), NO_ERROR);
    ASSERT_EQ(close_pipe(c), NO_ERROR);

    PipePeek pk;
    // The closing state does not mean that the queue is empty: the client's message still waits,
    // and a server that stopped reading on this state would lose it.
    ASSERT_EQ(peek_pipe(s, nullptr, 0, &pk), NO_ERROR);
    EXPECT_EQ(pk.state, NP_STATE_CLOSING);
    std::string got;
    EXPECT_EQ(take(s, got), NO_ERROR);  // what was written before the close is still there
    EXPECT_EQ(got, "last words");
    EXPECT_EQ(take(s, got), ERROR_BROKEN_PIPE);
    EXPECT_EQ(put(s, "anyone?"), ERROR_BROKEN_PIPE);  // and no SIGPIPE
    // An instance whose client has vanished cannot take another one directly. disconnect_pipe has
    // to come first, and only then does connect_pipe listen again.
    EXPECT_EQ(connect_pipe(s), ERROR_BROKEN_PIPE);
    ASSERT_EQ(disconnect_pipe(s), NO_ERROR);
    ASSERT_EQ(peek_pipe(s, nullptr, 0, &pk), NO_ERROR);
    EXPECT_EQ(pk.state, NP_STATE_DISCONNECTED);
    EXPECT_EQ(take(s, got), ERROR_PIPE_NOT_CONNECTED);

    // The server drops its client: the client's calls fail the same way.
    EXPECT_EQ(connect_pipe(s), ERROR_PIPE_NOT_CONNECTED);
    // This open succeeds only because the connect_pipe just before it, though it found no client,
    // made the instance listen again.
    ASSERT_EQ(open_pipe("\\PIPE\\P", &c), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    ASSERT_EQ(disconnect_pipe(s), NO_ERROR);
    EXPECT_EQ(take(c, got), ERROR_BROKEN_PIPE);
    EXPECT_EQ(put(c, "hello?"), ERROR_BROKEN_PIPE);
    close_pipe(c);
    close_pipe(s);
}

TEST(Pipe, BlockingConnectAndReadWaitForTheClient) {
    ScopedLan lan("SERVER");
    HPIPE s = 0;
    // Default options give a blocking instance, so the server thread stays in connect_pipe until
    // the client arrives and then in the read until it writes.
    ASSERT_EQ(create_pipe("\\PIPE\\SFMVN", PipeOptions{}, &s), NO_ERROR);
    // Starting at 1 and not at NO_ERROR keeps a result that the thread never stored from passing
    // as success. The same start value is used in the threaded tests below.
    APIRET connect_rc = 1, read_rc = 1;
    std::string got;
    std::thread server([&] {
        connect_rc = connect_pipe(s);
        read_rc = take(s, got);
    });
    // The client waits until the blocked connect listens, then writes.
    ASSERT_EQ(wait_pipe("\\PIPE\\SFMVN", kIndefinite), NO_ERROR);
    HPIPE c = 0;
    ASSERT_EQ(open_pipe("\\PIPE\\SFMVN", &c), NO_ERROR);
    ASSERT_EQ(put(c, "10$5"), NO_ERROR);
    // The results and `got` are plain variables written by the thread; the join is what makes
    // reading them here well defined.
    server.join();
    EXPECT_EQ(connect_rc, NO_ERROR);
    EXPECT_EQ(read_rc, NO_ERROR);
    EXPECT_EQ(got, "10$5");
    close_pipe(c);
    close_pipe(s);
}

TEST(Pipe, WaitForAFreeInstance) {
    ScopedLan lan("SERVER");
    HPIPE s = listening("\\PIPE\\VORNPIPE");
    HPIPE a = 0;
    ASSERT_EQ(open_pipe("\\PIPE\\VORNPIPE", &a), NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    HPIPE b = 0;
    // The one instance is connected to the first client, so the second open is refused and the
    // agent has a reason to wait.
    ASSERT_EQ(open_pipe("\\PIPE\\VORNPIPE", &b), ERROR_PIPE_BUSY);

    // The agent waits while the one instance is taken and opens once the server has looked for
    // a client: the pipe listens from inside that look on, so an agent free to open at once
    // could be the client it finds.
    APIRET wait_rc = 1, open_rc = 1;
    // Set once the server's look for a client has come back empty, which holds the agent's open
    // until then.
    std::promise<void> looked;
    std::thread agent([&, go = looked.get_future()] {
        wait_rc = wait_pipe("\\PIPE\\VORNPIPE", kIndefinite);
        go.wait();
        open_rc = open_pipe("\\PIPE\\VORNPIPE", &b);
    });
    // The server finishes with the first client and listens again.
    std::string got;
    ASSERT_EQ(put(a, "one"), NO_ERROR);
    ASSERT_EQ(take(s, got), NO_ERROR);
    ASSERT_EQ(disconnect_pipe(s), NO_ERROR);
    // This look for a client is what ends the agent's wait: it finds nobody, but from here on the
    // pipe listens.
    EXPECT_EQ(connect_pipe(s), ERROR_PIPE_NOT_CONNECTED);
    looked.set_value();
    agent.join();
    EXPECT_EQ(wait_rc, NO_ERROR);
    ASSERT_EQ(open_rc, NO_ERROR);
    ASSERT_EQ(connect_pipe(s), NO_ERROR);
    ASSERT_EQ(put(b, "two"), NO_ERROR);
    ASSERT_EQ(take(s, got), NO_ERROR);
    EXPECT_EQ(got, "two");
    for (HPIPE h : {a, b, s}) close_pipe(h);
}

TEST(Pipe, WaitTimesOutOnTheClock) {
    ScopedLan lan("SERVER");
    auto mc = std::make_shared<ManualClock>();
    // Time passes only when this test advances it, so the time-out is reached without really
    // waiting for it.
    set_clock(mc);
    HPIPE s = 0;
    ASSERT_EQ(create_pipe("\\PIPE\\X", nowait(), &s), NO_ERROR);  // never listens
    std::atomic<bool> done{false};
    APIRET rc = 1;
    std::thread t([&] {
        rc = wait_pipe("\\PIPE\\X", 60'000);
        done = true;
    });
    // The thread may take its starting time after some of these steps, so a fixed number of them
    // could fall short. The clock is moved on until the wait has given up.
    while (!done) {
        mc->advance_ms(1000);
        std::this_thread::yield();
    }
    t.join();
    EXPECT_EQ(rc, ERROR_SEM_TIMEOUT);
    // The manual clock is taken out only after the join, so the waiting thread never has its clock
    // changed under it.
    set_clock(nullptr);
    close_pipe(s);
}

TEST(Pipe, StopWakesBlockedConnectReadAndWait) {
    ScopedLan lan("SERVER");
    HPIPE s = 0, busy = 0;
    ASSERT_EQ(create_pipe("\\PIPE\\S", PipeOptions{}, &s), NO_ERROR);
    // Never made to listen, so the "wait" case has a pipe that exists but stays busy and an
    // indefinite wait on it blocks.
    ASSERT_EQ(create_pipe("\\PIPE\\BUSY", nowait(), &busy), NO_ERROR);

    // The cases depend on their order: "connect" leaves the pipe listening after its thread was
    // stopped, and the "read" case needs that to open its client.
    struct Case {
        const char* what;
        std::function<APIRET()> call;
    } cases[] = {
        {"connect", [&] { return connect_pipe(s); }},
        {"read",
         [&] {
             std::string got;
             return take(s, got);
         }},
        {"wait", [&] { return wait_pipe("\\PIPE\\BUSY", kIndefinite); }},
    };
    for (auto& c : cases) {
        if (std::string(c.what) == "read") {  // a client that never writes
            HPIPE cl = 0;
            ASSERT_EQ(open_pipe("\\PIPE\\S", &cl), NO_ERROR);
            // Takes the client just opened, so that the read under test blocks on a connected pipe
            // and does not fail for want of a client.
            std::thread([&] { connect_pipe(s); }).join();
        }
        std::atomic<APIRET> rc{1};
        TID tid = 0;
        // create_thread is used in place of std::thread because kill_thread needs the TID it
        // gives.
        ASSERT_EQ(create_thread(
                      &tid, [&] { rc = c.call(); }, 65536),
                  NO_ERROR);
        // The result is checked right afterwards without a join, so NO_ERROR from kill_thread has
        // to mean that the thread has ended.
        EXPECT_EQ(kill_thread(tid, 60'000), NO_ERROR) << c.what;
        EXPECT_EQ(rc.load(), ERROR_THREAD_STOPPED) << c.what;
    }
    close_pipe(s);
    close_pipe(busy);
}

TEST(Pipe, DisconnectOrCloseWakesABlockedConnect) {
    ScopedLan lan("SERVER");
    struct Case {
        const char* what;
        bool close;
        APIRET rc;
    } cases[] = {{"disconnect", false, ERROR_PIPE_NOT_CONNECTED},
                 {"close", true, ERROR_INVALID_HANDLE}};
    for (const auto& c : cases) {
        PipeOptions o;
        o.instances = 2;
        HPIPE other = listening("\\PIPE\\TWO", o);  // a second listener keeps the socket open
        HPIPE s = 0;
        ASSERT_EQ(create_pipe("\\PIPE\\TWO", o, &s), NO_ERROR);
        APIRET rc = 1;
        std::thread t([&] { rc = connect_pipe(s); });
        PipePeek pk;
        // Without this loop the disconnect or close could come before the thread has entered
        // connect_pipe, and the test would no longer be about waking a blocked call.
        do {
            std::this_thread::yield();
            ASSERT_EQ(peek_pipe(s, nullptr, 0, &pk), NO_ERROR);
        } while (pk.state != NP_STATE_LISTENING);
        EXPECT_EQ(c.close ? close_pipe(s) : disconnect_pipe(s), NO_ERROR);
        t.join();
        EXPECT_EQ(rc, c.rc) << c.what;
        // In the "close" case the handle has already gone, so only the other case has to close it
        // here.
        if (!c.close) close_pipe(s);
        // Both instances must be closed before the next round, which creates them again under the
        // same name with a limit of two.
        close_pipe(other);
    }
}

TEST(Pipe, PlainSocketServerIsReachable) {
    // A test tool may play the server end with a bare sequenced-packet socket.
    ScopedLan lan("SERVER");
    fs::path home;
    ASSERT_EQ(own_home(home), NO_ERROR);
    ASSERT_EQ(make_socket_dir(home / "pipe"), NO_ERROR);
    int lfd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a;
    socklen_t len;
    // The file bears the pipe's name in upper case, which is where the open of \pipe\sfmvn below
    // looks for it.
    ASSERT_EQ(unix_address(home / "pipe" / "SFMVN", &a, &len), NO_ERROR);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(lfd, 1), 0);
    HPIPE c = 0;
    // No accept has run yet. The kernel completes the connection into the listen queue, so one
    // thread can open and write first and accept afterwards.
    ASSERT_EQ(open_pipe("\\pipe\\sfmvn", &c), NO_ERROR);
    ASSERT_EQ(put(c, "8$1$"), NO_ERROR);
    int conn = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    char buf[16];
    // Exactly the 4 bytes of "8$1$" arrive: a message travels as one bare packet without a header,
    // which is why a plain socket can serve as the other end.
    ASSERT_EQ(::recv(conn, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "8$1$");
    ::close(conn);
    ::close(lfd);
    close_pipe(c);
}

// ---- The server's release of an instance ---------------------------------------------------

// A client that has written its record and waits for the server to let it go. The server end
// has taken the record.
struct Released {
    // Zero means that there is nothing to close. A test that closes an end itself must set its
    // handle back to zero, or the destructor closes it a second time.
    HPIPE s = 0, c = 0;
    explicit Released(PipeOptions o = nowait()) {
        s = listening("\\PIPE\\REL", o);
        // The calls use EXPECT because a constructor cannot hold ASSERT; after a failure here the
        // object still exists and the test goes on.
        EXPECT_EQ(open_pipe("\\PIPE\\REL", &c), NO_ERROR);
        EXPECT_EQ(connect_pipe(s), NO_ERROR);
        EXPECT_EQ(put(c, "record"), NO_ERROR);
        std::string got;
        EXPECT_EQ(take(s, got), NO_ERROR);
    }
    ~Released() {
        if (c) close_pipe(c);
        if (s) close_pipe(s);
    }
};

TEST(PipeRelease, OnlyADisconnectIsInOrder) {
    ScopedLan lan("SERVER");
    struct Case {
        const char* what;
        std::function<void(Released&)> server;
        bool in_order;
    } cases[] = {
        {"disconnect", [](Released& r) { EXPECT_EQ(disconnect_pipe(r.s), NO_ERROR); }, true},
        {"answer left unread, then disconnect",
         [](Released& r) {
             // Waiting for the release passes over this unread answer and gives it up: the read
             // after the wait gets ERROR_BROKEN_PIPE and not "answer".
             EXPECT_EQ(put(r.s, "answer"), NO_ERROR);
             EXPECT_EQ(disconnect_pipe(r.s), NO_ERROR);
         },
         true},
        {"instance closed without a disconnect",
         [](Released& r) {
             EXPECT_EQ(close_pipe(r.s), NO_ERROR);
             r.s = 0;
         },
         false},
    };
    for (const auto& k : cases) {
        Released r;
        k.server(r);
        // Preset to the opposite of what is expected, so that a call which leaves the output
        // untouched fails the check.
        bool in_order = !k.in_order;
        EXPECT_EQ(await_pipe_release(r.c, 60'000, &in_order), NO_ERROR) << k.what;
        EXPECT_EQ(in_order, k.in_order) << k.what;
        // Asked again, the same answer; the end is closing and reads nothing more.
        in_order = !k.in_order;
        // A time-out of zero is enough now, since the outcome is already known and nothing has to
        // be waited for.
        EXPECT_EQ(await_pipe_release(r.c, 0, &in_order), NO_ERROR) << k.what;
        EXPECT_EQ(in_order, k.in_order) << k.what;
        std::string got;
        EXPECT_EQ(take(r.c, got), ERROR_BROKEN_PIPE) << k.what;
        PipePeek pk;
        ASSERT_EQ(peek_pipe(r.c, nullptr, 0, &pk), NO_ERROR);
        // The client end counts as closing in the orderly cases too; only in_order tells a release
        // from a lost server.
        EXPECT_EQ(pk.state, NP_STATE_CLOSING) << k.what;
    }
}

TEST(PipeRelease, ServerProcessEndingWithoutADisconnectIsNotInOrder) {
    ScopedLan lan("SERVER");
    struct Case {
        const char* what;
        const char* command;  // to the serving process once it has read the record
        bool in_order;
    } cases[] = {
        {"released by the other process", "release\n", true},
        {"instance closed by the other process", "close\n", false},
        {"other process killed after reading", nullptr, false},
    };
    for (const auto& k : cases) {
        // The helper process acts as the server and reports its steps as lines on its output,
        // which this test reads to keep in step with it.
        testing::Child server(HRX_TEST_HELPER, {"take-pipe", "VORNPIPE"});
        ASSERT_EQ(server.read_line(), "created 0");
        // The created line has to be read first, as waiting for an absent pipe fails at once. The
        // wait is needed in turn because a created pipe refuses clients until it listens.
        ASSERT_EQ(wait_pipe("\\PIPE\\VORNPIPE", 60'000), NO_ERROR) << k.what;
        HPIPE c = 0;
        ASSERT_EQ(open_pipe("\\PIPE\\VORNPIPE", &c), NO_ERROR) << k.what;
        ASSERT_EQ(put(c, "rec"), NO_ERROR);
        ASSERT_EQ(server.read_line(), "read rec") << k.what;
        if (k.command) {
            ASSERT_TRUE(server.write(k.command));
        } else {
            // A killed process sends no release, the kernel merely closes its sockets. The client
            // must report that as not in order, although its record had been read.
            server.kill();
            server.wait();
        }
        bool in_order = !k.in_order;
        EXPECT_EQ(await_pipe_release(c, 60'000, &in_order), NO_ERROR) << k.what;
        EXPECT_EQ(in_order, k.in_order) << k.what;
        close_pipe(c);
    }
}

TEST(PipeRelease, PlainClientSeesTheReleaseAsTheEnd) {
    ScopedLan lan("SERVER");
    Released r;
    ASSERT_EQ(put(r.s, "answer"), NO_ERROR);
    ASSERT_EQ(disconnect_pipe(r.s), NO_ERROR);
    PipePeek pk;
    // The disconnect does not discard what was written before it: the 6 bytes of "answer" are
    // still there for a client that simply goes on reading.
    ASSERT_EQ(peek_pipe_next(r.c, nullptr, 0, &pk), NO_ERROR);
    EXPECT_EQ(pk.message_bytes, 6u);
    std::string got;
    EXPECT_EQ(take(r.c, got), NO_ERROR);
    EXPECT_EQ(got, "answer");
    // The release is no message: the next read is the end, as a vanished server gives.
    ASSERT_EQ(peek_pipe(r.c, nullptr, 0, &pk), NO_ERROR);
    EXPECT_EQ(pk.bytes_waiting, 0u);
    EXPECT_EQ(pk.message_bytes, 0u);
    EXPECT_EQ(take(r.c, got), ERROR_BROKEN_PIPE);
    EXPECT_EQ(got, "");
    EXPECT_EQ(take(r.c, got), ERROR_BROKEN_PIPE);
    EXPECT_EQ(put(r.c, "more"), ERROR_BROKEN_PIPE);
}

TEST(PipeRelease, RefusedCalls) {
    ScopedLan lan("SERVER");
    Released r;
    // Starts as true so that the last check shows the refused calls setting it to false.
    bool in_order = true;
    EXPECT_EQ(await_pipe_release(r.c, 0, nullptr), ERROR_INVALID_PARAMETER);
    // Only a client end can wait for a release; the server end is a valid handle but the wrong
    // kind, hence a different code from the next call's.
    EXPECT_EQ(await_pipe_release(r.s, 0, &in_order), ERROR_BAD_PIPE);
    // The sum plus 100 lies above both handles of this conversation, so it matches neither.
    EXPECT_EQ(await_pipe_release(r.s + r.c + 100, 0, &in_order), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(in_order);
}

TEST(PipeRelease, WaitTimesOutOnTheClockAndStops) {
    ScopedLan lan("SERVER");
    Released r;
    bool in_order = true;
    // With a time-out of zero the call only asks. The server has taken the record but not
    // disconnected, so there is no release yet.
    EXPECT_EQ(await_pipe_release(r.c, 0, &in_order), ERROR_SEM_TIMEOUT);
    EXPECT_FALSE(in_order);

    auto mc = std::make_shared<ManualClock>();
    set_clock(mc);
    std::atomic<bool> done{false};
    APIRET rc = 1;
    std::thread t([&] {
        rc = await_pipe_release(r.c, 60'000, &in_order);
        done = true;
    });
    // The clock is stepped until the thread reports back, because it may start its wait at any
    // point during these steps.
    while (!done) {
        mc->advance_ms(1000);
        std::this_thread::yield();
    }
    t.join();
    set_clock(nullptr);
    EXPECT_EQ(rc, ERROR_SEM_TIMEOUT);

    std::atomic<APIRET> stopped{1};
    TID tid = 0;
    ASSERT_EQ(create_thread(
                  &tid, [&] { stopped = await_pipe_release(r.c, kIndefinite, &in_order); }, 65536),
              NO_ERROR);
    EXPECT_EQ(kill_thread(tid, 60'000), NO_ERROR);
    EXPECT_EQ(stopped.load(), ERROR_THREAD_STOPPED);

    // Neither a time-out nor a stop loses the release that comes later.
    ASSERT_EQ(disconnect_pipe(r.s), NO_ERROR);
    // The disconnect has already happened, so even an indefinite wait returns at once; it would
    // hang here if the earlier time-out or stop had lost the release.
    EXPECT_EQ(await_pipe_release(r.c, kIndefinite, &in_order), NO_ERROR);
    EXPECT_TRUE(in_order);
}

}  // namespace
}  // namespace hrx
