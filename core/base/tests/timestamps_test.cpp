/*
 * Checks reading, writing, comparing and advancing RFC 3339 times, mostly through tables of inputs
 * and exact results. The parse tests pin down both the instant and the error message, and the
 * ordering tests show that instants decide, not text. The last tests cover the lower-level
 * writers, with their limits at years 0 and 9999, and the texts made from the current clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/base/timestamps.hpp"

namespace orvane {
namespace {

// Reports a failed parse but returns a default Timestamp, so the calling test goes on to its other
// cases.
Timestamp parse_ok(std::string_view text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text << ": " << (t ? "" : t.error().message);
  return t.value_or(Timestamp{});
}

TEST(Timestamps, ParseAndWriteBack) {
  struct Case {
    std::string text;
    std::int64_t unix_seconds;
    std::uint32_t nanos;
    std::string written;
  };
  // The seconds are UTC whatever the offset: 20:53:22+02:00 and 00:23:22-18:30 are both 18:53:22Z,
  // yet each is written back with its own offset, while +00:00 becomes Z. A tenth fraction digit
  // is dropped, not rounded. Before 1970 the nanoseconds still count forward, so 0.1 s before the
  // epoch is -1 s plus 900,000,000 ns. A leap second becomes the last nanosecond of second 59.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z"},
      {"2026-12-16T18:53:22Z", 1797447202, 0, "2026-12-16T18:53:22Z"},
      {"2026-12-16T18:53:22.5Z", 1797447202, 500'000'000, "2026-12-16T18:53:22.5Z"},
      {"2026-12-16T18:53:22.123456789Z", 1797447202, 123'456'789, "2026-12-16T18:53:22.123456789Z"},
      {"2026-12-16T18:53:22.1234567891Z", 1797447202, 123'456'789, "2026-12-16T18:53:22.123456789Z"},
      {"2026-12-16t18:53:22z", 1797447202, 0, "2026-12-16T18:53:22Z"},
      {"2026-12-16T20:53:22+02:00", 1797447202, 0, "2026-12-16T20:53:22+02:00"},
      {"2026-12-16T00:23:22-18:30", 1797447202, 0, "2026-12-16T00:23:22-18:30"},
      {"2026-12-16T18:53:22+00:00", 1797447202, 0, "2026-12-16T18:53:22Z"},
      {"1969-12-31T23:59:59.9Z", -1, 900'000'000, "1969-12-31T23:59:59.9Z"},
      {"2024-02-29T00:00:00Z", 1709164800, 0, "2024-02-29T00:00:00Z"},
      {"2016-12-31T23:59:60Z", 1483228799, 999'999'999, "2016-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    const Timestamp t = parse_ok(c.text);
    EXPECT_EQ(t.unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(t.nanos, c.nanos) << c.text;
    auto w = format_rfc3339(t);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(*w, c.written);
  }
}

TEST(Timestamps, ParseErrors) {
  // The text is read left to right and the first fault names the error: a date alone ends where
  // the T is due, and a dot must be followed by a digit. Month 13, 29 February 2025 and hour 24
  // have the right shape, so they fail on range instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "premature end of input"},
      {"2026-12-16", "premature end of input"},
      {"2026-12-16T18:53:22", "premature end of input"},
      {"2026-12-16T18:53:22.Z", "input contains invalid characters"},
      {"2026/12/16T18:53:22Z", "input contains invalid characters"},
      {"2026-12-16T18:53:22Zx", "trailing input"},
      {"2026-13-16T18:53:22Z", "input is out of range"},
      {"2025-02-29T18:53:22Z", "input is out of range"},
      {"2026-12-16T24:00:00Z", "input is out of range"},
      {"2026-12-16T18:53:22+24:00", "input is out of range"},
      {"not a time", "input contains invalid characters"},
  };
  for (const auto& [text, message] : cases) {
    auto t = parse_rfc3339(text);
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_EQ(t.error().message, message) << text;
  }
}

TEST(Timestamps, CompareAsInstants) {
  // Text order gets these wrong; instant order does not.
  EXPECT_EQ(compare_timestamp_texts("2026-01-01T10:00:00.55Z", "2026-01-01T10:00:00.5Z"),
            std::strong_ordering::greater);
  // As text the fraction would come first, since '.' sorts before 'Z'.
  EXPECT_EQ(compare_timestamp_texts("2026-01-01T10:00:00Z", "2026-01-01T10:00:00.001Z"), std::strong_ordering::less);
  EXPECT_EQ(compare_timestamp_texts("2026-01-01T12:00:00+02:00", "2026-01-01T10:00:00Z"),
            std::strong_ordering::equal);
  // 11:00 at +02:00 is 09:00Z, so it is earlier although its text is greater.
  EXPECT_EQ(compare_timestamp_texts("2026-01-01T11:00:00+02:00", "2026-01-01T10:00:00Z"), std::strong_ordering::less);
  // Unparsable: bytes.
  EXPECT_EQ(compare_timestamp_texts("b", "a"), std::strong_ordering::greater);
  // One unreadable side is enough to compare both as bytes: '2' sorts before 'j'.
  EXPECT_EQ(compare_timestamp_texts("2026-01-01T10:00:00Z", "junk"), std::strong_ordering::less);
}

TEST(Timestamps, StrictlyAfter) {
  struct Case {
    std::string latest;
    std::string now;
    std::string result;
  };
  // If now is later it is used; if it is equal or earlier, the result is latest plus one
  // millisecond in latest's own offset. The carry case adds 1,000,000 ns to 999,500,000, which
  // passes a full second and leaves 500,000 ns in the new year.
  const std::vector<Case> cases = {
      {"2026-01-01T10:00:00Z", "2026-01-01T10:00:05Z", "2026-01-01T10:00:05Z"},
      {"2026-01-01T10:00:00Z", "2026-01-01T10:00:00Z", "2026-01-01T10:00:00.001Z"},
      {"2026-01-01T10:00:01Z", "2026-01-01T10:00:00Z", "2026-01-01T10:00:01.001Z"},
      {"2026-01-01T12:00:01+02:00", "2026-01-01T10:00:00Z", "2026-01-01T12:00:01.001+02:00"},
      {"2026-12-31T23:59:59.9995Z", "2026-01-01T10:00:00Z", "2027-01-01T00:00:00.0005Z"},
      // Longer fraction, later instant: must count as the latest.
      {"2026-01-01T10:00:00.55Z", "2026-01-01T10:00:00.5Z", "2026-01-01T10:00:00.551Z"},
  };
  for (const auto& c : cases) {
    auto r = timestamp_strictly_after(parse_ok(c.latest), parse_ok(c.now));
    ASSERT_TRUE(r.has_value()) << c.latest;
    EXPECT_EQ(*r, c.result) << c.latest << " vs " << c.now;
  }
  // One more millisecond would land in year 10000, which four digits cannot hold.
  auto out = timestamp_strictly_after(parse_ok("9999-12-31T23:59:59.9999Z"), parse_ok("2026-01-01T10:00:00Z"));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "resulting value is out of range");
}

TEST(Timestamps, NowForms) {
  for (int i = 0; i < 20; ++i) {
    auto whole = now_rfc3339();
    ASSERT_TRUE(whole.has_value());
    // Twenty characters is a date, T, a time to the second and Z, with no fraction.
    EXPECT_EQ(whole->size(), 20u) << *whole;
    EXPECT_EQ(whole->find('.'), std::string::npos);
    EXPECT_EQ(whole->back(), 'Z');
    auto precise = now_rfc3339_precise();
    ASSERT_TRUE(precise.has_value());
    EXPECT_EQ(precise->back(), 'Z');
    EXPECT_TRUE(parse_rfc3339(*precise).has_value());
    // The whole-second reading is taken first and cut down, so the precise one is not behind it
    // unless the clock is set back between the two calls.
    EXPECT_GE(parse_ok(*precise), parse_ok(*whole));
  }
  Timestamp t = utc_timestamp(std::chrono::system_clock::time_point{} + std::chrono::nanoseconds(1'500'000'000));
  EXPECT_EQ(format_rfc3339(t).value(), "1970-01-01T00:00:01.5Z");
}

TEST(AppendDateTime, WritesTheFractionAsAskedAndRefusesYearsOutOfRange) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    Fraction fraction;
    const char* text;  // null: refused
  };
  // Micros writes six digits even for zero and cuts off what is below, so 999 ns shows as .000000.
  // Trimmed writes no fraction for zero and otherwise drops trailing zeros. The two large values
  // are the last second of year 9999 and the first of year 0; one second beyond either is refused.
  const Case cases[] = {
      {0, 0, Fraction::micros, "1970-01-01T00:00:00.000000"},
      {1700000000, 120000000, Fraction::micros, "2023-11-14T22:13:20.120000"},
      {1700000000, 999, Fraction::micros, "2023-11-14T22:13:20.000000"},
      {1700000000, 0, Fraction::trimmed, "2023-11-14T22:13:20"},
      {1700000000, 1000, Fraction::trimmed, "2023-11-14T22:13:20.000001"},
      {253402300799, 999999999, Fraction::trimmed, "9999-12-31T23:59:59.999999999"},
      {-62167219200, 0, Fraction::trimmed, "0000-01-01T00:00:00"},
      {-1, 0, Fraction::trimmed, "1969-12-31T23:59:59"},
      {253402300800, 0, Fraction::trimmed, nullptr},
      {-62167219201, 0, Fraction::micros, nullptr},
  };
  for (const Case& c : cases) {
    // Text already in the string shows that the function appends, and that a refusal leaves the
    // string as it was.
    std::string out = "x";
    const bool ok = append_date_time(out, c.seconds, c.nanos, c.fraction);
    EXPECT_EQ(ok, c.text != nullptr) << c.seconds;
    EXPECT_EQ(out, c.text ? std::string("x") + c.text : "x") << c.seconds;
  }
  // With no error to return, an out-of-range time is written as the epoch.
  EXPECT_EQ(format_utc(253402300800, 0), "1970-01-01T00:00:00Z");
}

// The UTC texts of the device log and the registry cache.
TEST(FormatUtc, TimesDropTrailingZerosOfTheirNanoseconds) {
  EXPECT_EQ(format_utc(0, 0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc(1700000000, 120000000), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(format_utc(1700000000, 1), "2023-11-14T22:13:20.000000001Z");
}

TEST(FormatUtc, NowIsUtcRfc3339) {
  std::string t = now_utc();
  ASSERT_GE(t.size(), 20u);
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t.back(), 'Z');
  // A clock reading on an exact second has no fraction at all, so the dot is checked only in
  // longer texts.
  if (t.size() > 20) {
    EXPECT_EQ(t[19], '.');
    EXPECT_NE(t[t.size() - 2], '0');  // trailing zeros of the fraction dropped
  }
}

}  // namespace
}  // namespace orvane
