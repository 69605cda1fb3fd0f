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

#include "core/app/tests/engine_fixture_support.hpp"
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

using orvane::testing::RecordingSink;

class InventoryFixture : public orvane::testing::EngineFixture {
 protected:
  void SetUp() override;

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

  testing::LoopbackHttpServer registry;
  std::shared_ptr<RegistryCache> registry_cache;
  std::shared_ptr<governed::GovernedThings> governed_engine;
  std::shared_ptr<InventoryEngine> engine;
  int next_thing_ = 0;
};

}  // namespace orvane::inventory::test
