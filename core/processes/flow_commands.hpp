#pragma once
// The commands that write a governed thing's flow fields directly and the
// deal proposal:
//
// - SetFlowGuideRoleBindings replaces "@roleBindings" after checking that no
//   two incompatible roles share a candidate ("{} and {} must be different
//   people"); equal bindings store nothing. Answers {"ok", "thingId"}.
// - ClaimFormBox records this install as the claimant of one FormBox in
//   "@formBoxClaims", replacing an earlier claimant. Answers {"formBoxId",
//   "ok", "thingId"}.
// - ProposeEconomicDeal creates an economic deal under a listing-context
//   thing, stamped with the offer as seen ("originatingOffer"). Answers
//   {"listingContextThingId", "listingId", "thingId",
//   "thingsCollectionThingId"}.
//
// The two field commands read and rewrite the thing's flow fields under its
// flow key, so concurrent claims of one thing are applied one after the
// other and none is lost.

#include <optional>
#include <string>

#include "core/commands/command_support.hpp"
#include "core/dto/command.hpp"
#include "core/processes/process_deps.hpp"

namespace orvane::processes {

async::Task<commands::Reply> run_set_flow_guide_role_bindings(commands::CommandEnv env, ProcessDeps deps,
                                                              cmd::SetFlowGuideRoleBindings c);
async::Task<commands::Reply> run_claim_form_box(commands::CommandEnv env, ProcessDeps deps, cmd::ClaimFormBox c);

// Errors: "listing-context Thing {} not found", "Propose… requires a
// listing-context Thing", "listing-context missing listingId", "economic
// deal missing thingId", and those of governed creation and the store.
async::Task<commands::Reply> propose_economic_deal_handler(commands::CommandEnv env, ProcessDeps deps,
                                                           std::string listing_context_thing_id,
                                                           std::optional<std::string> label);

}  // namespace orvane::processes
