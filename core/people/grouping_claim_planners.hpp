#pragma once
// The people events this device appends so that its own people tree agrees
// with a grouping claim (people events never replicate, claims do). The
// planners only plan: they return the events in the order to append them,
// or an error text, and append nothing.
//
// Every planned event takes a fresh id from `new_id` and the claim's
// timestamp; the clock is never read.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/people/people_projection.hpp"

namespace orvane::people {

using NewId = std::function<std::string()>;

// Planned events for a claim event; empty for any other event. Fails with
// "Me identity not bootstrapped — set up your identity first", "This device
// must stay under your Me identity" or "Device label is required for someone
// else's device", dropping whatever was planned for the claim.
Result<std::vector<DomainEvent>> plan_people_updates_for_grouping_claim(const DomainEvent& claim,
                                                                        std::string_view local_install_id,
                                                                        const PeopleTreeDto& tree, const NewId& new_id);

// Puts the install under the Me person (nothing when it is there already).
Result<void> plan_assign_to_me(const PeopleTreeDto& tree, std::string_view install_id, const std::string& timestamp,
                               const NewId& new_id, std::vector<DomainEvent>& out);
// Takes the install away from the person holding it, when one does.
Result<void> plan_unassign_if_needed(const PeopleTreeDto& tree, std::string_view install_id,
                                     const std::string& timestamp, const NewId& new_id, std::vector<DomainEvent>& out);

}  // namespace orvane::people
