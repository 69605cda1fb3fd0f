#pragma once
// ThingsCollectionAttentionState: how much a Things collection asks for the
// user's attention. JSON: "active", "quiet", "muted", "archived".

#include <cstdint>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace orvane {

enum class ThingsCollectionAttentionState : std::uint8_t { Active, Quiet, Muted, Archived };

// "active" ... "archived".
std::string_view attention_state_name(ThingsCollectionAttentionState s);
// "Active" ... "Archived", as traces show it.
std::string_view attention_state_debug_name(ThingsCollectionAttentionState s);

// A string naming a state, or an object whose one key names it with the value
// null or {}. Errors: "unknown variant `x`, expected one of `active`, ...",
// "invalid value: map, expected map with a single key", "invalid type: U,
// expected unit", "invalid type: U, expected string or map".
Result<ThingsCollectionAttentionState> read_attention_state(const json::BufferedValue& v);

}  // namespace orvane
