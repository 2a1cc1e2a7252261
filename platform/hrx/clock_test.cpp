/*
 * Checks the clock sources, the pauses built on them and a thread's file watch. A clock installed
 * with set_clock is what sleep_ms and mono_ms then follow; passing null drops it, so the next use
 * chooses again from the environment. The tests that install a clock therefore finish by passing
 * null, or the clock would leak into later tests. Stop requests go through the stop source of the
 * thread that is to be woken, so the tests obtain it inside that thread.
 */
#include "hrx/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hrx/wait.h"
#include "lan_fixture.h"

namespace {

TEST(Clock, ScaledClockRunsFasterFromItsEpoch) {
    // Whole seconds drop a fraction of up to nearly 1 s. At scale 60 that fraction becomes up to
    // nearly 60 s of clock time, which is where the 60e6 microsecond tolerance below comes from.
    const std::int64_t now_s = hrx::RealClock().wall_us() / 1'000'000;
    hrx::ScaledClock c(60.0, now_s);
    const std::int64_t w0 = c.wall_us();
    // At the epoch the scaled time equals the real time.
    EXPECT_NEAR(double(w0), double(now_s) * 1e6, 60e6);
    // 60 s of clock time at 60 times speed is 60'000'000 / 60 = 1'000'000 microseconds of real
    // time.
    EXPECT_EQ(c.real_wait_us(60'000'000), 1'000'000);
}

// Sets the clock variables for the test's life and restores them, and the environment's
// clock, at its end.
class ClockEnvironment {
public:
    // A null argument leaves that variable unset for the test. The old values must be read before
    // the first put, which overwrites them, and the clock is dropped last so that the next clock()
    // call sees the new variables.
    ClockEnvironment(const char* scale, const char* epoch) {
        for (auto& [name, value] : saved_)
            if (const char* v = std::getenv(name)) value = v;
        put("QUILLON_CLOCK_SCALE", scale);
        put("QUILLON_CLOCK_EPOCH", epoch);
        hrx::set_clock(nullptr);
    }
    ~ClockEnvironment() {
        // An empty optional means the variable was unset, so it is removed again; one that was set
        // but empty comes back as an empty string.
        for (const auto& [name, value] : saved_) put(name, value ? value->c_str() : nullptr);
        hrx::set_clock(nullptr);
    }

private:
    static void put(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Values are copied into strings because the pointer getenv returns may not survive a later
    // setenv or unsetenv.
    std::pair<const char*, std::optional<std::string>> saved_[2] = {{"QUILLON_CLOCK_SCALE", {}},
                                                                    {"QUILLON_CLOCK_EPOCH", {}}};
};

TEST(Clock, SourceChosenFromTheEnvironment) {
    constexpr double kReal = 0;             // the real clock
    constexpr std::int64_t kMidnight = -1;  // the epoch is midnight UTC of the day
    // Two hours in the past, so that a wrong epoch shows: at rate 10 the scaled clock reads 20
    // hours after it, about 18 hours ahead of real time.
    const std::int64_t given = hrx::RealClock().wall_us() / 1'000'000 - 7200;
    const std::string g = std::to_string(given);
    struct Case {
        const char* scale;
        const char* epoch;
        double rate;
        std::int64_t epoch_s;
        const char* noted;  // what the standard error names, or null
    } cases[] = {
        {nullptr, nullptr, kReal, 0, nullptr},
        {nullptr, g.c_str(), kReal, 0, nullptr},
        {"", g.c_str(), kReal, 0, nullptr},
        {"10", g.c_str(), 10, given, nullptr},
        {"2.5", nullptr, 2.5, kMidnight, nullptr},
        {"10", "", 10, kMidnight, nullptr},
        {"abc", g.c_str(), kReal, 0, "QUILLON_CLOCK_SCALE=\"abc\""},
        {"10x", g.c_str(), kReal, 0, "QUILLON_CLOCK_SCALE=\"10x\""},
        {"0", nullptr, kReal, 0, "QUILLON_CLOCK_SCALE=\"0\""},
        {"-3", nullptr, kReal, 0, "QUILLON_CLOCK_SCALE=\"-3\""},
        {"inf", nullptr, kReal, 0, "QUILLON_CLOCK_SCALE=\"inf\""},
        {"nan", nullptr, kReal, 0, "QUILLON_CLOCK_SCALE=\"nan\""},
        {"10", "abc", 10, kMidnight, "QUILLON_CLOCK_EPOCH=\"abc\""},
        {"10", "1766700000s", 10, kMidnight, "QUILLON_CLOCK_EPOCH=\"1766700000s\""},
        {"10", "99999999999999999999", 10, kMidnight,
         "QUILLON_CLOCK_EPOCH=\"99999999999999999999\""},
    };
    for (const auto& k : cases) {
        const std::string row =
            std::string(k.scale ? k.scale : "(unset)") + " / " + (k.epoch ? k.epoch : "(unset)");
        // Lives for one row; its destructor also runs on the continue below, so no row sees the
        // variables of the one before.
        ClockEnvironment env(k.scale, k.epoch);
        ::testing::internal::CaptureStderr();
        // The choice happens in this call, so it has to sit between starting and ending the
        // capture for its message to be caught.
        hrx::ClockSource& source = hrx::clock();
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (k.noted)
            EXPECT_NE(err.find(k.noted), std::string::npos) << row << ": " << err;
        else
            EXPECT_EQ(err, "") << row;
        // A scale that is unset, empty, malformed, not positive or not finite must give the real
        // clock; a malformed epoch alone keeps the scale and falls back to midnight.
        if (k.rate == kReal) {
            EXPECT_NE(dynamic_cast<hrx::RealClock*>(&source), nullptr) << row;
            continue;
        }
        auto* scaled = dynamic_cast<hrx::ScaledClock*>(&source);
        ASSERT_NE(scaled, nullptr) << row;
        EXPECT_EQ(scaled->scale(), k.rate) << row;
        // The time read lies between what the epoch gives for the real times around the read.
        const std::int64_t before = hrx::RealClock().wall_us();
        const std::int64_t read = source.wall_us();
        const std::int64_t after = hrx::RealClock().wall_us();
        // Integer division by the microseconds in a day drops the time of day. Real times on both
        // sides of midnight give two candidate epochs, and a fit with either one passes.
        std::vector<std::int64_t> epochs_us;
        if (k.epoch_s == kMidnight)
            for (std::int64_t t : {before, after})
                epochs_us.push_back(t / 86'400'000'000 * 86'400'000'000);
        else
            epochs_us.push_back(k.epoch_s * 1'000'000);
        bool fits = false;
        for (std::int64_t e : epochs_us) {
            // With the epoch 7200 s back and rate 10, the lower bound is about 72000 s after the
            // epoch. The 2 microseconds on each side absorb rounding in the conversion to and from
            // double.
            const double lo = double(e) + double(before - e) * k.rate - 2;
            const double hi = double(e) + double(after - e) * k.rate + 2;
            fits = fits || (double(read) >= lo && double(read) <= hi);
        }
        EXPECT_TRUE(fits) << row << ": read " << read << " real " << before;
    }
}

// Time on this clock moves only through advance_ms, so the 60 s sleep must still be pending after
// 20 ms of real time and must end once the clock has moved by exactly its length.
TEST(Clock, ManualClockEndsSleepsWhenAdvanced) {
    auto mc = std::make_shared<hrx::ManualClock>();
    hrx::set_clock(mc);
    std::atomic<bool> done{false};
    std::thread t([&] {
        EXPECT_EQ(hrx::sleep_ms(60'000), hrx::NO_ERROR);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    mc->advance_ms(60'000);
    // Joining before the clock is replaced keeps the sleeper from losing the clock it waits on.
    t.join();
    EXPECT_TRUE(done.load());
    hrx::set_clock(nullptr);
}

// Under a fast clock a pause is microseconds of real time and is waited out without sleeping;
// it still lasts its clock time and still ends on a stop request, from a working thread and
// from one that does little but pause.
TEST(Clock, ShortRealPausesLastTheirClockTimeAndStop) {
    // At this rate 100 ms of clock time is 1 microsecond of real time, and 5 ms is 50 nanoseconds.
    hrx::set_clock(std::make_shared<hrx::ScaledClock>(100000.0, 0));
    for (const std::int64_t ms : {100, 50, 20, 5}) {
        for (int round = 0; round < 3; ++round) {
            const std::int64_t before = hrx::mono_ms();
            EXPECT_EQ(hrx::sleep_ms(ms), hrx::NO_ERROR) << ms;
            // Only a lower bound is checked: one extra microsecond of real time already adds 100
            // ms on this clock.
            EXPECT_GE(hrx::mono_ms() - before, ms) << ms;
        }
    }
    hrx::APIRET rc = hrx::NO_ERROR;
    std::thread t([&] {
        // The thread stops itself first, so the pause starts with the request already made and
        // must still report it.
        hrx::current_stop_source().request_stop();
        rc = hrx::sleep_ms(100);
    });
    t.join();
    EXPECT_EQ(rc, hrx::ERROR_THREAD_STOPPED);
    hrx::set_clock(nullptr);
}

TEST(Clock, LocalTimeHasHundredths) {
    // With the zone set to UTC the expected fields do not depend on the machine. The instant is
    // the last second of a leap day, where an error in the calendar or a carry would show.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2024-02-29 23:59:59.57 UTC
    hrx::DateTime d = hrx::local_time_from_wall_us(1709251199'570000LL);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    EXPECT_EQ(d.hours, 23);
    EXPECT_EQ(d.minutes, 59);
    EXPECT_EQ(d.seconds, 59);
    // 570000 microseconds / 10000 = 57 hundredths.
    EXPECT_EQ(d.hundredths, 57);
}

TEST(Wait, StopWakesABlockedSleep) {
    std::promise<std::stop_source> st;
    auto ready = st.get_future();
    std::atomic<hrx::APIRET> rc{0};
    std::thread t([&] {
        st.set_value(hrx::current_stop_source());
        // An hour, so the join below returns promptly only if the stop request really ends the
        // sleep.
        rc = hrx::sleep_ms(3600000);
    });
    std::stop_source stop = ready.get();
    // Gives the thread time to go from publishing its stop source to being blocked in the sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
    t.join();
    EXPECT_EQ(rc.load(), hrx::ERROR_THREAD_STOPPED);
}

// A thread's watch is kept between waits: each arming drops what was seen before, sees every
// change after it, follows the file it is pointed at, and a stop wakes its wait.
TEST(Wait, ArmedWatchSeesChangesMadeAfterArming) {
    hrx::testing::ScopedLan lan;
    namespace fs = std::filesystem;
    const fs::path a = lan.scratch() / "a", b = lan.scratch() / "b";
    std::ofstream(a) << "1";
    std::ofstream(b) << "1";
    // Appending makes the file grow, so the write changes its contents without replacing the file.
    auto write = [](const fs::path& p) { std::ofstream(p, std::ios::app) << "x"; };
    struct Case {
        const char* what;
        fs::path armed;
        std::function<void()> before, after;
        hrx::Wake want;
    } cases[] = {
        {"no change", a, [] {}, [] {}, hrx::Wake::TimedOut},
        {"change after arming", a, [] {}, [&] { write(a); }, hrx::Wake::Ready},
        {"change before arming is dropped", a, [&] { write(a); }, [] {}, hrx::Wake::TimedOut},
        {"another file now", b, [] {}, [&] { write(b); }, hrx::Wake::Ready},
        {"the file left is not watched", b, [] {}, [&] { write(a); }, hrx::Wake::TimedOut},
        {"a replaced file is watched anew", a,
         [&] {
             fs::remove(a);
             std::ofstream(a) << "new";
         },
         [&] { write(a); }, hrx::Wake::Ready},
    };
    // The rows share this thread's one watch, so their order matters: the fourth moves it from a
    // to b, the fifth shows that a no longer wakes it, and the last brings it back to a, which by
    // then is a new file.
    for (const auto& c : cases) {
        c.before();
        ASSERT_EQ(hrx::arm_watch(c.armed, hrx::WatchFor::Contents), hrx::NO_ERROR) << c.what;
        c.after();
        // The wait does not block, so a change made after arming must already be visible here.
        EXPECT_EQ(hrx::wait_watch(hrx::kImmediate), c.want) << c.what;
    }
    bool watch_failed = false;
    EXPECT_NE(hrx::arm_watch(lan.scratch() / "missing", hrx::WatchFor::Contents, &watch_failed),
              hrx::NO_ERROR);
    EXPECT_TRUE(watch_failed);

    // A stop wakes a thread waiting without limit.
    std::stop_source st;
    std::atomic<int> armed{0};
    // Starts as a value other than the expected one, so Stopped can come only from the wait.
    std::atomic<hrx::Wake> w{hrx::Wake::Ready};
    std::thread t([&] {
        st = hrx::current_stop_source();
        // Stored after st is assigned: the main thread reads st only once this is non-zero. 1
        // means armed and 2 refused, so a failed arming ends the spin too.
        armed = hrx::arm_watch(a, hrx::WatchFor::Contents) == hrx::NO_ERROR ? 1 : 2;
        w = hrx::wait_watch(hrx::kIndefinite);
    });
    while (armed == 0) std::this_thread::yield();
    EXPECT_EQ(armed.load(), 1);
    // The request may arrive before or during the wait; the result must be Stopped either way.
    st.request_stop();
    t.join();
    EXPECT_EQ(w.load(), hrx::Wake::Stopped);
}

}  // namespace
