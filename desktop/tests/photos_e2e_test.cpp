// Two application cores, each composed by build_app_state on a data
// directory of its own, sharing photos through the test relay on loopback:
// the thumbnail travels in the event, the full blob through the relay's blob
// API, verified against its content hash on the way in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/async/runtime.hpp"
#include "core/blobs/base64.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/blobs/content_hash.hpp"
#include "core/blobs/tests/test_images.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/photos/photo_engine.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/sync/sync_plugin.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "composed_device.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using relay::testkit::RecordingSink;
using relay::testkit::wait_until;
namespace tr = orvane::testing::relay;

struct PhotoDevice : testkit::ComposedDevice {
  std::shared_ptr<photos::PhotoEngine> photos;
};

class PhotosEndToEnd : public ::testing::Test {
 protected:
  PhotosEndToEnd() : relay(config()) {}
  static tr::Config config() {
    tr::Config c;
    c.rate_limit.enabled = false;
    return c;
  }
  void SetUp() override {
    ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
    // Each added photo's text recognition fetches its models first: from
    // nowhere outside.
    ::setenv("OCR_MODEL_BASE_URL", "http://127.0.0.1:1", 1);
    compose(a);
    compose(b);
  }
  void TearDown() override {
    for (PhotoDevice* d : {&a, &b}) testkit::stop_engines(rt, *d);
    for (PhotoDevice* d : {&a, &b}) {
      d->photos.reset();
      testkit::release(*d);
    }
  }
  void compose(PhotoDevice& d) {
    ASSERT_TRUE(testkit::compose(rt, d));
    d.photos = d.engine<photos::PhotoEngine>();
    ASSERT_TRUE(d.photos);
  }
  json::Tree command(PhotoDevice& d, const json::Tree& record) { return testkit::run_command(rt, d.state, record); }
  void join(PhotoDevice& d, const std::string& room) {
    const std::size_t before = d.sink->events_of("ws:connected").size();
    const std::size_t done = d.sink->events_of("sync:catch-up-done").size();
    command(d, {{"type", "JoinThingsCollection"}, {"relay_url", relay.ws_url()}, {"things_collection_thing_id", room}});
    ASSERT_TRUE(d.sink->wait_for_count("ws:connected", before + 1));
    ASSERT_TRUE(d.sink->wait_for_count("sync:catch-up-done", done + 1));
  }
  void validate_room(PhotoDevice& d, const std::string& room) {
    ASSERT_TRUE(d.plugin->services().stream_cursors->mark_validated_current(room, sync::ROOM_STREAM_INSTALL_ID));
  }
  // A collection on A that both devices have joined.
  std::string shared_room() {
    const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Trip"}})["thingId"];
    validate_room(a, room);
    validate_room(b, room);
    join(a, room);
    join(b, room);
    EXPECT_TRUE(wait_until([&] { return b.state->thing_index->get()->records.contains(room); }));
    return room;
  }
  json::Tree add_photo(PhotoDevice& d, const std::string& parent, const blobs::testimg::Bytes& bytes, const char* name) {
    return command(d, {{"type", "AddPhotoThing"},
                       {"parent_id", parent},
                       {"source_bytes_base64", blobs::to_base64(bytes)},
                       {"source_filename", name}});
  }
  // Waits for the UI event `name` about `hash` (the sink's predicate runs
  // under its lock, so it reads only the events it is given).
  bool wait_event(PhotoDevice& d, std::string_view name, const std::string& hash) {
    return d.sink->wait_for(
        [&](const std::vector<relay::testkit::UiEvent>& events) {
          return std::any_of(events.begin(), events.end(),
                             [&](const auto& e) { return e.name == name && e.payload["contentHash"] == hash; });
        },
        20s);
  }
  std::size_t temp_files(PhotoDevice& d) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(d.state->blob_store->folder())) {
      n += e.path().filename().string().starts_with(".");
    }
    return n;
  }

  tr::RelayServer relay;
  async::Runtime rt{3, 4};
  PhotoDevice a, b;
};

