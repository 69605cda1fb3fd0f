#pragma once
// InventoryEngine: stock, units and the built-in packs in a Things
// collection. It plugs into AppState as a QueryEngine for
// GetCollectionInventory, GetCommunityCommodityPackAdoptionStatus,
// ListBundledDefinitionPackStatuses, ListDefinitionUpgradeCandidates and
// GetUnitSymbols, and as a CommandEngine for the adoption and inventory
// commands.
//
// It reads the governed engine's snapshot (the same GovernedLog), so no
// query or command folds the log of its own.
//
// Thread-safe; shared by every command and query task for the life of the
// state.

#include <memory>

#include "core/governed/governed_creation.hpp"
#include "core/queries/query_engine.hpp"
#include "core/state/app_state.hpp"

namespace orvane::inventory {

class InventoryEngine final : public CommandEngine, public QueryEngine {
 public:
  explicit InventoryEngine(governed::GovernedDeps deps) : deps_(std::move(deps)) {}

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;

  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

 private:
  governed::GovernedDeps deps_;
};

}  // namespace orvane::inventory
