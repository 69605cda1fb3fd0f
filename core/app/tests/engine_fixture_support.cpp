#include "engine_fixture_support.hpp"

#include <chrono>

#include "core/commands/handle_command.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/store/event_store.hpp"

namespace orvane::testing {

using namespace std::chrono_literals;

void RecordingSink::emit_json(std::string_view name, const json::Tree& payload) {
  std::lock_guard lock(mu);
  events.emplace_back(std::string(name), payload);
}

void EngineFixture::SetUp() {
  auto store = SqliteDomainEventStore::open(tmp.file("eventstore.sqlite3"));
  ASSERT_TRUE(store.has_value());
  auto checkpoints = projection::ProjectionCheckpointStore::open(tmp.file("projection_checkpoints.sqlite3"));
  ASSERT_TRUE(checkpoints.has_value());
  state->install_id = kEngineTestInstall;
  state->env = env;
  state->data_dir = tmp.path();
  state->event_store = *store;
  state->thing_index = projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(sink));
  state->thing_index->start(state->event_store, &rt);
}

void EngineFixture::TearDown() {
  if (state && state->thing_index) rt.block_on(state->thing_index->shutdown());
  ctx.reset();
  state.reset();
}

Result<json::Tree> EngineFixture::send(Command command) {
  return rt.block_on(commands::handle_command(state, std::move(command)));
}

json::Tree EngineFixture::ok(Command command) {
  auto r = send(std::move(command));
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? *r : json::Tree();
}

std::string EngineFixture::err(Command command) {
  auto r = send(std::move(command));
  EXPECT_FALSE(r.has_value()) << json::write_tree(*r);
  return r ? std::string() : r.error().message;
}

Result<json::Tree> EngineFixture::ask(Query query) { return rt.block_on(handle_query(*ctx, std::move(query))); }

json::Tree EngineFixture::ask_ok(Query query) {
  auto r = ask(std::move(query));
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? *r : json::Tree();
}

std::vector<StoredDomainEvent> EngineFixture::all() {
  return rt.block_on(state->event_store->read_after_sequence(0, -1)).value();
}

std::vector<DomainEvent> EngineFixture::since(std::size_t n) {
  std::vector<DomainEvent> out;
  auto events = all();
  for (std::size_t i = n; i < events.size(); ++i) out.push_back(events[i].event);
  return out;
}

void EngineFixture::seed(DomainEvent e) {
  ASSERT_TRUE(rt.block_on(state->event_store->append(std::move(e))).has_value());
}

std::shared_ptr<const ThingIndex> EngineFixture::index() {
  EXPECT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 60s)));
  return state->thing_index->get();
}

}  // namespace orvane::testing
