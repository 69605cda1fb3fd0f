/*
 * Builds, compares and prints zone-less date-times with std::chrono. Calendar parts come from
 * flooring to the day and working on the rest; floor, unlike a truncating cast, also puts times
 * before 1970 on their own day.
 */
#include "scheduler/technical/date_time.hpp"

#include <fmt/format.h>

namespace orvane::scheduler {

using namespace std::chrono;

DateTime make_date_time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                        std::int64_t nanosecond) {
  const local_days d{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  // The time parts are added as durations, so an hour of 24 carries into the next day.
  return DateTime{d} + hours{hour} + minutes{minute} + seconds{second} + nanoseconds{nanosecond};
}

std::int64_t whole_seconds_between(DateTime from, DateTime to) {
  const auto fs = floor<seconds>(from);
  const auto ts = floor<seconds>(to);
  // Whole-second parts apart from the sub-second rests, so a wide pair never
  // overflows the nanosecond count.
  const std::int64_t whole = ts.time_since_epoch().count() - fs.time_since_epoch().count();
  const std::int64_t rest = (to - ts).count() - (from - fs).count();
  // The rest corrects the difference of floored seconds towards zero. From 0.5 s to 2.2 s, whole
  // is 2 and rest is -0.3 s, giving 1; the reverse pair has -2 and +0.3 s, giving -1.
  if (whole > 0 && rest < 0) return whole - 1;
  if (whole < 0 && rest > 0) return whole + 1;
  return whole;
}

DateTime add_minutes(DateTime t, std::int64_t m) { return t + minutes{m}; }
DateTime add_days(DateTime t, std::int64_t d) { return t + days{d}; }

bool is_aligned(DateTime t) {
  const auto day = floor<days>(t);
  const hh_mm_ss<nanoseconds> hms{t - day};
  return hms.seconds().count() == 0 && hms.subseconds().count() == 0 && hms.minutes().count() % 5 == 0;
}

// ISO encoding runs from 1 for Monday to 7 for Sunday, hence the shift by one.
unsigned weekday_of(DateTime t) { return weekday{floor<days>(t)}.iso_encoding() - 1; }

unsigned minute_of_day(DateTime t) { return static_cast<unsigned>(duration_cast<minutes>(t - floor<days>(t)).count()); }

year_month_day date_of(DateTime t) { return year_month_day{floor<days>(t)}; }

std::string format_date_time(DateTime t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{t - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  const auto nanos = hms.subseconds().count();
  if (nanos == 0) return out;
  // The shortest exact group wins: 500'000'000 ns prints ".500", while 1'500 ns needs all nine
  // digits, ".000001500".
  if (nanos % 1'000'000 == 0) return out + fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return out + fmt::format(".{:06}", nanos / 1'000);
  return out + fmt::format(".{:09}", nanos);
}

}  // namespace orvane::scheduler
