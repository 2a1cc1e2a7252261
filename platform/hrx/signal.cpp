/*
 * Turns four host signals into events that threads can wait for, and lets threads hold those
 * signals off during must-complete sections. The handler only counts a delivery and writes a byte
 * to a pipe; wait_common polls that pipe and then looks at the counters and, if asked, at ended
 * threads. stop_on_signals builds on this with a watcher thread that ends a chosen thread when a
 * signal comes. Must-complete sections are counted per thread and for the whole process, so that
 * other code can wait until they are closed.
 */
#include "hrx/signal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal.h"

namespace hrx {
namespace {

constexpr int kCount = 4;
// Indexed by HostSignal, so slot 0 is a filler: host signal 1 is SIGQUIT and 4 is SIGTERM.
constexpr int kLinux[kCount + 1] = {0, SIGQUIT, SIGINT, SIGABRT, SIGTERM};

// Deliveries not yet taken by a waiter, per host signal. Lock-free, so the handler may touch them.
std::atomic<int> g_pending[kCount + 1];
static_assert(std::atomic<int>::is_always_lock_free);

// The wake pipe: the handler and thread ends write a byte to it, waiters poll its read end.
std::atomic<int> g_wake_r{-1}, g_wake_w{-1};
std::mutex g_wake_mu;

void ensure_wake_pipe() {
    if (g_wake_r.load() >= 0) return;
    std::lock_guard lk(g_wake_mu);
    if (g_wake_r.load() >= 0) return;
    int fds[2];
    // Non-blocking on both ends, so the handler never hangs on a full pipe and draining stops when
    // the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The write end is stored first, because other threads take a valid read end as the sign that
    // the whole pipe is ready.
    g_wake_w.store(fds[1]);
    g_wake_r.store(fds[0]);
}

// The bytes carry no information beyond "look again", so any number of them can be thrown away
// together.
void drain_wake_pipe() {
    char buf[64];
    const int fd = g_wake_r.load();
    while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {}
}

extern "C" void on_host_signal(int signo) {
    // The handler can interrupt code that is about to read errno, so the write below must not
    // alter it.
    const int saved = errno;
    for (int i = 1; i <= kCount; ++i) {
        // Counted before the byte is written, so a waiter woken by that byte finds the delivery.
        if (kLinux[i] == signo) g_pending[i].fetch_add(1);
    }
    const int fd = g_wake_w.load();
    if (fd >= 0) {
        char b = 1;
        ssize_t r = ::write(fd, &b, 1);
        (void)r;
    }
    errno = saved;
}

// Takes one pending delivery, lowest host number first.
HostSignal take_pending() {
    for (int i = 1; i <= kCount; ++i) {
        int n = g_pending[i].load();
        while (n > 0) {
            // A failed exchange reloads n. If two waiters see a count of 1, one takes it and the
            // other reads 0 and moves on to the next signal.
            if (g_pending[i].compare_exchange_weak(n, n - 1)) return HostSignal(i);
        }
    }
    return HostSignal(0);
}

// ---- must-complete sections ----
std::mutex g_mc_mu;
std::condition_variable g_mc_cv;
// Counts every nesting level of all threads: one thread two deep and another one deep make 3.
std::uint32_t g_mc_open = 0;
thread_local std::uint32_t t_mc_nesting = 0;
// The mask the thread had before its outermost section, valid only while t_mc_nesting is above 0.
thread_local sigset_t t_mc_saved;

// Its destructor runs when the thread ends and gives back any sections the thread left open.
struct McGuard {
    ~McGuard() { detail::must_complete_thread_ended(); }
};
thread_local McGuard t_mc_guard;

sigset_t host_set() {
    sigset_t s;
    sigemptyset(&s);
    for (int i = 1; i <= kCount; ++i) sigaddset(&s, kLinux[i]);
    return s;
}

// Returns on a stop request, a pending signal, an ended thread or the timeout, tested in that
// order on each round. A null tid leaves threads out of it; otherwise the result that did not
// occur is set to 0.
APIRET wait_common(HostSignal* sig, TID* tid, Timeout ms) {
    ensure_wake_pipe();
    if (g_wake_r.load() < 0) return ERROR_NOT_ENOUGH_MEMORY;
    // Fixed once, so that wake-ups which bring nothing for this caller do not lengthen the wait.
    const std::int64_t deadline = deadline_us(ms);
    for (;;) {
        if (stop_requested()) return ERROR_THREAD_STOPPED;
        if (HostSignal s = take_pending(); s != 0) {
            if (sig) *sig = s;
            if (tid) *tid = 0;
            return NO_ERROR;
        }
        if (tid) {
            TID t = 0;
            if (wait_thread(&t, false) == NO_ERROR) {
                *tid = t;
                if (sig) *sig = HostSignal(0);
                return NO_ERROR;
            }
        }
        const std::optional<Timeout> left = time_left(ms, deadline);
        if (!left) return ERROR_TIMEOUT;
        Wake w = wait_fd(g_wake_r.load(), POLLIN, *left);
        if (w == Wake::Stopped) return ERROR_THREAD_STOPPED;
        // Draining comes before the next look at the counters. A signal that arrives after it
        // leaves a new byte, and an earlier one has already been counted.
        drain_wake_pipe();
    }
}

}  // namespace

int linux_signal(HostSignal s) { return (s >= 1 && s <= kCount) ? kLinux[s] : 0; }

APIRET install_signal(HostSignal s) {
    const int signo = linux_signal(s);
    if (!signo) return ERROR_INVALID_PARAMETER;
    // The pipe must exist before the handler can run, since the handler cannot create it.
    ensure_wake_pipe();
    if (g_wake_r.load() < 0) return ERROR_NOT_ENOUGH_MEMORY;
    struct sigaction sa {};
    sa.sa_handler = on_host_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(signo, &sa, nullptr) != 0) return from_errno(errno);
    return NO_ERROR;
}

