#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/async/runtime.hpp"
#include "core/queries/chat_preview_index.hpp"
#include "core/queries/status_queries.hpp"
#include "core/queries/tests/query_fixture.hpp"
#include "core/queries/thing_queries.hpp"

namespace orvane {
namespace {

using testing::FakeQueryContext;
using testing::fixture_query_log;

constexpr const char* kGolden = ORVANE_SOURCE_DIR "/core/queries/tests/data/queries.golden";

std::string reply_text(const Result<json::Tree>& r) {
  return r ? json::write_tree(*r) : "error: " + r.error().message;
}

class Queries : public ::testing::Test {
 protected:
  async::Runtime rt{2, 1};
  std::shared_ptr<FakeQueryContext> ctx = std::make_shared<FakeQueryContext>(fixture_query_log());

  template <class T>
  T run(async::Task<T> task) {
    return rt.block_on(std::move(task));
  }
  std::string run_text(async::Task<Result<json::Tree>> task) { return reply_text(run(std::move(task))); }
  std::string run_text(async::Task<json::Tree> task) { return json::write_tree(run(std::move(task))); }
};

// One line per answer over the fixture log, compared with the golden file.
// Set ORVANE_UPDATE_GOLDEN=1 to rewrite it after a deliberate change, and
// review the diff.
TEST_F(Queries, GoldenAnswersOverTheFixtureLog) {
  namespace q = queries;
  ctx->appearance["deal"] = {"Deal with Bo", ""};
  ctx->local_blobs.insert("aaaa1111");
  std::vector<std::pair<std::string, std::string>> lines;
  auto add = [&](std::string name, std::string text) { lines.emplace_back(std::move(name), std::move(text)); };
  add("GetThings roots", run_text(q::get_things(ctx, "", false)));
  add("GetThings home", run_text(q::get_things(ctx, "home", false)));
  add("GetThings groceries (governed)", run_text(q::get_things(ctx, "groceries", false)));
  add("GetThings unknown", run_text(q::get_things(ctx, "nobody", false)));
  add("GetDeletedThings home", run_text(q::get_things(ctx, "home", true)));
  add("GetThing milk", run_text(q::get_thing(ctx, "milk")));
  add("GetThing photo-1", run_text(q::get_thing(ctx, "photo-1")));
  add("GetThing groceries", run_text(q::get_thing(ctx, "groceries")));
  add("GetThing home (root)", run_text(q::get_thing(ctx, "home")));
  add("GetThing gone-list (deleted)", run_text(q::get_thing(ctx, "gone-list")));
  add("GetThingDescendantCount home", run_text(q::get_thing_descendant_count(ctx, "home")));
  add("GetThingDescendantCount unknown", run_text(q::get_thing_descendant_count(ctx, "nobody")));
  add("GetThingDescendantIds home", run_text(q::get_thing_descendant_ids(ctx, "home")));
  add("GetThingsSubtree groceries", run_text(q::get_things_subtree(ctx, "groceries")));
  add("GetThingDoDate milk", run_text(q::get_thing_do_date(ctx, "milk")));
  add("GetThingDoDate gone-list", run_text(q::get_thing_do_date(ctx, "gone-list")));
  add("GetThingColor milk", run_text(q::get_thing_color(ctx, "milk")));
  add("GetThingColor eggs", run_text(q::get_thing_color(ctx, "eggs")));
  add("GetSiblingPhotos photo-2", run_text(q::get_sibling_photos(ctx, "photo-2")));
  add("GetSiblingPhotos unknown", run_text(q::get_sibling_photos(ctx, "nobody")));
  add("CountThingsReferencingTimeBudget", run_text(q::count_things_referencing_time_budget(ctx, "b1")));
  add("GetThingsNear eggs", run_text(q::get_things_near(ctx, 48.1, 11.51, 1, std::nullopt)));
  add("GetThingsNear 10km home only",
      run_text(q::get_things_near(ctx, 48.1, 11.51, 10, std::vector<std::string>{"home"})));
  add("GetThingsNear radius 0", run_text(q::get_things_near(ctx, 48.1, 11.51, 0, std::nullopt)));
  add("GetDomainEventsSince 20 limit 2", run_text(q::get_domain_events_since(ctx, 20, 2)));
  add("GetThingActivity milk", run_text(q::get_thing_activity(ctx, "milk")));
  add("GetThingActivity unknown", run_text(q::get_thing_activity(ctx, "nobody")));
  add("GetThingsCollectionChatPreview home",
      run_text(q::get_things_collection_chat_preview(ctx, "home", std::nullopt)));
  add("GetThingsCollectionChatPreview home limit 0",
      run_text(q::get_things_collection_chat_preview(ctx, " home ", 0)));
  add("GetThingsCollectionChatPreview blank", run_text(q::get_things_collection_chat_preview(ctx, "  ", 5)));
  add("WaitForThingIndexReady", run_text(q::wait_for_thing_index_ready(ctx, 8000)));
  add("GetPresenceThingsCollectionId", q::presence_things_collection_id(ctx->install));

  std::string actual;
  for (const auto& [name, text] : lines) actual += name + "\t" + text + "\n";
  if (std::getenv("ORVANE_UPDATE_GOLDEN")) std::ofstream(kGolden, std::ios::binary) << actual;
  std::ifstream in(kGolden, std::ios::binary);
  ASSERT_TRUE(in) << kGolden;
  std::stringstream expected;
  expected << in.rdbuf();
  std::istringstream a(actual), e(expected.str());
  std::string al, el;
  for (int line = 1; std::getline(e, el); ++line) {
    ASSERT_TRUE(std::getline(a, al)) << "output ends before golden line " << line;
    EXPECT_EQ(al, el) << "golden line " << line;
  }
  EXPECT_FALSE(std::getline(a, al)) << "output longer than golden";
}

// The shared lists answer as the built ones; a list that depends on the
// snapshot alone is kept until the index changes, one with a photo or a
// governed thing is made again for each query.
TEST_F(Queries, SharedThingListsAreKeptPerSnapshotAndAnswerAsBuilt) {
  ctx->appearance["deal"] = {"Deal with Bo", ""};
  const auto shared = [&](std::string parent, bool deleted) {
    auto r = run(queries::get_things_shared(ctx, std::move(parent), deleted));
    EXPECT_TRUE(r.has_value());
    return r ? *r : nullptr;
  };
  const auto same_as_built = [&] {
    for (const char* parent : {"", "home", "groceries", "photos", "nobody"}) {
      for (bool deleted : {false, true}) {
        const auto reply = shared(parent, deleted);
        ASSERT_TRUE(reply);
        // Asked twice: the kept text is the one written the first time.
        for (int ask = 0; ask < 2; ++ask) {
          EXPECT_EQ(reply->text(), run_text(queries::get_things(ctx, parent, deleted)))
              << parent << " deleted=" << deleted;
        }
        EXPECT_EQ(reply->text(), json::write_tree(reply->value()));
      }
    }
  };
  same_as_built();
  EXPECT_EQ(shared("home", false), shared("home", false));
  EXPECT_EQ(shared("home", true), shared("home", true));
  EXPECT_NE(shared("home", false), shared("home", true));
  EXPECT_NE(shared("photos", false), shared("photos", false));
  EXPECT_NE(shared("groceries", false), shared("groceries", false));

  // The blob store is not in the snapshot: a photo's blob arriving shows.
  EXPECT_EQ(shared("photos", false)->text().find(R"("has_local_full_blob":true)"), std::string::npos);
  ctx->local_blobs.insert("aaaa1111");
  EXPECT_NE(shared("photos", false)->text().find(R"("has_local_full_blob":true)"), std::string::npos);

  // A new snapshot answers with the change.
  const auto before = shared("home", false);
  ctx->log.push_back(StoredDomainEvent{ctx->log.back().seq + 1,
                                       ThingLabelSet{"relabel", "groceries", "Weekly shop", "install-a",
                                                     "2026-03-01T11:00:00Z"}});
  ctx->rebuild_index();
  const auto after = shared("home", false);
  EXPECT_NE(before, after);
  EXPECT_NE(after->text().find("Weekly shop"), std::string::npos);
  same_as_built();
}

TEST_F(Queries, StoreFailuresAnswerTheStoreMessage) {
  ctx->store_broken = true;
  ctx->appearance["deal"] = {"Deal", ""};
  for (auto* text : {"GetThing", "GetThings governed", "GetThingActivity", "GetDomainEventsSince", "preview"}) {
    std::string got;
    if (std::string_view(text) == "GetThing") got = run_text(queries::get_thing(ctx, "milk"));
    if (std::string_view(text) == "GetThings governed") got = run_text(queries::get_things(ctx, "groceries", false));
    if (std::string_view(text) == "GetThingActivity") got = run_text(queries::get_thing_activity(ctx, "milk"));
    if (std::string_view(text) == "GetDomainEventsSince") got = run_text(queries::get_domain_events_since(ctx, 0, 5));
    if (std::string_view(text) == "preview")
      got = run_text(queries::get_things_collection_chat_preview(ctx, "home", std::nullopt));
    EXPECT_EQ(got, "error: worker thread closed") << text;
  }
  // Lists without a governed thing never read the log.
  EXPECT_EQ(run_text(queries::get_things(ctx, "photos", false)).substr(0, 2), "[{");
}

TEST_F(Queries, DomainEventsSinceBoundsAndHugeLimits) {
  const auto head = ctx->log.back().seq;
  EXPECT_EQ(run_text(queries::get_domain_events_since(ctx, 0, 0)), "[]");
  EXPECT_EQ(run_text(queries::get_domain_events_since(ctx, head, 10)), "[]");
  // A limit above the signed range still bounds (it must not read as "no
  // limit" or as a negative count).
  const auto all = run(queries::get_domain_events_since(ctx, -5, std::numeric_limits<std::uint64_t>::max()));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), ctx->log.size());
  EXPECT_EQ((*all)[0]["seq"], 1);
}

