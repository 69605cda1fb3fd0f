/*
 * Sends the same JSON queries to a StoreQueryContext, backed by database files in a temp
 * directory, and to an in-memory fake, and compares the written replies. SetUp starts the
 * projection on an empty store and then appends the fake's log, so the index fills through
 * appended events. SetUp waits for the append but not for the projection, which is why the
 * comparing test first asks for readiness. The second test changes the preference file and the
 * store between queries to show that the context does not keep stale answers.
 */
#include "core/queries/store_query_context.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/async/runtime.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/queries/handle_query.hpp"
#include "core/queries/tests/query_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Drops what it is given: the notifier is built with a sink, and no test here looks at its output.
struct NullSink : host::EventSink {
  void emit_json(std::string_view, const json::Tree&) override {}
};

// Only the app data directory resolves, to the fixture's temp directory; asking for either of the
// others gives an error result.
struct Paths : host::RuntimePaths {
  std::filesystem::path dir;
  Result<std::filesystem::path> app_data_dir() const override { return dir; }
  Result<std::filesystem::path> download_dir() const override { return fail("none"); }
  Result<std::filesystem::path> picture_dir() const override { return fail("none"); }
};

// handle_query over a real SQLite event store and a running thing index
// projection, against the in-memory context over the same log.
class StoreQueryContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_domain_event_store(dir.file("eventstore.sqlite3"));
    ASSERT_TRUE(s.has_value());
    store = *s;
    auto c = projection::ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
    ASSERT_TRUE(c.has_value());
    projection = projection::ThingIndexProjection::open(*c, sync::DomainImportNotifier::create(
                                                                std::make_shared<NullSink>()));
    projection->start(store, &rt);
    std::vector<DomainEvent> events;
    // Only the event of each log entry is carried over, in log order. Queries by sequence number
    // can match the fake only if the store numbers these events the same way.
    for (const auto& e : fake->log) events.push_back(e.event);
    auto appended = rt.block_on(store->append_batch(std::move(events)));
    ASSERT_TRUE(appended.has_value()) << appended.error().message();
    auto paths = std::make_shared<Paths>();
    paths->dir = dir.path();
    ctx = std::make_unique<StoreQueryContext>("install-a", store, projection, paths);
  }
  void TearDown() override { rt.block_on(projection->shutdown()); }

  // Wraps the query as the IPC argument, so `{"type":"GetInstallId"}` is parsed as
  // `{"query":{"type":"GetInstallId"}}`. Failures come back as prefixed text, which puts the error
  // message into the failed comparison.
  std::string ask(QueryContext& c, std::string_view query_json) {
    auto q = read_query_arg({IpcBody::Kind::Json, std::string(R"({"query":)").append(query_json).append("}")});
    if (!q) return "unreadable: " + q.error().message;
    auto reply = rt.block_on(handle_query(c, std::move(*q)));
    return reply ? json::write_tree(*reply) : "error: " + reply.error().message;
  }

  // Members are destroyed in reverse order, so the directory and the runtime outlive the fixture's
  // hold on the store, projection and context.
  testing::TempDir dir;
  async::Runtime rt{2, 1};
  std::shared_ptr<SqliteDomainEventStore> store;
  std::shared_ptr<projection::ThingIndexProjection> projection;
  std::shared_ptr<testing::FakeQueryContext> fake =
      std::make_shared<testing::FakeQueryContext>(testing::fixture_query_log());
  std::unique_ptr<StoreQueryContext> ctx;
};

TEST_F(StoreQueryContextTest, AnswersAsTheInMemoryContextOverTheSameLog) {
  // Sequence number 28 is the end of the fixture log. Comparing before the projection reaches it
  // could read a half-built index, so a failure here stops the test.
  ASSERT_EQ(ask(*ctx, R"({"type":"WaitForThingIndexReady","timeout_ms":30000})"),
            R"({"lastAppliedSeq":28,"ready":true})");
  for (const char* query : {
           R"({"type":"GetThings","parent_id":""})",
           R"({"type":"GetThings","parent_id":"home"})",
           R"({"type":"GetDeletedThings","parent_id":"home"})",
           R"({"type":"GetThing","thing_id":"milk"})",
           R"({"type":"GetThingDescendantIds","thing_id":"home"})",
           R"({"type":"GetThingsSubtree","root_id":"groceries"})",
           R"({"type":"GetThingActivity","thing_id":"milk"})",
           R"({"type":"GetDomainEventsSince","since_seq":20,"limit":3})",
           R"({"type":"GetThingsNear","center_lat":48.1,"center_lng":11.51,"radius_km":10})",
           R"({"type":"GetSiblingPhotos","thing_id":"photo-1"})",
           R"({"type":"GetThingsCollectionChatPreview","things_collection_thing_id":"home"})",
           R"({"type":"GetInstallId"})",
           R"({"type":"GetWelcomeFirstRunSeen"})",
       }) {
    // A mismatch does not end the loop, and the query text tells which reply differed.
    EXPECT_EQ(ask(*ctx, query), ask(*fake, query)) << query;
  }
}

TEST_F(StoreQueryContextTest, WelcomeFlagAndLogChangesAreSeen) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // query reads it. The context already exists by then, so the flag cannot have been fixed at
  // construction.
  std::ofstream(dir.path() / "ui_prefs.json") << R"({"welcomeFirstRunSeen":true})";
  EXPECT_EQ(ask(*ctx, R"({"type":"GetWelcomeFirstRunSeen"})"), "true");

  const char* preview = R"({"type":"GetThingsCollectionChatPreview","things_collection_thing_id":"home"})";
  // This first read gives the context a log to cache, which the append and the wipe below then
  // test. Nothing here waits for the projection, so the preview must not depend on it having
  // caught up.
  EXPECT_EQ(ask(*ctx, preview), R"({"preview":"Hello there Buy milk"})");
  // A new message is read on top of the cached log.
  ASSERT_TRUE(rt.block_on(store->append(ChatMessageSent{.thing_id = "home", .message_id = "m9", .from = "install-a",
                                                        .text = "Later", .created_ts = "2026-03-01T11:00:00Z",
                                                        .relay_ts = std::nullopt})));
  EXPECT_EQ(ask(*ctx, preview), R"({"preview":"Hello there Buy milk Later"})");
  // After a wipe the cached events are gone too, not only the new ones.
  ASSERT_TRUE(rt.block_on(store->wipe_all()));
  EXPECT_EQ(ask(*ctx, preview), R"({"preview":null})");
  // Starting from 0 would return the earliest events if any were left.
  EXPECT_EQ(ask(*ctx, R"({"type":"GetDomainEventsSince","since_seq":0,"limit":10})"), "[]");
}

}  // namespace
}  // namespace orvane
