#pragma once
// GovernedThings: the governed-thing engine. It plugs into AppState as the
// GovernedThingService (the governed road of AddThing, text-thing adoption
// for other commands) and as a CommandEngine for CreateGovernedThing,
// AdoptLegacyTextThing, SetThingFieldValue and ClearThingFieldValue, and
// answers the governed query kinds.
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
#include "core/queries/thing_dto.hpp"
#include "core/state/app_state.hpp"

namespace orvane {
class EventStore;
class QueryContext;
class RegistryClient;
}  // namespace orvane

namespace orvane::governed {

class GovernedThings final : public GovernedThingService, public CommandEngine {
 public:
  GovernedThings(std::shared_ptr<EventStore> store, std::shared_ptr<RegistryClient> registry);

  GovernedDeps deps() const { return deps_; }

  // --- GovernedThingService ---
  async::Task<Result<json::Tree>> create_governed_thing(std::shared_ptr<AppState> state, std::string parent_id,
                                                        std::string definition_id, std::optional<std::string> label,
                                                        bool place_at_bottom) override;
  async::Task<Result<void>> ensure_text_thing_governed(std::shared_ptr<AppState> state, std::string thing_id) override;

  // --- CommandEngine ---
  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;

  // --- queries ---
  // Whether this engine answers the query kind of index `kind`.
  bool answers(std::size_t kind) const;
  // Answers one query of such a kind; `ctx` gives the thing index and the
  // install id.
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query);
  // The appearance lines of the things governed now; the store's text when
  // the log cannot be read.
  async::Task<Result<std::unique_ptr<AppearanceSource>>> appearance();

  // Folds the log so far, so that the first command need not (start-up).
  async::Task<Result<void>> warm();

 private:
  GovernedDeps deps_;
};

}  // namespace orvane::governed
