// Commands in through handle_command, queries out through the state's query
// context: one real event store and thing index projection in a temporary
// folder behind both dispatchers.

#include "core/app/app_query_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/host/host.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/queries/handle_query.hpp"
#include "core/store/event_store.hpp"
#include "testing/temp_dir.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct NullSink final : host::EventSink {
  void emit_json(std::string_view, const json::Tree&) override {}
};

class AppQueryContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_domain_event_store(tmp.file("eventstore.sqlite3"));
    ASSERT_TRUE(store.has_value());
    auto checkpoints = projection::ProjectionCheckpointStore::open(tmp.file("projection_checkpoints.sqlite3"));
    ASSERT_TRUE(checkpoints.has_value());
    state->install_id = "install-local";
    state->data_dir = tmp.path();
    state->event_store = *store;
    state->thing_index =
        projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(std::make_shared<NullSink>()));
    state->thing_index->start(state->event_store, &rt);
    ctx = make_app_query_context(*state);
  }
  // The projection's work must end before the runtime it runs on.
  void TearDown() override {
    rt.block_on(state->thing_index->shutdown());
    ctx.reset();
    state.reset();
  }

  Result<json::Tree> send(Command command) {
    return rt.block_on(commands::handle_command(state, std::move(command)));
  }
  // The reply as JSON text, or "error: " and the message.
  std::string ask(std::string_view query_json) {
    auto q = read_query_arg({IpcBody::Kind::Json, std::string(R"({"query":)").append(query_json).append("}")});
    if (!q) return "unreadable: " + q.error().message;
    auto reply = rt.block_on(handle_query(*ctx, std::move(*q)));
    return reply ? json::write_tree(*reply) : "error: " + reply.error().message;
  }
  void caught_up() {
    ASSERT_THAT(ask(R"({"type":"WaitForThingIndexReady","timeout_ms":30000})"), HasSubstr(R"("ready":true)"));
  }

  testing::TempDir tmp;
  async::Runtime rt{2, 1};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<QueryContext> ctx;
};

TEST_F(AppQueryContextTest, QueriesSeeWhatCommandsAppended) {
  auto root = send(cmd::CreateThingsCollection{.label = "Home"});
  ASSERT_TRUE(root.has_value()) << root.error().message;
  const std::string root_id = (*root)["thingId"];
  auto added = send(cmd::AddThing{.parent_id = root_id, .label = "Milk", .thing_type = "task", .place_at_bottom = false});
  ASSERT_TRUE(added.has_value()) << added.error().message;
  const std::string id = (*added)["thingId"];
  caught_up();
  const std::string get_thing = R"({"type":"GetThing","thing_id":")" + id + R"("})";
  EXPECT_THAT(ask(get_thing), HasSubstr(R"("label":"Milk")"));

  // A second command after the first query: the query context's caches must
  // not hold the old label.
  ASSERT_TRUE(send(cmd::RenameThing{.thing_id = id, .label = "Oat milk"}).has_value());
  caught_up();
  const std::string renamed = ask(get_thing);
  EXPECT_THAT(renamed, HasSubstr(R"("label":"Oat milk")"));
  EXPECT_THAT(renamed, HasSubstr(R"("id":")" + id + "\""));
  const std::string children = ask(R"({"type":"GetThings","parent_id":")" + root_id + R"("})");
  EXPECT_THAT(children, HasSubstr(R"("label":"Oat milk")"));
  EXPECT_THAT(children, Not(HasSubstr(R"("label":"Milk")")));
}

TEST_F(AppQueryContextTest, BothDispatchersGiveTheSameNotAvailableText) {
  auto sent = send(cmd::SendChat{.text = "hi", .thing_id = {}});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message, "SendChat is not available in this build");
  EXPECT_EQ(ask(R"({"type":"GetMessages","thing_id":"x"})"), "error: GetMessages is not available in this build");
}

}  // namespace
}  // namespace orvane
