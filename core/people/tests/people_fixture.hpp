/*
 * Tests send commands and queries as JSON text; command() and query() parse them into typed
 * records and run them to the end on the fixture's own runtime, so test bodies stay synchronous.
 * Read and handler errors come back as values to compare, not as test failures. The thing index
 * follows the store in the background, so a test that appends events calls caught_up() before it
 * reads what the index derives from them.
 */
#pragma once
// An AppState over a real event store (behind a FaultyEventStore), a live
// thing index projection and the people engine, for the engine and query
// tests of this layer.

#include <gtest/gtest.h>

#include <chrono>

#include "core/app/app_query_context.hpp"
#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/people/people_engine.hpp"
#include "core/people/search_engine.hpp"
#include "core/people/views_engine.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/store/event_store.hpp"
#include "core/store/tests/faulty_event_store.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::people::testkit {

inline constexpr const char* kLocal = "local-install-0001";

class PeopleFixture : public ::testing::Test {
 protected:
  // The state must be filled before install_engines() runs at the end: the views engine, for one,
  // takes the event store, install id and env from it at construction.
  void SetUp() override {
    auto opened = SqliteDomainEventStore::open(dir.file("eventstore.sqlite3"));
    ASSERT_TRUE(opened.has_value());
    // Tests keep this typed pointer to reach the wrapper, while the state uses the same object as
    // its event store.
    faulty = std::make_shared<orvane::testing::FaultyEventStore>(*opened);
    auto checkpoints = projection::ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
    ASSERT_TRUE(checkpoints.has_value());
    state->install_id = kLocal;
    state->env = env;
    state->data_dir = dir.path();
    state->event_store = faulty;
    state->thing_index = projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(nullptr));
    state->thing_index->start(state->event_store, &rt);
    install_engines();
  }
  void TearDown() override {
    rt.block_on(state->thing_index->shutdown());
    state.reset();
  }
  // What each test's engines are; the people engine by default.
  virtual void install_engines() {
    // The search engine is given the people engine, so that one has to be installed first. An
    // override that does not assign `engine` leaves it null.
    engine = install_people_engine(*state);
    install_search_engine(*state, engine, nullptr);
    install_views_engine(*state);
  }

  std::string command(const std::string& record) {
    auto read = read_command(json::from_tree(json::Tree::parse(record)));
    if (!read) return "error: " + read.error().message;
    auto answer = rt.block_on(commands::handle_command(state, std::move(*read)));
    if (!answer) return "error: " + answer.error().message;
    return json::write_tree(*answer);
  }
  // The answer of a query record, or {"error": message}.
  json::Tree query(const std::string& record) {
    auto read = read_query(json::from_tree(json::Tree::parse(record)));
    if (!read) return json::Tree{{"error", read.error().message}};
    auto ctx = make_app_query_context(*state);
    auto answer = rt.block_on(handle_query(*ctx, std::move(*read)));
    if (!answer) return json::Tree{{"error", answer.error().message}};
    return *answer;
  }
  void append(DomainEvent e) { ASSERT_TRUE(rt.block_on(state->event_store->append(std::move(e))).has_value()); }
  void append_all(std::vector<DomainEvent> events) {
    ASSERT_TRUE(rt.block_on(state->event_store->append_batch(std::move(events))).has_value());
  }
  std::int64_t head() { return *rt.block_on(state->event_store->head_seq()); }
  void caught_up() {
    using namespace std::chrono_literals;
    ASSERT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 5000ms)));
  }

  // Members are destroyed in reverse order, so the pointers to engine, state and store are
  // released before the temp dir and the runtime beneath them.
  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  std::shared_ptr<orvane::testing::FaultyEventStore> faulty;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<PeopleEngine> engine;
};

}  // namespace orvane::people::testkit