TEST_F(Queries, IndexWaitIsClamped) {
  struct Case {
    std::uint64_t asked;
    std::int64_t waited;
  } cases[] = {{0, 100}, {99, 100}, {8000, 8000}, {60000, 30000}, {std::numeric_limits<std::uint64_t>::max(), 30000}};
  for (const Case& c : cases) {
    run(queries::wait_for_thing_index_ready(ctx, c.asked));
    EXPECT_EQ(ctx->last_wait.count(), c.waited) << c.asked;
  }
  ctx->applied_seq = 3;
  EXPECT_EQ(run_text(queries::wait_for_thing_index_ready(ctx, 0)), R"({"lastAppliedSeq":3,"ready":false})");
}

TEST_F(Queries, LogIsReadOnceThenOnlyNewRowsAndAgainAfterAWipe) {
  ASSERT_TRUE(run(load_domain_events(*ctx)));
  EXPECT_EQ(ctx->page_reads, 1);
  auto again = run(load_domain_events(*ctx));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), ctx->log.size());
  // One more event: only the rows after the cached ones are read.
  ctx->log.push_back(StoredDomainEvent{.seq = ctx->log.back().seq + 1,
                                       .event = ThingDeleted{.id = "x", .thing_id = "eggs", .deleted_by = "i",
                                                             .timestamp = "t"}});
  auto grown = run(load_domain_events(*ctx));
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->size(), ctx->log.size());
  EXPECT_EQ(grown->events().back().event, ctx->log.back().event);
  // A wipe restarts numbering; the new generation drops the cache.
  ctx->log = {StoredDomainEvent{.seq = 1, .event = ThingDeleted{.id = "y", .thing_id = "t", .deleted_by = "i",
                                                              .timestamp = "t"}}};
  ++ctx->generation;
  auto wiped = run(load_domain_events(*ctx));
  ASSERT_TRUE(wiped);
  ASSERT_EQ(wiped->size(), 1u);
  EXPECT_EQ(wiped->events()[0].event, ctx->log[0].event);
}

