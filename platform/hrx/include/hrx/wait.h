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
#include <functional>
#include <memory>
#include <stop_token>

#include "hrx/clock.h"
#include "hrx/codes.h"

namespace hrx {

// Time-outs are milliseconds of the clock; these two have their host meanings.
using Timeout = std::int64_t;
constexpr Timeout kIndefinite = -1;
constexpr Timeout kImmediate = 0;

enum class Wake { Ready, TimedOut, Stopped };

namespace detail {
// The per-thread wait state: the stop source of the thread and a descriptor that becomes
// readable when a stop is requested (for waits on descriptors).
struct ThreadState {
    ThreadState();
    ~ThreadState();
    std::stop_source stop;
    int stop_fd = -1;  // eventfd, readable once a stop was requested
    std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop;
};
// The calling thread's state (made on first use for threads the layer did not start).
std::shared_ptr<ThreadState> current_state();
// Makes `state` the calling thread's state (the layer's thread start does this).
void adopt_state(std::shared_ptr<ThreadState> state);
}  // namespace detail

// True when the calling thread was asked to stop.
bool stop_requested();
std::stop_token current_stop_token();

// Waits on `cv` (with `lk` held) until `pred()` holds, `ms` of clock time pass, or the calling
// thread is asked to stop. `pred` is checked first, so a ready condition wins over a stop.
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
// calling thread is asked to stop. `revents` receives poll's result flags when Ready.
Wake wait_fd(int fd, short events, Timeout ms, short* revents = nullptr);

// Waits for changes to one file or directory through an inotify instance that the calling
// thread keeps between calls (closing an instance waits for the kernel's grace period, far
// longer than a wait). `arm_watch` watches `path` for `mask` events (inotify(7) flags) and drops
// the events seen so far; the caller then looks again at what it waits for and calls
// `wait_watch` only when it must wait, so a change made after `arm_watch` is never missed.
// `arm_watch` gives the host code of the failure, with `*watch_failed` set when the instance was
// made but `path` could not be watched.
APIRET arm_watch(const std::filesystem::path& path, std::uint32_t mask,
                 bool* watch_failed = nullptr);
// Waits until an armed watch sees an event, `ms` of clock time pass, or the calling thread is
// asked to stop; the events are dropped.
Wake wait_watch(Timeout ms);

}  // namespace hrx
