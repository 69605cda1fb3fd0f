#pragma once
// Which domain events travel between devices: the replication allow-list of
// event type names (one list for both directions: export sends only these,
// import refuses the rest), the export eligibility test, the authoring install
// of an event and the Things collection a thing belongs to.
//
// Everything here is pure, never fails and may be called from any thread.
// Names and ids are compared byte for byte (no trimming, no case folding).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/events/domain.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {

// The 52 replicated type names in their PascalCase form ("ThingCreated").
std::span<const std::string_view> sync_allowed_event_types();

// True when `event_type` is one of the replicated names; false for any other
// text, the lowerCamelCase tags ("thingCreated") and the empty text included.
bool is_event_type_sync_allowed(std::string_view event_type);

// Whether a locally written event is exported: its type is replicated, it
// concerns a thing `index` holds, visible or deleted, and that thing has a
// Things collection root.
bool is_sync_eligible(const DomainEvent& event, const ThingIndex& index);

// The id of the Things collection root above `thing_id`, or none.
std::optional<std::string> resolve_things_collection_id(std::string_view thing_id, const ThingIndex& index);

// The field naming the install that wrote the event ("creator", "set_by",
// "from", ...), a view into the event; none for the kinds that carry no
// author (assignees, people, personas, installs, time budgets) and for a
// "ContactRequestPing" without a redeemer.
std::optional<std::string_view> event_authoring_install_id(const DomainEvent& event);

// True when the event's authoring install equals `install_id` exactly.
bool is_locally_authored(const DomainEvent& event, std::string_view install_id);

}  // namespace orvane
