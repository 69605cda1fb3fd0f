#pragma once
// Adoption of a legacy plain thing into the built-in text-thing definition
// "@orvane/text-thing@1.0.0": whether a thing still needs it, and the events
// that pin it to the definition and carry its current properties over as
// field values (the fixed field ids the thing index reads them back from).
//
// Pure functions over what they are given.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/env.hpp"
#include "core/events/domain.hpp"
#include "core/json/tree.hpp"
#include "core/projection/governed_thing_projection.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::governed {

// A plain text thing: trimmed type empty or exactly "thing", and no photo.
bool is_legacy_default_text_thing(const ThingRecord& record);

// False when the governed state pins the thing to a definition (id and
// version known), when the index holds no record of it, or when that record
// is not a legacy default text thing.
bool needs_text_thing_adoption(const GovernedState& state, const ThingIndex& index, std::string_view thing_id);
// The same over stored events (both folds built from them).
bool needs_text_thing_adoption(std::span<const StoredDomainEvent> events, std::string_view thing_id);

// ThingTypeVersionPublished ("@orvane/text-thing", "1.0.0", the document),
// then one ThingFieldValueSet per carried property: "@state" "active"
// always; status unless "open"; do date, colour, notes, time budget when
// present and not empty; special and help-me when true; location and
// duration when present. All with `actor` and `timestamp`, each with a new id
// from `ids`.
std::vector<DomainEvent> plan_text_thing_adoption_events(Env& ids, const ThingRecord& record, std::string_view actor,
                                                         std::string document_json, std::string_view timestamp);

// Appends one ThingFieldValueSet carrying the canonical JSON of `value`.
void push_field_set(Env& ids, std::vector<DomainEvent>& events, std::string_view thing_id, std::string_view field_id,
                    const json::Tree& value, std::string_view definition_ref, std::string_view actor,
                    std::string_view timestamp);

}  // namespace orvane::governed