TEST_F(Queries, WelcomeFlagReadsTheUiPreferences) {
  EXPECT_FALSE(queries::welcome_first_run_seen(*ctx));  // no data directory
  ctx->data_dir = std::filesystem::temp_directory_path() / ("orvane-welcome-" + std::to_string(::getpid()));
  std::filesystem::create_directories(ctx->data_dir);
  EXPECT_FALSE(queries::welcome_first_run_seen(*ctx));  // no file
  for (auto [text, seen] : {std::pair{"{\n  \"welcomeFirstRunSeen\": true\n}\n", true},
                            std::pair{"{\"welcomeFirstRunSeen\": false}", false},
                            std::pair{"{\"welcomeFirstRunSeen\": 1}", false}, std::pair{"not json", false}}) {
    std::ofstream(ctx->data_dir / "ui_prefs.json") << text;
    EXPECT_EQ(queries::welcome_first_run_seen(*ctx), seen) << text;
  }
  std::filesystem::remove_all(ctx->data_dir);
}

TEST(PresenceId, IsAStableVersion5Uuid) {
  const std::string id = queries::presence_things_collection_id("install-a");
  EXPECT_EQ(id, queries::presence_things_collection_id("install-a"));
  EXPECT_NE(id, queries::presence_things_collection_id("install-b"));
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '5');
  EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
}

