/*
 * Reads and writes RFC 3339 times and does the calendar arithmetic itself. A parse first tries the
 * common whole-second UTC form and hands other texts to a step-by-step reader; the texts written
 * from an instant go through one date-time writer, which limits years to 0 to 9999. A timestamp
 * holds UTC seconds, nanoseconds that count forward from them, and an offset that is added back
 * only for writing. Nothing is kept between calls, and only the "now" functions read the clock.
 */
#include "core/base/timestamps.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>

namespace orvane {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so January and February belong to the one before and a
  // leap day comes last, where it shifts no other month.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives era -1 and year 399 of it, which keeps the
  // unsigned values below from wrapping.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: that day gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For the latter, era 4 and day 135080 of it give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, by the same March-based years. Day 0 gives era 4, day 135080,
// year 369 and day 306 of that year, so month index 10 and 1 January; the year goes up by one
// again for January and February, which gives 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 does not run into the next year
  // near its end.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The month must be 1 to 12, as it indexes the table; callers test that first in the same
// condition.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Rounds towards minus infinity where / rounds towards zero. With -1 and 86400 the result is -1,
// not 0, so the remainder is 86399 and not negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Walks over a text it does not own. A failed read stops at the offending character, and running
// out of text is told apart from a wrong character.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Reads exactly n decimal digits.
  Result<int> digits(std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (pos_ >= text_.size()) return fail("premature end of input");
      const char c = text_[pos_];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      v = v * 10 + (c - '0');
      ++pos_;
    }
    return v;
  }

  // Takes one character, which may be any of those given.
  Result<void> expect(std::string_view accepted) {
    if (pos_ >= text_.size()) return fail("premature end of input");
    if (accepted.find(text_[pos_]) == std::string_view::npos) return fail("input contains invalid characters");
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Neither peek nor skip checks the bounds, so at_end must have been false just before.
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Returns the error from the enclosing function or declares var with the value. It expands to
// several statements, so it cannot be the unbraced body of an if.
#define ORVANE_TRY(var, expr)              \
  auto var##_result = (expr);              \
  if (!var##_result) return fail(var##_result.error()); \
  auto var = *var##_result

#define ORVANE_TRY_VOID(expr)               \
  do {                                      \
    if (auto r_ = (expr); !r_) return fail(r_.error()); \
  } while (0)

}  // namespace

namespace {

// The form the system writes ("2026-03-01T09:00:00Z"), read without the
// general reader's steps; none for any other text, which the reader takes.
std::optional<Timestamp> parse_whole_second_utc(std::string_view t) {
  // The length is tested first, which makes each fixed index here and below valid.
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return std::nullopt;
  const auto num = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!num(0, 4, year) || !num(5, 2, month) || !num(8, 2, day) || !num(11, 2, hour) || !num(14, 2, minute) ||
      !num(17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;  // out of range, or a leap second: the reader says which
  // Only the seconds are set here; the fraction and the offset keep their starting values.
  Timestamp out;
  out.unix_seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
                     hour * 3600 + minute * 60 + second;
  return out;
}

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
  // No result here is not an error yet: the full reader decides, and gives the message.
  if (auto fast = parse_whole_second_utc(text)) return *fast;
  Cursor in(text);
  ORVANE_TRY(year, in.digits(4));
  ORVANE_TRY_VOID(in.expect("-"));
  ORVANE_TRY(month, in.digits(2));
  ORVANE_TRY_VOID(in.expect("-"));
  ORVANE_TRY(day, in.digits(2));
  ORVANE_TRY_VOID(in.expect("Tt "));
  ORVANE_TRY(hour, in.digits(2));
  ORVANE_TRY_VOID(in.expect(":"));
  ORVANE_TRY(minute, in.digits(2));
  ORVANE_TRY_VOID(in.expect(":"));
  ORVANE_TRY(second, in.digits(2));

  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.skip();
    std::size_t count = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      // Digits past the ninth are below a nanosecond and are dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.skip();
    }
    // A dot needs at least one digit after it.
    if (count == 0) return in.at_end() ? fail("premature end of input") : fail("input contains invalid characters");
    // Scales a short fraction to nanoseconds: ".5" reads 5 with count 1, and eight more zeros make
    // 500,000,000.
    for (; count < 9; ++count) nanos *= 10;
  }

  std::int32_t offset = 0;
  if (in.at_end()) return fail("premature end of input");
  if (in.peek() == 'Z' || in.peek() == 'z') {
    in.skip();
  } else {
    const char sign = in.peek();
    if (sign != '+' && sign != '-') return fail("input contains invalid characters");
    in.skip();
    ORVANE_TRY(oh, in.digits(2));
    ORVANE_TRY_VOID(in.expect(":"));
    ORVANE_TRY(om, in.digits(2));
    if (oh > 23 || om > 59) return fail("input is out of range");
    // Local time is UTC plus the offset, so it is subtracted from the seconds below.
    offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  }
  if (!in.at_end()) return fail("trailing input");

  // Date and time ranges are judged after the whole text has been read, so a misplaced character
  // is reported ahead of a month 13. Second 60 is let through here.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 60) {
    return fail("input is out of range");
  }
  // Unix time has no place for a leap second, so it becomes the last nanosecond of second 59 and
  // stays before the next minute. This applies to second 60 of any minute.
  if (second == 60) {
    second = 59;
    nanos = 999'999'999;
  }
  Timestamp t;
  t.unix_seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
                   hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offset_seconds = offset;
  return t;
}