TEST_F(PhotosEndToEnd, APhotoAddedOnAReachesBWithItsThumbnailAndItsVerifiedBlob) {
  const std::string room = shared_room();
  const auto photo = blobs::testimg::with_orientation(blobs::testimg::jpeg(640, 480), 6);
  const json::Tree added = add_photo(a, room, photo, "beach.jpg");
  ASSERT_FALSE(added.contains("error")) << added.dump();
  const std::string hash = added["contentHash"];
  const std::string thing = added["thingId"];

  ASSERT_TRUE(wait_event(a, "photo:upload-done", hash));
  EXPECT_EQ(relay.blobs().get(room, hash), std::string(photo.begin(), photo.end()));

  // The thumbnail came with the event; the blob followed through the relay.
  ASSERT_TRUE(wait_until([&] {
    const auto index = b.state->thing_index->get();
    auto it = index->records.find(thing);
    return it != index->records.end() && it->second.photo && !it->second.photo->thumb_base64.empty();
  }));
  ASSERT_TRUE(wait_event(b, "photo:blob-sync-done", hash));
  EXPECT_EQ(*b.state->blob_store->get_bytes(hash), photo);
  EXPECT_EQ(temp_files(b), 0u);
  const auto index = b.state->thing_index->get();
  EXPECT_EQ(index->records.at(thing).photo->width, 480u);
  EXPECT_EQ(index->records.at(thing).photo->height, 640u);
}

TEST_F(PhotosEndToEnd, ACorruptedBlobAtTheRelayIsRefusedAndFetchedAgain) {
  const std::string room = shared_room();
  const auto photo = blobs::testimg::png(32, 32, false);
  const std::string hash = blobs::hash_bytes(photo);
  relay.blobs().put(room, hash, std::string(photo.begin(), photo.end()));
  relay.blobs().corrupt_downloads(1);
  command(b, {{"type", "SyncPhotoBlob"}, {"content_hash", hash}, {"things_collection_id", room}});
  ASSERT_TRUE(wait_event(b, "photo:blob-sync-done", hash));
  EXPECT_EQ(relay.blobs().downloads(), 2u) << "the corrupted body was refused, the second one kept";
  EXPECT_EQ(*b.state->blob_store->get_bytes(hash), photo);
  EXPECT_EQ(temp_files(b), 0u);
  EXPECT_TRUE(b.sink->events_of("photo:blob-sync-error").empty());
}

TEST_F(PhotosEndToEnd, JoiningACollectionOfFiftyPhotosFetchesThemAllAtMostFourAtATime) {
  const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Album"}})["thingId"];
  validate_room(a, room);
  join(a, room);
  std::vector<std::string> hashes;
  for (int i = 0; i < 50; ++i) {
    auto bytes = blobs::testimg::png(8 + static_cast<std::uint32_t>(i), 8, false);
    const json::Tree added = add_photo(a, room, bytes, "p.png");
    ASSERT_FALSE(added.contains("error")) << added.dump();
    hashes.push_back(added["contentHash"]);
  }
  ASSERT_TRUE(wait_until([&] { return relay.blobs().count() == 50; }, 60s));
  EXPECT_LE(a.photos->tasks()->slots().peak(), 4u);
  // Each download takes a while, so the transfers overlap.
  relay.add_route_fault(tr::RouteFault{.method = "GET", .path = "/things-collections/{c}/blobs/{h}", .delay = 150ms});

  join(b, room);
  ASSERT_TRUE(wait_until(
      [&] {
        return std::all_of(hashes.begin(), hashes.end(), [&](const auto& h) { return b.state->blob_store->has_local(h); });
      },
      90s));
  EXPECT_LE(b.photos->tasks()->slots().peak(), 4u);
  EXPECT_GE(b.photos->tasks()->slots().peak(), 2u);
  EXPECT_TRUE(b.sink->events_of("photo:blob-sync-error").empty());
}

}  // namespace
}  // namespace orvane::desktop
