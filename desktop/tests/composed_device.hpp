// One application core composed by build_app_state on a data directory of
// its own, as the multi-device tests drive it: composing, the command and
// query round trips through the dispatch, and the orderly stop that lets go
// of its files. Every test file that composes devices shares this one
// definition, so batching the files into one translation unit never meets
// two of them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/sync/sync_plugin.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::desktop::testkit {

struct ComposedDevice {
  testing::TempDir dir;
  std::shared_ptr<relay::testkit::RecordingSink> sink = std::make_shared<relay::testkit::RecordingSink>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<sync::SyncPlugin> plugin;

  // The composed state's command engine of type E, or null.
  template <class E>
  std::shared_ptr<E> engine() const {
    if (!state) return nullptr;
    for (const auto& e : state->command_engines) {
      if (auto p = std::dynamic_pointer_cast<E>(e)) return p;
    }
    return nullptr;
  }
};

// Composes `d` on its directory; the replication plug-in must be there.
inline ::testing::AssertionResult compose(async::Runtime& rt, ComposedDevice& d) {
  async::Runtime::Enter entered(rt);
  auto paths = std::make_shared<testing::HeadlessRuntimePaths>(d.dir.path());
  auto state = build_app_state(paths, d.sink, std::make_shared<host::PathPlatformMedia>(paths));
  if (!state) return ::testing::AssertionFailure() << state.error().message;
  d.state = *state;
  d.plugin = d.engine<sync::SyncPlugin>();
  if (!d.plugin) return ::testing::AssertionFailure() << "no replication plug-in in the composed state";
  return ::testing::AssertionSuccess();
}

// The first half of a process's end: replication, the relay session and
// the thing index stop. Every device of a test stops before any is
// released, so none is left pushing to a peer that is gone.
inline void stop_engines(async::Runtime& rt, ComposedDevice& d) {
  if (!d.state) return;
  d.plugin->services().engine->shutdown();
  d.state->relay_client->disconnect();
  rt.block_on(d.state->thing_index->shutdown());
}

// The second half: waits for the relay client's and the engine's tasks to
// end (the engine's tasks end on its shutdown, whoever still holds the
// store; the limit only turns a hang into a failure) and lets go.
inline void release(ComposedDevice& d) {
  if (!d.state) return;
  auto client = d.plugin->services().relay_client;
  EXPECT_TRUE(relay::testkit::wait_until([&] { return client->tasks_in_flight() == 0; }));
  const auto& tasks = d.plugin->services().engine->tasks();
  EXPECT_TRUE(tasks->wait_ended(std::chrono::seconds(60))) << tasks->running() << " replication tasks still running";
  d.plugin.reset();
  d.state.reset();
}

// A command record through the dispatch; a refusal as {"error": message}.
inline json::Tree run_command(async::Runtime& rt, const std::shared_ptr<AppState>& state, const json::Tree& record) {
  auto read = read_command(json::from_tree(record));
  EXPECT_TRUE(read) << record.dump();
  if (!read) return {};
  auto answer = rt.block_on(commands::handle_command(state, std::move(*read)));
  if (!answer) return json::Tree{{"error", answer.error().message}};
  return *answer;
}

// A query record through the dispatch; a refusal as {"error": message}.
inline json::Tree run_query(async::Runtime& rt, const AppState& state, const json::Tree& record) {
  auto read = read_query(json::from_tree(record));
  EXPECT_TRUE(read) << record.dump();
  if (!read) return {};
  auto answer = rt.block_on(handle_query(*state.query_context, std::move(*read)));
  if (!answer) return json::Tree{{"error", answer.error().message}};
  return *answer;
}

// The error an answer carries, or "<no error>".
inline std::string error_in(const json::Tree& answer) {
  return answer.is_object() && answer.contains("error") ? answer["error"].get<std::string>() : "<no error>";
}

// A second device beside the one a test is about (the real window), with its
// command and query round trips, stopped and released in order however the
// test ends.
struct SecondDevice : ComposedDevice {
  explicit SecondDevice(async::Runtime& runtime) : rt(runtime) {}
  ~SecondDevice() {
    stop_engines(rt, *this);
    release(*this);
  }
  SecondDevice(const SecondDevice&) = delete;
  SecondDevice& operator=(const SecondDevice&) = delete;
  json::Tree command(const json::Tree& record) { return run_command(rt, state, record); }
  json::Tree query(const json::Tree& record) { return run_query(rt, *state, record); }

  async::Runtime& rt;
};

}  // namespace orvane::desktop::testkit
