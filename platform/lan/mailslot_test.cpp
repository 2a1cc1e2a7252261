/*
 * Drives the mailslot functions from one process against the scratch LAN that ScopedLan sets up,
 * where become() switches the computer that later calls act for. Most tests make a slot, write to
 * it through the public call and read it back without waiting, relying on a datagram being queued
 * by the time the write returns. Raw sockets stand in for foreign senders and for files left by
 * ended processes. Threads come in where a call has to block, and there the expected result must
 * not depend on which thread runs first.
 */
#include "lan/mailslot.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "hrx/clock.h"
#include "hrx/computer.h"
#include "hrx/netname.h"
#include "hrx/thread.h"
#include "lan_fixture.h"

namespace lan {
namespace {

namespace fs = std::filesystem;
using hrx::testing::ScopedLan;
using namespace hrx;

// The indefinite default matters for kFirstClass alone; a second-class write never waits, whatever
// `ms` says.
APIRET send(const std::string& to, const std::string& text, std::uint16_t cls = kSecondClass,
            Timeout ms = kIndefinite) {
    return write_mailslot(to, text.data(), std::uint32_t(text.size()), 0, cls, ms);
}

struct Mail {
    APIRET rc = 1;
    std::string text, sender;
};

// The default `cap` equals the 400-byte limit that slot() sets, so truncation needs a smaller one.
// read_mailslot zeroes `got` before it can wait, so a failed read leaves `text` empty.
Mail recv(HMAILSLOT h, Timeout ms = kImmediate, std::uint32_t cap = 400) {
    Mail m;
    std::string buf(cap, '\0');
    std::uint32_t got = 0;
    m.rc = read_mailslot(h, buf.data(), cap, &got, &m.sender, ms);
    m.text.assign(buf.data(), got);
    return m;
}

HMAILSLOT slot(const char* name = "\\MAILSLOT\\VORNSERV") {
    HMAILSLOT h = 0;
    // EXPECT, since a gtest ASSERT cannot be used in a function that returns a value. After a
    // failure the caller gets 0, which is never a valid handle.
    EXPECT_EQ(make_mailslot(name, 400, 4000, &h), NO_ERROR);
    return h;
}

// Sends `text` to the slot file at `path` from a bare datagram socket bound at `from`
// (unbound when empty).
void send_raw(const fs::path& path, const fs::path& from, const std::string& text) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a;
    socklen_t len;
    if (!from.empty()) {
        // bind creates the socket file but not its directories. The file outlasts the close, so
        // each call needs a `from` of its own.
        fs::create_directories(from.parent_path());
        ASSERT_EQ(unix_address(from, &a, &len), NO_ERROR);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    }
    ASSERT_EQ(unix_address(path, &a, &len), NO_ERROR);
    ASSERT_EQ(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), len),
              ssize_t(text.size()));
    ::close(fd);
}

