// Blocking waits of the host layer.
//
// Every blocking call of the layer waits through these helpers, so that it honours the clock
// source (time-outs in clock time) and wakes when its thread is asked to stop (the host's forced
// thread end is a cooperative stop here: the blocked call returns ERROR_THREAD_STOPPED and the
// thread unwinds).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "hrx/clock.h"
#include "hrx/codes.h"

namespace hrx {

// Time-outs are milliseconds of the clock; these two have their host meanings.
using Timeout = std::int64_t;
constexpr Timeout kIndefinite = -1;
constexpr Timeout kImmediate = 0;

enum class Wake { Ready, TimedOut, Stopped };

// True when the calling thread was asked to stop.
// Threads: any (each thread asks about itself); locks nothing.
bool stop_requested();
// The calling thread's stop token (a thread the layer did not start gets its own stop state
// at its first wait).
// Threads: any; locks nothing.
std::stop_token current_stop_token();

// Waits on `cv` (with `lk` held) until `pred()` holds, `ms` of clock time pass, or the calling
// thread is asked to stop. `pred` is checked first, so a ready condition wins over a stop.
// Threads: any; `lk` is released while waiting and held again on return.
template <class Lock, class Pred>
Wake wait_for(std::condition_variable_any& cv, Lock& lk, Timeout ms, Pred pred) {
    std::stop_token tok = current_stop_token();
    if (pred()) return Wake::Ready;
    if (ms == 0) return Wake::TimedOut;
    if (ms < 0) {
        if (cv.wait(lk, tok, pred)) return Wake::Ready;
        return Wake::Stopped;
    }
    ClockSource& c = clock();
    const std::int64_t deadline = c.mono_us() + ms * 1000;
    for (;;) {
        if (pred()) return Wake::Ready;
        if (tok.stop_requested()) return Wake::Stopped;
        const std::int64_t rem = deadline - c.mono_us();
        if (rem <= 0) return Wake::TimedOut;
        cv.wait_for(lk, tok, std::chrono::microseconds(c.real_wait_us(rem)), pred);
    }
}

// The clock's monotonic reading, in microseconds, at which a wait of `ms` begun now times out;
// 0 for kIndefinite and kImmediate, which have no such moment.
// Threads: any; locks nothing.
std::int64_t deadline_us(Timeout ms);
// The time-out left, in whole milliseconds rounded up, of a wait of `ms` whose deadline_us()
// is `deadline`: kIndefinite for a wait without limit; nullopt when no time is left (always for
// kImmediate), when the caller gives its time-out code.
// Threads: any; locks nothing.
std::optional<Timeout> time_left(Timeout ms, std::int64_t deadline);

// The host code of a wake: NO_ERROR, `timeout_code` or ERROR_THREAD_STOPPED.
inline APIRET wake_code(Wake w, APIRET timeout_code) {
    switch (w) {
        case Wake::Ready:
            return NO_ERROR;
        case Wake::TimedOut:
            return timeout_code;
        case Wake::Stopped:
            return ERROR_THREAD_STOPPED;
    }
    return timeout_code;
}

// Waits until `fd` is ready for `events` (poll(2) flags), `ms` of clock time pass, or the
// calling thread is asked to stop. `revents` receives poll's result flags when Ready. A failed
// poll counts as TimedOut.
// Threads: any; locks nothing.
Wake wait_fd(int fd, short events, Timeout ms, short* revents = nullptr);

// What a watch of `arm_watch` waits for.
enum class WatchFor {
    Contents,  // a file: its contents are written
    Entries,   // a directory: an entry comes, goes, is renamed or changes its mode
};

// Waits for changes to one file or directory through an inotify instance that the calling
// thread keeps between calls (closing an instance waits for the kernel's grace period, far
// longer than a wait). `arm_watch` watches `path` for `what` and drops the events seen so far;
// the caller then looks again at what it waits for and calls `wait_watch` only when it must
// wait, so a change made after `arm_watch` is never missed. `arm_watch` gives NO_ERROR or the
// host code of the failure, with `*watch_failed` set when the instance was made but `path`
// could not be watched (missing, say).
// Threads: any; each thread has its own watch; locks nothing.
APIRET arm_watch(const std::filesystem::path& path, WatchFor what, bool* watch_failed = nullptr);
// Waits until an armed watch sees an event, `ms` of clock time pass, or the calling thread is
// asked to stop; the events are dropped. TimedOut at once when the thread armed no watch.
// Threads: the thread that armed the watch; locks nothing.
Wake wait_watch(Timeout ms);

// ---- For tests only ----------------------------------------------------------------------

// The calling thread's stop source (a copy shares its state): a test hands it out of a thread
// it started itself, to ask that thread to stop. The network backend's gateway uses it the same
// way, to end a wait for a pipe whose remote client has gone.
// Threads: any; locks nothing.
std::stop_source current_stop_source();

}  // namespace hrx