APIRET uninstall_signal(HostSignal s) {
    const int signo = linux_signal(s);
    if (!signo) return ERROR_INVALID_PARAMETER;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(signo, &sa, nullptr) != 0) return from_errno(errno);
    // Deliveries that nobody has taken are dropped, so a later install does not start with old
    // ones.
    g_pending[s].store(0);
    return NO_ERROR;
}

APIRET wait_signal(HostSignal* sig, Timeout ms) { return wait_common(sig, nullptr, ms); }

APIRET wait_signal_or_thread(HostSignal* sig, TID* tid, Timeout ms) {
    TID dummy = 0;
    // A null tid must still let an ended thread finish the wait, so a dummy stands in; wait_common
    // would otherwise ignore threads.
    return wait_common(sig, tid ? tid : &dummy, ms);
}

namespace {
std::atomic<int> g_stop_signal{0};
std::mutex g_stop_mu;
TID g_stop_target = 0;           // guarded by g_stop_mu
bool g_watcher_started = false;  // guarded by g_stop_mu
}  // namespace

APIRET stop_on_signals(std::initializer_list<HostSignal> sigs) {
    // All numbers are checked before anything changes, so one bad entry leaves target and handlers
    // as they were.
    for (HostSignal s : sigs)
        if (!linux_signal(s)) return ERROR_INVALID_PARAMETER;
    const TID target = current_thread();
    std::lock_guard lk(g_stop_mu);
    // A later call moves the target to its own calling thread, and a watcher already running picks
    // that up.
    g_stop_target = target;
    for (HostSignal s : sigs)
        if (APIRET rc = install_signal(s); rc != NO_ERROR) return rc;
    if (g_watcher_started) return NO_ERROR;
    // The watcher is a plain thread, not one of the layer's, so that waits for the end of the
    // program's own threads (wait_signal_or_thread) never see it.
    try {
        std::thread([] {
            HostSignal sig{};
            if (wait_signal(&sig, kIndefinite) != NO_ERROR) return;
            // Stored before the target is killed, so that stop_signal() already names the cause
            // when the target unwinds.
            g_stop_signal.store(sig);
            TID t;
            {
                std::lock_guard lk2(g_stop_mu);
                t = g_stop_target;
            }
            kill_thread(t, 0);
        }).detach();
    } catch (const std::system_error& e) {
        return from_errno(e.code().value());
    }
    // Set only once the thread exists, so a failed start can be tried again.
    g_watcher_started = true;
    return NO_ERROR;
}

HostSignal stop_signal() { return HostSignal(g_stop_signal.load()); }

APIRET enter_must_complete(std::uint32_t* nesting) {
    (void)t_mc_guard;  // registers the end-of-thread clean-up
    // Only the outermost entry blocks the signals and saves the mask; a nested one would overwrite
    // it with the blocked mask. Entering twice and leaving twice gives nesting 1, 2, 1, 0, and the
    // old mask returns at 0.
    if (t_mc_nesting == 0) {
        sigset_t s = host_set();
        pthread_sigmask(SIG_BLOCK, &s, &t_mc_saved);
    }
    ++t_mc_nesting;
    {
        std::lock_guard lk(g_mc_mu);
        ++g_mc_open;
    }
    if (nesting) *nesting = t_mc_nesting;
    return NO_ERROR;
}

APIRET exit_must_complete(std::uint32_t* nesting) {
    if (t_mc_nesting == 0) {
        if (nesting) *nesting = 0;
        return ERROR_ALREADY_RESET;
    }
    --t_mc_nesting;
    {
        std::lock_guard lk(g_mc_mu);
        --g_mc_open;
    }
    g_mc_cv.notify_all();
    // A signal held back during the section can be delivered to this thread here, after the
    // section has been counted as closed.
    if (t_mc_nesting == 0) pthread_sigmask(SIG_SETMASK, &t_mc_saved, nullptr);
    if (nesting) *nesting = t_mc_nesting;
    return NO_ERROR;
}

std::uint32_t open_must_complete() {
    std::lock_guard lk(g_mc_mu);
    return g_mc_open;
}

namespace detail {

void notify_wake() {
    const int fd = g_wake_w.load();
    if (fd >= 0) {
        char b = 2;
        // If the pipe is full the byte is lost, but the pipe is then readable anyway and waiters
        // wake all the same.
        ssize_t r = ::write(fd, &b, 1);
        (void)r;
    }
}

void must_complete_thread_ended() {
    if (t_mc_nesting == 0) return;
    {
        std::lock_guard lk(g_mc_mu);
        // Takes off all the levels this thread left open at once, so that nobody waits for a
        // thread that is gone.
        g_mc_open -= t_mc_nesting;
    }
    t_mc_nesting = 0;
    g_mc_cv.notify_all();
}

void wait_must_complete_closed() {
    // The caller's own sections are left out, or it would wait for itself. With 1 of its own and 3
    // open in all, it waits until the total is down to 1.
    const std::uint32_t own = t_mc_nesting;
    std::unique_lock lk(g_mc_mu);
    g_mc_cv.wait(lk, [&] { return g_mc_open <= own; });
}

}  // namespace detail
}  // namespace hrx
