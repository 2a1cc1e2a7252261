// Calendar times to the second and the distances the engine measures waits and ages with.
// Every distance is computed field by field in 16-bit integers, never through a running count.
//
// Threads: any; nothing here keeps state (get_current_time reads the host clock).
#pragma once
#include <cstdint>
#include <optional>

#include "core/model.h"

namespace qn {

// Now, from the host clock (hundredths dropped). The host layer's clock always answers; the
// optional leaves room for a clock that cannot be read, as the engine's replaceable one.
std::optional<Time> get_current_time();

bool earlier(const Time& a, const Time& b);       // a strictly before b
bool earlier_date(const Time& a, const Time& b);  // by year, month, day only
bool earlier_hour(const Time& a, const Time& b);  // by hour, minute, second only

// Days of a month in a year that does not divide by 4; nullopt outside 1..12.
std::optional<int> month(int m);
// February has 29 days in every year that divides by 4, century years included.
std::optional<int> month_length(int m, int year);
// Days in the months strictly between m1 and m2 of one year.
std::optional<int> monthly_dist(int m1, int m2, int year);

// Days from the date of a to the date of b; 1000 when the years are two or more apart or a
// month is outside 1..12.
std::int16_t days_dist(const Time& a, const Time& b);
// Seconds from a to b by the times of day only; 32767 when the hours are two or more apart.
std::int16_t sec_dist(const Time& a, const Time& b);
// Minutes from a to b (seconds ignored); 32767 or -32767 when 16 bits do not hold the result.
std::int16_t min_dist(const Time& a, const Time& b);
// Hours from a to b by date and hour (days_dist's 1000 for dates too far apart).
double hour_dist(const Time& a, const Time& b);
// Hour steps from a to b with the wrap at midnight (23 to 0 is 1, 0 to 23 is -1).
int get_hdist(int a, int b);

}  // namespace qn
