#include "core/thing_rank.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace orvane {
namespace {

std::strong_ordering bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::string_view rank_key(std::string_view rank) {
  const auto bar = rank.find('|');
  return bar == std::string_view::npos ? rank : rank.substr(0, bar);
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<Rfc3339Instant> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const int month_days = kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  if (day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const bool leap_second = second == 60;
  const std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60 + (leap_second ? 59 : second) - offset;
  return Rfc3339Instant{secs, nanos + (leap_second ? 1000000000 : 0)};
}

std::strong_ordering compare_rank_write(const RankWrite& a, const RankWrite& b) {
  const auto ta = parse_rfc3339(a.timestamp);
  const auto tb = parse_rfc3339(b.timestamp);
  const auto by_time = ta && tb ? *ta <=> *tb : bytes(a.timestamp, b.timestamp);
  if (by_time != 0) return by_time;
  if (auto c = a.seq <=> b.seq; c != 0) return c;
  if (auto c = bytes(a.set_by, b.set_by); c != 0) return c;
  if (auto c = bytes(a.event_id, b.event_id); c != 0) return c;
  return bytes(a.rank, b.rank);
}

std::strong_ordering compare_thing_rank(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a && !b) return std::strong_ordering::equal;
  if (!a) return std::strong_ordering::greater;
  if (!b) return std::strong_ordering::less;
  if (auto c = bytes(rank_key(*a), rank_key(*b)); c != 0) return c;
  return bytes(*a, *b);
}

std::strong_ordering compare_thing_rank(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return compare_thing_rank(a ? std::optional<std::string_view>(*a) : std::nullopt,
                            b ? std::optional<std::string_view>(*b) : std::nullopt);
}

std::strong_ordering compare_sibling_records(const ThingRecord& a, const ThingRecord& b) {
  if (auto c = compare_thing_rank(a.rank, b.rank); c != 0) return c;
  if (auto c = bytes(a.created_ts, b.created_ts); c != 0) return c;
  return bytes(a.id, b.id);
}

std::string format_rank_key(std::uint64_t n, std::size_t width) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.push_back(kDigits[n % 36]);
    n /= 36;
  } while (n > 0);
  if (out.size() < width) out.append(width - out.size(), '0');
  std::reverse(out.begin(), out.end());
  return out;
}

void fill_missing_ranks(ThingMap<ThingRecord>& records) {
  ThingMap<std::vector<ThingRecord*>> groups;
  for (auto& [id, r] : records) {
    if (!r.rank && !r.parent_id.empty()) groups[r.parent_id].push_back(&r);
  }
  for (auto& [parent, group] : groups) {
    std::sort(group.begin(), group.end(), [](const ThingRecord* a, const ThingRecord* b) {
      if (a->created_ts != b->created_ts) return a->created_ts < b->created_ts;
      return a->id < b->id;
    });
    for (std::size_t i = 0; i < group.size(); ++i) {
      group[i]->rank = format_rank_key(1000 * (i + 1)) + "|" + group[i]->id;
    }
  }
}

std::size_t rank_sorted_position_1based(std::span<const ThingRecord* const> siblings, std::string_view thing_id,
                                        std::optional<std::string_view> override_rank) {
  std::vector<const ThingRecord*> sorted(siblings.begin(), siblings.end());
  auto effective = [&](const ThingRecord* r) -> std::optional<std::string_view> {
    if (override_rank && r->id == thing_id) return override_rank;
    if (r->rank) return std::string_view(*r->rank);
    return std::nullopt;
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const ThingRecord* a, const ThingRecord* b) {
    if (auto c = compare_thing_rank(effective(a), effective(b)); c != 0) return c < 0;
    if (auto c = bytes(a->created_ts, b->created_ts); c != 0) return c < 0;
    return a->id < b->id;
  });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i]->id == thing_id) return i + 1;
  }
  throw std::logic_error("thing_id must be among siblings");
}

}  // namespace orvane
