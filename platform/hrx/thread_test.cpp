/*
 * Exercises the thread layer through gtest: creating, collecting and killing threads, raising
 * small stacks, recording priorities and leaving the process. Most tests start a thread with
 * create_thread, steer it with an event or an atomic, and collect it with wait_thread, which
 * reports through its TID argument whose end it took. Uncollected threads and the clock outlive a
 * single test, so each test must collect what it starts and take out a clock it sets; a leftover
 * thread would satisfy a later wait for any.
 */
#include "hrx/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "hrx/clock.h"
#include "hrx/queue.h"
#include "hrx/sem.h"
#include "hrx/signal.h"
#include "lan_fixture.h"

namespace {

using namespace hrx;
using Lan = hrx::testing::ScopedLan;

TEST(Thread, RunsBodyAndIsCollectedOnce) {
    std::atomic<int> ran{0};
    std::set<TID> ids;
    for (int i = 0; i < 3; ++i) {
        TID t = 0;
        ASSERT_EQ(create_thread(
                      &t, [&] { ++ran; }, 4096),
                  NO_ERROR);
        EXPECT_NE(t, 0u);
        ids.insert(t);
        // wait_thread writes the collected id back through its argument, so a copy is passed and t
        // stays available for the comparison.
        TID w = t;
        ASSERT_EQ(wait_thread(&w, true), NO_ERROR);
        EXPECT_EQ(w, t);
        EXPECT_TRUE(thread_ended(t));
        EXPECT_EQ(wait_thread(&w, true), ERROR_INVALID_THREADID);  // already collected
    }
    EXPECT_EQ(ran.load(), 3);
    // Each thread was collected before the next was created, yet the ids differ: an id is not
    // handed out again at once.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_NE(current_thread(), 0u);
    EXPECT_EQ(current_thread(), current_thread());
}

TEST(Thread, SmallStacksAreRaisedToTheFloor) {
    // The host asks for stacks as small as 4096 bytes; below 1 MiB a thread gets 1 MiB.
    constexpr std::size_t kFloor = 1024 * 1024;
    struct Case {
        std::uint32_t asked;
        std::size_t least;
    } cases[] = {{0, kFloor}, {4096, kFloor}, {kFloor, kFloor}, {4 * kFloor, 4 * kFloor}};
    for (const auto& k : cases) {
        // Stays 0 if the attributes cannot be read, which makes the size check below fail instead
        // of passing unnoticed.
        std::size_t got = 0;
        TID t = 0;
        ASSERT_EQ(create_thread(
                      &t,
                      [&got] {
                          pthread_attr_t attr;
                          // Asks for the attributes of the running thread, so the size is the one
                          // in effect, not the one requested.
                          if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
                          pthread_attr_getstacksize(&attr, &got);
                          pthread_attr_destroy(&attr);
                      },
                      k.asked),
                  NO_ERROR);
        // The thread writes got by reference, so it must have ended before got is read or goes out
        // of scope.
        ASSERT_EQ(wait_thread(&t, true), NO_ERROR);
        EXPECT_GE(got, k.least) << k.asked;
    }
}

TEST(Thread, NoWaitOnRunningThreadAndWaitForAny) {
    // Thread a blocks on this event until it is posted, so b is the only thread that can end in
    // the meantime.
    HEV go = 0;
    ASSERT_EQ(create_event_sem(nullptr, &go, false), NO_ERROR);
    TID a = 0, b = 0;
    ASSERT_EQ(create_thread(
                  &a, [&] { wait_event_sem(go, kIndefinite); }, 0),
              NO_ERROR);
    ASSERT_EQ(create_thread(
                  &b, [] {}, 0),
              NO_ERROR);
    EXPECT_FALSE(thread_ended(a));
    TID w = a;
    EXPECT_EQ(wait_thread(&w, false), ERROR_THREAD_NOT_TERMINATED);
    // An id of 0 asks for any thread; w still names a, and waiting for that one here would never
    // return.
    w = 0;
    ASSERT_EQ(wait_thread(&w, true), NO_ERROR);  // b ends first: a waits for the post
    EXPECT_EQ(w, b);
    post_event_sem(go);
    w = 0;
    ASSERT_EQ(wait_thread(&w, true), NO_ERROR);
    EXPECT_EQ(w, a);
    w = 0;
    EXPECT_EQ(wait_thread(&w, false), ERROR_INVALID_THREADID);  // nothing left
    close_event_sem(go);
}

TEST(Thread, OnlyTheLatestUncollectedThreadsAreKept) {
    std::vector<TID> ids;
    for (int i = 0; i < 1100; ++i) {
        // Each thread has ended before the next one starts, so the index in ids also gives the
        // order of ending.
        TID t = 0;
        ASSERT_EQ(create_thread(
                      &t, [] {}, 0),
                  NO_ERROR);
        while (!thread_ended(t)) std::this_thread::yield();
        ids.push_back(t);
    }
    TID w = ids.front();
    EXPECT_EQ(wait_thread(&w, false), ERROR_INVALID_THREADID);  // forgotten
    w = ids.back();
    EXPECT_EQ(wait_thread(&w, false), NO_ERROR);
    // Index 100 still being known means that at least the 1000 newest threads (100 to 1099) are
    // kept, while the missing index 0 shows that the limit is below 1100.
    w = ids[100];
    EXPECT_EQ(wait_thread(&w, false), NO_ERROR);
    // Collect the rest, so that a later "wait for any" in this process finds none of them.
    for (TID any = 0; wait_thread(&any, false) == NO_ERROR; any = 0) {
    }
}

TEST(Thread, PriorityIsRecorded) {
    TID self = current_thread();
    ASSERT_EQ(set_priority(Priority::TimeCritical, 31), NO_ERROR);
    Priority c;
    int d;
    ASSERT_EQ(query_priority(self, &c, &d), NO_ERROR);
    EXPECT_EQ(c, Priority::TimeCritical);
    EXPECT_EQ(d, 31);
    // NoChange keeps the class, but the delta replaces the old one: the result is -3, not 31 - 3 =
    // 28.
    ASSERT_EQ(set_priority(Priority::NoChange, -3), NO_ERROR);
    query_priority(0, &c, &d);
    EXPECT_EQ(c, Priority::TimeCritical);
    EXPECT_EQ(d, -3);
    EXPECT_EQ(set_priority(Priority::Regular, 32), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(set_priority(Priority::Regular, 0, 0xFFFFFFF0u), ERROR_INVALID_THREADID);
}

// Every blocking call of the layer wakes with ERROR_THREAD_STOPPED when its thread is killed.
TEST(Thread, KillWakesEveryBlockingCall) {
    Lan lan;
    HEV ev = 0;
    HMTX mx = 0;
    HQUEUE q = 0;
    ASSERT_EQ(create_event_sem(nullptr, &ev, false), NO_ERROR);
    // Created as owned by this thread, so a request from another thread has to wait.
    ASSERT_EQ(create_mutex_sem("\\SEM32\\KILLTEST", &mx, true, SemScope::Machine), NO_ERROR);
    ASSERT_EQ(create_queue(&q, QUE_FIFO, "\\QUEUES\\KILLTEST"), NO_ERROR);
    install_signal(SIG_BREAK);
    // Each call would block for an hour or without limit, so only the kill can make it return in
    // time.
    struct Case {
        const char* what;
        std::function<APIRET()> call;
    } cases[] = {
        {"sleep", [] { return sleep_ms(3'600'000); }},
        {"event wait", [&] { return wait_event_sem(ev, kIndefinite); }},
        {"machine mutex request", [&] { return request_mutex_sem(mx, kIndefinite); }},
        {"queue read",
         [&] {
             RequestData rd;
             std::uint32_t len;
             void* p;
             return read_queue(q, &rd, &len, &p, 0, true, nullptr, 0);
         }},
        {"signal wait",
         [] {
             HostSignal s;
             return wait_signal(&s, kIndefinite);
         }},
        {"thread wait",
         [] {
             TID t = 0;
             return wait_thread(&t, true);
         }},
    };
    // A thread that stays running, so that "wait for any" has something to wait for.
    HEV keep = 0;
    create_event_sem(nullptr, &keep, false);
    TID keeper = 0;
    ASSERT_EQ(create_thread(
                  &keeper, [&] { wait_event_sem(keep, kIndefinite); }, 0),
              NO_ERROR);
    for (const Case& c : cases) {
        // A start value that differs from the expected code, so a call that never returned is
        // noticed.
        std::atomic<APIRET> rc{999};
        TID t = 0;
        ASSERT_EQ(create_thread(
                      &t, [&] { rc = c.call(); }, 0),
                  NO_ERROR);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let it block first
        // With an indefinite grace the kill returns once the thread has ended, so rc already holds
        // the result of the call.
        EXPECT_EQ(kill_thread(t, kIndefinite), NO_ERROR) << c.what;
        EXPECT_EQ(rc.load(), ERROR_THREAD_STOPPED) << c.what;
        // Collected at once: otherwise the "thread wait" case, which waits for any thread, would
        // pick up this ended one and return without blocking.
        wait_thread(&t, true);
    }
    // The keeper sleeps on this event without limit, so the post has to come before the wait for
    // it.
    post_event_sem(keep);
    wait_thread(&keeper, true);
    EXPECT_EQ(kill_thread(keeper), ERROR_INVALID_THREADID);
    release_mutex_sem(mx);
    close_mutex_sem(mx);
    close_queue(q);
    close_event_sem(ev);
    close_event_sem(keep);
    uninstall_signal(SIG_BREAK);
}

TEST(Thread, KillGivesUpAfterGraceInClockTime) {
    auto mc = std::make_shared<ManualClock>();
    set_clock(mc);
    std::atomic<bool> release{false};
    TID t = 0;
    ASSERT_EQ(create_thread(
                  &t,
                  [&] {
                      while (!release) std::this_thread::yield();
                  },
                  0),
              NO_ERROR);
    std::atomic<APIRET> rc{999};
    // The kill blocks until its grace is over, so it runs on a thread of its own while this one
    // moves the clock.
    std::thread killer([&] { rc = kill_thread(t, 5000); });
    // The target ignores the stop, so only clock time can end the kill. 5000 ms at 1000 ms a round
    // takes at least five rounds, more if the killer starts late.
    while (rc.load() == 999) {
        mc->advance_ms(1000);
        std::this_thread::yield();
    }
    killer.join();
    EXPECT_EQ(rc.load(), ERROR_TIMEOUT);
    // The failed kill leaves the thread running and still collectable; it ends only through this
    // flag.
    release = true;
    ASSERT_EQ(wait_thread(&t, true), NO_ERROR);
    set_clock(nullptr);
}

TEST(ThreadDeathTest, ExitWaitsForMustCompleteSections) {
    // This style runs the death test in a freshly executed child, which suits a process that has
    // other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> in{false};
            TID t = 0;
            create_thread(
                &t,
                [&] {
                    enter_must_complete();
                    in = true;
                    // Keeps the section open long enough for the main thread to reach
                    // exit_process.
                    sleep_ms(30);
                    std::fputs("section closed\n", stderr);
                    exit_must_complete();
                    // Exit must wait for the section only, not for this hour of sleep after it.
                    sleep_ms(3'600'000);
                },
                0);
            while (!in) std::this_thread::yield();
            std::fputs("exiting\n", stderr);
            exit_process(3);
        },
        ::testing::ExitedWithCode(3), "exiting\nsection closed\n");
}

}  // namespace
