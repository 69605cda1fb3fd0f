/*
 * Checks that handle_query sends each kind of query to the right place and returns that place's
 * answer or error unchanged. Queries go in as JSON text, through the same argument reader for both
 * the plain and the shared entry point, or as typed values. Replies are flattened to text by
 * reply_text, so successes and errors compare in the same way. The fixture's fake context supplies
 * a fixed log, and a derived context adds engines for kinds the query layer has no case for.
 */
#include "core/queries/handle_query.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/async/runtime.hpp"
#include "core/queries/query_engine.hpp"
#include "core/queries/status_queries.hpp"
#include "core/queries/tests/query_fixture.hpp"
#include "core/queries/thing_queries.hpp"

namespace orvane {
namespace {

using testing::FakeQueryContext;
using testing::fixture_query_log;

// Errors get the prefix "error: ", so an expected string also says whether the call had to fail.
std::string reply_text(const QueryReply& r) { return r ? json::write_tree(*r) : "error: " + r.error().message; }

// Every kind, default-constructed.
template <std::size_t... I>
std::vector<Query> every_kind(std::index_sequence<I...>) {
  // Expands to one element per index, so the list follows the variant's own order and grows with
  // it.
  return {Query{QueryVariant(std::in_place_index<I>)}...};
}

class HandleQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx->appearance["deal"] = {"Deal with Bo", ""};
    ctx->local_blobs.insert("aaaa1111");
  }

  std::string ask(std::string_view query_json) {
    // Wraps the text as the argument object the reader expects. A query that cannot be parsed
    // comes back as "unreadable: ", which keeps it apart from an error given by a handler.
    auto q = read_query_arg({IpcBody::Kind::Json, std::string(R"({"query":)").append(query_json).append("}")});
    if (!q) return "unreadable: " + q.error().message;
    return reply_text(rt.block_on(handle_query(*ctx, std::move(*q))));
  }
  // The same query as the IPC boundary asks it: the shared answer's text.
  std::string ask_shared(std::string_view query_json) {
    auto q = read_query_arg({IpcBody::Kind::Json, std::string(R"({"query":)").append(query_json).append("}")});
    if (!q) return "unreadable: " + q.error().message;
    // The shared form yields a pointer to an answer that already holds its text, hence the extra
    // dereference compared with `ask`.
    auto r = rt.block_on(handle_query_shared(*ctx, std::move(*q)));
    return r ? (*r)->text() : "error: " + r.error().message;
  }
  std::string direct(async::Task<Result<json::Tree>> task) { return reply_text(rt.block_on(std::move(task))); }
  std::string direct(async::Task<json::Tree> task) { return json::write_tree(rt.block_on(std::move(task))); }

  // Declared before `ctx`, so it is destroyed after it and the context never outlives the runtime.
  async::Runtime rt{2, 1};
  std::shared_ptr<FakeQueryContext> ctx = std::make_shared<FakeQueryContext>(fixture_query_log());
};

