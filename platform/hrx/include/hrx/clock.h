// Clock and sleep of the host layer.
//
// Every time read, sleep, timed wait and time-out of the layer goes through one clock source
// per process. Three sources exist:
//   - the real clock;
//   - a scaled clock (QUILLON_CLOCK_SCALE=N, QUILLON_CLOCK_EPOCH=E in Unix seconds): the time
//     reads E + (real - E) * N, so that all processes of a system test agree and long waits pass
//     quickly; without QUILLON_CLOCK_EPOCH the epoch is midnight UTC of the current day. A
//     scale that is not wholly a finite number above 0 gives the real clock, an epoch that is
//     not wholly a number of seconds gives midnight; either is noted on the standard error;
//   - a manual clock for unit tests, moved only by the test.
//
// Threads: every function may be called from any thread. The source in use is a seam
// (hrx/seam.h): replacing it is safe while other threads read the time; a source itself must
// be safe to call from every thread (the three here are).
#pragma once
#include <cstdint>
#include <memory>

#include "hrx/codes.h"

namespace hrx {

// Local date and time to the hundredth of a second.
struct DateTime {
    int year = 0;        // e.g. 2026
    int month = 0;       // 1..12
    int day = 0;         // 1..31
    int hours = 0;       // 0..23
    int minutes = 0;     // 0..59
    int seconds = 0;     // 0..59
    int hundredths = 0;  // 0..99
    int weekday = 0;     // 0 = Sunday
};

class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Wall-clock time in Unix microseconds.
    virtual std::int64_t wall_us() = 0;
    // Monotonic time in microseconds, at the same rate as wall_us.
    virtual std::int64_t mono_us() = 0;
    // How long to block in real time for `clock_us` of this clock to pass. A source that
    // cannot tell (the manual clock) returns a short slice; waiters re-check the clock.
    virtual std::int64_t real_wait_us(std::int64_t clock_us) = 0;
};

class RealClock : public ClockSource {
public:
    std::int64_t wall_us() override;
    std::int64_t mono_us() override;
    std::int64_t real_wait_us(std::int64_t clock_us) override { return clock_us; }
};

class ScaledClock : public ClockSource {
public:
    ScaledClock(double scale, std::int64_t epoch_s);
    std::int64_t wall_us() override;
    std::int64_t mono_us() override;
    std::int64_t real_wait_us(std::int64_t clock_us) override;
    double scale() const { return scale_; }

private:
    double scale_;
    std::int64_t epoch_us_;
};

// The process's clock source; chosen from the environment at first use.
ClockSource& clock();

// Local date and time now; `tz` follows TZ as usual.
DateTime local_time();
DateTime local_time_from_wall_us(std::int64_t wall_us);
// Milliseconds of the monotonic clock.
std::int64_t mono_ms();

// Sleeps `ms` milliseconds of the clock. 0 yields. Returns NO_ERROR, or ERROR_THREAD_STOPPED
// when the calling thread is asked to stop.
APIRET sleep_ms(std::int64_t ms);

// ---- For tests only ----------------------------------------------------------------------

// Moved only by the test. Sleeps and timed waits under it end when the test advances it.
class ManualClock : public ClockSource {
public:
    explicit ManualClock(std::int64_t wall_us = 1'800'000'000'000'000);
    std::int64_t wall_us() override;
    std::int64_t mono_us() override;
    std::int64_t real_wait_us(std::int64_t clock_us) override;
    void advance_us(std::int64_t us);
    void advance_ms(std::int64_t ms) { advance_us(ms * 1000); }
    // Sets the wall time; the monotonic time moves by the same amount when it goes forward.
    void set_wall_us(std::int64_t us);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Replaces the process's clock source. Passing null goes back to the environment's.
void set_clock(std::shared_ptr<ClockSource> source);

}  // namespace hrx
