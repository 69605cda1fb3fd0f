#include "core/app/app_query_context.hpp"

#include "core/queries/store_query_context.hpp"

namespace orvane {

std::shared_ptr<QueryContext> make_app_query_context(const AppState& state, GovernedAppearanceFn appearance) {
  return std::make_shared<StoreQueryContext>(state.install_id, state.event_store, state.thing_index,
                                             state.runtime_paths, state.query_engines, std::move(appearance));
}

}  // namespace orvane
