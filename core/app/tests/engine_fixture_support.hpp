#pragma once
// The composition the engines' end-to-end tests share: a real event store and
// thing index projection in a temporary folder, started on a runtime of the
// test's own, an AppState on a ManualEnv, commands in through handle_command
// and queries through handle_query. A test's fixture derives from it, adds
// its engines as the composition root registers them, then makes `ctx`.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/events/domain.hpp"
#include "core/host/host.hpp"
#include "core/queries/query_context.hpp"
#include "core/state/app_state.hpp"
#include "core/things/thing_index.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::testing {

inline constexpr const char* kEngineTestInstall = "install-local";

// Keeps every event the core emits, for tests that look at them.
struct RecordingSink final : host::EventSink {
  std::mutex mu;
  std::vector<std::pair<std::string, json::Tree>> events;
  void emit_json(std::string_view name, const json::Tree& payload) override;
};

class EngineFixture : public ::testing::Test {
 protected:
  // Opens the store and the index (its checkpoints in "projection_checkpoints.sqlite3")
  // and starts the index; the state's install is kEngineTestInstall.
  void SetUp() override;
  // Stops the index and lets go of the state.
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
  // The index once it shows everything stored.
  std::shared_ptr<const ThingIndex> index();

  TempDir tmp;
  async::Runtime rt{4, 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<QueryContext> ctx;
};

}  // namespace orvane::testing
