/*
 * Runs events and mutexes through their result codes, counts, names, time-outs and the death of an
 * owner. Most checks loop over both scopes, which holds the in-memory and the lock-file
 * implementation to the same results. Two tests at the end start a helper process and wait for its
 * line of output before going on, so that the semaphore is known to be held elsewhere. Tests of
 * the machine scope set up a Lan first.
 */
#include "hrx/sem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "hrx/clock.h"
#include "child_process.h"
#include "lan_fixture.h"

namespace {

using namespace hrx;
using Lan = hrx::testing::ScopedLan;

const SemScope kScopes[] = {SemScope::Process, SemScope::Machine};

TEST(EventSem, PostResetCodesAndCount) {
    Lan lan;
    for (SemScope scope : kScopes) {
        HEV h = 0;
        ASSERT_EQ(create_event_sem("\\SEM32\\EV_CODES", &h, false, scope), NO_ERROR);
        // Preset to 9 so that the 0 shows that the count is written even when the reset reports an
        // error.
        std::uint32_t n = 9;
        EXPECT_EQ(reset_event_sem(h, &n), ERROR_ALREADY_RESET);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(wait_event_sem(h, kImmediate), ERROR_TIMEOUT);
        EXPECT_EQ(post_event_sem(h), NO_ERROR);
        EXPECT_EQ(post_event_sem(h), ERROR_ALREADY_POSTED);
        EXPECT_EQ(query_event_sem(h, &n), NO_ERROR);
        EXPECT_EQ(n, 2u);
        // Returns at once although it could wait for ever, because the count is 2.
        EXPECT_EQ(wait_event_sem(h, kIndefinite), NO_ERROR);
        EXPECT_EQ(wait_event_sem(h, kImmediate), NO_ERROR);  // a wait does not reset
        EXPECT_EQ(reset_event_sem(h, &n), NO_ERROR);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(close_event_sem(h), NO_ERROR);
        EXPECT_EQ(close_event_sem(h), ERROR_INVALID_HANDLE);
    }
}

// Unnamed, so it stays in the process and the 65535 posts need no file access. Each of them is
// accepted; the next one is refused.
TEST(EventSem, TooManyPosts) {
    HEV h = 0;
    ASSERT_EQ(create_event_sem(nullptr, &h, false), NO_ERROR);
    for (int i = 0; i < 65535; ++i) post_event_sem(h);
    EXPECT_EQ(post_event_sem(h), ERROR_TOO_MANY_POSTS);
    close_event_sem(h);
}

TEST(Sem, TimedWaitsEndInClockTimeAndPostWakes) {
    Lan lan;
    auto mc = std::make_shared<ManualClock>();
    set_clock(mc);
    for (SemScope scope : kScopes) {
        HEV h = 0;
        ASSERT_EQ(create_event_sem("\\SEM32\\EV_TIMED", &h, false, scope), NO_ERROR);
        std::atomic<APIRET> rc{999};
        std::thread w([&] { rc = wait_event_sem(h, 60'000); });
        // The clock moves by 10 s a step, so six steps after the waiter has fixed its deadline use
        // up the 60 s. Steps made before that do not count, hence a loop until it returns and not
        // a fixed number.
        while (rc.load() == 999) {
            mc->advance_ms(10'000);
            std::this_thread::yield();
        }
        w.join();
        EXPECT_EQ(rc.load(), ERROR_TIMEOUT);
        rc = 999;
        std::thread w2([&] { rc = wait_event_sem(h, kIndefinite); });
        // May come before the wait begins; the event stays posted, so the waiter ends either way.
        EXPECT_EQ(post_event_sem(h), NO_ERROR);
        w2.join();
        EXPECT_EQ(rc.load(), NO_ERROR);
        close_event_sem(h);

        // A mutex request times out in clock time too.
        HMTX m = 0;
        ASSERT_EQ(create_mutex_sem("\\SEM32\\MX_TIMED", &m, true, scope), NO_ERROR);
        rc = 999;
        // Needs a thread of its own: this thread owns the mutex, and its request would nest
        // instead of waiting.
        std::thread w3([&] { rc = request_mutex_sem(m, 60'000); });
        while (rc.load() == 999) {
            mc->advance_ms(10'000);
            std::this_thread::yield();
        }
        w3.join();
        EXPECT_EQ(rc.load(), ERROR_TIMEOUT);
        release_mutex_sem(m);
        close_mutex_sem(m);
    }
    set_clock(nullptr);
}

TEST(NamedSem, NamesExistWhileOpen) {
    Lan lan;
    for (SemScope scope : kScopes) {
        HEV a = 0, b = 0, c = 0;
        HMTX m = 0;
        EXPECT_EQ(open_event_sem("\\SEM32\\PIPE_SEM", &a, scope), ERROR_SEM_NOT_FOUND);
        ASSERT_EQ(create_event_sem("\\SEM32\\PIPE_SEM", &a, false, scope), NO_ERROR);
        // Case does not matter, and the next line shows that events and mutexes share one set of
        // names.
        EXPECT_EQ(create_event_sem("\\sem32\\pipe_sem", &b, false, scope), ERROR_DUPLICATE_NAME);
        EXPECT_EQ(create_mutex_sem("\\SEM32\\PIPE_SEM", &m, false, scope), ERROR_DUPLICATE_NAME);
        EXPECT_EQ(open_mutex_sem("\\SEM32\\PIPE_SEM", &m, scope), ERROR_SEM_NOT_FOUND);
        ASSERT_EQ(open_event_sem("\\Sem32\\Pipe_Sem", &b, scope), NO_ERROR);
        EXPECT_NE(a, b);
        post_event_sem(a);  // one semaphore behind both handles
        std::uint32_t n = 0;
        query_event_sem(b, &n);
        EXPECT_EQ(n, 1u);
        // The name lives on with handle b; closing the last one ends it. In machine scope the lock
        // file remains, but nobody holds its open byte.
        EXPECT_EQ(close_event_sem(a), NO_ERROR);
        EXPECT_EQ(open_event_sem("\\SEM32\\PIPE_SEM", &c, scope), NO_ERROR);
        close_event_sem(c);
        close_event_sem(b);
        EXPECT_EQ(open_event_sem("\\SEM32\\PIPE_SEM", &c, scope), ERROR_SEM_NOT_FOUND);
    }
    HEV h = 0;
    // The two scopes are apart.
    ASSERT_EQ(create_event_sem("\\SEM32\\APART", &h, false, SemScope::Process), NO_ERROR);
    HEV o = 0;
    EXPECT_EQ(open_event_sem("\\SEM32\\APART", &o, SemScope::Machine), ERROR_SEM_NOT_FOUND);
    close_event_sem(h);
    // In turn: no prefix at all, nothing after the prefix, and the prefix of queues.
    const struct {
        const char* name;
        APIRET rc;
    } bad[] = {{"PIPE_SEM", ERROR_INVALID_NAME},
               {"\\SEM32\\", ERROR_INVALID_NAME},
               {"\\QUEUES\\X", ERROR_INVALID_NAME}};
    for (const auto& b : bad) EXPECT_EQ(create_event_sem(b.name, &h, false), b.rc) << b.name;
    // 7 + 260 = 267 characters, over the limit of 255.
    std::string longname = "\\SEM32\\" + std::string(260, 'X');
    EXPECT_EQ(create_event_sem(longname.c_str(), &h, false), ERROR_FILENAME_EXCED_RANGE);
    // A long name that fits the limit but not a file name.
    std::string path1 = "\\SEM32\\VEK_KESH\\INST_SEM\\PATH1" + std::string(220, 'D');
    ASSERT_EQ(create_event_sem(path1.c_str(), &h, false, SemScope::Machine), NO_ERROR);
    close_event_sem(h);
}

TEST(MutexSem, OwnershipNestingAndCodes) {
    Lan lan;
    for (SemScope scope : kScopes) {
        HMTX m = 0;
        ASSERT_EQ(create_mutex_sem("\\SEM32\\MX", &m, false, scope), NO_ERROR);
        EXPECT_EQ(release_mutex_sem(m), ERROR_NOT_OWNER);
        EXPECT_EQ(request_mutex_sem(m, kIndefinite), NO_ERROR);
        EXPECT_EQ(request_mutex_sem(m, kImmediate), NO_ERROR);  // nested by the owner
        std::uint32_t pid = 0, count = 0;
        TID tid = 0;
        query_mutex_sem(m, &pid, &tid, &count);
        EXPECT_EQ(pid, std::uint32_t(getpid()));
        EXPECT_EQ(tid, current_thread());
        EXPECT_EQ(count, 2u);
        // Refused to the owner; after the two releases below, the same call succeeds.
        EXPECT_EQ(close_mutex_sem(m), ERROR_SEM_BUSY);
        std::atomic<APIRET> other{999};
        std::thread([&] {
            other = request_mutex_sem(m, kImmediate);
            // Tried just after the expected time-out, so that one final code proves both steps.
            if (other == ERROR_TIMEOUT) other = release_mutex_sem(m);
        }).join();
        EXPECT_EQ(other.load(), ERROR_NOT_OWNER);  // timed out, then could not release
        // Two requests need two releases; the third finds no owner.
        EXPECT_EQ(release_mutex_sem(m), NO_ERROR);
        EXPECT_EQ(release_mutex_sem(m), NO_ERROR);
        EXPECT_EQ(release_mutex_sem(m), ERROR_NOT_OWNER);
        std::thread([&] {
            other = request_mutex_sem(m, kImmediate);
            // Released before the thread ends, so this is an ordinary change of owner and the
            // mutex is not marked as died.
            release_mutex_sem(m);
        }).join();
        EXPECT_EQ(other.load(), NO_ERROR);
        EXPECT_EQ(close_mutex_sem(m), NO_ERROR);
    }
}

TEST(MutexSem, ThreadEndingAsOwnerPassesItOnAsOwnerDied) {
    Lan lan;
    for (SemScope scope : kScopes) {
        HMTX m = 0;
        ASSERT_EQ(create_mutex_sem("\\SEM32\\DIES", &m, false, scope), NO_ERROR);
        TID t = 0;
        ASSERT_EQ(create_thread(
                      &t, [&] { request_mutex_sem(m, kIndefinite); }, 0),
                  NO_ERROR);
        // The request below must come after the thread's end has been handled, or it might see the
        // mutex still owned or not yet taken.
        ASSERT_EQ(wait_thread(&t, true), NO_ERROR);
        EXPECT_EQ(request_mutex_sem(m, kIndefinite), ERROR_SEM_OWNER_DIED);
        EXPECT_EQ(release_mutex_sem(m), NO_ERROR);  // the caller owned it
        // The death is reported once: after the next owner's proper release the mutex is back to
        // normal.
        EXPECT_EQ(request_mutex_sem(m, kIndefinite), NO_ERROR);
        release_mutex_sem(m);
        close_mutex_sem(m);
    }
}

// A second process holds the machine-wide mutex, then dies: the lock passes on.
TEST(MutexSem, MachineWideHolderThatDiesReleasesIt) {
    Lan lan;
    HMTX m = 0;
    ASSERT_EQ(create_mutex_sem("\\SEM32\\ZebTrace", &m, false, SemScope::Machine), NO_ERROR);
    // Spelled in capitals here and in mixed case above: both processes must fold the name to reach
    // the same lock file.
    hrx::testing::Child holder(HRX_TEST_HELPER, {"hold-mutex", "\\SEM32\\ZEBTRACE"});
    EXPECT_EQ(holder.read_line(), "held 0");
    const pid_t child = holder.pid();

    // No thread of this process owns it, so it is the owner byte held by the helper that makes
    // this time out.
    EXPECT_EQ(request_mutex_sem(m, kImmediate), ERROR_TIMEOUT);
    std::uint32_t pid = 0, count = 0;
    // Starts at 1 so that the 0 shows it was written: the thread of a foreign owner is not
    // reported.
    TID tid = 1;
    query_mutex_sem(m, &pid, &tid, &count);
    EXPECT_EQ(pid, std::uint32_t(child));
    EXPECT_EQ(tid, 0u);
    // A waiter blocked on it gets it when the holder is killed.
    std::atomic<APIRET> rc{999};
    std::thread waiter([&] { rc = request_mutex_sem(m, kIndefinite); });
    // The helper cannot clean up. The kernel drops its lock while its pid stays in the record, and
    // from that the waiter learns of the death, whether or not it was already polling.
    kill(child, SIGKILL);
    holder.wait();
    waiter.join();
    EXPECT_EQ(rc.load(), ERROR_SEM_OWNER_DIED);
    // Owned by the waiter thread, which has ended: this thread sees it as died too.
    EXPECT_EQ(request_mutex_sem(m, kIndefinite), ERROR_SEM_OWNER_DIED);
    EXPECT_EQ(release_mutex_sem(m), NO_ERROR);
    close_mutex_sem(m);
}

// A machine-wide semaphore exists while any process has it open.
TEST(EventSem, MachineWideExistsWhileAnotherProcessHoldsIt) {
    Lan lan;
    auto holder = std::make_unique<hrx::testing::Child>(
        HRX_TEST_HELPER, std::vector<std::string>{"hold-event", "\\SEM32\\VEK_KESH\\INSTALL"});
    EXPECT_EQ(holder->read_line(), "open 0");
    HEV h = 0;
    EXPECT_EQ(create_event_sem("\\SEM32\\VEK_KESH\\INSTALL", &h, false, SemScope::Machine),
              ERROR_DUPLICATE_NAME);
    ASSERT_EQ(open_event_sem("\\SEM32\\VEK_KESH\\INSTALL", &h, SemScope::Machine), NO_ERROR);
    // Leaves a count of 1 in the file, which the check after the new create must not find.
    EXPECT_EQ(post_event_sem(h), NO_ERROR);
    close_event_sem(h);
    holder->close_input();  // the helper ends
    // The helper has to be gone before the next open, since its shared lock is what keeps the name
    // in existence.
    holder.reset();
    EXPECT_EQ(open_event_sem("\\SEM32\\VEK_KESH\\INSTALL", &h, SemScope::Machine),
              ERROR_SEM_NOT_FOUND);
    ASSERT_EQ(create_event_sem("\\SEM32\\VEK_KESH\\INSTALL", &h, false, SemScope::Machine),
              NO_ERROR);
    std::uint32_t n = 9;
    query_event_sem(h, &n);
    EXPECT_EQ(n, 0u);  // made afresh
    close_event_sem(h);
}

}  // namespace
