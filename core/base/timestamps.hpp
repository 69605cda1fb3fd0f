#pragma once
// RFC 3339 timestamps as the system writes and compares them: an instant
// with the UTC offset of the text it came from. Texts are compared as
// instants, never as bytes ("10:00:00.5Z" is after "10:00:00.45Z").
//
// Pure functions apart from the clock reads of the now_* calls; thread-safe.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane {

// An instant (seconds since 1970-01-01T00:00:00Z and nanoseconds) and the UTC
// offset it is written in. Ordering and equality look at the instant only.
struct Timestamp {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;  // 0 ..< 1e9
  std::int32_t offset_seconds = 0;

  friend bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.unix_seconds == b.unix_seconds && a.nanos == b.nanos;
  }
  friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) {
    if (auto c = a.unix_seconds <=> b.unix_seconds; c != 0) return c;
    return a.nanos <=> b.nanos;
  }
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t", "z" and a space
// separator accepted; a leap second 60 reads as the last nanosecond of its
// minute). Errors are short display texts such as "input contains invalid
// characters".
Result<Timestamp> parse_rfc3339(std::string_view text);

// Writes the time in its own offset: whole seconds, then "." and 1 to 9
// fraction digits only when the nanoseconds are not zero, then "Z" for offset
// 0 or "+HH:MM" / "-HH:MM". Fails with "resulting value is out of range" when
// the local year is outside 0 ..= 9999.
Result<std::string> format_rfc3339(const Timestamp& time);

// How many fraction digits append_date_time writes.
enum class Fraction {
  trimmed,  // the nanoseconds without trailing zeros; none when they are zero
  micros,   // always six: the microseconds
};

// Appends the date and time `seconds` after 1970-01-01T00:00:00 as
// "YYYY-MM-DDTHH:MM:SS", then "." and the fraction of `nanos` as `fraction`
// says; no offset. False, with nothing appended, when the year is outside
// 0 ..= 9999. Every date and time text of the process is written by it.
bool append_date_time(std::string& out, std::int64_t seconds, std::uint32_t nanos, Fraction fraction);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" of a UTC time, the fraction trimmed;
// "1970-01-01T00:00:00Z" when the year is outside 0 ..= 9999.
std::string format_utc(std::int64_t unix_seconds, std::uint32_t nanos);

// format_utc of the current time.
std::string now_utc();

// A UTC timestamp of a system clock reading.
Timestamp utc_timestamp(std::chrono::system_clock::time_point time);

// Current UTC time with the nanoseconds dropped, so the text never has a
// fraction ("2026-01-02T03:04:05Z").
Result<std::string> now_rfc3339();

// Current UTC time to the nanosecond; a fraction appears unless the clock's
// nanoseconds are exactly zero.
Result<std::string> now_rfc3339_precise();

// `now` when `latest` is earlier, else `latest` plus one millisecond in
// `latest`'s offset; written as format_rfc3339 does.
Result<std::string> timestamp_strictly_after(const Timestamp& latest, const Timestamp& now);

// Orders two timestamp texts as instants; a text that does not parse makes
// the pair compare as bytes.
std::strong_ordering compare_timestamp_texts(std::string_view a, std::string_view b);

}  // namespace orvane