// Each built kind reaches its handler with its fields in place: the reply
// through the dispatcher is the handler's own.
TEST_F(HandleQuery, BuiltKindsAnswerThroughTheirHandlers) {
  namespace q = queries;
  // Expected values made with `direct` come from calling the handler itself, so those rows test
  // the dispatch and the passing of fields, not the handler's output. Rows with literal text pin
  // the output too. Some cover input forms: an unknown field such as "extra" is ignored, a
  // one-element array works as a query, and a limit of 0 gives an empty list.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"type":"GetThings","parent_id":"home"})", direct(q::get_things(ctx, "home", false))},
      {R"({"type":"GetThings","parent_id":"groceries"})", direct(q::get_things(ctx, "groceries", false))},
      {R"({"type":"GetDeletedThings","parent_id":"home"})", direct(q::get_things(ctx, "home", true))},
      {R"({"type":"GetThing","thing_id":"milk"})", direct(q::get_thing(ctx, "milk"))},
      {R"({"type":"GetThing","thing_id":"home"})", "error: Thing not found"},
      {R"({"type":"GetThingDescendantCount","thing_id":"home"})", R"({"count":9})"},
      {R"({"type":"GetThingDescendantIds","thing_id":"groceries"})", R"({"ids":["milk","eggs","deal"]})"},
      {R"({"type":"GetThingsSubtree","root_id":"photos"})", direct(q::get_things_subtree(ctx, "photos"))},
      {R"({"type":"CountThingsReferencingTimeBudget","budget_id":"b1"})", R"({"count":0})"},
      {R"({"type":"GetThingActivity","thing_id":"milk"})", direct(q::get_thing_activity(ctx, "milk"))},
      {R"({"type":"GetThingDoDate","thing_id":"milk"})", R"({"doDate":"2026-03-02","doDateSetTs":"2026-03-01T10:13:00Z"})"},
      {R"({"type":"GetThingColor","thing_id":"milk"})", R"({"color":"#ff0000"})"},
      {R"({"type":"GetDomainEventsSince","since_seq":20,"limit":2})", direct(q::get_domain_events_since(ctx, 20, 2))},
      {R"({"type":"GetDomainEventsSince","since_seq":-1,"limit":0})", "[]"},
      {R"({"type":"GetAppVersion","extra":1})", R"("0.1.0")"},
      {R"(["GetInstallId"])", R"("install-a")"},
      {R"({"type":"GetWelcomeFirstRunSeen"})", "false"},
      {R"({"type":"GetPresenceThingsCollectionId"})", "\"" + q::presence_things_collection_id("install-a") + "\""},
      {R"({"type":"GetThingsNear","center_lat":48.1,"center_lng":11.51,"radius_km":10,"include_collections":["home"]})",
       direct(q::get_things_near(ctx, 48.1, 11.51, 10, std::vector<std::string>{"home"}))},
      {R"({"type":"GetThingsNear","center_lat":48.1,"center_lng":11.51,"radius_km":0})",
       "error: radius_km must be positive"},
      {R"({"type":"GetThingsCollectionChatPreview","things_collection_thing_id":"home","limit":1})",
       R"({"preview":"Hello there"})"},
      {R"({"type":"GetSiblingPhotos","thing_id":"photo-1"})", direct(q::get_sibling_photos(ctx, "photo-1"))},
      {R"({"type":"WaitForThingIndexReady"})", R"({"lastAppliedSeq":28,"ready":true})"},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(ask(query), expected) << query;
    // Twice: a kept reply answers the second time.
    EXPECT_EQ(ask_shared(query), expected) << query;
    EXPECT_EQ(ask_shared(query), expected) << query;
  }
  // The row for WaitForThingIndexReady names no limit, so this pins the default wait of 8000
  // milliseconds handed to the context.
  EXPECT_EQ(ctx->last_wait.count(), 8000);
}

// The kinds without an engine in this build answer the shared message with
// their own name; every other kind answers something else.
TEST_F(HandleQuery, KindsWithoutAnEngineSayTheyAreNotAvailable) {
  const std::set<std::string_view> built = {
      "GetAppVersion", "GetThings", "GetThing", "GetDeletedThings", "GetThingDescendantCount",
      "GetThingDescendantIds", "GetThingsSubtree", "CountThingsReferencingTimeBudget", "GetThingActivity",
      "GetThingDoDate", "GetThingColor", "GetDomainEventsSince", "GetInstallId", "GetWelcomeFirstRunSeen",
      "GetPresenceThingsCollectionId", "GetThingsNear", "GetThingsCollectionChatPreview", "GetSiblingPhotos",
      "WaitForThingIndexReady"};
  auto queries = every_kind(std::make_index_sequence<std::variant_size_v<QueryVariant>>());
  // Stops at once if a kind is added or removed, because the set above and the counts below then
  // need another look.
  ASSERT_EQ(queries.size(), 58u);
  int unavailable = 0;
  for (auto& query : queries) {
    // The name is copied first because the query is moved into the call on the next line.
    const std::string name(query.name());
    const std::string got = reply_text(rt.block_on(handle_query(*ctx, std::move(query))));
    if (built.contains(name)) {
      // Default fields may well make a built kind answer with an error such as a missing thing; it
      // just must not be this message.
      EXPECT_EQ(got.find("is not available"), std::string::npos) << name << ": " << got;
    } else {
      EXPECT_EQ(got, "error: " + name + " is not available in this build");
      ++unavailable;
    }
  }
  // 19 names are listed as built, so 39 kinds must have been refused. A misspelt name in the set
  // would leave its real kind unmatched and make the count 40.
  EXPECT_EQ(unavailable, 58 - static_cast<int>(built.size()));
  EXPECT_EQ(ask(R"({"type":"SearchLocal","query":"milk","scope":"all","sort":"recent"})"),
            "error: SearchLocal is not available in this build");
  EXPECT_EQ(ask(R"({"type":"GetConnectionStatus"})"), "error: GetConnectionStatus is not available in this build");
}

