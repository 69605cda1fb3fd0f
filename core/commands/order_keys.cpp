/*
 * Computes the text keys that order siblings and works out which sibling a reorder moved. A key's
 * base is read into a string of base-36 digit values, aligned left like a fraction, so adding and
 * halving work at whatever width the neighbours need. rank_between picks a midpoint, a step past
 * the last key or a default key, and rank_for_reorder adds the suffix and retries when the result
 * equals the present key. The functions share no state.
 */
#include "core/commands/order_keys.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace orvane::commands {
namespace {

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kMinComputedWidth = 16;
constexpr std::size_t kDefaultWidth = 8;
constexpr RankValue kMax = ~RankValue{0};

// Without a "|" find gives npos, and substr then returns the whole key.
std::string_view base_of(std::string_view key) { return key.substr(0, key.find('|')); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// Tests by division before multiplying, since an unsigned product would wrap silently; a result
// too large becomes kMax.
RankValue saturating_mul(RankValue a, RankValue b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

RankValue saturating_add(RankValue a, RankValue b) { return b > kMax - a ? kMax : a + b; }

// A base as a fixed number of base-36 digit values, most significant first.
// Arithmetic on these rather than on 128-bit integers is what lets a key widen
// without bound.
using Digits = std::string;

// Digits are aligned left and padded with zeros on the right: "000000rs" at width 16 becomes six
// zeros, 27, 28 and eight zeros. An empty base reads as all zeros; one that is too long or holds
// another character gives none.
std::optional<Digits> read_digits(std::string_view key, std::size_t width) {
  const auto base = base_of(key);
  if (base.size() > width) return std::nullopt;
  Digits out(width, '\0');
  for (std::size_t i = 0; i < base.size(); ++i) {
    const int d = digit_value(base[i]);
    if (d < 0) return std::nullopt;
    out[i] = static_cast<char>(d);
  }
  return out;
}

bool is_zero(const Digits& d) {
  return std::all_of(d.begin(), d.end(), [](char c) { return c == 0; });
}

// a + b for two numbers of the same width; one more digit in front for the carry.
Digits add(const Digits& a, const Digits& b) {
  Digits out(a.size() + 1, '\0');
  int carry = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    // At most 35 + 35 + 1 = 71, so the carry is 0 or 1 and the sum fits a char.
    const int s = a[i] + b[i] + carry;
    out[i + 1] = static_cast<char>(s % 36);
    carry = s / 36;
  }
  out[0] = static_cast<char>(carry);
  return out;
}

// Long division by 2 from the most significant digit; a remainder is worth 36 in the next place.
// {1, 1}, which is 37, gives {0, 18}, and the last remainder is dropped.
Digits halve(const Digits& a) {
  Digits out(a.size(), '\0');
  int rem = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int cur = rem * 36 + a[i];
    out[i] = static_cast<char>(cur / 2);
    rem = cur % 2;
  }
  return out;
}

// Drops leading zero digits beyond `width`, then writes the digits.
std::string to_text(const Digits& d, std::size_t width) {
  std::size_t start = 0;
  while (d.size() - start > width && d[start] == 0) ++start;
  std::string out;
  out.reserve(d.size() - start);
  for (std::size_t i = start; i < d.size(); ++i) out.push_back(kDigits[static_cast<unsigned char>(d[i])]);
  return out;
}

// floor((lo + hi) / 2) for lo < hi (same number of digits), widened one digit
// at a time until it differs from lo. Written at `width` or more digits.
std::string midpoint(Digits lo, Digits hi, std::size_t width) {
  // With lo {1} and hi {2} the first midpoint is {1}, equal to lo; widened to {1, 0} and {2, 0} it
  // is {1, 18}, written "1i". One widening makes the distance at least 36, so the loop ends by its
  // second round. It relies on lo < hi: equal inputs would widen forever.
  for (;;) {
    Digits mid = halve(add(lo, hi));
    mid.erase(0, 1);  // lo + hi < 2 * 36^digits, so the carry digit halves to 0
    if (mid != lo) return to_text(mid, width);
    lo.push_back('\0');
    hi.push_back('\0');
    ++width;
  }
}

// (index + 1) gap units at `width`.
std::string default_rank(std::size_t index, std::size_t width) {
  // Index 0 gives 1000, "000000rs", and index 1 gives 2000, "000001jk"; zeros on the right fill
  // the width without changing the value. `width` must be at least kDefaultWidth, or the
  // subtraction below wraps.
  const RankValue units = saturating_mul(saturating_add(static_cast<RankValue>(index), 1), 1000);
  return format_rank(units, kDefaultWidth) + std::string(width - kDefaultWidth, '0');
}

// The distance between two default keys: 27 * 36 + 28 = 1000, placed in the seventh and eighth
// digits whatever the width. Adding it to "000000rs" therefore lands on the default key of the
// next index.
Digits gap_unit(std::size_t width) {
  Digits gap(width, '\0');
  gap[kDefaultWidth - 2] = static_cast<char>(digit_value('r'));
  gap[kDefaultWidth - 1] = static_cast<char>(digit_value('s'));
  return gap;
}

}  // namespace

