#pragma once
// The people engine: one people tree kept current from the event store's
// broadcast (a LiveLogFold), shared as immutable snapshots. It is the
// state's PeopleTree (the people commands' checks, the Me installs the plan
// reads) and answers GetPeople.
//
// Thread-safe; snapshots stay unchanged for as long as they are held.

#include <memory>
#include <mutex>
#include <string>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/people/people_projection.hpp"
#include "core/queries/query_engine.hpp"
#include "core/state/app_state.hpp"

namespace orvane {
class EventStore;
namespace projection {
template <class Fold>
class LiveLogFold;
}
}  // namespace orvane

namespace orvane::people {

class PeopleEngine final : public PeopleTree, public QueryEngine {
 public:
  PeopleEngine(std::shared_ptr<EventStore> store, std::string local_install_id);
  ~PeopleEngine() override;

  // The tree of every event stored so far; the store's text when the log
  // cannot be read.
  async::Task<Result<std::shared_ptr<const PeopleSnapshot>>> snapshot() const;

  async::Task<Result<std::shared_ptr<const PeopleTreeView>>> current() const override;

  // GetPeople: the people tree as JSON.
  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

 private:
  std::unique_ptr<projection::LiveLogFold<PeopleFold>> live_;
  std::mutex json_mu_;
  std::shared_ptr<const PeopleSnapshot> json_of_;
  std::shared_ptr<const json::Tree> json_;
};

// The PeopleTreeView of one snapshot.
std::shared_ptr<const PeopleTreeView> people_tree_view(std::shared_ptr<const PeopleSnapshot> snapshot);
// The tree behind a view this engine made; none for any other view.
const PeopleTreeDto* people_tree_of(const PeopleTreeView& view);

// Makes the engine over `state.event_store` and `state.install_id`, sets it
// as `state.people_tree`, adds it to `state.query_engines` and its grouping
// claim command (grouping_claim_commands.hpp) to `state.command_engines`.
std::shared_ptr<PeopleEngine> install_people_engine(AppState& state);

}  // namespace orvane::people
