/*
 * Sends real signals to this very process with kill and checks what the layer's waits report.
 * Signal handling is shared by the whole process, so the tests that install signals take them off
 * again at their end. Other threads take part where a wait must end on a thread's end, or where a
 * blocked thread must be stopped. The last test follows the must-complete count through nested
 * sections and a thread that ends inside one.
 */
#include "hrx/signal.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "hrx/clock.h"
#include "hrx/sem.h"

namespace {

using namespace hrx;

TEST(Signal, CaughtSignalsReachTheWaiter) {
    const struct {
        HostSignal host;
        int linux;
    } cases[] = {{SIG_BREAK, SIGQUIT},
                 {SIG_INTERRUPT, SIGINT},
                 {SIG_ABORT, SIGABRT},
                 {SIG_TERMINATE, SIGTERM}};
    for (const auto& c : cases) {
        EXPECT_EQ(linux_signal(c.host), c.linux);
        ASSERT_EQ(install_signal(c.host), NO_ERROR);
        ASSERT_EQ(::kill(::getpid(), c.linux), 0);
        HostSignal got = HostSignal(0);
        EXPECT_EQ(wait_signal(&got, kIndefinite), NO_ERROR);
        EXPECT_EQ(got, c.host);
        EXPECT_EQ(wait_signal(&got, kImmediate), ERROR_TIMEOUT);  // each delivery once
        ASSERT_EQ(uninstall_signal(c.host), NO_ERROR);
    }
    EXPECT_EQ(install_signal(HostSignal(9)), ERROR_INVALID_PARAMETER);
}

TEST(Signal, WaitEndsOnSignalOrThreadEnd) {
    ASSERT_EQ(install_signal(SIG_INTERRUPT), NO_ERROR);
    HEV go = 0;
    // Created unposted, so the thread stays parked and the first wait below can end only on the
    // signal.
    create_event_sem(nullptr, &go, false);
    TID t = 0;
    ASSERT_EQ(create_thread(
                  &t, [&] { wait_event_sem(go, kIndefinite); }, 0),
              NO_ERROR);
    HostSignal sig = HostSignal(0);
    TID ended = 0;
    ::kill(::getpid(), SIGINT);
    ASSERT_EQ(wait_signal_or_thread(&sig, &ended), NO_ERROR);
    EXPECT_EQ(sig, SIG_INTERRUPT);
    EXPECT_EQ(ended, 0u);
    post_event_sem(go);
    ASSERT_EQ(wait_signal_or_thread(&sig, &ended), NO_ERROR);
    EXPECT_EQ(sig, 0);
    EXPECT_EQ(ended, t);
    // Closed only after the thread was reported ended, since its body waits on this handle.
    close_event_sem(go);
    uninstall_signal(SIG_INTERRUPT);
}

// A program's main thread blocked in a wait of the layer leaves it when a stopping signal comes,
// and learns which signal it was.
TEST(Signal, StoppingSignalEndsTheRegisteredThreadsWaits) {
    EXPECT_EQ(stop_on_signals({HostSignal(7)}), ERROR_INVALID_PARAMETER);
    std::atomic<bool> armed{false};
    APIRET slept = NO_ERROR;
    std::thread main_like([&] {
        ASSERT_EQ(stop_on_signals({SIG_INTERRUPT, SIG_TERMINATE}), NO_ERROR);
        // Set after registration: a SIGTERM sent earlier would meet the default action and end the
        // test process.
        armed = true;
        // Ten minutes, so a quick return can only come from the stop.
        slept = sleep_ms(600000);
    });
    while (!armed) std::this_thread::yield();
    EXPECT_EQ(stop_signal(), 0);
    ::kill(::getpid(), SIGTERM);
    // The join makes the plain variable slept readable here.
    main_like.join();
    EXPECT_EQ(slept, ERROR_THREAD_STOPPED);
    EXPECT_EQ(stop_signal(), SIG_TERMINATE);
    uninstall_signal(SIG_INTERRUPT);
    uninstall_signal(SIG_TERMINATE);
}

TEST(MustComplete, NestsBlocksHostSignalsAndCounts) {
    // Starts at 99 to show that even the refused exit writes the count.
    std::uint32_t n = 99;
    EXPECT_EQ(exit_must_complete(&n), ERROR_ALREADY_RESET);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(enter_must_complete(&n), NO_ERROR);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(enter_must_complete(&n), NO_ERROR);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(open_must_complete(), 2u);
    sigset_t cur;
    // With a null new set the call only reads the mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &cur);
    EXPECT_TRUE(sigismember(&cur, SIGINT));
    EXPECT_TRUE(sigismember(&cur, SIGTERM));
    exit_must_complete(&n);
    exit_must_complete(&n);
    EXPECT_EQ(n, 0u);
    pthread_sigmask(SIG_SETMASK, nullptr, &cur);
    EXPECT_FALSE(sigismember(&cur, SIGINT));
    // A thread that ends inside a section closes it.
    TID t = 0;
    create_thread(
        &t, [] { enter_must_complete(); }, 0);
    // The thread counts as ended only after its open section was closed, so the count is settled
    // once this returns.
    wait_thread(&t, true);
    EXPECT_EQ(open_must_complete(), 0u);
}

}  // namespace
