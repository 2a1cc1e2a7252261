#include "hrx/clock.h"

#include <poll.h>
#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hrx/seam.h"
#include "hrx/wait.h"
#include "internal.h"

namespace hrx {
namespace {

std::int64_t real_wall_us() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::int64_t real_mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Real time a waiter under the manual clock blocks before it looks at the clock again.
constexpr std::int64_t kManualSliceUs = 2000;

// A scale is used only when its whole text is a finite number above 0, an epoch only when its
// whole text is a whole number of seconds that the clock can hold in microseconds. Anything else
// is noted on the standard error and the default taken, never a time read from half a number.
bool scale_of(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(out) && out > 0;
}

bool epoch_of(const char* text, std::int64_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    constexpr long long kMost = INT64_MAX / 1'000'000;
    if (end == text || *end != '\0' || errno != 0 || v > kMost || v < -kMost) return false;
    out = v;
    return true;
}

std::shared_ptr<ClockSource> clock_from_environment() {
    const char* scale = std::getenv("QUILLON_CLOCK_SCALE");
    if (!scale || !*scale) return std::make_shared<RealClock>();
    double n = 0;
    if (!scale_of(scale, n)) {
        std::fprintf(stderr,
                     "QUILLON_CLOCK_SCALE=\"%s\" is not a number above 0: the real clock is used\n",
                     scale);
        return std::make_shared<RealClock>();
    }
    std::int64_t epoch = real_wall_us() / 1'000'000 / 86400 * 86400;  // midnight UTC today
    const char* e = std::getenv("QUILLON_CLOCK_EPOCH");
    if (e && *e && !epoch_of(e, epoch))
        std::fprintf(
            stderr,
            "QUILLON_CLOCK_EPOCH=\"%s\" is not a number of seconds: the epoch is midnight UTC\n",
            e);
    return std::make_shared<ScaledClock>(n, epoch);
}

}  // namespace

std::int64_t RealClock::wall_us() { return real_wall_us(); }
std::int64_t RealClock::mono_us() { return real_mono_us(); }

ScaledClock::ScaledClock(double scale, std::int64_t epoch_s)
    : scale_(scale), epoch_us_(epoch_s * 1'000'000) {}

std::int64_t ScaledClock::wall_us() {
    return epoch_us_ + std::int64_t(double(real_wall_us() - epoch_us_) * scale_);
}
std::int64_t ScaledClock::mono_us() { return std::int64_t(double(real_mono_us()) * scale_); }
std::int64_t ScaledClock::real_wait_us(std::int64_t clock_us) {
    std::int64_t r = std::int64_t(double(clock_us) / scale_);
    return r < 1 ? 1 : r;
}

struct ManualClock::Impl {
    std::atomic<std::int64_t> wall;
    std::atomic<std::int64_t> mono{1'000'000'000};
    explicit Impl(std::int64_t w) : wall(w) {}
};

ManualClock::ManualClock(std::int64_t wall_us) : impl_(std::make_shared<Impl>(wall_us)) {}
std::int64_t ManualClock::wall_us() { return impl_->wall.load(); }
std::int64_t ManualClock::mono_us() { return impl_->mono.load(); }
std::int64_t ManualClock::real_wait_us(std::int64_t) { return kManualSliceUs; }
void ManualClock::advance_us(std::int64_t us) {
    impl_->wall += us;
    impl_->mono += us;
}
void ManualClock::set_wall_us(std::int64_t us) {
    std::int64_t old = impl_->wall.exchange(us);
    if (us > old) impl_->mono += us - old;
}

namespace {
constinit Seam<ClockSource> g_clock{clock_from_environment};
}  // namespace

ClockSource& clock() { return g_clock.get(); }

void set_clock(std::shared_ptr<ClockSource> source) { g_clock.set(std::move(source)); }

DateTime local_time_from_wall_us(std::int64_t wall_us) {
    time_t secs = time_t(wall_us / 1'000'000);
    std::int64_t frac = wall_us % 1'000'000;
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    tm t{};
    localtime_r(&secs, &t);
    DateTime d;
    d.year = t.tm_year + 1900;
    d.month = t.tm_mon + 1;
    d.day = t.tm_mday;
    d.hours = t.tm_hour;
    d.minutes = t.tm_min;
    d.seconds = t.tm_sec > 59 ? 59 : t.tm_sec;
    d.hundredths = int(frac / 10'000);
    d.weekday = t.tm_wday;
    return d;
}

DateTime local_time() { return local_time_from_wall_us(clock().wall_us()); }

std::int64_t mono_ms() { return clock().mono_us() / 1000; }

constexpr std::int64_t kTightPauseMs = 20;
// Real time below which a pause is waited out on the clock rather than slept.
constexpr std::int64_t kSpinRealUs = 30;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

namespace {

// Blocks for `clock_us` of clock `c`, or until the calling thread is asked to stop. The wait is
// a timed poll of the thread's stop descriptor, in real time to the microsecond, checking the
// clock again after each (a manual clock gives short slices); a condition variable serves
// when the thread has no such descriptor.
Wake sleep_until_stopped(ClockSource& c, std::int64_t clock_us) {
    const auto st = detail::current_state();
    if (!st->stop_fd) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock<std::mutex> lk(m);
        return wait_for(cv, lk, clock_us / 1000, [] { return false; });
    }
    const std::int64_t deadline = c.mono_us() + clock_us;
    for (;;) {
        if (st->stop.stop_requested()) return Wake::Stopped;
        const std::int64_t rem = deadline - c.mono_us();
        if (rem <= 0) return Wake::TimedOut;
        const std::int64_t real = c.real_wait_us(rem);
        const timespec ts{time_t(real / 1'000'000), long(real % 1'000'000) * 1000};
        pollfd p{st->stop_fd.get(), POLLIN, 0};
        ::ppoll(&p, 1, &ts, nullptr);
    }
}

}  // namespace

APIRET sleep_ms(std::int64_t ms) {
    if (ms <= 0) {
        std::this_thread::yield();
        return stop_requested() ? ERROR_THREAD_STOPPED : NO_ERROR;
    }
    // A pause of tens of the host's milliseconds (not a short retry pause) is a few
    // microseconds of real time under a scaled clock. Going to sleep and being woken costs
    // more than that (two context switches and a timer), so a pause this short in real time is
    // waited out on the clock instead, still ending at once on a stop request. Only a thread that
    // worked for at least half as long since its last pause does so: a loop that mostly pauses (a
    // poll) sleeps, and no thread spends more than about two thirds of its time waiting out pauses.
    ClockSource& c = clock();
    const std::int64_t clock_us = ms * 1000;
    const std::int64_t real_us = c.real_wait_us(clock_us);
    thread_local std::int64_t last_pause_end_us = 0;
    if (ms >= kTightPauseMs && real_us <= kSpinRealUs &&
        real_mono_us() - last_pause_end_us >= real_us / 2) {
        const std::stop_token tok = current_stop_token();
        const std::int64_t deadline = c.mono_us() + clock_us;
        while (c.mono_us() < deadline) {
            if (tok.stop_requested()) return ERROR_THREAD_STOPPED;
            cpu_relax();
        }
        last_pause_end_us = real_mono_us();
        return tok.stop_requested() ? ERROR_THREAD_STOPPED : NO_ERROR;
    }
    struct NoteEnd {
        std::int64_t& at;
        ~NoteEnd() { at = real_mono_us(); }
    } note_end{last_pause_end_us};
    // Longer pauses sleep; under a scaled clock the kernel's default timer slack (50 us) would
    // still stretch them several times over, so those of tens of the host's milliseconds are
    // timed tightly. Short pauses (retry pauses) sleep with the thread's own slack. The slack
    // is changed only when the kind of pause changes (a loop of tight pauses, as a pipe link's,
    // sets it once), so between two tight pauses the thread's other waits are timed tightly too.
    struct Slack {
        int own = -1;  // the thread's slack before a tight pause set it
        bool tight = false;
    };
    thread_local Slack slack;
    const bool tight = ms >= kTightPauseMs;
    if (tight && !slack.tight) {
        slack.own = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
        slack.tight = slack.own > 0 && ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
    } else if (!tight && slack.tight) {
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack.own), 0UL, 0UL, 0UL);
        slack.tight = false;
    }
    const Wake w = sleep_until_stopped(c, clock_us);
    return w == Wake::Stopped ? ERROR_THREAD_STOPPED : NO_ERROR;
}

}  // namespace hrx
