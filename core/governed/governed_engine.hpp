#pragma once
// GovernedThings: the governed-thing engine. It plugs into AppState as the
// GovernedThingService (the governed road of AddThing, text-thing adoption
// for other commands), as a CommandEngine for CreateGovernedThing,
// AdoptLegacyTextThing, SetThingFieldValue and ClearThingFieldValue, and as
// a QueryEngine for the governed query kinds; its `appearance()` gives the
// appearance lines of thing records (make_app_query_context).
//
// It keeps one GovernedLog, the governed state of the whole log folded as
// the log grows, so no command or query reads and folds the whole log.
//
// Thread-safe; shared by every command and query task for the life of the
// state.

#include <memory>
#include <optional>
#include <string>

#include "core/dto/query.hpp"
#include "core/governed/governed_creation.hpp"
#include "core/queries/query_engine.hpp"
#include "core/queries/thing_dto.hpp"
#include "core/state/app_state.hpp"

namespace orvane {
class EventStore;
class QueryContext;
class RegistryClient;
}  // namespace orvane

namespace orvane::governed {

class GovernedThings final : public GovernedThingService, public CommandEngine, public QueryEngine {
 public:
  GovernedThings(std::shared_ptr<EventStore> store, std::shared_ptr<RegistryClient> registry,
                 DefinitionsOptions definitions = {});

  GovernedDeps deps() const { return deps_; }

  // --- GovernedThingService ---
  async::Task<Result<json::Tree>> create_governed_thing(std::shared_ptr<AppState> state, std::string parent_id,
                                                        std::string definition_id, std::optional<std::string> label,
                                                        bool place_at_bottom) override;
  async::Task<Result<void>> ensure_text_thing_governed(std::shared_ptr<AppState> state, std::string thing_id) override;

  // --- CommandEngine ---
  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;

  // --- QueryEngine ---
  // GetThingDefinition, GetGovernedThing, ListThingsByLifecycleStage,
  // GetNextForm, GetDefinitionForm, GetThingsCollectionAttention and
  // GetThingsCollectionDefinitionAvailability; `ctx` gives the thing index
  // and the install id.
  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;
  // The appearance lines of the things governed now; the store's text when
  // the log cannot be read.
  async::Task<Result<std::unique_ptr<AppearanceSource>>> appearance();

  // Folds the log so far, so that the first command need not (start-up).
  async::Task<Result<void>> warm();

 private:
  GovernedDeps deps_;
};

}  // namespace orvane::governed
