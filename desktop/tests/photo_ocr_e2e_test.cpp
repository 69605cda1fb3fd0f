// A photo's text end to end through the composed application: AddPhotoThing
// on a core built by build_app_state, the OCR models fetched from Debian's
// files on a loopback server as OCR_MODEL_BASE_URL, the photo's
// PhotoOcrTextSet event, and local search finding the photo by a word of its
// picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/async/runtime.hpp"
#include "core/blobs/base64.hpp"
#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/ocr/tests/ocr_test_support.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/sync_plugin.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "composed_device.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

class PhotoOcrEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
    ::setenv("OCR_MODEL_BASE_URL", models.base_url().c_str(), 1);
    async::Runtime::Enter entered(rt);
    auto paths = std::make_shared<testing::HeadlessRuntimePaths>(dir.path() / "data");
    auto built = build_app_state(paths, sink, std::make_shared<host::PathPlatformMedia>(paths));
    ::unsetenv("OCR_MODEL_BASE_URL");
    ASSERT_TRUE(built) << built.error().message;
    state = *built;
    for (const auto& e : state->command_engines) {
      if (auto p = std::dynamic_pointer_cast<sync::SyncPlugin>(e)) plugin = p;
    }
    ASSERT_TRUE(plugin);
  }
  void TearDown() override {
    if (!state) return;
    // The recognition run holds the state until it ends.
    EXPECT_TRUE(orvane::testing::wait_until([&] { return state.use_count() <= 2; }));
    plugin->services().engine->shutdown();
    state->relay_client->disconnect();
    rt.block_on(state->thing_index->shutdown());
    EXPECT_TRUE(plugin->services().engine->tasks()->wait_ended(60s));
    plugin.reset();
    state.reset();
  }
  json::Tree command(const json::Tree& record) { return testkit::run_command(rt, state, record); }
  json::Tree query(const json::Tree& record) { return testkit::run_query(rt, *state, record); }
  std::vector<std::string> search(const std::string& text) {
    std::vector<std::string> ids;
    const json::Tree answer =
        query({{"type", "SearchLocal"}, {"query", text}, {"scope", "things"}, {"sort", "newest"}});
    EXPECT_TRUE(answer.contains("hits")) << answer.dump();
    if (!answer.contains("hits")) return ids;
    for (const auto& hit : answer["hits"]) ids.push_back(hit["id"]);
    return ids;
  }

  async::Runtime rt{2, 2};
  orvane::testing::TempDir dir;
  ocr::testkit::ModelServer models;
  std::shared_ptr<relay::testkit::RecordingSink> sink = std::make_shared<relay::testkit::RecordingSink>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<sync::SyncPlugin> plugin;
};

TEST_F(PhotoOcrEndToEnd, AnAddedPhotoIsFoundByAWordInItsPicture) {
  const json::Tree root = command({{"type", "AddThing"}, {"parent_id", ""}, {"label", "Paperwork"}});
  ASSERT_TRUE(root.contains("thingId")) << root.dump();
  const std::string root_id = root["thingId"];
  const auto image = ocr::testkit::render_text(dir / "receipt.jpg", "Hardware store\nInvoice 7731", 36, "-rotate 90");
  const json::Tree added = command({{"type", "AddPhotoThing"},
                                    {"parent_id", root_id},
                                    {"source_bytes_base64", blobs::to_base64(image)},
                                    {"source_filename", "IMG_0001.jpg"}});
  ASSERT_TRUE(added.contains("thingId")) << added.dump();
  const std::string photo_id = added["thingId"];

  std::optional<PhotoOcrTextSet> set;
  ASSERT_TRUE(orvane::testing::wait_until([&] {
    auto events = rt.block_on(state->event_store->read_after_sequence(0, 1000));
    if (!events) return false;
    for (auto& e : *events)
      if (const auto* o = e.event.get_if<PhotoOcrTextSet>()) set = *o;
    return set.has_value();
  }));
  EXPECT_EQ(set->thing_id, photo_id);
  EXPECT_EQ(set->text, "Hardware store Invoice 7731");
  EXPECT_EQ(set->set_by, state->install_id);
  EXPECT_EQ(models.requests_for(ocr::kDetectionModel), 1u);
  EXPECT_EQ(models.requests_for(ocr::kRecognitionModel), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "data" / "ocr-models" / "eng.traineddata"));

  ASSERT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 5000ms)));
  EXPECT_EQ(search("invoice"), std::vector<std::string>{photo_id});
  EXPECT_EQ(search("7731"), std::vector<std::string>{photo_id});
  EXPECT_TRUE(search("plumbing").empty());
}

}  // namespace
}  // namespace orvane::desktop
