#pragma once
// The collection and device views as a query engine: GetInstallRecentActivity,
// GetThingsCollectionActivity and GetDeviceClaimGraph, over the view rows
// kept current from the log and the thing index of the moment. The clock is
// the state's Env.

#include <memory>
#include <string>

#include "core/async/env.hpp"
#include "core/people/collection_views.hpp"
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

class ViewsEngine final : public QueryEngine {
 public:
  ViewsEngine(std::shared_ptr<EventStore> store, std::string local_install_id, std::shared_ptr<Env> env);
  ~ViewsEngine() override;

  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

 private:
  std::string local_install_id_;
  std::shared_ptr<Env> env_;
  std::unique_ptr<projection::LiveLogFold<ViewRowsFold>> rows_;
};

// Adds the engine over the state's store, install id and Env to
// `state.query_engines`.
std::shared_ptr<ViewsEngine> install_views_engine(AppState& state);

}  // namespace orvane::people
