#pragma once
// Ordering keys of siblings: a base of base-36 digits, optionally "|" and a
// suffix (the id of the thing the key belongs to). Siblings sort by the bytes
// of their bases, so a base is a fraction: "000000rs" and "000000rs00000000"
// stand for the same value, and a longer base is a finer one.
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane::commands {

__extension__ typedef unsigned __int128 RankValue;

// Base-36 numeral of `value` in lower-case digits, left-padded with "0" to
// `width`; never cut, so a value too big for the width gives a longer text.
std::string format_rank(RankValue value, std::size_t width);

// The key's base (text before the first "|") read as the leading digits of a
// `width`-digit number. None when the base is longer than the width, holds a
// character that is not a base-36 digit (either case), or the value does not
// fit in 128 bits at that width. An empty base reads as 0.
std::optional<RankValue> rank_value_at_width(std::string_view key, std::size_t width);

// A base (no suffix) that sorts strictly between the bases of `before` and
// `after`, at a width of at least 16. Absent or unreadable keys count as no
// neighbour. When no value fits between the neighbours at the current width
// the key is widened one digit at a time until one does, so keys never run out
// of room. With no usable neighbours, or neighbours that are equal or
// inverted, the result is the default key of `index` at that width.
std::string rank_between(std::optional<std::string_view> before, std::optional<std::string_view> after,
                         std::size_t index);

// `rank`, "|", `suffix`.
std::string rank_with_suffix(std::string_view rank, std::string_view suffix);

// Default 8-digit base of the sibling at 0-based `index`: (index + 1) * 1000.
std::string thing_order_rank(std::size_t index);

// Full key (base "|" suffix) between the neighbours that differs from
// `current`; tries the default keys of index, index + 1, ... index + 7 in case
// the neighbours give no room, and returns `current` when all eight equal it.
std::string rank_for_reorder(std::optional<std::string_view> before, std::optional<std::string_view> after,
                             std::size_t index, std::string_view suffix, std::optional<std::string_view> current);

// "Placed at {p} / {t}" without a previous position, "At {p} / {t}" when it is
// unchanged, else "From {previous} to {p} / {t}". Positions are 1-based.
std::string thing_rank_extra_indicator(std::optional<std::size_t> previous, std::size_t position,
                                       std::size_t total);

// The single thing a requested reorder moved, given the present order and the
// requested one (same length). With `moved_thing_id`: the error
// "Moved Thing missing from requested order" when it is not requested, none
// when it keeps its index, else that id. Without: none when the orders are
// equal, else the first requested id whose removal from both leaves them
// equal, none when no such id exists.
Result<std::optional<std::string>> resolve_moved_thing_id(std::span<const std::string> current_order,
                                                          std::span<const std::string> requested_order,
                                                          std::optional<std::string_view> moved_thing_id);

}  // namespace orvane::commands