TEST_F(HandleQuery, StoreFailureIsTheStoreMessageForEveryLogReader) {
  ctx->store_broken = true;
  for (const char* query : {R"({"type":"GetThing","thing_id":"milk"})",
                            R"({"type":"GetThings","parent_id":"groceries"})",
                            R"({"type":"GetThingActivity","thing_id":"milk"})",
                            R"({"type":"GetDomainEventsSince","since_seq":0,"limit":5})",
                            R"({"type":"GetThingsCollectionChatPreview","things_collection_thing_id":"home"})"}) {
    // The store's message arrives as it is, with no query name added to it.
    EXPECT_EQ(ask(query), "error: worker thread closed") << query;
  }
}

TEST_F(HandleQuery, ConcurrentQueriesAllAnswer) {
  const std::string expected = direct(queries::get_thing(ctx, "milk"));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes only its own element and no lock is needed.
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it while earlier threads run.
    threads.emplace_back([&, i] { got[i] = ask(R"({"type":"GetThing","thing_id":"milk"})"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

// An engine that answers the kinds it was given with its own name, and
// throws for the kind `throws`.
class NamedEngine final : public QueryEngine {
 public:
  NamedEngine(std::string name, std::set<std::string_view> kinds, std::string_view throws = {})
      : name_(std::move(name)), kinds_(std::move(kinds)), throws_(throws) {}
  // `kind` is an index into query_kind_names, so the set can be written with readable names.
  bool answers(std::size_t kind) const override { return kinds_.contains(query_kind_names()[kind]); }
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override {
    // Noted before the throw, so a call that fails is in the list as well.
    asked.push_back(std::string(query.name()));
    // Thrown inside a coroutine body, so it has to be handled where the task is awaited, not where
    // `answer` is called.
    if (query.name() == throws_) throw std::runtime_error("boom");
    co_return json::Tree{{"engine", name_}, {"install", std::string(ctx->install_id())}};
  }
  std::vector<std::string> asked;

 private:
  std::string name_;
  std::set<std::string_view> kinds_;
  std::string_view throws_;
};

class ContextWithEngines final : public FakeQueryContext {
 public:
  using FakeQueryContext::FakeQueryContext;
  std::span<const std::shared_ptr<QueryEngine>> query_engines() const override { return engines; }
  std::vector<std::shared_ptr<QueryEngine>> engines;
};

TEST_F(HandleQuery, KindsWithoutACaseGoToTheFirstEngineThatAnswersThem) {
  auto first =
      std::make_shared<NamedEngine>("first", std::set<std::string_view>{"GetPeople", "GetMyPlan"}, "GetMyPlan");
  // Offers a built kind too: the layer's own case keeps it.
  auto second =
      std::make_shared<NamedEngine>("second", std::set<std::string_view>{"GetPeople", "SearchLocal", "GetThing"});
  auto c = std::make_shared<ContextWithEngines>(fixture_query_log());
  // List order is priority order. The leading null entry must be skipped without ending the
  // search.
  c->engines = {nullptr, first, second};
  auto run = [&](Query q) { return reply_text(rt.block_on(handle_query(*c, std::move(q)))); };
  // Both engines offer GetPeople and the earlier one wins. SearchLocal on the next line is offered
  // only by the second, so the search has to go on past the first.
  EXPECT_EQ(run(qry::GetPeople{}), R"({"engine":"first","install":"install-a"})");
  EXPECT_EQ(run(qry::SearchLocal{}), R"({"engine":"second","install":"install-a"})");
  EXPECT_EQ(run(qry::GetThing{"milk"}), direct(queries::get_thing(c, "milk")));
  EXPECT_EQ(run(qry::GetConnectionStatus{}), "error: GetConnectionStatus is not available in this build");
  // An exception is the call's message; the next call is served as usual.
  EXPECT_EQ(run(qry::GetMyPlan{}), "error: GetMyPlan failed: boom");
  EXPECT_EQ(run(qry::GetPeople{}), R"({"engine":"first","install":"install-a"})");
  // The call logs confirm the routing: the failed GetMyPlan was asked once and not passed on, and
  // the second engine never saw GetPeople or GetThing.
  EXPECT_EQ(first->asked, (std::vector<std::string>{"GetPeople", "GetMyPlan", "GetPeople"}));
  EXPECT_EQ(second->asked, (std::vector<std::string>{"SearchLocal"}));
}

TEST(QueryKindOf, NamesTheKindOfEachType) {
  // Uses the constant as an index into the name list, which shows that the two share one
  // numbering.
  EXPECT_EQ(query_kind_names()[query_kind_of<qry::GetPeople>], "GetPeople");
  EXPECT_EQ(query_kind_names()[query_kind_of<qry::GetDefinitionSource>], "GetDefinitionSource");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument list.
  EXPECT_EQ((query_kind_of<std::variant_alternative_t<0, QueryVariant>>), 0u);
}

}  // namespace
}  // namespace orvane
