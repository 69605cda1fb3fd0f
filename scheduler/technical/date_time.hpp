#pragma once
// Zone-less local date-times as the scheduler uses them: a calendar date and a
// time of day with nanoseconds, no offset. Held in a 64-bit count of
// nanoseconds, so the years 1678 to 2261 are representable; callers convert
// anything outside that range before building an input.

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::scheduler {

using DateTime = std::chrono::local_time<std::chrono::nanoseconds>;

// Builds a date-time from its parts; the date must be a valid calendar date.
DateTime make_date_time(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                        unsigned second = 0, std::int64_t nanosecond = 0);

// `to` − `from` in whole seconds, truncated towards zero. Exact for any two
// representable date-times (no intermediate nanosecond overflow).
std::int64_t whole_seconds_between(DateTime from, DateTime to);

DateTime add_minutes(DateTime t, std::int64_t minutes);
DateTime add_days(DateTime t, std::int64_t days);

// Seconds and fraction zero and the minute a multiple of 5.
bool is_aligned(DateTime t);

// 0 = Monday … 6 = Sunday.
unsigned weekday_of(DateTime t);
// Minutes since midnight of the date-time's own day, 0 … 1439.
unsigned minute_of_day(DateTime t);
std::chrono::year_month_day date_of(DateTime t);

// "2024-05-06T09:00:00"; a fraction of the second follows only when it is not
// zero, in groups of three digits (".5" is written ".500").
std::string format_date_time(DateTime t);

}  // namespace orvane::scheduler
