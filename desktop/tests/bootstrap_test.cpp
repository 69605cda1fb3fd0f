// The composition root over real stores in a temporary data directory: the
// order of its steps and the texts it stops with.
#include "desktop/bootstrap/bootstrap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/async/runtime.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/registry/registry_client.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/sync/sync_engine.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::desktop {
namespace {

// Answers the data directory for the first `good_calls` calls, then fails.
class CountingPaths final : public host::RuntimePaths {
 public:
  CountingPaths(std::filesystem::path dir, int good_calls) : dir_(std::move(dir)), good_(good_calls) {}
  Result<std::filesystem::path> app_data_dir() const override {
    if (calls_++ >= good_) return fail("no home folder");
    return dir_;
  }
  Result<std::filesystem::path> download_dir() const override { return dir_; }
  Result<std::filesystem::path> picture_dir() const override { return dir_; }
  int calls() const { return calls_; }

 private:
  std::filesystem::path dir_;
  int good_;
  mutable int calls_ = 0;
};

class Bootstrap : public ::testing::Test {
 protected:
  // The registry refresh must not leave the machine.
  void SetUp() override { ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1); }

  std::expected<std::shared_ptr<AppState>, BootstrapError> compose(std::shared_ptr<const host::RuntimePaths> paths) {
    async::Runtime::Enter entered(rt);
    auto sink = std::make_shared<testing::CallbackEventSink>([](std::string_view, const json::Tree&) {});
    auto media = std::make_shared<host::PathPlatformMedia>(paths);
    return build_app_state(std::move(paths), std::move(sink), std::move(media));
  }
  void stop(std::shared_ptr<AppState>& state) {
    if (auto engine = std::dynamic_pointer_cast<sync::SyncEngine>(state->sync_engine)) engine->shutdown();
    rt.block_on(state->thing_index->shutdown());
    state.reset();
    EXPECT_TRUE(relay::testkit::wait_until([] { return sync::sync_tasks_in_flight() == 0; }));
  }

  async::Runtime rt{2, 2};
  testing::TempDir tmp;
};

TEST_F(Bootstrap, OutsideAnEnteredRuntimeItTouchesNothing) {
  auto paths = std::make_shared<testing::HeadlessRuntimePaths>(tmp / "data");
  auto sink = std::make_shared<testing::CallbackEventSink>([](std::string_view, const json::Tree&) {});
  auto state = build_app_state(paths, sink, std::make_shared<host::PathPlatformMedia>(paths));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "build_app_state must be called inside an entered async runtime");
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
}

TEST_F(Bootstrap, EachStepStopsTheStartWithItsOwnText) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<const host::RuntimePaths>()> paths;
    std::string message;            // a prefix
    std::vector<std::string> made;  // files that exist afterwards
  };
  const auto data = tmp / "data";
  const std::vector<Case> cases = {
      {"no data directory at all",
       [] { return std::make_shared<CountingPaths>("/unused", 0); },
       "path error: app_data_dir: no home folder",
       {}},
      {"the event store path's call",
       [&] { return std::make_shared<CountingPaths>(data, 1); },
       "path error: app_data_dir: no home folder",
       {"install_id.json"}},
      {"the data directory's own call",
       [&] { return std::make_shared<CountingPaths>(data, 2); },
       "app_data_dir: no home folder",
       {"install_id.json"}},
      {"an unreadable install id",
       [&] {
         std::filesystem::create_directories(data / "install_id.json");
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "io error: Is a directory",
       {}},
      {"a definition cache that cannot open",
       [&] {
         std::filesystem::create_directories(data / "definition_cache.sqlite3");
         return std::make_shared<testing::HeadlessRuntimePaths>(data);
       },
       "unable to open database file",
       {"install_id.json"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(data);
    auto state = compose(c.paths());
    ASSERT_FALSE(state) << c.name;
    EXPECT_TRUE(state.error().message.starts_with(c.message)) << c.name << ": " << state.error().message;
    for (const std::string& f : c.made) EXPECT_TRUE(std::filesystem::exists(data / f)) << c.name << " " << f;
  }
  // A data directory inside a plain file cannot hold the install id.
  tmp.write("plain", "x");
  auto blocked = compose(std::make_shared<testing::HeadlessRuntimePaths>(tmp / "plain" / "data"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "io error: Not a directory");
}

TEST_F(Bootstrap, TheStateHoldsTheStoresEnginesAndAStableIdentity) {
  auto paths = std::make_shared<CountingPaths>(tmp / "data", 1000);
  auto state = compose(paths);
  ASSERT_TRUE(state) << state.error().message;
  std::shared_ptr<AppState> s = std::move(*state);
  EXPECT_EQ(paths->calls(), 4);  // install id, event store path, data directory, saved relay URL
  EXPECT_EQ(s->data_dir, tmp / "data");
  EXPECT_EQ(s->install_id.size(), 36u);
  EXPECT_TRUE(s->runtime_paths && s->event_sink && s->platform_media && s->event_store && s->thing_index &&
              s->registry_client && s->query_context && s->governed_things);
  EXPECT_TRUE(s->relay_client);
  EXPECT_TRUE(s->sync_engine);
  // The registry's query engine; the governed-thing, inventory, relay, plan
  // and sync engines for commands and queries; the people, search and views
  // engines for queries; the process engine for commands.
  EXPECT_EQ(s->query_engines.size(), 9u);
  EXPECT_EQ(s->command_engines.size(), 6u);
  EXPECT_TRUE(s->people_tree);
  EXPECT_EQ(s->registry_client->base_url(), "http://127.0.0.1:1");
  const std::string id = s->install_id;
  stop(s);
  auto again = compose(std::make_shared<testing::HeadlessRuntimePaths>(tmp / "data"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->install_id, id);
  stop(*again);
}

}  // namespace
}  // namespace orvane::desktop
