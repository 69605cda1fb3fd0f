#include "core/state/app_state.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// A handle whose release is recorded; it points at nothing.
template <class T>
std::shared_ptr<T> recorded(std::vector<std::string>& log, std::string name) {
  return std::shared_ptr<T>(nullptr, [&log, name = std::move(name)](T*) { log.push_back(name); });
}

TEST(AppState, MembersAreReleasedInTheCompositionsOrder) {
  std::vector<std::string> log;
  {
    auto state = std::make_shared<AppState>();
    // Filled in declaration order, so that C++'s own (reverse) order would
    // show.
    state->runtime_paths = recorded<const host::RuntimePaths>(log, "runtime_paths");
    state->event_sink = recorded<host::EventSink>(log, "event_sink");
    state->platform_media = recorded<host::PlatformMedia>(log, "platform_media");
    state->event_store = recorded<EventStore>(log, "event_store");
    state->thing_index = recorded<projection::ThingIndexProjection>(log, "thing_index");
    state->registry_client = recorded<RegistryClient>(log, "registry_client");
    state->sync_engine = recorded<SyncEngineWake>(log, "sync_engine");
    state->relay_client = recorded<RelayClient>(log, "relay_client");
    state->governed_things = recorded<GovernedThingService>(log, "governed_things");
    state->listing_plane = recorded<ListingPlane>(log, "listing_plane");
    state->people_tree = recorded<const PeopleTree>(log, "people_tree");
    state->command_engines.push_back(recorded<CommandEngine>(log, "command_engine"));
    state->query_engines.push_back(recorded<QueryEngine>(log, "query_engine"));
    state->query_context = recorded<QueryContext>(log, "query_context");
  }
  EXPECT_EQ(
      log, (std::vector<std::string>{"query_context", "query_engine", "command_engine", "governed_things",
                                     "people_tree", "runtime_paths", "event_sink", "platform_media", "relay_client",
                                     "event_store", "sync_engine", "thing_index", "registry_client", "listing_plane"}));
}

TEST(AppState, AHolderOutsideKeepsItsMemberAlive) {
  std::vector<std::string> log;
  std::shared_ptr<EventStore> kept;
  {
    AppState state;
    state.event_store = recorded<EventStore>(log, "event_store");
    kept = state.event_store;
  }
  EXPECT_TRUE(log.empty());
  kept.reset();
  EXPECT_EQ(log, std::vector<std::string>{"event_store"});
}

}  // namespace
}  // namespace orvane
