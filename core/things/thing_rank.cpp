#include "core/things/thing_rank.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/base/timestamps.hpp"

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

}  // namespace

std::strong_ordering compare_rank_write(const RankWrite& a, const RankWrite& b) {
  if (auto c = compare_timestamp_texts(a.timestamp, b.timestamp); c != 0) return c;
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

namespace {

template <class Map>
void fill_missing_ranks_of(Map& records) {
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

}  // namespace

void fill_missing_ranks(ThingMap<ThingRecord>& records) { fill_missing_ranks_of(records); }
void fill_missing_ranks(RecordMap& records) { fill_missing_ranks_of(records); }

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
