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

void InventoryFixture::SetUp() {
  EngineFixture::SetUp();
  if (HasFatalFailure()) return;
  ::testing::internal::CaptureStderr();
  auto cache = RegistryCache::open(tmp.file("definition_cache.sqlite3"), std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cache.has_value());
  registry_cache = *cache;
  registry.route("GET", "/packages/snapshot", testing::HttpAnswer::json(503, "{}"));
  auto client = std::make_shared<RegistryClient>(registry_cache, registry.base_url());
  client->ensure_bundled_definitions_cached();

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
