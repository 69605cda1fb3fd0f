#pragma once
// Names of Things collections: the default name of a collection created
// without one, the label of a coordination collection (the collection kept
// for a contact request), and whether such a label is still a placeholder a
// better name may replace.
//
// Pure functions of their arguments, except that the default name draws a
// random UUID.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::views {

// "Things-" and a number from 1000 to 9999: a fresh random UUID read as one
// big-endian 128-bit integer, modulo 9000, plus 1000.
std::string default_things_collection_label();
// The number the default name takes from the 16 bytes of a UUID.
std::uint32_t things_collection_label_number(const std::uint8_t (&uuid)[16]);

// "{first} · {second} #{n}", "{name} #{n}" or "#{n}" with the trimmed names
// that are present and not blank; n 0 counts as 1.
std::string coordination_collection_label(const std::optional<std::string>& first,
                                          const std::optional<std::string>& second, std::uint32_t n);

// True when the trimmed label is empty, is "Coordination" (ASCII case
// ignored), starts with "coordination ·" (ASCII case ignored), or is exactly
// 8 ASCII hex digits.
bool is_placeholder_coordination_label(std::string_view label);

}  // namespace orvane::views
