#include "inventory_support.hpp"

#include <chrono>

#include "core/app/app_query_context.hpp"
#include "core/commands/handle_command.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/registry/registry_client.hpp"
#include "core/store/event_store.hpp"

namespace orvane::inventory::test {

using namespace std::chrono_literals;

void RecordingSink::emit_json(std::string_view name, const json::Tree& payload) {
  std::lock_guard lock(mu);
  events.emplace_back(std::string(name), payload);
}

void InventoryFixture::SetUp() {
  auto store = SqliteDomainEventStore::open(tmp.file("eventstore.sqlite3"));
  ASSERT_TRUE(store.has_value());
  auto checkpoints = projection::ProjectionCheckpointStore::open(tmp.file("projection_checkpoints.sqlite3"));
  ASSERT_TRUE(checkpoints.has_value());
  ::testing::internal::CaptureStderr();
  auto cache = RegistryCache::open(tmp.file("definition_cache.sqlite3"), std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cache.has_value());
  registry_cache = *cache;
  registry.route("GET", "/packages/snapshot", testing::HttpAnswer::json(503, "{}"));
  auto client = std::make_shared<RegistryClient>(registry_cache, registry.base_url());
  client->ensure_bundled_definitions_cached();

  state->install_id = kInstall;
  state->env = env;
  state->data_dir = tmp.path();
  state->event_store = *store;
  state->thing_index = projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(sink));
  state->thing_index->start(state->event_store, &rt);
  state->registry_client = client;
  state->event_sink = sink;
  governed_engine = std::make_shared<governed::GovernedThings>(state->event_store, client);
  state->governed_things = governed_engine;
  state->command_engines.push_back(governed_engine);
  state->query_engines.push_back(governed_engine);
  engine = std::make_shared<InventoryEngine>(governed_engine->deps());
  state->command_engines.push_back(engine);
  state->query_engines.push_back(engine);
  ctx = make_app_query_context(*state, [e = governed_engine] { return e->appearance(); });
}

void InventoryFixture::TearDown() {
  rt.block_on(state->thing_index->shutdown());
  ctx.reset();
  state.reset();
}

Result<json::Tree> InventoryFixture::send(Command command) {
  return rt.block_on(commands::handle_command(state, std::move(command)));
}
json::Tree InventoryFixture::ok(Command command) {
  auto r = send(std::move(command));
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? *r : json::Tree();
}
std::string InventoryFixture::err(Command command) {
  auto r = send(std::move(command));
  EXPECT_FALSE(r.has_value()) << json::write_tree(*r);
  return r ? std::string() : r.error().message;
}
Result<json::Tree> InventoryFixture::ask(Query query) {
  return rt.block_on(handle_query(*ctx, std::move(query)));
}
json::Tree InventoryFixture::ask_ok(Query query) {
  auto r = ask(std::move(query));
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? *r : json::Tree();
}

std::vector<StoredDomainEvent> InventoryFixture::all() {
  return rt.block_on(state->event_store->read_after_sequence(0, -1)).value();
}
std::vector<DomainEvent> InventoryFixture::since(std::size_t n) {
  std::vector<DomainEvent> out;
  auto events = all();
  for (std::size_t i = n; i < events.size(); ++i) out.push_back(events[i].event);
  return out;
}
void InventoryFixture::seed(DomainEvent e) {
  ASSERT_TRUE(rt.block_on(state->event_store->append(std::move(e))).has_value());
}
std::shared_ptr<const ThingIndex> InventoryFixture::index() {
  EXPECT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 5000ms)));
  return state->thing_index->get();
}
std::string InventoryFixture::root(std::string label) {
  json::Tree r = ok(cmd::CreateThingsCollection{.label = std::move(label)});
  return r["thingId"];
}
std::string InventoryFixture::thing(const std::string& parent, const std::string& label,
                                    const std::string& definition) {
  std::string id = "thing-" + std::to_string(++next_thing_);
  seed(ThingCreated{id, parent, label, kInstall, "thing", definition, "en",
                    "2026-02-01T00:00:" + std::string(next_thing_ < 10 ? "0" : "") + std::to_string(next_thing_) +
                        "Z"});
  return id;
}
void InventoryFixture::enable(const std::string& collection, const std::string& definition, bool on, std::string ts) {
  seed(ThingsCollectionDefinitionAvailabilitySet{"avail-" + collection + definition + ts, collection, definition, on,
                                                 kInstall, std::move(ts)});
}

}  // namespace orvane::inventory::test
