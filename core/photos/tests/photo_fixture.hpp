#pragma once
// An AppState over a real event store, a live thing index projection and the
// photo engine on a temporary data directory, for the tests of this layer.

#include <gtest/gtest.h>

#include <chrono>

#include "core/app/app_query_context.hpp"
#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/blobs/base64.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/photos/photo_blob_tasks.hpp"
#include "core/photos/photo_engine.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/store/event_store.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::photos::testkit {

inline constexpr const char* kLocal = "local-install-0001";

class PhotoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteDomainEventStore::open(dir.file("eventstore.sqlite3"));
    ASSERT_TRUE(opened.has_value());
    auto checkpoints = projection::ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
    ASSERT_TRUE(checkpoints.has_value());
    state->install_id = kLocal;
    state->env = env;
    state->data_dir = dir.path();
    state->event_store = *opened;
    state->thing_index = projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(nullptr));
    state->thing_index->start(state->event_store, &rt);
    // Background transfers end with the test: one attempt each (no relay
    // is configured here, so an added photo's upload fails at once and lets
    // the state go), and their waits end when the group stops.
    tasks = std::make_shared<PhotoBlobTasks>(
        PhotoBlobTaskOptions{.runtime = &rt, .retry_delays = {std::chrono::milliseconds(0)}});
    tasks->set_group(group);
    auto installed = install_photo_engine(state, dir.path(), {}, tasks);
    ASSERT_TRUE(installed.has_value());
    engine = *installed;
    state->query_context = make_app_query_context(*state);
  }
  void TearDown() override {
    group->stop();
    EXPECT_TRUE(group->wait_ended(std::chrono::seconds(20))) << group->running() << " photo tasks still running";
    rt.block_on(state->thing_index->shutdown());
    state.reset();
  }

  Result<json::Tree> command_tree(json::Tree record) {
    auto read = read_command(json::from_tree(record));
    if (!read) return fail(std::move(read.error()));
    return rt.block_on(commands::handle_command(state, std::move(*read)));
  }
  // The answer's text, or "error: {message}".
  std::string command(json::Tree record) {
    auto answer = command_tree(std::move(record));
    if (!answer) return "error: " + answer.error().message;
    return json::write_tree(*answer);
  }
  Result<json::Tree> query(json::Tree record) {
    auto read = read_query(json::from_tree(record));
    if (!read) return fail(std::move(read.error()));
    return rt.block_on(handle_query(*state->query_context, std::move(*read)));
  }
  void append(DomainEvent e) { ASSERT_TRUE(rt.block_on(state->event_store->append(std::move(e))).has_value()); }
  std::vector<StoredDomainEvent> events() { return *rt.block_on(state->event_store->read_after_sequence(0, 10000)); }
  void caught_up() {
    using namespace std::chrono_literals;
    ASSERT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 5000ms)));
  }
  // AddPhotoThing of `bytes` as base64 under `parent`.
  json::Tree add_base64(const std::string& parent, std::span<const std::uint8_t> bytes, const char* filename) {
    json::Tree c = json::Tree::object();
    c["type"] = "AddPhotoThing";
    c["parent_id"] = parent;
    c["source_bytes_base64"] = blobs::to_base64(bytes);
    if (filename) c["source_filename"] = filename;
    return c;
  }

  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<sync::SyncTasks> group = std::make_shared<sync::SyncTasks>();
  std::shared_ptr<PhotoBlobTasks> tasks;
  std::shared_ptr<PhotoEngine> engine;
};

}  // namespace orvane::photos::testkit