std::string format_rank(RankValue value, std::size_t width) {
  std::string out;
  // Digits come out least significant first, so the padding is appended before the reversal. The
  // do-while gives 0 one digit.
  do {
    out.push_back(kDigits[static_cast<std::size_t>(value % 36)]);
    value /= 36;
  } while (value != 0);
  if (out.size() < width) out.append(width - out.size(), '0');
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<RankValue> rank_value_at_width(std::string_view key, std::size_t width) {
  const auto base = base_of(key);
  if (base.size() > width) return std::nullopt;
  RankValue value = 0;
  for (char c : base) {
    const int d = digit_value(c);
    if (d < 0) return std::nullopt;
    value = saturating_add(saturating_mul(value, 36), static_cast<RankValue>(d));
  }
  RankValue scale = 1;
  for (std::size_t i = base.size(); i < width; ++i) {
    // Tested before multiplying: 36^24 fits in 128 bits and 36^25 does not, so a base that needs
    // 25 or more padding digits gives none.
    if (scale > kMax / 36) return std::nullopt;
    scale *= 36;
  }
  if (value != 0 && scale > kMax / value) return std::nullopt;
  return value * scale;
}

std::string rank_between(std::optional<std::string_view> before, std::optional<std::string_view> after,
                         std::size_t index) {
  // At least as wide as both bases, so a key is not refused below for its length, just for a
  // character that is no digit.
  std::size_t width = kMinComputedWidth;
  if (before) width = std::max(width, base_of(*before).size());
  if (after) width = std::max(width, base_of(*after).size());

  std::optional<Digits> lo = before ? read_digits(*before, width) : std::nullopt;
  std::optional<Digits> hi = after ? read_digits(*after, width) : std::nullopt;

  if (lo && hi) {
    // Both have the same width and digit values of 0 to 35, so comparing the strings compares the
    // numbers.
    if (*lo >= *hi) return default_rank(index, width);  // equal or inverted: nothing lies between
    return midpoint(*lo, *hi, width);
  }
  if (lo) {
    Digits sum = add(*lo, gap_unit(width));
    // The extra front digit holds the carry; 0 means the sum still fits, and to_text drops it.
    if (sum[0] == 0) return to_text(sum, width);
    // A gap past the end of the width would give a longer key that sorts
    // before `before`; halve the distance to the end instead.
    Digits end(width + 1, '\0');
    // `end` is 36^width, one past the largest base, and lo gets a leading zero to match its
    // length. After "zzzzzzzz" this gives "zzzzzzzzi0000000".
    end[0] = 1;
    return midpoint(Digits(1, '\0') + *lo, end, width);
  }
  // Halves the distance to zero: before "000000rs" comes "000000dw00000000", as 1000 / 2 = 500. An
  // all-zero base has nothing below it and is left out.
  if (hi && !is_zero(*hi)) return midpoint(Digits(hi->size(), '\0'), *hi, width);
  return default_rank(index, width);
}

std::string rank_with_suffix(std::string_view rank, std::string_view suffix) {
  std::string out;
  out.reserve(rank.size() + 1 + suffix.size());
  out.append(rank).append("|").append(suffix);
  return out;
}

std::string thing_order_rank(std::size_t index) { return default_rank(index, kDefaultWidth); }

std::string rank_for_reorder(std::optional<std::string_view> before, std::optional<std::string_view> after,
                             std::size_t index, std::string_view suffix, std::optional<std::string_view> current) {
  std::string candidate;
  for (std::size_t k = 0; k < 8; ++k) {
    // The index matters just where rank_between falls back to a default key; with room between the
    // neighbours each round gives the same candidate. Near the top of size_t the index stays put
    // instead of wrapping.
    const std::size_t i = index > std::numeric_limits<std::size_t>::max() - k ? index : index + k;
    candidate = rank_with_suffix(rank_between(before, after, i), suffix);
    if (!current || candidate != *current) return candidate;
  }
  return candidate;
}

std::string thing_rank_extra_indicator(std::optional<std::size_t> previous, std::size_t position,
                                       std::size_t total) {
  if (!previous) return fmt::format("Placed at {} / {}", position, total);
  if (*previous == position) return fmt::format("At {} / {}", position, total);
  return fmt::format("From {} to {} / {}", *previous, position, total);
}

Result<std::optional<std::string>> resolve_moved_thing_id(std::span<const std::string> current_order,
                                                          std::span<const std::string> requested_order,
                                                          std::optional<std::string_view> moved_thing_id) {
  if (moved_thing_id) {
    const auto req = std::find(requested_order.begin(), requested_order.end(), *moved_thing_id);
    if (req == requested_order.end()) return fail("Moved Thing missing from requested order");
    const auto cur = std::find(current_order.begin(), current_order.end(), *moved_thing_id);
    // An id absent from the current order counts as moved, whatever its requested place.
    if (cur != current_order.end() &&
        cur - current_order.begin() == req - requested_order.begin()) {
      return std::optional<std::string>{};
    }
    return std::optional<std::string>{std::string(*moved_thing_id)};
  }
  if (std::equal(current_order.begin(), current_order.end(), requested_order.begin(), requested_order.end())) {
    return std::optional<std::string>{};
  }
  // Tries each requested id as the one that moved. From [a, b, c] to [c, a, b], dropping c leaves
  // [a, b] in both, so c is the answer. A swap of neighbours fits two ids and yields the one
  // requested first; [c, b, a] fits none.
  for (const auto& c : requested_order) {
    auto a = current_order.begin();
    auto b = requested_order.begin();
    // Walk both lists with every occurrence of c skipped.
    for (;;) {
      while (a != current_order.end() && *a == c) ++a;
      while (b != requested_order.end() && *b == c) ++b;
      if (a == current_order.end() || b == requested_order.end()) break;
      if (*a != *b) break;
      ++a;
      ++b;
    }
    // A mismatch leaves at least one iterator short of its end, so both at the end means the
    // remaining lists are equal.
    if (a == current_order.end() && b == requested_order.end()) return std::optional<std::string>{c};
  }
  return std::optional<std::string>{};
}

}  // namespace orvane::commands
