// handle_command end to end: a real event store and thing index projection in
// a temporary folder, commands in, events and index changes out.

#include "core/commands/handle_command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/commands/command_support.hpp"
#include "core/commands/rank_placement.hpp"
#include "core/host/host.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/store/event_store.hpp"
#include "testing/temp_dir.hpp"

namespace orvane::commands {
namespace {

using json::Tree;
using namespace std::chrono_literals;

// The counter is atomic because commands run on the runtime's threads and, in one test, are sent
// from several threads at once, while the test body reads the total.
struct CountingWake final : SyncEngineWake {
  std::atomic<int> wakes{0};
  void wake() override { ++wakes; }
};

// Answers SendChat with a nested object whose keys it sets out of order.
struct ChatEngine final : CommandEngine {
  // A kind is an index into command_kind_names(), so the engine compares the name at that index
  // with SendChat's and does not depend on where SendChat stands in the list.
  bool handles(std::size_t kind) const override {
    return command_kind_names()[kind] == cmd::SendChat::kind_name;
  }
  // get_if is dereferenced without a check, which relies on handles() having accepted the kind
  // first. The command is taken by value, so the coroutine owns it for as long as it runs.
  async::Task<Result<Tree>> handle(std::shared_ptr<AppState>, Command command) override {
    Tree out = Tree::object();
    out["zeta"] = 1;
    out["alpha"] = Tree::object();
    out["alpha"]["text"] = command.get_if<cmd::SendChat>()->text;
    out["alpha"]["Beta"] = true;
    co_return out;
  }
};

struct RecordingSink final : host::EventSink {
  std::mutex mu;
  std::vector<std::pair<std::string, Tree>> events;
  // The payload arrives by reference and is copied under the lock, so a test can read it after the
  // emitter has returned. Events keep the order in which they were emitted.
  void emit_json(std::string_view name, const Tree& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
  }
};

// GoogleTest builds a new fixture for each test, so sequence numbers, wake counts and registered
// engines start afresh and the exact numbers expected below hold in any test order.
class HandleCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_domain_event_store(tmp.file("eventstore.sqlite3"));
    ASSERT_TRUE(store.has_value());
    auto checkpoints = projection::ProjectionCheckpointStore::open(tmp.file("projection_checkpoints.sqlite3"));
    ASSERT_TRUE(checkpoints.has_value());
    state->install_id = "install-local";
    state->data_dir = tmp.path();
    state->event_store = *store;
    state->sync_engine = wake;
    // The projection announces through the same sink that the tests read, so its own announcements
    // can land there beside those a test provokes.
    state->thing_index = projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(sink));
    // The projection gets the store and a plain pointer to the runtime, so the store must be set
    // before this call and the runtime must outlive the projection's work.
    state->thing_index->start(state->event_store, &rt);
  }
  // The projection's work must end before the runtime it runs on.
  void TearDown() override {
    rt.block_on(state->thing_index->shutdown());
    state.reset();
  }

  Result<Tree> send(Command command) { return rt.block_on(handle_command(state, std::move(command))); }
  // Takes the command as JSON text through read_command, so the wire form is tested too, where
  // send() starts from a typed command.
  Result<Tree> send_json(std::string_view text) {
    auto command = read_command(json::from_tree(Tree::parse(text)));
    EXPECT_TRUE(command.has_value()) << command.error().message;
    return rt.block_on(handle_command(state, std::move(*command)));
  }
  // Waits until the index has applied what the store holds. It returns void because the ASSERT
  // macros can only be used in void functions.
  void caught_up() {
    ASSERT_TRUE(rt.block_on(state->thing_index->wait_until_caught_up(state->event_store, 60s)));
  }
  // Waits before taking the snapshot, so a test that reads the index after a command sees that
  // command's events.
  std::shared_ptr<const ThingIndex> index() {
    caught_up();
    return state->thing_index->get();
  }

  // Members are destroyed in reverse order, so the folder, declared first, is removed last, after
  // the runtime and the state that work with the files in it.
  testing::TempDir tmp;
  async::Runtime rt{2, 1};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<CountingWake> wake = std::make_shared<CountingWake>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(HandleCommand, ThingCommandsChangeTheThingIndex) {
  auto root = send_json(R"({"type":"CreateThingsCollection","label":" Home "})");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  const std::string root_id = (*root)["thingId"];
  // The array form gives the kind first and then the fields by position: parent, label, type and
  // place_at_bottom.
  auto added = send_json(R"(["AddThing",")" + root_id + R"(","Milk","task",false])");
  ASSERT_TRUE(added.has_value()) << added.error().message;
  const std::string id = (*added)["thingId"];

  ASSERT_TRUE(send(cmd::RenameThing{.thing_id = id, .label = " Oat milk "}).has_value());
  ASSERT_TRUE(send(cmd::SetThingStatus{.thing_id = id, .status = "done"}).has_value());
  ASSERT_TRUE(send(cmd::SetThingSpecial{.thing_id = id, .special = true}).has_value());
  ASSERT_TRUE(send(cmd::SetThingDoDate{.thing_id = id, .do_date = "2026-12-24"}).has_value());

  // The snapshot must stay in a named variable, because the record pointers read below point into
  // it.
  auto snapshot = index();
  const ThingRecord* r = snapshot->record(id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->parent_id, root_id);
  EXPECT_EQ(r->label, "Oat milk");
  EXPECT_EQ(r->thing_type, "task");
  EXPECT_EQ(r->status, "done");
  EXPECT_TRUE(r->special);
  EXPECT_EQ(r->do_date, "2026-12-24");
  EXPECT_EQ(snapshot->record(root_id)->label, "Home");

  auto deleted = send(cmd::DeleteThing{.thing_id = root_id});
  ASSERT_TRUE(deleted.has_value());
  // The count takes in the whole subtree: the collection and the one task under it make 2.
  EXPECT_EQ(json::write_tree(*deleted), R"({"deletedCount":2})");
  // Each command sees what the commands before it appended, without waiting
  // for the projection in between.
  EXPECT_EQ(send(cmd::SetThingSpecial{.thing_id = id, .special = false}).error().message, "Thing not found");
  EXPECT_TRUE(send(cmd::RestoreThing{.thing_id = root_id}).has_value());
  EXPECT_EQ(send(cmd::RestoreThing{.thing_id = root_id}).error().message, "Thing is not deleted");
  // SetThingStatus and RestoreThing do not wake the sync engine; the other
  // appends did, once per command (the deletion's two events are one batch).
  EXPECT_EQ(wake->wakes.load(), 6);
}

