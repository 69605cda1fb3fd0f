#pragma once
// Creating definition-governed things, adopting legacy text things into the
// text-thing definition, and the comparisons of definition references that
// ignore versions.
//
// The operations that check and then append hold the command layer's keyed
// lock for the whole check-then-append (a registry fetch is made before the
// lock is taken, never under it): placement and availability under the
// parent ("order:{parent}", the key reorders take too), adoption under the
// thing ("adopt:{thing}"), so two concurrent calls can neither both pass a
// check nor pick the same ordering key.
//
// Errors are display texts: the fixed ones quoted below, or the event
// store's, registry client's and definition cache's texts unchanged. Nothing
// appended before a later failure is rolled back.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/command_support.hpp"
#include "core/events/domain.hpp"
#include "core/governed/definitions.hpp"
#include "core/governed/governed_log.hpp"

namespace orvane::governed {

// What the governed operations read besides the command environment.
struct GovernedDeps {
  std::shared_ptr<const Definitions> definitions;
  std::shared_ptr<GovernedLog> log;
};

// The keyed-lock keys.
std::string placement_lock_key(std::string_view parent_id);
std::string adoption_lock_key(std::string_view thing_id);

// Checks that the definition may be created in the parent's collection
// (enabling an economic-intent definition there first when it is not yet),
// pins it, appends ThingCreated, ThingRankSet, ThingTypeVersionPublished and
// the parent's colour (ThingColorSet, when it has one) as one batch,
// notifies the UI and answers {"thingId": id}. The definition is resolved
// before the parent's lock is taken. Errors: "definition '{}' is not
// available for create in this Things collection", the package id parser's
// texts, "definition {} not in cache".
async::Task<commands::Reply> create_governed_thing_handler(commands::CommandEnv env, GovernedDeps deps,
                                                           std::string parent_id, std::string definition_id,
                                                           std::optional<std::string> label, bool place_at_bottom);

struct PlannedGovernedThing {
  std::string thing_id;
  std::vector<DomainEvent> events;  // ThingCreated, ThingRankSet, ThingTypeVersionPublished
};
// The same three events placed in `index` at `timestamp`, without the
// availability check, appending nothing.
async::Task<Result<PlannedGovernedThing>> plan_create_governed_thing(
    commands::CommandEnv env, GovernedDeps deps, std::shared_ptr<const ThingIndex> index, std::string parent_id,
    std::string definition_id, std::string timestamp, std::optional<std::string> label, bool place_at_bottom);
// The same with the content locale given (local_content_locale), for a
// caller planning several things that reads the locale once.
async::Task<Result<PlannedGovernedThing>> plan_create_governed_thing_in_locale(
    commands::CommandEnv env, GovernedDeps deps, std::shared_ptr<const ThingIndex> index, std::string parent_id,
    std::string definition_id, std::string timestamp, std::optional<std::string> label, bool place_at_bottom,
    std::string locale);

// Adopts a legacy text thing into "@orvane/text-thing@1.0.0" (one batch);
// success without appending when it needs no adoption (already pinned, not
// in the index, another type, a photo). Errors: "Thing '{}' not found",
// "Thing '{}' is not a legacy text thing", "definition {} not in cache".
async::Task<Result<void>> ensure_text_thing_governed(commands::CommandEnv env, GovernedDeps deps, std::string thing_id);

// The id unchanged once the event history has been read; only an unreadable
// store fails.
async::Task<Result<std::string>> ensure_things_collection_root(commands::CommandEnv env, GovernedDeps deps,
                                                               std::string things_collection_thing_id,
                                                               std::optional<std::string> label);

// A trimmed, non-blank stamp equal to the package, or equal to it once both
// are cut at their last "@" (an "@" that is the first character does not
// cut).
bool stamps_match_package(std::string_view stamp, std::string_view package);
// Whether a record is a process of the wanted definition base under the
// wanted parent: same parent, and the record's stamp base equal to `wanted`
// (no base on either side matches too).
bool is_process_of(const ThingRecord& record, std::string_view parent_id, std::optional<std::string_view> wanted);

}  // namespace orvane::governed
