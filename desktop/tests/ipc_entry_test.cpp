// The IPC entry against a real composed AppState: the two call names, the
// unreadable-argument texts, handler answers passed on unchanged, answers in
// the order their handlers finish, and the registry's kinds answering for
// real.
#include "desktop/ipc/ipc_entry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/app/app_query_context.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/query_engine.hpp"
#include "core/registry/registry_client.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/sync/sync_engine.hpp"
#include "desktop/bootstrap/bootstrap.hpp"
#include "testing/ipc/host/headless_host.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::ipc {
namespace {

using namespace std::chrono_literals;

class IpcEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVANE_REGISTRY_URL", "http://127.0.0.1:1", 1);
    auto paths = std::make_shared<testing::HeadlessRuntimePaths>(tmp / "data");
    auto sink = std::make_shared<testing::CallbackEventSink>([](std::string_view, const json::Tree&) {});
    async::Runtime::Enter entered(rt);
    auto built = desktop::build_app_state(paths, sink, std::make_shared<host::PathPlatformMedia>(paths));
    ASSERT_TRUE(built) << built.error().message;
    state = std::move(*built);
  }
  void TearDown() override {
    if (!state) return;
    if (auto engine = std::dynamic_pointer_cast<sync::SyncEngine>(state->sync_engine)) engine->shutdown();
    rt.block_on(state->thing_index->shutdown());
    state.reset();
    // The sync tasks end once the stores they follow are let go of.
    relay::testkit::wait_before_teardown([] { return sync::sync_tasks_in_flight() == 0; }, "a sync task");
  }

  std::string call(std::string_view name, std::string body, bool bytes = false) {
    auto kind = app_call_kind(name);
    if (!kind) return "not taken";
    const IpcBody view{bytes ? IpcBody::Kind::Bytes : IpcBody::Kind::Json, body};
    auto r = rt.block_on(run_app_call(state, *kind, view));
    return r ? "ok " + json::write_tree(*r) : "error " + r.error().message;
  }
  // The same call answered as the text the desktop bridge sends.
  std::string call_text(std::string_view name, std::string body, bool bytes = false) {
    auto kind = app_call_kind(name);
    if (!kind) return "not taken";
    const IpcBody view{bytes ? IpcBody::Kind::Bytes : IpcBody::Kind::Json, body};
    auto r = rt.block_on(run_app_call_text(state, *kind, view));
    return r ? "ok " + *r : "error " + r.error().message;
  }
  std::string record(AppCallKind kind, std::string text) {
    auto r = rt.block_on(run_record(state, kind, text));
    return r ? "ok " + json::write_tree(*r) : "error " + r.error().message;
  }

  async::Runtime rt{4, 4};
  testing::TempDir tmp;
  std::shared_ptr<AppState> state;
};

TEST_F(IpcEntry, OnlyTheTwoExactNamesAreTaken) {
  EXPECT_EQ(app_call_kind("handle_command"), AppCallKind::Command);
  EXPECT_EQ(app_call_kind("handle_query"), AppCallKind::Query);
  for (std::string_view other : {"Handle_command", "handle_query ", "handle_commands", "", "plugin:app|version"}) {
    EXPECT_EQ(app_call_kind(other), std::nullopt) << other;
  }
}

TEST_F(IpcEntry, ArgumentsAreReadAndHandlerAnswersPassedOnUnchanged) {
  struct Case {
    std::string name;
    std::string body;
    bool bytes;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"handle_query", R"({"query":{"type":"GetAppVersion"}})", false, R"(ok "0.1.0")"},
      {"handle_query", R"({"command":{"type":"GetAppVersion"}})", false,
       "error invalid args `query` for command `handle_query`: command handle_query missing required key query"},
      {"handle_command", "raw", true,
       "error invalid args `command` for command `handle_command`: command handle_command expected a value for key "
       "command but the IPC call used a bytes payload"},
      {"handle_query", R"({"query":{"type":"GetThing"}})", false,
       "error invalid args `query` for command `handle_query`: missing field `thing_id`"},
      {"handle_query", R"({"query":{"type":"GetThing","thing_id":"nope"}})", false, "error Thing not found"},
      {"handle_command", R"({"command":{"type":"RebuildProjection","name":"other"}})", false,
       "error Unknown projection: other"},
      {"handle_query", R"({"query":{"type":"GetConnectionStatus"}})", false, R"(ok {"connected":false,"lastRelayUrl":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.name, c.body, c.bytes), c.answer) << c.body;
    EXPECT_EQ(call_text(c.name, c.body, c.bytes), c.answer) << c.body;
  }
  EXPECT_EQ(rt.block_on(run_record_text(state, AppCallKind::Query, R"({"type":"GetInstallId"})")),
            "\"" + state->install_id + "\"");
  EXPECT_EQ(record(AppCallKind::Query, R"({"type":"GetInstallId"})"), "ok \"" + state->install_id + "\"");
  const std::string made = record(AppCallKind::Command, R"({"type":"CreateThingsCollection","label":"Home"})");
  ASSERT_TRUE(made.starts_with("ok {\"label\":\"Home\",\"thingId\":")) << made;
  // The index folds the new collection after the command has answered: wait for it, with a bound.
  EXPECT_TRUE(testing::wait_until([&] {
    return record(AppCallKind::Query, R"({"type":"GetThings","parent_id":""})").find("\"label\":\"Home\"") !=
           std::string::npos;
  }));
}

