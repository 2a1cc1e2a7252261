/*
 * Reads the local clock, orders times and measures the distance from one time to another in days,
 * hours, minutes or seconds. Days are summed from month lengths for dates in the same or adjacent
 * years; dates further apart count as kFar. min_dist and hour_dist build on days_dist, whereas
 * sec_dist looks at the time of day only. Results too large for 16 bits give way to fixed limits.
 */
#include "core/timecalc.h"

#include "hrx/clock.h"

namespace qn {

std::optional<Time> get_current_time() {
    const hrx::DateTime now = hrx::local_time();
    return Time{std::int16_t(now.year),  std::int16_t(now.month),   std::int16_t(now.day),
                std::int16_t(now.hours), std::int16_t(now.minutes), std::int16_t(now.seconds)};
}

bool earlier_date(const Time& a, const Time& b) {
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    return a.day < b.day;
}

bool earlier_hour(const Time& a, const Time& b) {
    if (a.hour != b.hour) return a.hour < b.hour;
    if (a.minute != b.minute) return a.minute < b.minute;
    return a.second < b.second;
}

bool earlier(const Time& a, const Time& b) {
    if (earlier_date(a, b)) return true;
    // Hours count only on equal dates; without this test a later day with a smaller hour would
    // pass as earlier. Equal times are not earlier either way round.
    if (a.year == b.year && a.month == b.month && a.day == b.day) return earlier_hour(a, b);
    return false;
}

std::optional<int> month(int m) {
    static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return std::nullopt;
    return len[m - 1];
}

std::optional<int> month_length(int m, int year) {
    // Every fourth year gets 29 days with no exception for centuries, so 2100 does too.
    if (m == 2 && year % 4 == 0) return 29;
    return month(m);
}

// Sums the whole months strictly between the two: 1 to 4 in 2026 gives 28 + 31 = 59.
std::optional<int> monthly_dist(int m1, int m2, int year) {
    int sum = 0;
    for (int m = m1 + 1; m < m2; ++m) {
        const auto l = month_length(m, year);
        if (!l) return std::nullopt;
        sum += *l;
    }
    return sum;
}

namespace {

constexpr int kFar = 1000;  // days between dates two or more years apart, and for bad months

// Days from (y, m1, d1) forward to (y, m2, d2) with m1 < m2.
std::optional<int> forward_in_year(int y, int m1, int d1, int m2, int d2) {
    const auto l = month_length(m1, y);
    const auto between = monthly_dist(m1, m2, y);
    if (!l || !between || !month_length(m2, y)) return std::nullopt;
    // Rest of the first month, whole months, days into the last: 20 January to 5 April 2026 is 11
    // + 59 + 5 = 75.
    return (*l - d1) + *between + d2;
}

std::optional<int> same_year(int y, int m1, int d1, int m2, int d2) {
    if (m1 == m2) return d2 - d1;
    if (m1 < m2) return forward_in_year(y, m1, d1, m2, d2);
    // Measured forward with the dates swapped, then negated.
    const auto back = forward_in_year(y, m2, d2, m1, d1);
    if (!back) return std::nullopt;
    return -*back;
}

// Days from a to b when b's year is a's year plus one.
std::optional<int> next_year(const Time& a, const Time& b) {
    const auto to_end = same_year(a.year, a.month, a.day, 12, 31);
    const auto from_start = same_year(b.year, 1, 1, b.month, b.day);
    if (!to_end || !from_start) return std::nullopt;
    // The 1 is the step from 31 December to 1 January: 30 December to 2 January is 1 + 1 + 1 = 3.
    return *to_end + *from_start + 1;
}

std::optional<int> days_between(const Time& a, const Time& b) {
    if (a.year == b.year) return same_year(a.year, a.month, a.day, b.month, b.day);
    if (b.year == a.year + 1) return next_year(a, b);
    if (a.year == b.year + 1) {
        const auto back = next_year(b, a);
        if (!back) return std::nullopt;
        return -*back;
    }
    // Positive in both directions. Valid dates in adjacent years are at most 730 days apart, so
    // they never reach this value.
    return kFar;
}

bool fits16(long v) { return v >= -32768 && v <= 32767; }

}  // namespace

std::int16_t days_dist(const Time& a, const Time& b) {
    const auto d = days_between(a, b);
    if (!d || !fits16(*d)) return kFar;
    return std::int16_t(*d);
}

int get_hdist(int a, int b) {
    if (a == 23 && b == 0) return 1;
    if (a == 0 && b == 23) return -1;
    return b - a;
}

std::int16_t sec_dist(const Time& a, const Time& b) {
    if (a.hour == b.hour && a.minute == b.minute) return std::int16_t(b.second - a.second);
    const int step = get_hdist(a.hour, b.hour);
    // Only the same or a neighbouring hour is measured, so 10:59 to 12:00 already gives the limit.
    if (step < -1 || step > 1) return 32767;
    const long v = long(step) * 3600 + long(b.minute - a.minute) * 60 + (b.second - a.second);
    return fits16(v) ? std::int16_t(v) : std::int16_t(32767);
}

std::int16_t min_dist(const Time& a, const Time& b) {
    // The sign comes from earlier because kFar has none.
    const std::int16_t capped = earlier(a, b) ? 32767 : -32767;
    const long days = days_dist(a, b);
    const long d1 = days * 1440;
    // Each partial sum is tested, so 23 days less 23 hours is capped at 33120 although the total,
    // 31740, would fit.
    if (!fits16(d1)) return capped;
    const long h = long(b.hour - a.hour) * 60;
    if (!fits16(h)) return capped;
    const long s1 = d1 + h;
    if (!fits16(s1)) return capped;
    const long s2 = s1 + (b.minute - a.minute);
    if (!fits16(s2)) return capped;
    return std::int16_t(s2);
}

double hour_dist(const Time& a, const Time& b) {
    // Minutes are ignored: 10:59 to 11:00 counts as a full hour.
    return double(days_dist(a, b)) * 24.0 + double(b.hour - a.hour);
}

}  // namespace qn
