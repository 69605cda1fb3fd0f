#include "core/governed/governed_engine.hpp"

#include <variant>

#include "core/dto/kind_index.hpp"
#include "core/governed/governed_commands.hpp"
#include "core/governed/governed_queries.hpp"
#include "core/queries/query_context.hpp"

namespace orvane::governed {
namespace {

commands::CommandEnv env_of(std::shared_ptr<AppState> state) {
  auto snapshots = commands::projection_snapshots(state);
  return commands::CommandEnv{std::move(state), std::move(snapshots)};
}

async::Task<Result<json::Tree>> missing(std::string_view name) { co_return fail(not_available_in_build(name)); }

}  // namespace

GovernedThings::GovernedThings(std::shared_ptr<EventStore> store, std::shared_ptr<RegistryClient> registry,
                               DefinitionsOptions definitions)
    : deps_{std::make_shared<const Definitions>(std::move(registry), std::move(definitions)),
            std::make_shared<GovernedLog>(std::move(store))} {}

async::Task<Result<json::Tree>> GovernedThings::create_governed_thing(std::shared_ptr<AppState> state,
                                                                      std::string parent_id, std::string definition_id,
                                                                      std::optional<std::string> label,
                                                                      bool place_at_bottom) {
  auto task = create_governed_thing_handler(env_of(std::move(state)), deps_, std::move(parent_id),
                                            std::move(definition_id), std::move(label), place_at_bottom);
  co_return co_await std::move(task);
}

async::Task<Result<void>> GovernedThings::ensure_text_thing_governed(std::shared_ptr<AppState> state,
                                                                     std::string thing_id) {
  auto task = governed::ensure_text_thing_governed(env_of(std::move(state)), deps_, std::move(thing_id));
  co_return co_await std::move(task);
}

bool GovernedThings::handles(std::size_t kind) const {
  return kind == command_kind_of<cmd::CreateGovernedThing> || kind == command_kind_of<cmd::AdoptLegacyTextThing> ||
         kind == command_kind_of<cmd::SetThingFieldValue> || kind == command_kind_of<cmd::ClearThingFieldValue>;
}

async::Task<Result<json::Tree>> GovernedThings::handle(std::shared_ptr<AppState> state, Command command) {
  if (!state->thing_index || !state->event_store) {
    auto task = missing(command.name());
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::CreateGovernedThing>(&command.value)) {
    auto task = run_create_governed_thing(env_of(std::move(state)), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::AdoptLegacyTextThing>(&command.value)) {
    auto task = run_adopt_legacy_text_thing(env_of(std::move(state)), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::SetThingFieldValue>(&command.value)) {
    auto task = run_set_thing_field_value(deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::ClearThingFieldValue>(&command.value)) {
    auto task = run_clear_thing_field_value(deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  auto task = missing(command.name());
  co_return co_await std::move(task);
}

bool GovernedThings::answers(std::size_t kind) const {
  return kind == query_kind_of<qry::GetThingDefinition> || kind == query_kind_of<qry::GetGovernedThing> ||
         kind == query_kind_of<qry::ListThingsByLifecycleStage> || kind == query_kind_of<qry::GetNextForm> ||
         kind == query_kind_of<qry::GetDefinitionForm> || kind == query_kind_of<qry::GetThingsCollectionAttention> ||
         kind == query_kind_of<qry::GetThingsCollectionDefinitionAvailability>;
}

async::Task<Result<json::Tree>> GovernedThings::answer(std::shared_ptr<QueryContext> ctx, Query query) {
  if (auto* q = std::get_if<qry::GetThingDefinition>(&query.value)) {
    auto task = get_thing_definition(deps_, std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetGovernedThing>(&query.value)) {
    auto task = get_governed_thing(deps_, std::move(ctx), std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::ListThingsByLifecycleStage>(&query.value)) {
    auto task = list_things_by_lifecycle_stage(deps_, std::move(ctx), std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetNextForm>(&query.value)) {
    auto task = get_next_form(deps_, std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetDefinitionForm>(&query.value)) {
    auto task = get_definition_form(deps_, std::move(*q));
    co_return co_await std::move(task);
  }
  if (std::get_if<qry::GetThingsCollectionAttention>(&query.value)) {
    auto task = get_things_collection_attention(deps_, std::string(ctx->install_id()));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetThingsCollectionDefinitionAvailability>(&query.value)) {
    auto task = get_things_collection_definition_availability(deps_, std::move(*q));
    co_return co_await std::move(task);
  }
  auto task = missing(query.name());
  co_return co_await std::move(task);
}

async::Task<Result<std::unique_ptr<AppearanceSource>>> GovernedThings::appearance() {
  auto log_task = deps_.log->current();
  auto governed = co_await std::move(log_task);
  if (!governed) co_return fail(std::move(governed.error()));
  co_return std::unique_ptr<AppearanceSource>(std::make_unique<GovernedAppearance>(std::move(*governed)));
}

async::Task<Result<void>> GovernedThings::warm() {
  auto log_task = deps_.log->current();
  auto governed = co_await std::move(log_task);
  if (!governed) co_return fail(std::move(governed.error()));
  co_return Result<void>{};
}

}  // namespace orvane::governed
