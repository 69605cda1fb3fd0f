#include "core/processes/process_engine.hpp"

#include <set>
#include <string>
#include <variant>

#include "core/async/runtime.hpp"
#include "core/base/not_available.hpp"
#include "core/commands/command_support.hpp"
#include "core/dto/command.hpp"
#include "core/dto/kind_index.hpp"
#include "core/processes/flow_commands.hpp"
#include "core/processes/subject_change.hpp"
#include "core/processes/successor_minting.hpp"

namespace orvane::processes {
namespace {

async::Task<Result<json::Tree>> missing(std::string_view name) { co_return fail(not_available_in_build(name)); }

}  // namespace

async::Task<Result<void>> ProcessEngine::warm() {
  auto installed_task = deps_.governed.definitions->bundled_definitions_installed();
  co_await std::move(installed_task);
  auto resolve_task = deps_.governed.definitions->ensure_resolved(std::string(kRelationDefinition));
  auto resolved = co_await std::move(resolve_task);
  if (!resolved) co_return fail(std::move(resolved.error()));
  // The governed fold of the whole log, which the first command would
  // otherwise build, and the definitions its things are pinned to, from the
  // cache only (no fetch at start-up; one that is not cached stays a miss).
  auto log_task = deps_.governed.log->current();
  auto governed = co_await std::move(log_task);
  if (!governed) co_return fail(std::move(governed.error()));
  std::set<std::string> refs;
  (*governed)->state.for_each([&](const GovernedThing& thing) {
    if (auto ref = thing.definition_ref()) refs.insert(std::move(*ref));
  });
  for (const auto& ref : refs) (void)deps_.governed.definitions->resolve_cached(ref);
  co_return Result<void>{};
}

bool ProcessEngine::handles(std::size_t kind) const {
  return kind == command_kind_of<cmd::ApplySubjectChange> || kind == command_kind_of<cmd::MintProcessSuccessor> ||
         kind == command_kind_of<cmd::ProposeEconomicDeal> || kind == command_kind_of<cmd::SetFlowGuideRoleBindings> ||
         kind == command_kind_of<cmd::ClaimFormBox>;
}

async::Task<Result<json::Tree>> ProcessEngine::handle(std::shared_ptr<AppState> state, Command command) {
  if (!state->thing_index || !state->event_store) {
    auto task = missing(command.name());
    co_return co_await std::move(task);
  }
  auto snapshots = commands::projection_snapshots(state);
  commands::CommandEnv env{std::move(state), std::move(snapshots)};
  if (auto* c = std::get_if<cmd::ApplySubjectChange>(&command.value)) {
    auto task = run_apply_subject_change(std::move(env), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::MintProcessSuccessor>(&command.value)) {
    auto task = mint_process_successor_handler(std::move(env), deps_.governed, std::move(c->prior_thing_id),
                                               std::nullopt, std::move(c->label));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::ProposeEconomicDeal>(&command.value)) {
    auto task = propose_economic_deal_handler(std::move(env), deps_, std::move(c->listing_context_thing_id),
                                              std::move(c->label));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::SetFlowGuideRoleBindings>(&command.value)) {
    auto task = run_set_flow_guide_role_bindings(std::move(env), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::ClaimFormBox>(&command.value)) {
    auto task = run_claim_form_box(std::move(env), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  auto task = missing(command.name());
  co_return co_await std::move(task);
}

std::shared_ptr<ProcessEngine> install_process_engine(AppState& state, governed::GovernedDeps governed,
                                                      std::shared_ptr<const ListingLookups> listings,
                                                      std::shared_ptr<FormBoxProgressSink> progress_sink) {
  if (!listings) listings = std::make_shared<NoListingLookups>();
  if (!progress_sink) progress_sink = std::make_shared<NoFormBoxProgress>();
  auto engine = std::make_shared<ProcessEngine>(
      ProcessDeps{std::move(governed), std::move(listings), std::move(progress_sink)});
  state.command_engines.push_back(engine);
  return engine;
}

}  // namespace orvane::processes