TEST(Mailslot, NamesAndAddresses) {
    ScopedLan lan("SERVER");
    HMAILSLOT h = 0;
    // `make` and `write` are tried in that order on each row, so a row whose make succeeds is
    // written to an existing slot. A computer part is refused by make even when it names this
    // computer, while write accepts it and then finds no slot.
    struct Case {
        const char* name;
        APIRET make, write;
    } cases[] = {
        {"\\MAILSLOT\\", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
        {"\\MAILSLOT\\..", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
        {"\\MAILSLOT\\a\\b", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
        {"\\PIPE\\X", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
        {"\\\\bad/pc\\MAILSLOT\\X", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
        {"\\\\SERVER\\MAILSLOT\\X", ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND},
        {"\\\\NOBODY\\MAILSLOT\\X", ERROR_INVALID_NAME, ERROR_BAD_NETPATH},
        {"\\\\*\\MAILSLOT\\X", ERROR_INVALID_NAME, NO_ERROR},  // nobody has it: not an error
        {"\\MAILSLOT\\NOSUCH", NO_ERROR, NO_ERROR},            // made first, then written
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_mailslot(c.name, 400, 4000, &h), c.make) << c.name;
        EXPECT_EQ(send(c.name, "x"), c.write) << c.name;
    }
    // No such slot exists here, so this result also shows that the class is checked before the
    // slot is looked for.
    EXPECT_EQ(send("\\MAILSLOT\\VORNSERV", "x", 3), ERROR_INVALID_PARAMETER);  // no class 3
}

TEST(Mailslot, LocalAndBroadcastDeliveryNameTheSender) {
    ScopedLan lan("server");
    // The socket is bound in the home of the computer current at this moment; the handle stays
    // readable after become().
    HMAILSLOT srv = slot();
    lan.become("AGENT1");
    HMAILSLOT ag = slot();  // the same slot name on another computer
    HMAILSLOT other = slot("\\MAILSLOT\\VORNAGNT");

    ASSERT_EQ(send("\\\\*\\MAILSLOT\\vornserv", "hello all"), NO_ERROR);
    for (HMAILSLOT h : {srv, ag}) {
        Mail m = recv(h);
        EXPECT_EQ(m.rc, NO_ERROR);
        EXPECT_EQ(m.text, "hello all");
        EXPECT_EQ(m.sender, "AGENT1");
    }
    EXPECT_EQ(recv(other).rc, ERROR_SEM_TIMEOUT);

    ASSERT_EQ(send("\\\\Server\\MAILSLOT\\VORNSERV", "to the server", kFirstClass), NO_ERROR);
    // Without a computer part the message goes to AGENT1's own slot, although the server has one
    // of the same name.
    ASSERT_EQ(send("\\MAILSLOT\\VORNSERV", "to myself"), NO_ERROR);
    Mail m = recv(srv);
    EXPECT_EQ(m.text, "to the server");
    EXPECT_EQ(m.sender, "AGENT1");
    m = recv(ag);
    EXPECT_EQ(m.text, "to myself");
    EXPECT_EQ(m.sender, "AGENT1");

    lan.become("SERVER");
    ASSERT_EQ(send("\\\\AGENT1\\MAILSLOT\\VORNSERV", "reply"), NO_ERROR);
    m = recv(ag);
    EXPECT_EQ(m.text, "reply");
    EXPECT_EQ(m.sender, "SERVER");
    for (HMAILSLOT h : {srv, ag, other}) EXPECT_EQ(delete_mailslot(h), NO_ERROR);
}

TEST(Mailslot, LongMessages) {
    ScopedLan lan("SERVER");
    HMAILSLOT h = slot();
    ASSERT_EQ(send("\\MAILSLOT\\VORNSERV", "0123456789"), NO_ERROR);
    // The write succeeds because the limit of 400 is applied by the reader, which discards the 401
    // bytes on its way to the next message.
    ASSERT_EQ(send("\\MAILSLOT\\VORNSERV", std::string(401, 'x')),
              NO_ERROR);  // over the slot's size
    ASSERT_EQ(send("\\MAILSLOT\\VORNSERV", "next"), NO_ERROR);
    // The datagram's full length, 10, exceeds the buffer of 4, hence four bytes and
    // ERROR_MORE_DATA.
    Mail m = recv(h, kImmediate, 4);
    EXPECT_EQ(m.rc, ERROR_MORE_DATA);
    EXPECT_EQ(m.text, "0123");
    m = recv(h);  // the rest of the first is lost; the oversized one was dropped
    EXPECT_EQ(m.rc, NO_ERROR);
    EXPECT_EQ(m.text, "next");
    delete_mailslot(h);
}

TEST(Mailslot, FullSlot) {
    ScopedLan lan("SERVER");
    HMAILSLOT h = slot();
    const std::string msg(400, 'm');
    // Second class never waits: what does not fit is lost, and the write still succeeds.
    for (int i = 0; i < 40; ++i) {
        // The number in front identifies the message; with 397 more characters the longest is 399,
        // still within the slot's 400.
        ASSERT_EQ(send("\\MAILSLOT\\VORNSERV", std::to_string(i) + msg.substr(0, 397)), NO_ERROR);
    }
    // First class gives up when the slot stays full past its time-out.
    EXPECT_EQ(send("\\MAILSLOT\\VORNSERV", "first", kFirstClass, kImmediate), ERROR_SEM_TIMEOUT);
    // Doubles as the number expected next. Nothing is read while the slot fills, so the losses are
    // all at the end and the survivors run from 0 without a gap.
    int kept = 0;
    for (Mail m = recv(h); m.rc == NO_ERROR; m = recv(h)) {
        EXPECT_EQ(m.text.substr(0, std::to_string(kept).size()), std::to_string(kept));
        ++kept;
    }
    // Loose bounds, because the queue's length is set by the host.
    EXPECT_GE(kept, 5);
    EXPECT_LT(kept, 40);

    // A first-class write waits for room and then arrives.
    for (int i = 0; i < 40; ++i) send("\\MAILSLOT\\VORNSERV", "filler");
    APIRET rc = 1;
    std::thread writer([&] { rc = send("\\MAILSLOT\\VORNSERV", "patient", kFirstClass); });
    bool seen = false;
    // Each read makes room for the blocked writer. The wait is indefinite since the fillers may
    // run out before "patient" arrives.
    while (!seen) {
        Mail m = recv(h, kIndefinite);
        ASSERT_EQ(m.rc, NO_ERROR);
        seen = m.text == "patient";
    }
    writer.join();
    EXPECT_EQ(rc, NO_ERROR);
    delete_mailslot(h);
}

TEST(Mailslot, CreatedOncePerComputer) {
    ScopedLan lan("SERVER");
    HMAILSLOT a = slot(), b = 0;
    // The name folds to the same socket file, which still has a live owner.
    EXPECT_EQ(make_mailslot("\\mailslot\\vornserv", 400, 4000, &b), ERROR_ALREADY_EXISTS);
    ASSERT_EQ(delete_mailslot(a), NO_ERROR);
    EXPECT_EQ(delete_mailslot(a), ERROR_INVALID_HANDLE);
    fs::path home;
    ASSERT_EQ(own_home(home), NO_ERROR);
    EXPECT_FALSE(fs::exists(home / "mailslot" / "VORNSERV"));
    EXPECT_EQ(send("\\MAILSLOT\\VORNSERV", "x"), ERROR_PATH_NOT_FOUND);

    // A socket file left behind by an ended process does not block a new slot.
    {
        // Closing a bound socket leaves its file, so the next make finds a path that refuses
        // connections, removes it and binds anew.
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr;
        socklen_t len;
        ASSERT_EQ(unix_address(home / "mailslot" / "VORNSERV", &addr, &len), NO_ERROR);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
        ::close(fd);
    }
    ASSERT_EQ(make_mailslot("\\MAILSLOT\\VORNSERV", 400, 4000, &b), NO_ERROR);
    ASSERT_EQ(send("\\MAILSLOT\\VORNSERV", "again"), NO_ERROR);
    EXPECT_EQ(recv(b).text, "again");
    delete_mailslot(b);
}

TEST(Mailslot, ForeignSendersAreDropped) {
    ScopedLan lan("SERVER");
    HMAILSLOT h = slot();
    fs::path home;
    ASSERT_EQ(own_home(home), NO_ERROR);
    const fs::path path = home / "mailslot" / "VORNSERV";
    send_raw(path, {}, "unbound");
    send_raw(path, lan.scratch() / "outside", "outside the LAN root");
    send_raw(path, lan.root() / "OTHERDOM" / "PC" / "peer" / "x", "another domain");
    send_raw(path, lan.root() / "TESTDOM" / "bad$name" / "peer" / "x", "bad computer");
    // Sent last on purpose: messages are read in arrival order, so getting this one from the first
    // read proves that the four before it were skipped.
    send_raw(path, lan.root() / "TESTDOM" / "AGENT7" / "peer" / "x", "from AGENT7");
    Mail m = recv(h);
    EXPECT_EQ(m.rc, NO_ERROR);
    EXPECT_EQ(m.text, "from AGENT7");
    EXPECT_EQ(m.sender, "AGENT7");
    EXPECT_EQ(recv(h).rc, ERROR_SEM_TIMEOUT);
    delete_mailslot(h);
}

TEST(Mailslot, BlockedReadWakes) {
    ScopedLan lan("SERVER");
    // By a stop request of the reading thread.
    HMAILSLOT h = slot();
    std::atomic<APIRET> rc{1};
    TID tid = 0;
    ASSERT_EQ(create_thread(
                  &tid, [&] { rc = recv(h, kIndefinite).rc; }, 65536),
              NO_ERROR);
    // `rc` is checked straight afterwards, so the thread must have stored its result by the time
    // this returns.
    EXPECT_EQ(kill_thread(tid, 60'000), NO_ERROR);
    EXPECT_EQ(rc.load(), ERROR_THREAD_STOPPED);

    // By the slot's deletion.
    rc = 1;
    std::thread reader([&] { rc = recv(h, kIndefinite).rc; });
    // May run before the reader looks up the handle, before it checks the deleted flag, or while
    // it waits; all three end in ERROR_INVALID_HANDLE.
    ASSERT_EQ(delete_mailslot(h), NO_ERROR);
    reader.join();
    EXPECT_EQ(rc.load(), ERROR_INVALID_HANDLE);
}

TEST(Mailslot, ReadTimesOutOnTheClock) {
    ScopedLan lan("SERVER");
    auto mc = std::make_shared<ManualClock>();
    // Set before the read starts, so that its deadline is computed on this clock.
    set_clock(mc);
    HMAILSLOT h = slot();
    std::atomic<bool> done{false};
    APIRET rc = 1;
    std::thread t([&] {
        rc = recv(h, 15'000).rc;
        done = true;
    });
    // The reader may take its deadline after some steps have passed, so a single jump of 15
    // seconds could come too early; time advances until it reports back.
    while (!done) {
        mc->advance_ms(1000);
        std::this_thread::yield();
    }
    t.join();
    EXPECT_EQ(rc, ERROR_SEM_TIMEOUT);
    set_clock(nullptr);
    delete_mailslot(h);
}

}  // namespace
}  // namespace lan
