#include "hrx/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hrx/wait.h"

namespace {

TEST(Clock, ScaledClockRunsFasterFromItsEpoch) {
    const std::int64_t now_s = hrx::RealClock().wall_us() / 1'000'000;
    hrx::ScaledClock c(60.0, now_s);
    const std::int64_t w0 = c.wall_us();
    // At the epoch the scaled time equals the real time.
    EXPECT_NEAR(double(w0), double(now_s) * 1e6, 60e6);
    EXPECT_EQ(c.real_wait_us(60'000'000), 1'000'000);
}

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
    t.join();
    EXPECT_TRUE(done.load());
    hrx::set_clock(nullptr);
}

TEST(Clock, LocalTimeHasHundredths) {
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
    EXPECT_EQ(d.hundredths, 57);
}

TEST(Wait, StopWakesABlockedSleep) {
    std::shared_ptr<hrx::detail::ThreadState> st;
    std::atomic<hrx::APIRET> rc{0};
    std::thread t([&] {
        auto mine = std::make_shared<hrx::detail::ThreadState>();
        st = mine;
        hrx::detail::adopt_state(mine);
        rc = hrx::sleep_ms(3600000);
    });
    while (!st) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    st->stop.request_stop();
    t.join();
    EXPECT_EQ(rc.load(), hrx::ERROR_THREAD_STOPPED);
}

}  // namespace
