#include "core/inventory/inventory_engine.hpp"

#include <variant>

#include "core/dto/kind_index.hpp"
#include "core/base/not_available.hpp"
#include "core/dto/command.hpp"
#include "core/commands/command_support.hpp"
#include "core/inventory/pack_adoption.hpp"
#include "core/inventory/pack_queries.hpp"

namespace orvane::inventory {
namespace {

async::Task<Result<json::Tree>> missing(std::string_view name) { co_return fail(not_available_in_build(name)); }

}  // namespace

bool InventoryEngine::handles(std::size_t kind) const {
  return kind == command_kind_of<cmd::AdoptDefinitionPack> || kind == command_kind_of<cmd::AdoptCommunityCommodityPack> ||
         kind == command_kind_of<cmd::EnsureInventoriableDefinitionOnCollection> ||
         kind == command_kind_of<cmd::EnsureCollectionInventoryGrouping>;
}

async::Task<Result<json::Tree>> InventoryEngine::handle(std::shared_ptr<AppState> state, Command command) {
  if (!state->thing_index || !state->event_store) {
    auto task = missing(command.name());
    co_return co_await std::move(task);
  }
  auto snapshots = commands::projection_snapshots(state);
  commands::CommandEnv env{std::move(state), std::move(snapshots)};
  if (auto* c = std::get_if<cmd::AdoptDefinitionPack>(&command.value)) {
    auto task = run_adopt_definition_pack(std::move(env), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::AdoptCommunityCommodityPack>(&command.value)) {
    auto task = run_adopt_community_commodity_pack(std::move(env), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::EnsureInventoriableDefinitionOnCollection>(&command.value)) {
    auto task = run_ensure_inventoriable_definition(std::move(env), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  if (auto* c = std::get_if<cmd::EnsureCollectionInventoryGrouping>(&command.value)) {
    auto task = run_ensure_collection_inventory_grouping(std::move(env), deps_, std::move(*c));
    co_return co_await std::move(task);
  }
  auto task = missing(command.name());
  co_return co_await std::move(task);
}

bool InventoryEngine::answers(std::size_t kind) const {
  return kind == query_kind_of<qry::GetCollectionInventory> ||
         kind == query_kind_of<qry::GetCommunityCommodityPackAdoptionStatus> ||
         kind == query_kind_of<qry::ListBundledDefinitionPackStatuses> ||
         kind == query_kind_of<qry::ListDefinitionUpgradeCandidates> || kind == query_kind_of<qry::GetUnitSymbols>;
}

async::Task<Result<json::Tree>> InventoryEngine::answer(std::shared_ptr<QueryContext> ctx, Query query) {
  if (auto* q = std::get_if<qry::GetCollectionInventory>(&query.value)) {
    auto task = get_collection_inventory(deps_, std::move(ctx), std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetCommunityCommodityPackAdoptionStatus>(&query.value)) {
    auto task = community_commodity_pack_adoption_status(deps_, std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::ListBundledDefinitionPackStatuses>(&query.value)) {
    auto task = bundled_definition_pack_statuses(deps_, std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::ListDefinitionUpgradeCandidates>(&query.value)) {
    auto task = list_definition_upgrade_candidates(deps_, std::move(*q));
    co_return co_await std::move(task);
  }
  if (auto* q = std::get_if<qry::GetUnitSymbols>(&query.value)) {
    auto task = get_unit_symbols(deps_, std::move(*q));
    co_return co_await std::move(task);
  }
  auto task = missing(query.name());
  co_return co_await std::move(task);
}

}  // namespace orvane::inventory
