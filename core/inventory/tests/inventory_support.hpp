#pragma once
// A real event store, thing index projection and definition cache (with the
// built-in documents) in a temporary folder, a loopback registry that knows
// nothing, and the governed and inventory engines registered as the
// composition root registers them; commands go in through handle_command,
// queries through handle_query.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/events/domain.hpp"
#include "core/governed/governed_engine.hpp"
#include "core/host/host.hpp"
#include "core/inventory/inventory_engine.hpp"
#include "core/registry/registry_cache.hpp"
#include "core/state/app_state.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::inventory::test {

inline constexpr const char* kInstall = "install-local";
// The time of a ManualEnv that was never advanced.
inline constexpr const char* kNow = "2026-03-01T09:00:00Z";

struct RecordingSink final : host::EventSink {
  std::mutex mu;
  std::vector<std::pair<std::string, json::Tree>> events;
  void emit_json(std::string_view name, const json::Tree& payload) override;
};

class InventoryFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Command and Query, not their variants: a variant taken by value would
  // instantiate its copy, move and destroy over every kind in each test file.
  Result<json::Tree> send(Command command);
  json::Tree ok(Command command);
  std::string err(Command command);
  Result<json::Tree> ask(Query query);
  json::Tree ask_ok(Query query);

  std::vector<StoredDomainEvent> all();
  std::vector<DomainEvent> since(std::size_t n);
  void seed(DomainEvent e);
  std::shared_ptr<const ThingIndex> index();
  // A new Things collection root.
  std::string root(std::string label = "Home");
  // A plain thing under `parent` pinned to `definition` (or not pinned).
  std::string thing(const std::string& parent, const std::string& label, const std::string& definition = "");
  void enable(const std::string& collection, const std::string& definition, bool on = true,
              std::string ts = "2026-01-01T00:00:00Z");
  // Events of one type among `events`.
  template <class T>
  static std::vector<T> of(const std::vector<DomainEvent>& events) {
    std::vector<T> out;
    for (const auto& e : events)
      if (const T* t = e.get_if<T>()) out.push_back(*t);
    return out;
  }

  testing::TempDir tmp;
  async::Runtime rt{4, 2};
  testing::LoopbackHttpServer registry;
  std::shared_ptr<RegistryCache> registry_cache;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<governed::GovernedThings> governed_engine;
  std::shared_ptr<InventoryEngine> engine;
  std::shared_ptr<QueryContext> ctx;
  int next_thing_ = 0;
};

}  // namespace orvane::inventory::test
