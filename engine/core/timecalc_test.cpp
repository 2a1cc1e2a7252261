/*
 * Pins the ordering and distance functions with pairs of times, chosen mainly at the edges:
 * midnight, month and year ends, leap days, and the points where a real distance gives way to a
 * fixed limit. Several expected values look odd as clock arithmetic but are the behaviour callers
 * get, so a change that upsets them changes the contract.
 */
#include "core/timecalc.h"

#include <gtest/gtest.h>

namespace {

using qn::Time;

// The casts let the tables use plain ints; braces alone would reject them as narrowing.
Time T(int y, int mo, int d, int h, int mi, int s) {
    return Time{std::int16_t(y), std::int16_t(mo), std::int16_t(d),
                std::int16_t(h), std::int16_t(mi), std::int16_t(s)};
}

TEST(TimeCalc, Order) {
    const Time a = T(2026, 12, 21, 10, 0, 0);
    EXPECT_FALSE(qn::earlier(a, a));
    // Month, day and hour are all larger in the earlier time, so the year has to decide alone.
    EXPECT_TRUE(qn::earlier(T(2026, 12, 31, 23, 59, 59), T(2027, 1, 1, 0, 0, 0)));
    EXPECT_FALSE(qn::earlier(T(2027, 1, 1, 0, 0, 0), T(2026, 12, 31, 23, 59, 59)));
    EXPECT_TRUE(qn::earlier(T(2026, 1, 1, 9, 59, 59), T(2026, 1, 1, 10, 0, 0)));
    EXPECT_TRUE(qn::earlier(T(2025, 12, 1, 23, 0, 0), T(2026, 1, 1, 0, 0, 0)));
}

TEST(TimeCalc, SecondsByTimeOfDay) {
    // From 23:59:58 to 0:00:02 the hour step counts as 1, giving 3600 - 59 * 60 - 56 = 4. 7199 is
    // the most a one-hour step can give; 12:00:00 is one second more and jumps to 32767, which is
    // positive backwards as well. The pair a day apart gives 3 because dates are not read.
    struct Case {
        Time a, b;
        int secs;
    } cases[] = {
        {T(2026, 1, 1, 10, 0, 0), T(2026, 1, 1, 10, 0, 7), 7},
        {T(2026, 1, 1, 10, 0, 7), T(2026, 1, 1, 10, 0, 0), -7},
        {T(2026, 1, 1, 23, 59, 58), T(2026, 1, 2, 0, 0, 2), 4},
        {T(2026, 1, 2, 0, 0, 2), T(2026, 1, 1, 23, 59, 58), -4},
        {T(2026, 1, 1, 10, 59, 59), T(2026, 1, 1, 11, 0, 1), 2},
        {T(2026, 1, 1, 10, 0, 0), T(2026, 1, 1, 11, 59, 59), 7199},
        {T(2026, 1, 1, 10, 0, 0), T(2026, 1, 1, 12, 0, 0), 32767},
        {T(2026, 1, 1, 12, 0, 0), T(2026, 1, 1, 10, 0, 0), 32767},
        {T(2026, 1, 1, 10, 0, 0), T(2026, 1, 2, 10, 0, 3), 3},
        {T(2026, 1, 1, 10, 59, 0), T(2026, 1, 1, 12, 0, 0), 32767},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qn::sec_dist(c.a, c.b), c.secs) << c.a.hour << ":" << c.b.hour;
}

TEST(TimeCalc, MinutesAndHours) {
    // Seconds are dropped, so one second across a minute mark counts as 1 while 59 seconds within
    // a minute count as 0.
    EXPECT_EQ(qn::min_dist(T(2026, 1, 1, 10, 0, 59), T(2026, 1, 1, 10, 1, 0)), 1);
    EXPECT_EQ(qn::min_dist(T(2026, 1, 1, 10, 0, 0), T(2026, 1, 1, 10, 0, 59)), 0);
    // One day less 22 hours: 1440 - 1320 = 120.
    EXPECT_EQ(qn::min_dist(T(2026, 12, 31, 23, 0, 0), T(2027, 1, 1, 1, 0, 0)), 120);
    // 30 days are 43200 minutes, beyond the limit; the next check shows that the limit takes the
    // sign of the direction.
    EXPECT_EQ(qn::min_dist(T(2026, 1, 1, 10, 0, 0), T(2026, 1, 31, 10, 0, 0)), 32767);
    EXPECT_EQ(qn::min_dist(T(2026, 1, 31, 10, 0, 0), T(2026, 1, 1, 10, 0, 0)), -32767);
    // 22 * 1440: the largest number of whole days that still fits.
    EXPECT_EQ(qn::min_dist(T(2026, 1, 1, 10, 0, 0), T(2026, 1, 23, 10, 0, 0)), 31680);
    EXPECT_DOUBLE_EQ(qn::hour_dist(T(2026, 1, 1, 10, 59, 0), T(2026, 1, 1, 11, 0, 0)), 1.0);
    EXPECT_DOUBLE_EQ(qn::hour_dist(T(2026, 1, 1, 10, 0, 0), T(2026, 1, 3, 10, 0, 0)), 48.0);
}

TEST(TimeCalc, DaysOverMonthAndYearEnds) {
    // 31 January to 1 April 2026 is 0 + 28 + 31 + 1 = 60, and 1 December 2023 to 1 March 2024 is
    // 30 + 60 + 1 = 91. The last two rows show that the far value has no sign.
    struct Case {
        Time a, b;
        int days;
    } cases[] = {
        {T(2024, 2, 28, 0, 0, 0), T(2024, 3, 1, 0, 0, 0), 2},
        {T(1900, 2, 28, 0, 0, 0), T(1900, 3, 1, 0, 0, 0), 2},  // century years are leap too
        {T(2026, 2, 28, 0, 0, 0), T(2026, 3, 1, 0, 0, 0), 1},
        {T(2026, 3, 1, 0, 0, 0), T(2026, 2, 28, 0, 0, 0), -1},
        {T(2026, 12, 31, 0, 0, 0), T(2027, 1, 1, 0, 0, 0), 1},
        {T(2027, 1, 1, 0, 0, 0), T(2026, 12, 31, 0, 0, 0), -1},
        {T(2026, 1, 31, 0, 0, 0), T(2026, 4, 1, 0, 0, 0), 60},
        {T(2023, 12, 1, 0, 0, 0), T(2024, 3, 1, 0, 0, 0), 91},
        {T(2026, 5, 5, 0, 0, 0), T(2026, 5, 5, 0, 0, 0), 0},
        {T(2024, 1, 1, 0, 0, 0), T(2026, 1, 1, 0, 0, 0), 1000},
        {T(2026, 1, 1, 0, 0, 0), T(2024, 1, 1, 0, 0, 0), 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qn::days_dist(c.a, c.b), c.days)
            << c.a.year << "-" << c.a.month << "-" << c.a.day;
    EXPECT_EQ(qn::month_length(2, 2024), 29);
    EXPECT_EQ(qn::month_length(2, 2100), 29);
    EXPECT_EQ(qn::month_length(2, 2026), 28);
    EXPECT_FALSE(qn::month_length(13, 2026));
    EXPECT_FALSE(qn::month(0));
    // No whole month lies between neighbours, which is zero and not a failure.
    EXPECT_EQ(qn::monthly_dist(1, 2, 2026), 0);
}

TEST(TimeCalc, HourStepsWrapAtMidnight) {
    EXPECT_EQ(qn::get_hdist(23, 0), 1);
    EXPECT_EQ(qn::get_hdist(0, 23), -1);
    EXPECT_EQ(qn::get_hdist(5, 9), 4);
}

}  // namespace
