// The public plane engine over a real outbox and folder store: how many
// puts a cycle makes and acknowledges, when a put is given up, the revokes
// at the relay each capability was registered at, with their own retry
// times (that relay's 404 counts as revoked), the capabilities a
// superseding publication and a revoke row leave to revoke, the relay a row
// of the older shape is bound to, and the wake that starts a cycle early.

#include "core/listings/public_plane_engine.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/host/host.hpp"
#include "core/listings/tests/listing_plane_support.hpp"
#include "core/relay/relay_config.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sync/sync_tasks.hpp"
#include "testing/wait.hpp"

namespace orvane::listings {
namespace {

using namespace std::chrono_literals;

// Answers each capability as scripted (success when not scripted) and
// records every call.
class ScriptedCapabilities final : public ContactCapabilities {
 public:
  async::Task<Result<std::string>> register_capability(std::shared_ptr<AppState>, CapabilityRegistration) override {
    co_return testkit::kRelayA;
  }
  async::Task<std::expected<void, RevokeError>> revoke_capability(std::string relay_url,
                                                                  std::string capability_id) override {
    std::lock_guard lock(mu);
    calls.push_back(relay_url + " " + capability_id);
    auto it = script.find(capability_id);
    if (it == script.end()) co_return std::expected<void, RevokeError>{};
    co_return std::unexpected(it->second);
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
  std::mutex mu;
  std::map<std::string, RevokeError> script;
  std::vector<std::string> calls;
};

class DirPaths final : public host::RuntimePaths {
 public:
  explicit DirPaths(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::filesystem::path> app_data_dir() const override { return dir_; }
  Result<std::filesystem::path> download_dir() const override { return dir_; }
  Result<std::filesystem::path> picture_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

dataset::ListingRecord record(const std::string& id, const std::string& thing) {
  dataset::ListingRecord r;
  r.listing_id = id;
  r.source_thing_id = thing;
  r.definition_id = "@orvane/economic-intent@1.1.0";
  r.direction = "offer";
  r.subject_text = "Item " + id;
  r.published_ts = "2026-03-01T09:00:00Z";
  return r;
}

class EngineTest : public ::testing::Test, public testkit::PlaneFixture {
 protected:
  EngineTest() { make_engine(); }
  ~EngineTest() override {
    if (engine) engine->shutdown();
  }
  void make_engine() {
    engine = PublicPlaneEngine::create(
        {.outbox = outbox, .plane = plane, .env = env, .capabilities = capabilities, .tasks = tasks});
    plane->bind_engine(engine);
  }
  CycleReport cycle() { return rt.block_on(engine->drain_once()); }
  void enqueue(const dataset::ListingRecord& r, PlaneOpKind kind = PlaneOpKind::PublishListing,
               std::optional<CapabilityAt> capability = std::nullopt) {
    ASSERT_TRUE(rt.block_on(plane->enqueue_op(r, kind, std::move(capability))));
  }
  std::size_t count_in(PlaneOpState state) {
    std::size_t n = 0;
    for (const auto& r : rows()) n += r.state == state;
    return n;
  }
  void sql(const std::string& statement) {
    auto c = sqlite::Connection::open(dir.file("public_plane_outbox.sqlite3"));
    ASSERT_TRUE(c->exec(statement).has_value()) << statement;
  }
  // A state whose data directory names the relay in "relay_config.json".
  void bind_state_with_relay(const std::string& url) {
    ASSERT_TRUE(relay::save_last_relay_url(relay::relay_config_path(dir.path()), url));
    state = std::make_shared<AppState>();
    state->runtime_paths = std::make_shared<DirPaths>(dir.path());
    engine->bind_app_state(state);
  }
  // Withdrawals whose tombstones are in the dataset, one capability each,
  // registered at relay A.
  void withdrawn(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string id = "L" + std::to_string(i);
      enqueue(dataset::ListingRecord::tombstone_of("W" + std::to_string(i), record(id, "T" + id), "T"),
              PlaneOpKind::WithdrawListing, CapabilityAt{"cap-" + std::to_string(i), testkit::kRelayA});
    }
    ASSERT_EQ(cycle().puts_acked, std::min(n, 8));
    while (count_in(PlaneOpState::Pending) > 0) cycle();
  }

  std::shared_ptr<ScriptedCapabilities> capabilities = std::make_shared<ScriptedCapabilities>();
  std::shared_ptr<sync::SyncTasks> tasks = std::make_shared<sync::SyncTasks>();
  std::shared_ptr<PublicPlaneEngine> engine;
  std::shared_ptr<AppState> state;
};

TEST_F(EngineTest, ACycleAcknowledgesAtMostEightPuts) {
  for (int i = 0; i < 20; ++i) enqueue(record("L" + std::to_string(i), "T" + std::to_string(i)));
  for (int acked : {8, 8, 4, 0}) {
    const CycleReport r = cycle();
    EXPECT_EQ(r.puts_acked, acked);
  }
  EXPECT_EQ(count_in(PlaneOpState::PlaneAcked), 20u);
  // Each record is its own partition of the listings dataset.
  auto found = plane->query_by_subject("item", 50);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->size(), 20u);
}

TEST_F(EngineTest, FailingPutsAreAllTriedAndCounted) {
  for (int i = 0; i < 20; ++i) enqueue(record("L" + std::to_string(i), "T" + std::to_string(i)));
  store->fail_puts_of("marketplace.listings.v1");
  const CycleReport r = cycle();
  EXPECT_EQ(r.puts_tried, 20);
  EXPECT_EQ(r.puts_acked, 0);
  for (const auto& row : rows()) {
    EXPECT_EQ(row.state, PlaneOpState::Pending);
    EXPECT_EQ(row.attempt_count, 1);
    EXPECT_EQ(row.last_error, "store: s3: injected failure");
    EXPECT_TRUE(row.last_attempt_at.has_value());
  }
}

TEST_F(EngineTest, APutIsGivenUpAfterFiftyFailures) {
  enqueue(record("L1", "T1"));
  sql("UPDATE public_plane_outbox SET attempt_count = 49");
  store->fail_puts_of("marketplace.listings.v1");
  EXPECT_EQ(cycle().puts_tried, 1);
  EXPECT_EQ(rows()[0].attempt_count, 50);
  const auto puts = store->puts().size();
  const CycleReport r = cycle();
  EXPECT_EQ(r.puts_tried, 0);
  EXPECT_EQ(r.puts_given_up, 1);
  EXPECT_EQ(store->puts().size(), puts);
  EXPECT_EQ(rows()[0].state, PlaneOpState::Failed);
  EXPECT_EQ(rows()[0].last_error, "exceeded max put attempts (50)");
  EXPECT_EQ(rows()[0].attempt_count, 50);
}

TEST_F(EngineTest, APayloadThatIsNoListingRecordIsGivenUpWithoutAPut) {
  ASSERT_TRUE(
      rt.block_on(outbox->insert_pending("op", PlaneOpKind::PublishListing, "L", "T", "{\"x\":1}", std::nullopt)));
  const CycleReport r = cycle();
  EXPECT_EQ(r.puts_given_up, 1);
  EXPECT_TRUE(store->puts().empty());
  EXPECT_EQ(rows()[0].state, PlaneOpState::Failed);
  EXPECT_TRUE(rows()[0].last_error->starts_with("invalid ListingRecord payload: missing field `listing_id`"))
      << *rows()[0].last_error;
}

TEST_F(EngineTest, ARevokeWaitsForItsTombstoneAndGoesToTheRelayTheCapabilityWasRegisteredAt) {
  auto published = publish(intent("T1", "x"), "cap-1", testkit::kRelayA);
  ASSERT_TRUE(published);
  // The device has moved to another relay since it published.
  bind_state_with_relay(testkit::kRelayB);
  ASSERT_TRUE(rt.block_on(plane->withdraw(published->listing_id, "T")));
  store->fail_puts_of("marketplace.listings.v1");
  CycleReport r = cycle();
  EXPECT_EQ(r.puts_acked, 0);
  EXPECT_EQ(r.revokes_done, 0);
  EXPECT_TRUE(capabilities->taken().empty());
  store->fail_puts_of("");
  // Relay B does not know the capability: asking it would have counted as
  // revoked while relay A kept the capability live.
  capabilities->script["cap-1"] = RevokeError{.not_found = true, .message = "contact capability not found"};
  r = cycle();
  EXPECT_EQ(r.puts_acked, 2);
  EXPECT_EQ(r.revokes_done, 1);
  EXPECT_EQ(capabilities->taken(), std::vector<std::string>{testkit::kRelayA + " cap-1"});
  EXPECT_EQ(plane->capability_id_for_listing(published->listing_id), std::nullopt);
  EXPECT_TRUE(rows().back().revoke_acked);
  EXPECT_EQ(cycle().revokes_done, 0);
}

TEST_F(EngineTest, ARowOfTheOlderShapeIsRevokedAtTheRelayInUseWhenFirstTriedAndStaysBoundToIt) {
  ASSERT_TRUE(rt.block_on(
      outbox->insert_pending("old", PlaneOpKind::WithdrawListing, "L", "T",
                             dataset::ListingRecord::tombstone_of("W", record("L", "T"), "T").to_json(), "cap-old")));
  sql("UPDATE public_plane_outbox SET revoke_capability_id = NULL, revoke_relay_url = NULL, "
      "capability_relay_url = NULL");
  // Without a bound state, a session or a saved relay, it waits; puts go on.
  CycleReport r = cycle();
  EXPECT_EQ(r.puts_acked, 1);
  EXPECT_TRUE(r.revokes_waiting_for_relay);
  EXPECT_TRUE(capabilities->taken().empty());
  bind_state_with_relay(testkit::kRelayA);
  capabilities->script["cap-old"] = RevokeError{.message = "relay unreachable"};
  EXPECT_EQ(cycle().revokes_failed, 1);
  EXPECT_EQ(capabilities->taken(), std::vector<std::string>{testkit::kRelayA + " cap-old"});
  // A later relay changes nothing for it.
  bind_state_with_relay(testkit::kRelayB);
  capabilities->script.clear();
  env->advance(10s);
  EXPECT_EQ(cycle().revokes_done, 1);
  EXPECT_EQ(capabilities->taken(), std::vector<std::string>{testkit::kRelayA + " cap-old"});
}

TEST_F(EngineTest, ASupersededListingsCapabilityIsRevokedOnceItsSuccessorIsStored) {
  auto first = publish(intent("T1", "x"), "cap-1", testkit::kRelayA);
  auto second = publish(intent("T1", "x"), "cap-2", testkit::kRelayB);
  ASSERT_TRUE(first && second);
  store->fail_puts_of("marketplace.listings.v1");
  EXPECT_EQ(cycle().revokes_done, 0);
  store->fail_puts_of("");
  const CycleReport r = cycle();
  EXPECT_EQ(r.puts_acked, 2);
  EXPECT_EQ(r.revokes_done, 1);
  EXPECT_EQ(capabilities->taken(), std::vector<std::string>{testkit::kRelayA + " cap-1"});
  EXPECT_EQ(plane->capability_for_listing(second->listing_id), (CapabilityAt{"cap-2", testkit::kRelayB}));
}

TEST_F(EngineTest, ARevokeRowIsRevokedWithoutAPut) {
  ASSERT_TRUE(rt.block_on(plane->enqueue_revoke("L1", "T1", {"cap-1", testkit::kRelayB})));
  const CycleReport r = cycle();
  EXPECT_EQ(r.puts_tried, 0);
  EXPECT_EQ(r.revokes_done, 1);
  EXPECT_TRUE(store->puts().empty());
  EXPECT_EQ(capabilities->taken(), std::vector<std::string>{testkit::kRelayB + " cap-1"});
}

TEST_F(EngineTest, ARelayThatNoLongerKnowsTheCapabilityCountsAsRevoked) {
  capabilities->script["cap-0"] = RevokeError{.not_found = true, .message = "relay contact error (404 Not Found)"};
  withdrawn(1);
  EXPECT_TRUE(rows().back().revoke_acked);
  EXPECT_EQ(capabilities->taken().size(), 1u);
}

TEST_F(EngineTest, FailingRevokesBackOffWithoutHoldingUpLaterOnes) {
  for (int i = 0; i < 8; ++i)
    capabilities->script["cap-" + std::to_string(i)] = RevokeError{.message = "relay unreachable"};
  withdrawn(9);
  // The first cycles met the eight failing rows first; the ninth is revoked
  // as soon as they wait for their retry.
  auto owed = [&] {
    std::size_t n = 0;
    for (const auto& r : rows()) n += !r.revoke_acked;
    return n;
  };
  EXPECT_EQ(owed(), 8u);
  EXPECT_EQ(cycle().revokes_failed, 0);
  for (const auto& r : rows()) {
    if (!r.revoke_acked) EXPECT_EQ(r.revoke_attempt_count, 1);
  }
  capabilities->taken();
  // Ten seconds later they are tried again, then wait twice as long.
  env->advance(10s);
  EXPECT_EQ(cycle().revokes_failed, 8);
  env->advance(10s);
  EXPECT_EQ(cycle().revokes_failed, 0);
  env->advance(10s);
  EXPECT_EQ(cycle().revokes_failed, 8);
  // Once the relay answers, they are done.
  capabilities->script.clear();
  env->advance(40s);
  EXPECT_EQ(cycle().revokes_done, 8);
  EXPECT_EQ(owed(), 0u);
}

TEST_F(EngineTest, AWakeStartsTheNextCycleAtOnce) {
  engine->start(&rt);
  // The first cycle ran and the engine waits out its period.
  ASSERT_TRUE(env->wait_for_timer_in(2s));
  enqueue(record("L1", "T1"));
  ASSERT_TRUE(orvane::testing::wait_until([&] { return count_in(PlaneOpState::PlaneAcked) == 1; }));
  // Queued without a wake: only the period's end brings it.
  ASSERT_TRUE(env->wait_for_timer_in(2s));
  ASSERT_TRUE(rt.block_on(outbox->insert_pending("op", PlaneOpKind::PublishListing, "L2", "T2",
                                                 record("L2", "T2").to_json(), std::nullopt)));
  // Nothing is there to wait for: a fixed wait gives a wrong wake its time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_in(PlaneOpState::PlaneAcked), 1u);
  env->advance(2s);
  ASSERT_TRUE(orvane::testing::wait_until([&] { return count_in(PlaneOpState::PlaneAcked) == 2; }));
  engine->shutdown();
  EXPECT_TRUE(tasks->wait_ended(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace orvane::listings
