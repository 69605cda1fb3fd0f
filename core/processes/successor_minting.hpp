#pragma once
// Process successor minting: a new governed thing of the prior process's
// definition (or of one the caller names) under the prior thing's parent,
// the lineage recorded by a relationship thing ("Process lineage", fields
// "successor" and "predecessor") and the relation "precededBy", and for an
// economic deal leg its "dealRef", its prefilled fields (deal terms turned
// into stock quantities of the collection's inventory) and its "Starter"
// binding to this install.
//
// Planning appends nothing except what the deal-leg road needs at once:
// enabling the leg definition and the collection's inventory things
// (folder, add/remove process, commodity thing), each under the
// collection's inventory lock. Errors are display texts; nothing appended
// by an earlier step is rolled back.

#include <optional>
#include <string>
#include <vector>

#include "core/commands/command_support.hpp"
#include "core/governed/governed_creation.hpp"
#include "definition-kernel/resolve.hpp"

namespace orvane::processes {

inline constexpr std::string_view kRelationDefinition = "@orvane/rel-process-preceded-by@0.1.0";
inline constexpr std::string_view kLineageLabel = "Process lineage";
inline constexpr std::string_view kPrecededBy = "precededBy";

struct ProcessSuccessorPlan {
  std::vector<DomainEvent> events;
  std::string thing_id;
  std::string relationship_thing_id;
  std::string prior_thing_id;
  std::string definition_id;
  std::string parent_id;
  // The parent's placement lock, held until the plan is dropped (after its
  // append), so no other creation there picks the same ordering key.
  std::shared_ptr<async::KeyedLock::Guard> placement_lock;
};

// The plan, not appended, holding the parent's placement lock. Errors:
// "prior Process Thing {} not found", "prior Thing has no definition
// stamp", the registry client's text, "definition '{}' is not a Process —
// cannot mint a successor", the texts of governed creation and of the stock
// remapping ("commodity create missing thingId", "Unit '{}' not found in
// inventory ThingsCollection after ensure").
async::Task<Result<ProcessSuccessorPlan>> plan_mint_process_successor(commands::CommandEnv env,
                                                                      governed::GovernedDeps deps,
                                                                      std::optional<std::string> definition_override,
                                                                      std::optional<std::string> label,
                                                                      std::optional<std::string> parent_override,
                                                                      std::string prior_thing_id);

// The same in two steps, for a caller that appends several plans in one
// batch. The draft does everything but placing the two new things (and
// appends the deal-leg set-up at once, taking the inventory and placement
// locks it needs); the caller then holds placement_lock_key(parent_id) of
// every draft, takes an index under it and places each draft, and appends
// before letting go. Drafting takes no lock a caller may already hold, so
// drafting every successor before taking the placement locks cannot
// deadlock.
struct ProcessSuccessorDraft {
  std::string prior_thing_id;
  std::string definition_id;
  std::string parent_id;
  std::string root_id;
  std::string label;
  std::string timestamp;
  governed::ResolvedPtr definition;
  // Deal-leg extras ("dealRef", the prefilled fields, "@roleBindings"),
  // planned only when the prior thing is governed.
  bool deal_leg_extras = false;
  std::vector<std::pair<std::string, json::Tree>> seeds;
};
async::Task<Result<ProcessSuccessorDraft>> draft_process_successor(
    commands::CommandEnv env, governed::GovernedDeps deps, std::optional<std::string> definition_override,
    std::optional<std::string> label, std::optional<std::string> parent_override, std::string prior_thing_id);
async::Task<Result<ProcessSuccessorPlan>> place_process_successor(commands::CommandEnv env, governed::GovernedDeps deps,
                                                                  ProcessSuccessorDraft draft,
                                                                  std::shared_ptr<const ThingIndex> index);

// A governed child of `parent_id` placed last, planned as governed creation
// plans it. Where `index` keeps the parent's last child, the key and the
// position text come from it and the live count, without walking the
// siblings.
async::Task<Result<governed::PlannedGovernedThing>> plan_last_governed_child(
    commands::CommandEnv env, governed::GovernedDeps deps, std::shared_ptr<const ThingIndex> index,
    std::string parent_id, std::string definition_id, std::string timestamp, std::optional<std::string> label);

// MintProcessSuccessor: the role check on the governed prior thing (its
// finding's message is the command's error and nothing is stored), the plan
// appended in one batch, both new things given their parent's colour, and
// {"definitionId", "priorThingId", "relationshipThingId", "thingId"}.
async::Task<commands::Reply> mint_process_successor_handler(commands::CommandEnv env, governed::GovernedDeps deps,
                                                            std::string prior_thing_id,
                                                            std::optional<std::string> definition_override,
                                                            std::optional<std::string> label);

// The prefill rules of the first guide's entry FormBoxes; else those of the
// first collect-fields step that has any.
std::vector<definition_kernel::KnownPrefill> entry_collect_fields_prefills(
    const definition_kernel::ResolvedDefinition& definition);

// An object whose "commodity" and "unit" are non-blank texts.
bool looks_like_stock_quantity(const json::Tree& value);

struct DealTermsQuantity {
  std::string commodity_definition_id;
  std::string commodity_label;
  double amount = 0;
  std::string unit_symbol;
};
// A deal-terms leg {"amount" (> 0, a number or a numeric text),
// "commodityDefinitionId", "commodityLabel" (defaults to the id),
// "unitSymbol"}, trimmed; none otherwise.
std::optional<DealTermsQuantity> parse_deal_terms_quantity(const json::Tree& value);

}  // namespace orvane::processes