TEST_F(HandleCommand, QuickAddsAtTheTopStackInOrder) {
  auto root = send(cmd::CreateThingsCollection{.label = "A"});
  const std::string root_id = (*root)["thingId"];
  std::vector<std::string> added;
  for (int i = 0; i < 5; ++i) {
    auto r = send(cmd::AddThing{.parent_id = root_id, .label = "x", .thing_type = "task", .place_at_bottom = false});
    ASSERT_TRUE(r.has_value());
    // Each new id goes to the front, since a thing added at the top must stand above the earlier
    // ones. The adds run without waiting for the index, so each rank must still take the previous
    // add into account.
    added.insert(added.begin(), (*r)["thingId"].get<std::string>());
  }
  auto snapshot = index();
  std::vector<std::string> order;
  for (const ThingRecord* r : sorted_siblings(*snapshot, root_id)) order.push_back(r->id);
  EXPECT_EQ(order, added);
}

TEST_F(HandleCommand, KindsWithoutTheirEngineAreNotAvailable) {
  const std::pair<Command, const char*> cases[] = {
      {cmd::JoinThingsCollection{.relay_url = "wss://relay", .things_collection_thing_id = "c", .label = {}},
       "JoinThingsCollection is not available in this build"},
      {cmd::BootstrapMeIdentity{}, "BootstrapMeIdentity is not available in this build"},
      {cmd::SendChat{.text = "hi", .thing_id = {}}, "SendChat is not available in this build"},
      {cmd::PublishPublicListing{.thing_id = "t", .public_name_hint = {}},
       "PublishPublicListing is not available in this build"},
      {cmd::AddThing{.parent_id = "", .label = "x", .thing_type = "thing", .place_at_bottom = false},
       "AddThing is not available in this build"},
  };
  for (const auto& [command, message] : cases) {
    SCOPED_TRACE(message);
    auto r = send(command);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, message);
  }
  // The head is still 0, so a refused command leaves nothing in the store.
  EXPECT_EQ(rt.block_on(state->event_store->head_seq()).value(), 0);
}

