/*
 * Turns attention states into their texts and JSON values back into states. The enum's number is
 * the index into both name arrays, and the reader finds that same index by searching the first
 * one.
 */
#include "core/dto/attention_state.hpp"

#include <array>

#include "core/json/describe.hpp"
#include "core/json/record_reader.hpp"

namespace orvane {
namespace {

// Must keep the enum's order, as must kDebugNames: "muted" at index 2 is cast straight to Muted.
constexpr std::array<std::string_view, 4> kNames = {"active", "quiet", "muted", "archived"};
constexpr std::array<std::string_view, 4> kDebugNames = {"Active", "Quiet", "Muted", "Archived"};

Result<ThingsCollectionAttentionState> by_name(std::string_view name) {
  if (auto i = json::match_name(name, kNames)) return static_cast<ThingsCollectionAttentionState>(*i);
  return fail(json::unknown_variant(name, kNames));
}

}  // namespace

std::string_view attention_state_name(ThingsCollectionAttentionState s) { return kNames[static_cast<int>(s)]; }
std::string_view attention_state_debug_name(ThingsCollectionAttentionState s) {
  return kDebugNames[static_cast<int>(s)];
}

Result<ThingsCollectionAttentionState> read_attention_state(const json::BufferedValue& v) {
  if (v.is_string()) return by_name(v.as_string());
  if (v.is_object()) {
    const auto& members = v.as_object();
    // Refuses the empty object too, so front() below has a member to return.
    if (members.size() != 1) return fail(json::invalid_value("map", "map with a single key"));
    auto state = by_name(members.front().key);
    if (!state) return state;
    const auto& inner = members.front().value;
    // {"quiet": null} and {"quiet": {}} both give Quiet; {"quiet": 1} fails.
    const bool unit = inner.is_null() || (inner.is_object() && inner.as_object().empty());
    if (!unit) return fail(json::invalid_type(inner, "unit"));
    return state;
  }
  return fail(json::invalid_type(v, "string or map"));
}

}  // namespace orvane