// Answers GetPeople only once `release` is set, so the other call's answer
// comes first however slowly the machine runs.
class SlowEngine final : public QueryEngine {
 public:
  explicit SlowEngine(std::shared_ptr<std::atomic<bool>> release) : release_(std::move(release)) {}
  bool answers(std::size_t kind) const override { return query_kind_names()[kind] == "GetPeople"; }
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext>, Query) override {
    // Bounded, so a command that never answers fails the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + 2 * testing::kPatience;
    while (!release_->load() && std::chrono::steady_clock::now() < end) {
      auto wait = async::sleep_for(5ms);
      co_await std::move(wait);
    }
    co_return json::Tree("slow");
  }

 private:
  std::shared_ptr<std::atomic<bool>> release_;
};

TEST_F(IpcEntry, AnswersArriveInTheOrderTheirHandlersFinish) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Ahead of the people engine, which answers GetPeople at once.
  state->query_engines.insert(state->query_engines.begin(), std::make_shared<SlowEngine>(release));
  state->query_context = make_app_query_context(*state);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> order;
  auto done = [&](std::string who) {
    return [&, who](Result<std::string> r) {
      std::lock_guard lock(mu);
      order.push_back(who + (r ? " " + *r : " error " + r.error().message));
      release->store(true);
      cv.notify_all();
    };
  };
  dispatch_app_call(rt, state, AppCallKind::Query, R"({"query":{"type":"GetPeople"}})", false, done("query"));
  dispatch_app_call(rt, state, AppCallKind::Command, R"({"command":{"type":"CreateThingsCollection"}})", false,
                    done("command"));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 3 * testing::kPatience, [&] { return order.size() == 2; }));
  EXPECT_TRUE(order[0].starts_with("command {\"label\":")) << order[0];
  EXPECT_EQ(order[1], "query \"slow\"");
}

TEST_F(IpcEntry, TheRegistryKindsAnswerFromTheClientAndItsCache) {
  const std::string text_thing = "@orvane/text-thing@1.0.0";
  const std::string source =
      record(AppCallKind::Query, R"({"type":"GetDefinitionSource","definition_id":")" + text_thing + "\"}");
  EXPECT_TRUE(source.starts_with("ok {\"closure\":")) << source;
  EXPECT_NE(source.find("\"id\":\"" + text_thing + "\""), std::string::npos) << source;
  EXPECT_NE(source.find("\"trust\":\"official\""), std::string::npos) << source;
  EXPECT_EQ(record(AppCallKind::Query, R"({"type":"GetDefinitionSource","definition_id":"@x/none@1.0.0"})"),
            "error definition @x/none@1.0.0 not cached");
  const std::string sync = record(AppCallKind::Query, R"({"type":"SyncPublishedDefinitions"})");
  EXPECT_TRUE(sync.starts_with("ok {\"error\":\"registry unreachable: ")) << sync;
  EXPECT_TRUE(sync.ends_with(",\"listRevision\":0,\"updated\":false}")) << sync;

  // Turning a definition off needs no resolution; turning on an unknown one
  // fails with the client's message and appends nothing.
  const std::string off = R"({"type":"SetThingsCollectionDefinitionAvailability","things_collection_thing_id":"c1",)"
                          R"("definition_id":"@x/none@1.0.0","enabled":false})";
  EXPECT_EQ(record(AppCallKind::Command, off), "ok null");
  const std::string on = R"({"type":"SetThingsCollectionDefinitionAvailability","things_collection_thing_id":"c1",)"
                         R"("definition_id":"@x/none@1.0.0","enabled":true})";
  const std::string refused = record(AppCallKind::Command, on);
  EXPECT_TRUE(refused.starts_with("error ")) << refused;
  EXPECT_NE(refused.find("registry unavailable"), std::string::npos) << refused;
  const std::string known = R"({"type":"SetThingsCollectionDefinitionAvailability","things_collection_thing_id":"c1",)"
                            R"("definition_id":")" +
                            text_thing + R"(","enabled":true})";
  EXPECT_EQ(record(AppCallKind::Command, known), "ok null");
  const std::string log = record(AppCallKind::Query, R"({"type":"GetDomainEventsSince","since_seq":0,"limit":10})");
  std::size_t sets = 0;
  for (std::size_t at = log.find("thingsCollectionDefinitionAvailabilitySet"); at != std::string::npos;
       at = log.find("thingsCollectionDefinitionAvailabilitySet", at + 1)) {
    ++sets;
  }
  EXPECT_EQ(sets, 2u) << log;

  const std::string dismiss = R"({"type":"DismissDefinitionUpgrade","things_collection_thing_id":"c1",)"
                              R"("from_definition_id":"@a/b@1.0.0","to_definition_id":"@a/b@2.0.0"})";
  EXPECT_EQ(record(AppCallKind::Command, dismiss), "ok null");
  EXPECT_EQ(record(AppCallKind::Command, dismiss), "ok null");
  EXPECT_EQ(state->registry_client->cache()->is_upgrade_dismissed("c1", "@a/b@1.0.0", "@a/b@2.0.0"), true);
}

TEST_F(IpcEntry, AStateWithoutAQueryContextRefusesQueriesOnly) {
  state->query_context.reset();
  EXPECT_EQ(call("handle_query", R"({"query":{"type":"GetAppVersion"}})"),
            "error application state is not registered for command handle_query");
  EXPECT_TRUE(call("handle_command", R"({"command":{"type":"CreateThingsCollection"}})").starts_with("ok "));
}

}  // namespace
}  // namespace orvane::ipc