#undef ORVANE_TRY
#undef ORVANE_TRY_VOID

// Appends the date and time without a zone. The nanoseconds must be below one second. False means
// the year does not fit four digits, and is returned before anything has been written.
bool append_date_time(std::string& out, std::int64_t seconds, std::uint32_t nanos, Fraction fraction) {
  // Rounding down keeps times before 1970 right: second -1 is day -1 with 86399 seconds left,
  // which is 23:59:59.
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t secs = seconds - days * kSecondsPerDay;
  const Civil date = civil_from_days(days);
  if (date.year < 0 || date.year > 9999) return false;
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                 secs / 3600, secs / 60 % 60, secs % 60);
  if (fraction == Fraction::micros) {
    fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1000);
  } else if (nanos != 0) {
    // Nine digits keep the leading zeros, so 1000 ns gives "000001". The value is not zero here,
    // so the loop stops at a digit before the string is empty.
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  return true;
}

// Has no way to report failure, so a year out of range yields the epoch's text.
std::string format_utc(std::int64_t unix_seconds, std::uint32_t nanos) {
  std::string out;
  if (!append_date_time(out, unix_seconds, nanos, Fraction::trimmed)) return "1970-01-01T00:00:00Z";
  out += 'Z';
  return out;
}

std::string now_utc() {
  const Timestamp t = utc_timestamp(std::chrono::system_clock::now());
  return format_utc(t.unix_seconds, t.nanos);
}

Result<std::string> format_rfc3339(const Timestamp& time) {
  std::string out;
  // The offset is added to write local time, so the year limit applies to the local year, not the
  // UTC one.
  if (!append_date_time(out, time.unix_seconds + time.offset_seconds, time.nanos, Fraction::trimmed)) {
    return fail("resulting value is out of range");
  }
  if (time.offset_seconds == 0) {
    out += 'Z';
  } else {
    // The sign is written apart, because dividing a negative offset would put a minus into the
    // minutes as well.
    const std::int32_t abs = time.offset_seconds < 0 ? -time.offset_seconds : time.offset_seconds;
    out += fmt::format("{}{:02}:{:02}", time.offset_seconds < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  return out;
}

Timestamp utc_timestamp(std::chrono::system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  Timestamp t;
  // Rounds down so that the nanoseconds stay positive: -100,000,000 ns becomes second -1 and
  // 900,000,000 ns.
  t.unix_seconds = floor_div(ns, 1'000'000'000);
  t.nanos = static_cast<std::uint32_t>(ns - t.unix_seconds * 1'000'000'000);
  return t;
}

Result<std::string> now_rfc3339() {
  Timestamp t = utc_timestamp(std::chrono::system_clock::now());
  // Cuts to the second instead of rounding, so the text is not ahead of the clock.
  t.nanos = 0;
  return format_rfc3339(t);
}

Result<std::string> now_rfc3339_precise() { return format_rfc3339(utc_timestamp(std::chrono::system_clock::now())); }

// Gives now if it is later than latest, else latest plus a millisecond in latest's offset, so the
// result sorts after latest even if the clock stands still or goes back.
Result<std::string> timestamp_strictly_after(const Timestamp& latest, const Timestamp& now) {
  if (latest < now) return format_rfc3339(now);
  Timestamp next = latest;
  next.nanos += 1'000'000;
  // One carry is enough, since less than a second plus a millisecond is below two seconds.
  if (next.nanos >= 1'000'000'000) {
    next.nanos -= 1'000'000'000;
    ++next.unix_seconds;
  }
  return format_rfc3339(next);
}

std::strong_ordering compare_timestamp_texts(std::string_view a, std::string_view b) {
  const auto ta = parse_rfc3339(a);
  const auto tb = parse_rfc3339(b);
  // Both texts must parse for instants to decide; otherwise the raw bytes do, so any two texts
  // still get an order.
  if (ta && tb) return *ta <=> *tb;
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace orvane
