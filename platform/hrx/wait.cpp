/*
 * Gives each thread one stop state and builds the blocking waits on it. A stop request writes to
 * the thread's eventfd, and wait_fd polls that next to the caller's descriptor, so a stop
 * interrupts the wait. Timeouts run on the replaceable clock: negative means no limit, 0 a single
 * look. The file watch keeps one inotify instance per thread and waits through wait_fd too;
 * arm_watch must come before wait_watch on the same thread.
 */
#include "hrx/wait.h"

#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "hrx/unique_fd.h"
#include "internal.h"

namespace hrx {
namespace detail {

ThreadState::ThreadState() {
    stop_fd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int fd = stop_fd.get();
    on_stop = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop.get_token(), std::function<void()>([fd] {
            // wait_fd never reads this counter back, so once written the descriptor stays readable
            // and later polls wake as well.
            if (fd >= 0) {
                std::uint64_t one = 1;
                ssize_t r = ::write(fd, &one, sizeof one);
                (void)r;
            }
        }));
}

ThreadState::~ThreadState() {
    // Destroying the callback also waits for one that is running on another thread.
    on_stop.reset();  // before the descriptor it writes to closes
}

namespace {
thread_local std::shared_ptr<ThreadState> t_state;
}

std::shared_ptr<ThreadState> current_state() {
    // Made on first use, so a thread that was never given a state can wait and be stopped too.
    if (!t_state) t_state = std::make_shared<ThreadState>();
    return t_state;
}

// Tokens and sources taken from an earlier state no longer affect this thread, so adopt before
// handing any out.
void adopt_state(std::shared_ptr<ThreadState> state) { t_state = std::move(state); }

}  // namespace detail

bool stop_requested() { return detail::current_state()->stop.stop_requested(); }

std::stop_token current_stop_token() { return detail::current_state()->stop.get_token(); }

std::stop_source current_stop_source() { return detail::current_state()->stop; }

std::int64_t deadline_us(Timeout ms) { return ms > 0 ? clock().mono_us() + ms * 1000 : 0; }

std::optional<Timeout> time_left(Timeout ms, std::int64_t deadline) {
    if (ms < 0) return kIndefinite;
    if (ms == 0) return std::nullopt;
    const std::int64_t rem = deadline - clock().mono_us();
    if (rem <= 0) return std::nullopt;
    // Rounds up: 1500 us left gives 2 ms, and 1 us gives 1 ms rather than 0, which would mean no
    // wait.
    return (rem + 999) / 1000;
}

Wake wait_fd(int fd, short events, Timeout ms, short* revents) {
    auto st = detail::current_state();
    ClockSource& c = clock();
    const std::int64_t deadline = ms > 0 ? c.mono_us() + ms * 1000 : 0;
    for (;;) {
        if (st->stop.stop_requested()) return Wake::Stopped;
        int wait_ms = -1;
        if (ms == 0) {
            wait_ms = 0;
        } else if (ms > 0) {
            const std::int64_t rem = deadline - c.mono_us();
            if (rem <= 0) return Wake::TimedOut;
            std::int64_t real = c.real_wait_us(rem);
            wait_ms = int((real + 999) / 1000);
            // A zero timeout would turn the loop into a busy spin until the clock reaches the
            // deadline.
            if (wait_ms < 1) wait_ms = 1;
        }
        pollfd p[2] = {{fd, events, 0}, {st->stop_fd.get(), POLLIN, 0}};
        int n = ::poll(p, st->stop_fd ? 2 : 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wake::TimedOut;
        }
        // Checked before the stop, so data that arrives together with a stop request is still
        // reported.
        if (n > 0 && p[0].revents) {
            if (revents) *revents = p[0].revents;
            return Wake::Ready;
        }
        if (st->stop.stop_requested()) return Wake::Stopped;
        // With a limit, an expired poll only leads back to the deadline check, since the clock may
        // not follow real time.
        if (ms == 0) return Wake::TimedOut;
    }
}

namespace {

// Bumped in a forked child: an instance inherited from the parent is shared with it, so the
// child's threads make their own.
std::atomic<unsigned> g_fork_generation{0};

struct ThreadWatch {
    UniqueFd fd;  // the inotify instance
    unsigned generation = 0;
    int wd = -1;
};
thread_local ThreadWatch t_watch;

void drain(int fd) {
    char events[4096];
    while (::read(fd, events, sizeof events) > 0) {}
}

}  // namespace

APIRET arm_watch(const std::filesystem::path& path, WatchFor what, bool* watch_failed) {
    const std::uint32_t mask =
        what == WatchFor::Contents
            ? std::uint32_t(IN_MODIFY)
            : std::uint32_t(IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE);
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { ++g_fork_generation; }); });
    if (watch_failed) *watch_failed = false;
    ThreadWatch& w = t_watch;
    if (w.fd && w.generation != g_fork_generation.load())
        w.fd.reset();  // the parent's instance: closing our copy leaves it to the parent
    if (!w.fd) {
        w.fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!w.fd) return from_errno(errno);
        w.generation = g_fork_generation.load();
        w.wd = -1;
    }
    // Added again at every call: a path whose file was replaced gets the new file watched.
    const int wd = ::inotify_add_watch(w.fd.get(), path.c_str(), mask);
    if (wd < 0) {
        // Saved first, because removing the old watch may overwrite errno.
        const int err = errno;
        if (w.wd >= 0) ::inotify_rm_watch(w.fd.get(), w.wd);
        w.wd = -1;
        if (watch_failed) *watch_failed = true;
        return from_errno(err);
    }
    if (w.wd >= 0 && w.wd != wd) ::inotify_rm_watch(w.fd.get(), w.wd);  // another file, or replaced
    w.wd = wd;
    // Drops events from before this call, including the one that removing a watch queues. A caller
    // comparing the file's state must therefore look after arming, or it can miss a change.
    drain(w.fd.get());
    return NO_ERROR;
}

Wake wait_watch(Timeout ms) {
    ThreadWatch& w = t_watch;
    if (!w.fd) return Wake::TimedOut;
    const Wake r = wait_fd(w.fd.get(), POLLIN, ms);
    if (r == Wake::Ready) drain(w.fd.get());
    return r;
}

}  // namespace hrx
