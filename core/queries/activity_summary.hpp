#pragma once
// The history of one thing as the UI lists it: one ThingActivity row per
// stored event, with a one-line summary, the event's time, its author install
// and the extra indicator of a reordering.
//
// Every function here is pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/events/domain.hpp"
#include "core/json/tree.hpp"

namespace orvane {

// One row of the thing history (snake_case keys).
struct ThingActivity {
  std::int64_t seq = 0;
  std::string event_type;
  std::string payload_summary;
  std::string timestamp;
  std::optional<std::string> thing_id;          // omitted when none
  std::optional<std::string> actor_install_id;  // omitted when none
  std::optional<std::string> extra_indicator;   // omitted when none

  bool operator==(const ThingActivity&) const = default;
};

// The one-line summary of any of the 73 kinds. Byte cuts never split a
// UTF-8 character (they stop before it).
std::string activity_payload_summary(const DomainEvent& event);
// The event's thing id, none when it concerns no thing.
std::optional<std::string> activity_thing_id(const DomainEvent& event);
// The install that made the change, for the kinds that name one (copied even
// when empty); none for every other kind.
std::optional<std::string> event_actor_install_id(const DomainEvent& event);
// The "extra_indicator" of a thingRankSet; none for every other kind.
std::optional<std::string> activity_extra_indicator(const DomainEvent& event);

ThingActivity thing_activity_from_stored(const StoredDomainEvent& stored);
json::Tree thing_activity_to_tree(const ThingActivity& row);

}  // namespace orvane