// Known answers computed apart from this code, with Python's uuid module:
//   uuid.uuid5(uuid.NAMESPACE_URL, "https://orvane.invalid/presence/" + install_id)
// (NAMESPACE_URL is 6ba7b811-9dad-11d1-80b4-00c04fd430c8; the name is UTF-8).
TEST(PresenceId, MatchesAnIndependentVersion5Computation) {
  const std::pair<const char*, const char*> cases[] = {
      {"install-a", "fdf3b553-6c35-5d70-9490-56c6ffcfdd43"},
      {"", "66ab914d-0602-5e90-9b5b-51e4557ab8ec"},
      {"8f14e45f-ceea-467f-a0e6-000000000001", "3f97d350-d67e-5dcd-95c7-423eba98c0cc"},
      {"caf\xC3\xA9", "086c329a-f4d6-5eef-960a-33c0a881a575"},
  };
  for (const auto& [install, expected] : cases) {
    EXPECT_EQ(queries::presence_things_collection_id(install), expected) << install;
  }
}

TEST(ChatPreview, LimitsAndWhiteSpace) {
  auto msg = [](std::string thing, std::string ts, std::string text) {
    return StoredDomainEvent{.seq = 0, .event = ChatMessageSent{.thing_id = std::move(thing), .message_id = "m",
                                                                .from = "i", .text = std::move(text),
                                                                .created_ts = std::move(ts), .relay_ts = std::nullopt}};
  };
  std::vector<StoredDomainEvent> events = {
      msg("room", "3", "last"), msg("room", "1", " \t first\n  words "), msg("room", "2", "second"),
      msg("room", "0", " \u3000 "),  // only white space: skipped
  };
  EXPECT_EQ(queries::collection_chat_preview_text(events, "room", 1), "first words");
  EXPECT_EQ(queries::collection_chat_preview_text(events, "room", 40), "first words second last");
  EXPECT_EQ(queries::collection_chat_preview_text(events, "other", 40), std::nullopt);
  EXPECT_EQ(queries::collection_chat_preview_text(events, "   ", 40), std::nullopt);
}

// The index answers as the scan over every prefix of the log it is shown,
// growing, shrinking (an older snapshot) and across a new generation.
TEST(ChatPreview, IndexAnswersAsTheScan) {
  auto log = testing::fixture_query_log();
  // A child created after messages were filed under it, and equal times.
  log.push_back(StoredDomainEvent{.seq = 100, .event = ChatMessageSent{.thing_id = "late", .message_id = "m5",
                                                                       .from = "i", .text = "early bird",
                                                                       .created_ts = testing::ts(40),
                                                                       .relay_ts = std::nullopt}});
  log.push_back(StoredDomainEvent{.seq = 101, .event = ThingCreated{.id = "late", .parent_id = "home", .label = "L",
                                                                    .creator = "i", .thing_type = "thing",
                                                                    .thing_type_version = "", .content_locale = "",
                                                                    .created_ts = testing::ts(50)}});
  ChatPreviewIndex index;
  auto check = [&](std::size_t prefix, std::uint64_t generation) {
    EventLogCache cache;
    cache.reset(generation);
    cache.append(generation, std::span(log).first(prefix));
    const EventLogSnapshot snapshot = cache.snapshot();
    for (const char* room : {"home", " home ", "groceries", "work", "late", "nobody", ""}) {
      for (std::size_t limit : {1u, 2u, 40u}) {
        EXPECT_EQ(index.preview(snapshot, room, limit),
                  queries::collection_chat_preview_text(snapshot.events(), room, limit))
            << "prefix " << prefix << " room '" << room << "' limit " << limit;
      }
    }
  };
  for (std::size_t n = 0; n <= log.size(); ++n) check(n, 1);
  check(log.size() - 5, 1);
  check(log.size(), 2);
  check(3, 2);
}

}  // namespace
}  // namespace orvane