TEST_F(HandleCommand, AnEngineAnswersItsKindsWithKeysSortedAtEveryDepth) {
  state->command_engines.push_back(std::make_shared<ChatEngine>());
  auto r = send(cmd::SendChat{.text = "hi", .thing_id = {}});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(json::write_tree(*r), R"({"alpha":{"Beta":true,"text":"hi"},"zeta":1})");
  // An engine is registered, but its handles() declines this kind, so the answer is the same as
  // with no engine at all.
  EXPECT_EQ(send(cmd::MarkChatReadUpTo{.thing_id = "t", .message_id = "m"}).error().message,
            "MarkChatReadUpTo is not available in this build");
}

TEST_F(HandleCommand, RebuildProjectionKnowsOnlyTheThingIndex) {
  ASSERT_TRUE(send(cmd::CreateThingsCollection{.label = "A"}).has_value());
  ASSERT_TRUE(send(cmd::CreateThingsCollection{.label = "B"}).has_value());
  // A missing name, a padded one and an empty one all select thing_index. The sequence stays at 2,
  // one event per collection, through all three rounds, so a rebuild appends nothing itself.
  for (std::optional<std::string> name :
       {std::optional<std::string>(), std::optional<std::string>(" thing_index "), std::optional<std::string>("")}) {
    auto r = send(cmd::RebuildProjection{.name = name});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(json::write_tree(*r), R"({"lastAppliedSeq":2,"name":"thing_index"})");
  }
  // Still two records after three rebuilds: replaying the events does not duplicate things.
  EXPECT_EQ(index()->records.size(), 2u);
  // The name is trimmed before it is looked up and quoted in the error.
  EXPECT_EQ(send(cmd::RebuildProjection{.name = " people "}).error().message, "Unknown projection: people");
}

TEST_F(HandleCommand, ASequenceOfChecksSeesTheEarlierAppends) {
  auto root = send(cmd::CreateThingsCollection{.label = "A"});
  const std::string id = (*root)["thingId"];
  caught_up();
  // Concurrent toggles of one thing: the lock lets one pass the check at a
  // time, and a waiter sees the earlier append projected first.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    // The threads capture the locals by reference, so they must be joined before the test returns.
    threads.emplace_back([&] {
      if (!rt.block_on(handle_command(state, Command{cmd::SetThingSpecial{.thing_id = id, .special = true}}))) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Creating the collection is event 1 and the first toggle is event 2. The other three find the
  // flag already set and succeed without appending.
  EXPECT_EQ(rt.block_on(state->event_store->head_seq()).value(), 2);
}

}  // namespace
}  // namespace orvane::commands

namespace orvane::commands {
namespace {

TEST_F(HandleCommand, LocalChangesAreAnnouncedOnceInTheIndex) {
  auto root = send(cmd::CreateThingsCollection{.label = "A"});
  const std::string root_id = (*root)["thingId"];
  auto added = send(cmd::AddThing{.parent_id = root_id, .label = "x", .thing_type = "task", .place_at_bottom = true});
  const std::string id = (*added)["thingId"];
  caught_up();
  {
    // The lock is held only in this block. The sink locks the same non-recursive mutex when it
    // emits, so holding it across the calls below could deadlock.
    std::lock_guard lock(sink->mu);
    sink->events.clear();
  }
  CommandEnv env{state, nullptr};
  // The index has no record with this id, so the call emits nothing, and only the next one
  // accounts for the single event expected.
  notify_ui_after_local_projection(env, "not-applied-yet", "ThingCreated");
  notify_ui_after_local_projection(env, id, "ThingCreated");
  std::lock_guard lock(sink->mu);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].first, "sync:domain-imported");
  const Tree& payload = sink->events[0].second;
  EXPECT_EQ(payload["thingsCollectionId"], root_id);
  EXPECT_EQ(payload["thingId"], id);
  EXPECT_EQ(payload["eventType"], "ThingCreated");
  // The collection is one event and the added task accounts for two, which puts the index at 3.
  EXPECT_EQ(payload["lastAppliedSeq"], 3);
}

}  // namespace
}  // namespace orvane::commands
