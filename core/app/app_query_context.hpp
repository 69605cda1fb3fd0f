#pragma once
// The query side's view of the application state: the StoreQueryContext over
// the state's install id, event store, thing index projection and runtime
// paths. It sits beside AppState, not in the query layer, so that the query
// layer never includes the command side.
//
// Build one per state and keep it for the life of the state: it holds the
// caches shared between queries and follows the store's wipes and purges from
// the moment it is made. `state.event_store` and `state.thing_index` must be
// set; the context shares them, not the state.

#include <memory>

#include "core/queries/query_context.hpp"
#include "core/state/app_state.hpp"

namespace orvane {

// `appearance` gives the appearance lines of governed things (the governed
// engine's); empty when no such engine is part of the build.
std::shared_ptr<QueryContext> make_app_query_context(const AppState& state, GovernedAppearanceFn appearance = {});

}  // namespace orvane
