#pragma once
// Sibling ranks: a base-36 key (fixed width, so byte order is numeric order),
// optionally "|" and a suffix (the thing's id). Siblings sort by key, then
// whole text, then creation time and id; a rankless thing sorts after every
// ranked sibling.
//
// Pure functions; safe from any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/things/thing_index.hpp"

namespace orvane {

// One ThingRankSet write of a thing's rank.
struct RankWrite {
  std::string timestamp;
  std::int64_t seq = 0;
  std::string set_by;
  std::string event_id;
  std::string rank;
};

// Timestamp (as instants when both parse as RFC 3339, else as bytes), then
// seq, set_by, event id and rank. Mixing parsable and unparsable timestamps
// makes this intransitive: use it to pick a winner, never to sort.
std::strong_ordering compare_rank_write(const RankWrite& a, const RankWrite& b);

// Keys byte-wise, then whole texts; absent after everything present.
std::strong_ordering compare_thing_rank(const std::optional<std::string>& a, const std::optional<std::string>& b);
std::strong_ordering compare_thing_rank(std::optional<std::string_view> a, std::optional<std::string_view> b);

// Rank, then created_ts, then id.
std::strong_ordering compare_sibling_records(const ThingRecord& a, const ThingRecord& b);

// The base-36 numeral of `n`, left-padded with "0" to `width` (never cut).
std::string format_rank_key(std::uint64_t n, std::size_t width = 8);

// Gives every rankless record with a parent the rank key(1000 * (i + 1)) "|"
// id, numbering each parent's rankless group by created_ts, then id.
void fill_missing_ranks(ThingMap<ThingRecord>& records);
void fill_missing_ranks(RecordMap& records);

// The 1-based position of `thing_id` among `siblings` sorted by rank (with
// `override_rank` standing in for its own when given), created_ts and id.
// `siblings` must hold the thing: a call without it is a programming error
// (std::logic_error "thing_id must be among siblings").
std::size_t rank_sorted_position_1based(std::span<const ThingRecord* const> siblings, std::string_view thing_id,
                                        std::optional<std::string_view> override_rank);

}  // namespace orvane
