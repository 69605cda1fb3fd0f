#include "core/projection/thing_index_projection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "core/async/manual_env.hpp"
#include "core/async/runtime.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_json.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/store/event_store.hpp"
#include "core/store/forwarding_event_store.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace orvane::projection {
namespace {

using namespace std::chrono_literals;

DomainEvent created(std::string id, std::string parent = "", std::string label = "thing") {
  return ThingCreated{std::move(id), std::move(parent),     std::move(label), "me", "task", "",
                      "en",          "2026-01-01T00:00:00Z"};
}
DomainEvent ranked(std::string event_id, std::string thing, std::string rank) {
  return ThingRankSet{std::move(event_id), std::move(thing), std::move(rank), "me", "2026-01-01T00:00:01Z", {}};
}
DomainEvent status(std::string event_id, std::string thing, std::string value) {
  return ThingStatusSet{std::move(event_id), std::move(thing), std::move(value), "me", "2026-01-01T00:00:02Z"};
}
DomainEvent labelled(std::string event_id, std::string thing, std::string label) {
  return ThingLabelSet{std::move(event_id), std::move(thing), std::move(label), "me", "2026-01-01T00:00:03Z"};
}

// Threads that loop until done(), stopped and joined when the test leaves
// their scope, a failed ASSERT included: a joinable thread's destructor
// would end the whole run without the failure's message.
class LoopThreads {
 public:
  LoopThreads() = default;
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;
  ~LoopThreads() { join(); }
  template <class F>
  void add(F body) {
    threads_.emplace_back(std::move(body));
  }
  // Whether the threads are to stop.
  bool done() const { return done_.load(); }
  void join() {
    done_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// Standard error captured until `take`, or until the scope ends (an ASSERT
// that returns early would otherwise leave it captured for the next test).
class CapturedStderr {
 public:
  CapturedStderr() { ::testing::internal::CaptureStderr(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  ~CapturedStderr() {
    if (!taken_) (void)::testing::internal::GetCapturedStderr();
  }
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

struct RecordingSink : host::EventSink {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> emitted;
  void emit_json(std::string_view name, const json::Tree& payload) override {
    std::lock_guard lock(mu);
    emitted.emplace_back(std::string(name), payload.dump());
  }
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mu);
    return emitted;
  }
};

// A hold the store's reads wait on: the test sets it as a plain value
// (`store->hold_pages = false`), which wakes the held reads to look again.
template <class T>
class Hold {
 public:
  Hold(T initial, async::BroadcastSender<int>* changed) : value_(initial), changed_(changed) {}
  Hold& operator=(T v) {
    value_.store(v);
    changed_->send(0);
    return *this;
  }
  operator T() const { return value_.load(); }

 private:
  std::atomic<T> value_;
  async::BroadcastSender<int>* changed_;
};

// Forwards to a real store, counting the pages read and optionally handing
// out a stored-event subscription prepared by the test.
struct ObservedStore : ForwardingEventStore {
  std::mutex mu;
  std::vector<std::int64_t> page_reads;  // after_seq of each page read
  std::optional<async::BroadcastReceiver<SharedStoredEvent>> prepared;
  std::atomic<bool> fail_pages{false};
  // Told of every change of a hold.
  async::BroadcastSender<int> hold_changed = async::broadcast<int>(1).first;
  // While set, page reads wait before they are served; so do reads after
  // a seq of at least `hold_from`.
  Hold<bool> hold_pages{false, &hold_changed};
  Hold<std::int64_t> hold_from{std::numeric_limits<std::int64_t>::max(), &hold_changed};
  // While set, a page read is served as the store held it, then handed
  // over only once this is cleared (the reader gets rows that may since
  // have changed).
  Hold<bool> hold_served{false, &hold_changed};
  std::atomic<int> failed_reads{0};
  // The next head_seq() call waits while `head_held` is set; `head_waiting`
  // says it has begun.
  std::atomic<bool> hold_next_head{false};
  Hold<bool> head_held{false, &hold_changed};
  std::atomic<bool> head_waiting{false};

  explicit ObservedStore(std::shared_ptr<EventStore> s) : ForwardingEventStore(std::move(s)) {}

  async::Task<StoreResult<EventPage>> read_page_after_sequence(std::int64_t a, std::int64_t l, bool local) override {
    {
      std::lock_guard lock(mu);
      page_reads.push_back(a);
    }
    if (fail_pages) return failed_page(this);
    if (hold_pages || a >= hold_from) return held_page(this, a, l, local);
    if (hold_served) return served_then_held(this, a, l, local);
    return inner->read_page_after_sequence(a, l, local);
  }
  // Returns once `held()` no longer holds, looking again at every change of
  // a hold.
  static async::Task<void> while_held(ObservedStore* self, std::function<bool()> held) {
    while (true) {
      auto changed = self->hold_changed.subscribe();
      if (!held()) co_return;
      auto next = changed.recv();
      co_await std::move(next);
    }
  }
  static async::Task<StoreResult<EventPage>> served_then_held(ObservedStore* self, std::int64_t a, std::int64_t l,
                                                              bool local) {
    auto read = self->inner->read_page_after_sequence(a, l, local);
    auto page = co_await std::move(read);
    auto released = while_held(self, [self] { return bool(self->hold_served); });
    co_await std::move(released);
    co_return page;
  }
  static async::Task<StoreResult<EventPage>> held_page(ObservedStore* self, std::int64_t a, std::int64_t l,
                                                       bool local) {
    auto released = while_held(self, [self, a] { return self->hold_pages || a >= self->hold_from; });
    co_await std::move(released);
    if (self->fail_pages) {
      auto failed = failed_page(self);
      co_return co_await std::move(failed);
    }
    auto read = self->inner->read_page_after_sequence(a, l, local);
    co_return co_await std::move(read);
  }
  static async::Task<StoreResult<EventPage>> failed_page(ObservedStore* self) {
    self->failed_reads.fetch_add(1);
    co_return std::unexpected(EventStoreError{EventStoreError::Kind::Db, "disk gone"});
  }
  async::Task<StoreResult<std::int64_t>> head_seq() override {
    if (hold_next_head.exchange(false)) return held_head(this);
    return inner->head_seq();
  }
  static async::Task<StoreResult<std::int64_t>> held_head(ObservedStore* self) {
    self->head_waiting = true;
    auto released = while_held(self, [self] { return bool(self->head_held); });
    co_await std::move(released);
    auto head = self->inner->head_seq();
    co_return co_await std::move(head);
  }
  // Shared pages are read through read_page_after_sequence above.
  async::Task<StoreResult<SharedEventPage>> read_shared_page_after_sequence(std::int64_t a, std::int64_t l,
                                                                            bool local) override {
    return EventStore::read_shared_page_after_sequence(a, l, local);
  }
  async::BroadcastReceiver<SharedStoredEvent> subscribe() override {
    if (prepared) {
      auto rx = std::move(*prepared);
      prepared.reset();
      return rx;
    }
    return inner->subscribe();
  }
  std::vector<std::int64_t> reads() {
    std::lock_guard lock(mu);
    return page_reads;
  }
  // Set before the projection starts: it is told of no invalidation (a
  // test's own rebuild request then stands for the one a move starts).
  bool hide_invalidations = false;
  async::BroadcastSender<EventStoreInvalidation> quiet = async::broadcast<EventStoreInvalidation>(4).first;
  async::BroadcastReceiver<EventStoreInvalidation> subscribe_invalidation() override {
    return hide_invalidations ? quiet.subscribe() : inner->subscribe_invalidation();
  }
};

struct ProjectionTest : ::testing::Test {
  testing::TempDir dir;
  async::Runtime rt{2};
  std::shared_ptr<SqliteDomainEventStore> sqlite_store;
  std::shared_ptr<ObservedStore> store;
  std::shared_ptr<ProjectionCheckpointStore> checkpoints;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ThingIndexProjection> projection;
  // The clock of the projections whose waits a test walks through.
  std::shared_ptr<ManualEnv> clock = std::make_shared<ManualEnv>();

  void SetUp() override {
    auto s = open_domain_event_store(dir.file("eventstore.sqlite3"));
    ASSERT_TRUE(s.has_value());
    sqlite_store = *s;
    store = std::make_shared<ObservedStore>(sqlite_store);
    open_checkpoints();
  }
  void TearDown() override { stop(); }

  void open_checkpoints() {
    auto c = ProjectionCheckpointStore::open(dir.file("projection_checkpoints.sqlite3"));
    ASSERT_TRUE(c.has_value());
    checkpoints = *c;
  }

  template <class T>
  T run(async::Task<T> t) {
    return rt.block_on(std::move(t));
  }

  // Starts a projection and waits until its start-up is over.
  void start(ThingIndexProjection::Options options = {}) {
    const std::size_t ready = ready_emits();
    projection = ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink), options);
    projection->start(store, &rt);
    ASSERT_TRUE(eventually([&] { return ready_emits() > ready; }));
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  }
  void stop() {
    if (!projection) return;
    run(projection->shutdown());
    projection.reset();
  }

  // The parts the live checkpoint's state is cut into beside its named row.
  std::size_t checkpoint_parts() {
    std::size_t n = 0;
    while (checkpoint(("thing_index.part." + std::to_string(n + 1)).c_str())) ++n;
    return n;
  }
  // The named row and each part hold at most `limit` bytes of state, and
  // together they read back as the log's fold.
  void expect_pieces_within(std::size_t limit) {
    EXPECT_LE(checkpoint()->state_json.size(), limit);
    const std::size_t parts = checkpoint_parts();
    for (std::size_t i = 1; i <= parts; ++i) {
      EXPECT_LE(checkpoint(("thing_index.part." + std::to_string(i)).c_str())->state_json.size(), limit);
    }
    auto whole = run(load_whole_checkpoint(checkpoints, kThingIndexCheckpoint));
    ASSERT_TRUE(whole.has_value() && *whole);
    auto state = read_checkpoint_state((*whole)->state_json);
    ASSERT_TRUE(state.has_value()) << state.error().message;
    EXPECT_EQ(state->index, full_fold());
  }
  // A projection started afresh, with no checkpoint, on a log of a, its
  // child b and b's status.
  void restart_on_small_log() {
    stop();
    ASSERT_TRUE(run(store->wipe_all()).has_value());
    ASSERT_TRUE(run(checkpoints->wipe_all()).has_value());
    start();
    append({created("a"), created("b", "a"), status("s1", "b", "done")});
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  }
  // A projection that saved its checkpoint over a log of a, its child b and
  // b's status, stopped.
  void save_small_log() {
    start();
    append({created("a"), created("b", "a"), status("s1", "b", "done")});
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    stop();
  }
  void append(std::vector<DomainEvent> events) {
    auto r = run(store->append_batch(std::move(events)));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  ThingIndex full_fold() {
    auto events = run(read_all_domain_events(store));
    EXPECT_TRUE(events.has_value());
    return build_thing_index(*events);
  }
  std::optional<ProjectionCheckpointRow> checkpoint(const char* name = kThingIndexCheckpoint) {
    auto row = run(checkpoints->load(name));
    EXPECT_TRUE(row.has_value());
    return row.value_or(std::nullopt);
  }
  // The saved state, its pieces joined.
  ThingIndexCheckpointState saved() {
    auto whole = run(load_whole_checkpoint(checkpoints, kThingIndexCheckpoint));
    EXPECT_TRUE(whole.has_value() && *whole);
    auto state = read_checkpoint_state((*whole)->state_json);
    EXPECT_TRUE(state.has_value());
    return state.value_or(ThingIndexCheckpointState{});
  }
  // A flush, a stop, then: the saved state holds every stored event, and a
  // restart reads the store only after `head` and equals the full fold.
  void expect_a_save_and_restart_hold_the_log(std::int64_t head) {
    ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    stop();
    EXPECT_EQ(saved().events, run(read_all_domain_events(store)).value());
    store->page_reads.clear();
    start();
    EXPECT_EQ(store->reads(), std::vector<std::int64_t>{head});
    EXPECT_EQ(*projection->get(), full_fold());
  }
  // The seq of the saved "thing_index" row, -1 without one.
  std::int64_t checkpoint_seq() {
    auto row = checkpoint();
    return row ? row->last_applied_seq : -1;
  }
  std::size_t ready_emits() {
    std::size_t n = 0;
    for (const auto& [name, payload] : sink->taken()) {
      if (name == "sync:thing-index-ready") {
        EXPECT_EQ(payload, "null");
        ++n;
      }
    }
    return n;
  }
  // Waits (bounded) for `pred`, for effects of the background tasks.
  template <class P>
  bool eventually(P pred, std::chrono::milliseconds limit = orvane::testing::kPatience) {
    return orvane::testing::wait_until(std::move(pred), limit);
  }
};

TEST_F(ProjectionTest, EmptyStoreStartsEmptyWritesACheckpointAndEmitsReadyOnce) {
  projection = ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink));
  // Before the start the empty index is there and an empty store counts as
  // caught up.
  EXPECT_TRUE(projection->get()->records.empty());
  EXPECT_EQ(run(projection->is_caught_up(store)), true);
  projection->start(store, &rt);
  ASSERT_TRUE(eventually([&] { return ready_emits() == 1; }));
  EXPECT_EQ(projection->last_applied_seq(), 0);
  EXPECT_EQ(*projection->get(), build_thing_index({}));
  // The start-up's checkpoint follows the ready notice.
  ASSERT_TRUE(eventually([&] { return checkpoint_seq() == 0; }));
  auto row = checkpoint();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->last_applied_seq, 0);
  EXPECT_EQ(row->head_seq_at_write, 0);
  EXPECT_EQ(row->logic_version, 1);
  EXPECT_EQ(row->state_json.rfind("{\"index\":", 0), 0u);
  EXPECT_TRUE(row->state_json.ends_with(",\"events\":[]}")) << row->state_json;
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{0});
  stop();
  EXPECT_EQ(ready_emits(), 1u);
}

TEST_F(ProjectionTest, NoEventSinkStartsWithoutEmitting) {
  projection = ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(nullptr));
  projection->start(store, &rt);
  EXPECT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_TRUE(eventually([&] { return checkpoint().has_value(); }));
}

TEST_F(ProjectionTest, FollowsAppendsInPlaceAndSnapshotsStayAsTheyWere) {
  start();
  const auto empty = projection->get();
  append({created("a"), ranked("r1", "a", "0k|a")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(projection->last_applied_seq(), 2);
  const auto one = projection->get();
  ASSERT_NE(one->record("a"), nullptr);
  EXPECT_EQ(one->record("a")->rank, "0k|a");
  EXPECT_TRUE(empty->records.empty());
  // Unchanged: the same snapshot again.
  EXPECT_EQ(projection->get().get(), one.get());

  append({created("b", "a"), status("s1", "a", "done")});
  append({labelled("l1", "b", "child")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  const auto three = projection->get();
  EXPECT_EQ(three->record("a")->status, "done");
  EXPECT_EQ(one->record("a")->status, "open");
  EXPECT_EQ(*three, full_fold());
}

// A few random events over things t0..t7 (or as many as `things`):
// creations, moves, statuses, labels, ranks, deletions and restorations.
std::vector<DomainEvent> random_events(std::mt19937& rng, int& serial, int things = 8) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto thing = [&] { return "t" + std::to_string(pick(things)); };
  std::vector<DomainEvent> events;
  const int count = 1 + pick(4);
  for (int i = 0; i < count; ++i) {
    const std::string id = "e" + std::to_string(++serial);
    switch (pick(7)) {
      case 0:
        events.push_back(created(thing(), pick(2) ? thing() : ""));
        break;
      case 1:
        events.push_back(ThingParentSet{id, thing(), thing(), "me", "2026-01-01T00:00:04Z"});
        break;
      case 2:
        events.push_back(status(id, thing(), pick(2) ? "done" : "open"));
        break;
      case 3:
        events.push_back(labelled(id, thing(), "label " + id));
        break;
      case 4:
        events.push_back(ranked(id, thing(), "0k|" + std::string(1, static_cast<char>('a' + pick(26)))));
        break;
      case 5:
        events.push_back(ThingDeleted{id, thing(), "me", "2026-01-01T00:00:05Z"});
        break;
      default:
        events.push_back(ThingRestored{id, thing(), std::nullopt, "me", "2026-01-01T00:00:06Z"});
        break;
    }
  }
  return events;
}

TEST_F(ProjectionTest, SnapshotsAfterRandomChangesEqualTheFullFoldAndHeldOnesNeverChange) {
  std::mt19937 rng(20261216);
  int serial = 0;
  // The default budget holds the most buffers; one too small for any holds
  // the fewest that spare a copy under the lock. A writer that lets the
  // buffers go before every run no reader is behind folds in place.
  const ThingIndexProjection::Options defaults;
  for (const auto& [budget, replay] : {std::pair{defaults.snapshot_budget_bytes, defaults.replay_at_most},
                                       std::pair{std::size_t{1}, defaults.replay_at_most},
                                       std::pair{defaults.snapshot_budget_bytes, std::size_t{1}}}) {
    ThingIndexProjection::Options options;
    options.snapshot_budget_bytes = budget;
    options.replay_at_most = replay;
    start(options);
    // Held snapshots with the copy taken when they were handed out; readers
    // keep between none and several, so buffers are reused, added, and run
    // out (the copying fallback).
    std::vector<std::pair<std::shared_ptr<const ThingIndex>, ThingIndex>> held;
    for (int round = 0; round < 60; ++round) {
      append(random_events(rng, serial));
      ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
      const auto snapshot = projection->get();
      ASSERT_EQ(*snapshot, full_fold()) << "budget " << budget << ", replay " << replay << ", round " << round;
      EXPECT_EQ(projection->get().get(), snapshot.get());
      if (rng() % 3 == 0) held.emplace_back(snapshot, *snapshot);
      if (held.size() > 4 || (!held.empty() && rng() % 4 == 0)) held.erase(held.begin() + rng() % held.size());
      for (const auto& [kept, copy] : held) {
        ASSERT_EQ(*kept, copy) << "budget " << budget << ", replay " << replay << ", round " << round;
      }
    }
    held.clear();
    stop();
  }
}

TEST_F(ProjectionTest, AHeldSnapshotSurvivesChangesRebuildsAndInvalidation) {
  start();
  append({created("a"), created("b", "a")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  const auto held = projection->get();
  const ThingIndex copy = *held;
  // Reads in between recycle every other buffer many times.
  for (int i = 0; i < 20; ++i) {
    append({status("s" + std::to_string(i), "a", i % 2 ? "done" : "open"), created("c" + std::to_string(i), "b")});
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    EXPECT_EQ(*projection->get(), full_fold());
  }
  ASSERT_TRUE(run(projection->rebuild_from_event_store(store)).has_value());
  append({labelled("l1", "a", "after rebuild")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(*projection->get(), full_fold());
  ASSERT_TRUE(run(projection->invalidate()).has_value());
  EXPECT_TRUE(projection->get()->records.empty());
  EXPECT_EQ(*held, copy);
}

TEST_F(ProjectionTest, ReadersOnOtherThreadsSeeOnlyWholeSnapshots) {
  start();
  LoopThreads readers;
  for (int r = 0; r < 3; ++r) {
    readers.add([&, r] {
      std::shared_ptr<const ThingIndex> kept;
      std::size_t last = 0;
      while (!readers.done()) {
        auto s = projection->get();
        // Things are only ever added here, so a later snapshot never has fewer.
        EXPECT_GE(s->records.size(), last);
        last = s->records.size();
        if (r == 0) kept = s;  // one reader holds its buffer until the next read
      }
    });
  }
  for (int i = 0; i < 60; ++i) append({created("t" + std::to_string(i)), status("s" + std::to_string(i), "t0", "done")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  readers.join();
  EXPECT_EQ(*projection->get(), full_fold());
}

// Readers on several threads catch snapshots up while the writer goes on
// and rebuilds: each snapshot handed out is the fold of some prefix of the
// log, later reads never go back, and a held snapshot never changes, whether
// it came from a spare, a copy within the pool's room or one past it.
TEST_F(ProjectionTest, SnapshotsCaughtUpByConcurrentReadersAreFoldsOfTheLogAndStayAsHandedOut) {
  // Also with a writer that lets the buffers go before every run no reader
  // is behind, and folds in place.
  for (const std::size_t replay : {ThingIndexProjection::Options{}.replay_at_most, std::size_t{1}}) {
    SCOPED_TRACE("replay at most " + std::to_string(replay));
    ThingIndexProjection::Options options;
    options.replay_at_most = replay;
    start(options);
    struct Held {
      std::shared_ptr<const ThingIndex> snapshot;
      ThingIndex copy;
    };
    std::vector<std::vector<Held>> seen(3);
    LoopThreads readers;
    for (int r = 0; r < 3; ++r) {
      readers.add([&, r] {
        std::mt19937 rng(static_cast<unsigned>(r));
        std::vector<Held> holding;
        const ThingIndex* last = nullptr;
        while (!readers.done()) {
          auto s = projection->get();
          if (s.get() != last && rng() % 4 == 0 && seen[r].size() < 40) seen[r].push_back({s, *s});
          last = s.get();
          // Holding several at once runs the pool out of spares.
          if (rng() % 3 == 0) holding.push_back({s, *s});
          if (holding.size() > 3 || (!holding.empty() && rng() % 2 == 0)) {
            const auto at = holding.begin() + rng() % holding.size();
            EXPECT_EQ(*at->snapshot, at->copy);
            holding.erase(at);
          }
        }
      });
    }
    std::mt19937 rng(20261218);
    int serial = 0;
    for (int round = 0; round < 80; ++round) {
      append(random_events(rng, serial));
      if (round == 40) ASSERT_TRUE(run(projection->rebuild_from_event_store(store)).has_value());
    }
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    const auto final_snapshot = projection->get();
    readers.join();
    const auto events = run(read_all_domain_events(store));
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(*final_snapshot, build_thing_index(*events));
    std::vector<ThingIndex> prefixes;
    for (std::size_t n = 0; n <= events->size(); ++n) {
      prefixes.push_back(build_thing_index_silent(std::span(*events).first(n)));
    }
    for (const auto& reader : seen) {
      std::size_t floor = 0;
      for (const auto& [snapshot, copy] : reader) {
        EXPECT_EQ(*snapshot, copy);
        std::size_t n = floor;
        while (n < prefixes.size() && !(prefixes[n] == copy)) ++n;
        ASSERT_LT(n, prefixes.size()) << "a snapshot that is no fold of the log";
        floor = n;
      }
    }
    stop();
  }
}

// Catch-ups of several pages after the subscription lost events, with
// nobody reading (the writer lets the snapshot buffers go and folds in
// place), with a snapshot held from before (it keeps them), and with
// readers on other threads that read, hold and let go as the pages are
// folded: every snapshot handed out is the fold of some prefix of the log
// and never changes, and each catch-up ends at the log's fold.
TEST_F(ProjectionTest, LongCatchUpsFoldInPlaceOnlyWhereNoReaderHoldsASnapshotAndHeldOnesStay) {
  // The store's own broadcast never reaches the projection, and this one
  // holds one event: a burst of a few lags unless the writer keeps up with
  // it, so bursts are sent until it has caught up. A burst repeats the log's
  // first event: the writer may take one before the lag, and with nothing
  // applied yet it folds it as the log's seq 1.
  auto [tx, rx] = async::broadcast<SharedStoredEvent>(1);
  store->prepared = std::move(rx);
  const auto lag_until_caught_up = [&] {
    auto first = run(sqlite_store->read_shared_page_after_sequence(0, 1, false));
    if (!first || first->events.empty()) return false;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      for (int i = 0; i < 8; ++i) tx.send(first->events.front());
      if (run(projection->wait_until_caught_up(store, 20ms))) return true;
    }
    return false;
  };
  CapturedStderr err;
  start();
  std::mt19937 rng(20261229);
  int serial = 0;
  const auto append_many = [&](std::size_t at_least) {
    std::vector<DomainEvent> events;
    while (events.size() < at_least) {
      for (auto& e : random_events(rng, serial, 40)) events.push_back(std::move(e));
    }
    append(std::move(events));
  };
  struct Held {
    std::shared_ptr<const ThingIndex> snapshot;
    ThingIndex copy;
  };
  std::vector<std::vector<Held>> seen(3);
  // More events than two of the catch-up's pages, each time.
  constexpr std::size_t kBurst = 4500;
  for (const char* round : {"unread", "held", "read"}) {
    std::optional<Held> before;
    if (std::string_view(round) == "held") before = Held{projection->get(), *projection->get()};
    LoopThreads readers;
    if (std::string_view(round) == "read") {
      for (int r = 0; r < 3; ++r) {
        readers.add([&, r] {
          std::mt19937 mine(static_cast<unsigned>(r));
          std::optional<Held> holding;
          const ThingIndex* last = nullptr;
          while (!readers.done()) {
            auto s = projection->get();
            if (s.get() != last && mine() % 2 == 0 && seen[r].size() < 30) seen[r].push_back({s, *s});
            last = s.get();
            if (holding && mine() % 2 == 0) {
              EXPECT_EQ(*holding->snapshot, holding->copy);
              holding.reset();
            } else if (!holding && mine() % 3 == 0) {
              holding = Held{s, *s};
            }
            std::this_thread::sleep_for(std::chrono::microseconds(mine() % 2000));  // a random pace is the point
          }
        });
      }
    }
    append_many(kBurst);
    ASSERT_TRUE(lag_until_caught_up()) << round;
    readers.join();
    EXPECT_EQ(*projection->get(), full_fold()) << round;
    if (before) EXPECT_EQ(*before->snapshot, before->copy) << round;
  }
  // Each reader's snapshots, in the order it took them, are folds of ever
  // longer prefixes of the log, as they were when handed out.
  const auto events = run(read_all_domain_events(store));
  ASSERT_TRUE(events.has_value());
  for (const auto& reader : seen) {
    ThingIndexFold prefix = ThingIndexFold::from_events({});
    std::size_t n = 0;
    for (const auto& [snapshot, copy] : reader) {
      EXPECT_EQ(*snapshot, copy);
      while (n < events->size() && !(prefix.index() == copy)) prefix.apply((*events)[n++]);
      ASSERT_TRUE(prefix.index() == copy) << "a snapshot that is no fold of the log";
    }
  }
  EXPECT_NE(err.take().find("lagged by"), std::string::npos);
}

TEST_F(ProjectionTest, WaitUntilCaughtUpGivesUpAtItsLimitWhenBehind) {
  start(ThingIndexProjection::Options{.env = clock});
  projection->begin_batch();
  append({created("a")});
  EXPECT_FALSE(run(projection->wait_until_caught_up(store, 0ms)));
  // It re-checks every 25 ms of its clock and gives up at its limit, not
  // before.
  auto waiting = std::async(std::launch::async, [&] { return run(projection->wait_until_caught_up(store, 60ms)); });
  for (auto step : {25ms, 25ms, 10ms}) {
    ASSERT_TRUE(clock->wait_for_timer_in(step));
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    clock->advance(step);
  }
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(projection->last_applied_seq(), 0);
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  EXPECT_TRUE(run(projection->wait_until_caught_up(store, 0ms)));
  EXPECT_EQ(projection->get()->records.size(), 1u);
}

TEST_F(ProjectionTest, WaitUntilCaughtUpEndsAsSoonAsTheIndexCatchesUp) {
  start(ThingIndexProjection::Options{.env = clock});
  projection->begin_batch();
  append({created("a")});
  auto waiting = std::async(std::launch::async, [&] { return run(projection->wait_until_caught_up(store, 5s)); });
  ASSERT_TRUE(clock->wait_for_timer_in(25ms));
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  // Woken by the progress, without the clock moving.
  EXPECT_TRUE(waiting.get());
}

// Rows the store cannot read as events are left out of the index but count
// as applied: a wait for the head ends, at start-up and after a restart
// from the checkpoint alike.
TEST_F(ProjectionTest, UnreadableRowsCountAsAppliedSoWaitsForTheHeadEnd) {
  const auto unreadable = [&](const char* id) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("eventstore.sqlite3").c_str(), &db), SQLITE_OK);
    const std::string sql = std::string(
                                "INSERT INTO domain_events(event_id, event_type, created_ts, payload_json) "
                                "VALUES('") +
                            id + "', 'Later', 't', '{\"type\":\"fromALaterVersion\"}')";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  append({created("a")});
  unreadable("x2");
  start();  // its own wait for the head ends
  EXPECT_EQ(projection->last_applied_seq(), 2);
  EXPECT_TRUE(run(projection->wait_until_caught_up(store, 0ms)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  stop();

  unreadable("x3");
  start();
  EXPECT_EQ(projection->last_applied_seq(), 3);
  append({created("b")});
  EXPECT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(projection->last_applied_seq(), 4);
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->records.size(), 2u);
  EXPECT_GE(sqlite_store->unreadable_rows_skipped(), 2u);
}

TEST_F(ProjectionTest, RestartResumesFromTheCheckpointReadingOnlyNewerEvents) {
  ASSERT_NO_FATAL_FAILURE(save_small_log());
  EXPECT_EQ(checkpoint()->last_applied_seq, 3);

  append({labelled("l1", "a", "renamed"), created("c", "b")});
  store->page_reads.clear();
  start();
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{3});
  EXPECT_EQ(projection->last_applied_seq(), 5);
  EXPECT_EQ(*projection->get(), full_fold());
  // The catch-up writes the checkpoint again.
  EXPECT_TRUE(eventually([&] { return checkpoint_seq() == 5; }));
}

// A restart restores the fold from its saved form, reads the store only
// past the checkpoint, and the checkpoint's events still reach the cache:
// the next save holds every event, and a restart from it is the same.
TEST_F(ProjectionTest, ARestartRestoresTheSavedFoldAndTheCacheStaysWhole) {
  ASSERT_NO_FATAL_FAILURE(save_small_log());
  auto list = checkpoint(kThingIndexFoldRow);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->head_seq_at_write, 3);
  ASSERT_TRUE(checkpoint("thing_index.fold.part.1"));

  append({labelled("l1", "a", "renamed"), created("c", "b")});
  store->page_reads.clear();
  start();
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{3});
  EXPECT_EQ(projection->last_applied_seq(), 5);
  EXPECT_EQ(*projection->get(), full_fold());
  append({status("s2", "c", "done")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(*projection->get(), full_fold());
  expect_a_save_and_restart_hold_the_log(6);
}

// A saved fold that is damaged, of another version or not of the saved
// state is not used: the start-up folds the checkpoint's events as before.
// One whose events the checkpoint no longer holds is replayed from the store.
TEST_F(ProjectionTest, ASavedFoldThatDoesNotHoldUpIsNotUsed) {
  struct Case {
    const char* name;
    const char* row;
    std::function<void(ProjectionCheckpointRow&)> change;
    bool replayed;  // from the store rather than from the checkpoint's events
  };
  const Case cases[] = {
      {"another version", kThingIndexFoldRow, [](ProjectionCheckpointRow& r) { ++r.logic_version; }, false},
      {"a byte altered", "thing_index.fold.part.1",
       [](ProjectionCheckpointRow& r) { r.state_json[r.state_json.size() / 2] ^= 0x21; }, false},
      {"a piece cut", "thing_index.fold.part.1", [](ProjectionCheckpointRow& r) { r.state_json.pop_back(); }, false},
      {"a piece listed far larger than stored", kThingIndexFoldRow,
       [](ProjectionCheckpointRow& r) {
         r.state_json = r.state_json.substr(0, r.state_json.find('[') + 1) + "1000000000000000000]}";
       },
       false},
      {"of another state", kThingIndexFoldRow,
       [](ProjectionCheckpointRow& r) { r.state_json = R"({"base_bytes":7,"pieces":[)" + r.state_json.substr(r.state_json.find('[') + 1); },
       false},
      // Of the same size, so only reading the events finds it out.
      {"the state's events altered", kThingIndexCheckpoint,
       [](ProjectionCheckpointRow& r) {
         const auto at = r.state_json.rfind("\"b\"");
         ASSERT_NE(at, std::string::npos);
         r.state_json[at + 1] = 'z';
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart_on_small_log());
    ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    stop();
    auto row = checkpoint(c.row);
    ASSERT_TRUE(row);
    c.change(*row);
    ASSERT_TRUE(run(checkpoints->upsert(*row)).has_value());
    append({created("c", "b")});
    {
      std::lock_guard lock(store->mu);
      store->page_reads.clear();
    }
    ::testing::internal::CaptureStderr();
    start();
    ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto reads = store->reads();
    EXPECT_EQ(reads.front(), 3) << err;
    EXPECT_EQ(reads.back(), c.replayed ? 0 : 3) << err;
    EXPECT_EQ(*projection->get(), full_fold());
    auto state = read_checkpoint_state(checkpoint()->state_json);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->events, run(read_all_domain_events(store)).value());
    EXPECT_EQ(state->index, full_fold());
    EXPECT_EQ(checkpoint(kThingIndexFoldRow)->head_seq_at_write, 4);
  }
}

TEST_F(ProjectionTest, ARestartIsNotCaughtUpBeforeTheCheckpointsThingsAreInTheIndex) {
  start();
  append({created("a"), created("b", "a")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  stop();
  // The start-up's catch-up read is held: the checkpoint's sequence is
  // known, its things are not folded yet.
  {
    std::lock_guard lock(store->mu);
    store->page_reads.clear();
  }
  store->hold_pages = true;
  projection = ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink));
  projection->start(store, &rt);
  ASSERT_TRUE(eventually([&] { return !store->reads().empty(); }));
  EXPECT_FALSE(run(projection->wait_until_caught_up(store, 100ms)));
  EXPECT_EQ(projection->last_applied_seq(), 0);
  store->hold_pages = false;
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(projection->last_applied_seq(), 2);
  EXPECT_EQ(*projection->get(), full_fold());
}

// A wait that read the head before the start-up took the checkpoint's seq
// must not take that seq for the index's: the checkpoint is not folded yet.
TEST_F(ProjectionTest, AWaitBegunBeforeTheStartUpEndsOnlyOnceTheCheckpointIsFolded) {
  start();
  append({created("a"), created("b", "a")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  stop();
  {
    std::lock_guard lock(store->mu);
    store->page_reads.clear();
  }
  store->hold_pages = true;
  store->head_held = true;
  store->hold_next_head = true;
  projection = ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink));
  auto waited = std::async(std::launch::async, [&] { return run(projection->wait_until_caught_up(store, 5s)); });
  ASSERT_TRUE(eventually([&] { return store->head_waiting.load(); }));
  projection->start(store, &rt);
  // The start-up has the checkpoint's seq and waits for its catch-up read.
  ASSERT_TRUE(eventually([&] { return !store->reads().empty(); }));
  store->head_held = false;
  EXPECT_EQ(waited.wait_for(300ms), std::future_status::timeout);
  store->hold_pages = false;
  ASSERT_TRUE(waited.get());
  EXPECT_EQ(*projection->get(), full_fold());
}

// The log after a saved fold is read as soon as the store is known to hold
// the saved events, while the rest of the start-up goes on: events stored
// after that read (and edits of things it brought) come by the broadcast,
// and none is lost or read twice.
TEST_F(ProjectionTest, EventsStoredAfterTheStartUpsReadOfTheLogAreFoldedToo) {
  ASSERT_NO_FATAL_FAILURE(save_small_log());
  ASSERT_TRUE(checkpoint(kThingIndexFoldRow));
  append({labelled("l1", "a", "renamed"), created("c", "b")});
  {
    std::lock_guard lock(store->mu);
    store->page_reads.clear();
  }
  store->hold_served = true;
  const std::size_t ready = ready_emits();
  projection = ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink));
  projection->start(store, &rt);
  ASSERT_TRUE(eventually([&] { return !store->reads().empty(); }));
  append({created("d", "c"), labelled("l2", "c", "late"), status("s2", "a", "open")});
  store->hold_served = false;
  ASSERT_TRUE(eventually([&] { return ready_emits() > ready; }));
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{3});
  EXPECT_EQ(projection->last_applied_seq(), 8);
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->labels.at("c"), "late");
  expect_a_save_and_restart_hold_the_log(8);
}

TEST_F(ProjectionTest, CheckpointAheadOfTheStoreIsNotTrusted) {
  start();
  append({created("a"), created("b"), created("c")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  stop();
  // The log is replaced behind the checkpoint's back.
  ASSERT_TRUE(run(store->wipe_all()).has_value());
  append({created("x")});
  start();
  EXPECT_EQ(projection->last_applied_seq(), 1);
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->records.size(), 1u);
  EXPECT_TRUE(eventually([&] { return checkpoint_seq() == 1; }));
}

// A checkpoint is trusted only while the store still holds what it was
// folded from: one saved before a purge or a wipe that the projection never
// handled (a crash in between) is replayed from the log, never restored.
TEST_F(ProjectionTest, ACheckpointLeftBehindByAPurgeOrAWipeIsNotRestored) {
  struct Case {
    const char* name;
    std::function<void(ProjectionTest&)> change;
  };
  const Case cases[] = {
      {"purge", [](ProjectionTest& t) { ASSERT_TRUE(t.run(t.store->purge_things_collection("root1")).has_value()); }},
      // As many events as before, so the sequence and the count match.
      {"wipe and refill",
       [](ProjectionTest& t) {
         ASSERT_TRUE(t.run(t.store->wipe_all()).has_value());
         t.append({created("x1"), created("x2"), created("x3"), created("x4")});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(store->wipe_all()).has_value());
    ASSERT_TRUE(run(checkpoints->wipe_all()).has_value());
    start();
    append({created("root1"), created("a", "root1"), created("root2"), created("b", "root2")});
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    stop();
    // Behind the back of any projection, as after a crash.
    c.change(*this);
    {
      std::lock_guard lock(store->mu);
      store->page_reads.clear();
    }
    start();
    EXPECT_EQ(store->reads(), std::vector<std::int64_t>{0});
    EXPECT_EQ(*projection->get(), full_fold());
    EXPECT_FALSE(projection->get()->record("a"));
    stop();
  }
}

TEST_F(ProjectionTest, InvalidateEmptiesEverythingAndRebuildRestores) {
  start();
  append({created("a"), created("b", "a")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  run(projection->mark_relay_validated_snapshot());
  ASSERT_TRUE(checkpoint(kRelayValidatedCheckpoint));

  ASSERT_TRUE(run(projection->invalidate()).has_value());
  EXPECT_EQ(projection->last_applied_seq(), 0);
  EXPECT_TRUE(projection->get()->records.empty());
  EXPECT_FALSE(checkpoint());
  EXPECT_FALSE(checkpoint(kRelayValidatedCheckpoint));

  ASSERT_TRUE(run(projection->rebuild_from_event_store(store)).has_value());
  EXPECT_EQ(projection->last_applied_seq(), 2);
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(checkpoint()->last_applied_seq, 2);
}

// A rebuild is a change of the index like any other: a listener that read
// the index while it was emptied for the rebuild (the export task judging
// the own events it holds) is told to read it again.
TEST_F(ProjectionTest, ARebuildTellsTheChangeListenersOnceTheRebuiltIndexIsLive) {
  start();
  append({created("a")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  auto changes = projection->listen_for_changes();
  (void)changes.try_take();
  ASSERT_TRUE(run(projection->rebuild_from_event_store(store)).has_value());
  EXPECT_TRUE(changes.try_take());
  // An event of an open batch reaches the index first through the rebuild
  // that a move of stored events starts (a catch-up page put back into the
  // room's order does both); the batch's end has not come yet.
  projection->begin_batch();
  append({created("b", "a")});
  ASSERT_TRUE(run(store->move_events_to_end("a", {"a"})).has_value());
  ASSERT_TRUE(eventually([&] { return projection->get()->record("b") != nullptr; }));
  // The notice follows the rebuilt index's going live.
  EXPECT_TRUE(eventually([&] { return changes.try_take().has_value(); }));
  EXPECT_EQ(*projection->get(), full_fold());
  ASSERT_TRUE(run(projection->end_batch()).has_value());
}

// A catch-up page imported inside a batch and then moved into the room's
// order: the rebuild the move starts may read the moved rows before the
// writer takes the import's broadcast, whose events then carry seqs the
// store no longer holds. The cache takes no second copy of them: it stays
// the store's log, and so does every state saved from it.
TEST_F(ProjectionTest, ABatchedEventMovedBeforeItsBroadcastIsTakenIsCachedOnce) {
  store->hide_invalidations = true;
  start();
  append({created("a"), labelled("l1", "a", "first")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  projection->begin_batch();
  store->hold_pages = true;
  const std::size_t reads = store->reads().size();
  std::thread rebuild([&] { EXPECT_TRUE(rt.block_on(projection->rebuild_from_event_store(store)).has_value()); });
  ASSERT_TRUE(eventually([&] { return store->reads().size() > reads; }));
  append({labelled("l2", "a", "second"), status("s1", "a", "done")});
  ASSERT_TRUE(run(store->move_events_to_end("a", {"l2", "l1"})).has_value());
  store->hold_pages = false;
  rebuild.join();
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->record("a")->label, "first");
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  auto state = read_checkpoint_state(checkpoint()->state_json);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->events, run(read_all_domain_events(store)).value());
}

// A catch-up stores (or moves) the events it validated, then asks for the
// relay-validated mark at once. Here the writer is held in a rebuild while
// an event is stored, the log moved and the mark asked for: whichever it
// takes first afterwards (its pick is random, so a few rounds), the mark
// holds the stored and moved log.
TEST_F(ProjectionTest, ARelayMarkAskedForRightAfterAStoreChangeHoldsIt) {
  start();
  auto relay_events = [&] {
    auto row = checkpoint(kRelayValidatedCheckpoint);
    return row ? read_checkpoint_state(row->state_json).value().events : std::vector<StoredDomainEvent>{};
  };
  append({created("root")});
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "a" + std::to_string(round);
    append({created(a, "root"), labelled("l" + a, a, "first")});
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    store->hold_pages = true;
    const std::size_t reads = store->reads().size();
    std::thread held([&] { EXPECT_TRUE(rt.block_on(projection->rebuild_from_event_store(store)).has_value()); });
    ASSERT_TRUE(eventually([&] { return store->reads().size() > reads; }));
    append({created("b" + std::to_string(round), "root")});
    ASSERT_TRUE(run(store->move_events_to_end("root", {a})).has_value());
    const std::size_t queued = projection->requests_queued();
    std::thread marked([&] { rt.block_on(projection->mark_relay_validated_snapshot()); });
    // The mark queued beside the store's notices.
    EXPECT_TRUE(eventually([&] { return projection->requests_queued() > queued; }));
    store->hold_pages = false;
    held.join();
    marked.join();
    // A notice served after the mark would empty the mark's rows: the
    // writer takes whatever it still has queued.
    EXPECT_TRUE(eventually([&] { return projection->writer_waiting(); }));
    EXPECT_EQ(relay_events(), run(read_all_domain_events(store)).value());
  }
  EXPECT_EQ(*projection->get(), full_fold());
}

TEST_F(ProjectionTest, ConcurrentRebuildsLoseNoAppliedEvent) {
  start();
  LoopThreads rebuilder;
  rebuilder.add([&] {
    while (!rebuilder.done()) {
      auto r = rt.block_on(projection->rebuild_from_event_store(store));
      EXPECT_TRUE(r.has_value());
    }
  });
  for (int i = 0; i < 40; ++i) append({created("t" + std::to_string(i))});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  rebuilder.join();
  EXPECT_EQ(projection->get()->records.size(), 40u);
  EXPECT_EQ(*projection->get(), full_fold());
}

// A wipe while broadcasts of the wiped log are still queued, and the rebuild
// the wipe asks for: the writer is held in a rebuild while rows are stored,
// the log is wiped, a new row is stored and the second rebuild is asked for.
// Whichever the writer takes first afterwards, the queued broadcasts or the
// rebuild, no wiped row comes back and the new row (its seq below theirs) is
// not passed over. The writer's first pick is random, so the wipe goes round
// a few times.
TEST_F(ProjectionTest, BroadcastsQueuedBeforeAWipeBringNoWipedRowBack) {
  store->hide_invalidations = true;
  start();
  for (int round = 0; round < 12; ++round) {
    const std::string r = std::to_string(round);
    append({created("old" + r), created("old" + r + "-1", "old" + r), created("old" + r + "-2", "old" + r)});
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    store->hold_pages = true;
    const std::size_t reads = store->reads().size();
    std::thread held([&] { EXPECT_TRUE(rt.block_on(projection->rebuild_from_event_store(store)).has_value()); });
    ASSERT_TRUE(eventually([&] { return store->reads().size() > reads; }));
    append({created("old" + r + "-3", "old" + r), created("old" + r + "-4", "old" + r)});
    ASSERT_TRUE(run(store->wipe_all()).has_value());
    append({created("new" + r)});
    const std::size_t queued = projection->requests_queued();
    std::thread asked([&] { EXPECT_TRUE(rt.block_on(projection->rebuild_from_event_store(store)).has_value()); });
    // The second rebuild queued beside the broadcasts.
    EXPECT_TRUE(eventually([&] { return projection->requests_queued() > queued; }));
    store->hold_pages = false;
    held.join();
    asked.join();
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    EXPECT_EQ(*projection->get(), full_fold()) << "round " << round;
    EXPECT_NE(projection->get()->record("new" + r), nullptr) << "round " << round;
    EXPECT_EQ(projection->last_applied_seq(), 1) << "round " << round;
    ASSERT_TRUE(run(store->wipe_all()).has_value());
    ASSERT_TRUE(run(projection->rebuild_from_event_store(store)).has_value());
  }
}

TEST_F(ProjectionTest, PurgeOfACollectionRebuildsWithoutItsThings) {
  start();
  append({created("root1"), created("a", "root1"), created("root2"), created("b", "root2")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(store->purge_things_collection("root1")).has_value());
  ASSERT_TRUE(eventually([&] {
    auto index = projection->get();
    return index->record("a") == nullptr && index->record("b") != nullptr;
  }));
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_FALSE(projection->get()->record("root1"));
}

TEST_F(ProjectionTest, ABurstBeyondTheBroadcastLagsAndRebuilds) {
  append({created("a"), created("b")});
  // The projection's subscription has already fallen behind when it starts.
  auto [tx, rx] = async::broadcast<SharedStoredEvent>(kStoredEventsCapacity);
  store->prepared = std::move(rx);
  for (std::size_t i = 0; i < kStoredEventsCapacity + 5; ++i) tx.send(std::make_shared<const StoredDomainEvent>(1, created("a")));
  ::testing::internal::CaptureStderr();
  start();
  ASSERT_TRUE(eventually([&] { return store->reads().size() >= 2; }));
  stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[thing_index_projection] lagged by 5; rebuilding\n"), std::string::npos) << err;
}

// A subscription that lost events is caught up from the store after the
// last applied seq, never by a replay of the whole log; a failed catch-up is
// tried again with the next stored event instead of folding past the gap.
TEST_F(ProjectionTest, FallingBehindTheBroadcastCatchesUpFromTheStoreWithoutARebuild) {
  append({created("a"), created("b", "a")});
  // The projection's subscription has already lost events when it starts;
  // its catch-up read is held until the events it must find are stored.
  auto [tx, rx] = async::broadcast<SharedStoredEvent>(kStoredEventsCapacity);
  store->prepared = std::move(rx);
  for (std::size_t i = 0; i < kStoredEventsCapacity + 3; ++i) tx.send(std::make_shared<const StoredDomainEvent>(1, created("a")));
  store->hold_from = 2;
  ::testing::internal::CaptureStderr();
  start();
  ASSERT_TRUE(eventually([&] { return store->reads().size() == 2; }));
  // Stored where the projection's subscription never sees them.
  append({labelled("l1", "a", "renamed"), created("c", "b"), status("s1", "c", "done")});
  store->fail_pages = true;
  store->hold_from = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(eventually([&] { return store->failed_reads.load() >= 1; }));
  EXPECT_FALSE(run(projection->wait_until_caught_up(store, 50ms)));
  EXPECT_EQ(projection->last_applied_seq(), 2);

  // The next stored event first reads what is missing.
  store->fail_pages = false;
  tx.send(std::make_shared<const StoredDomainEvent>(1, created("a")));
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[thing_index_projection] catch-up after lag failed: db error: disk gone\n"), std::string::npos)
      << err;
  // The start-up's replay, then only reads from seq 2 (one per try).
  auto reads = store->reads();
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads.front(), 0);
  EXPECT_EQ(std::count(reads.begin() + 1, reads.end(), 2), static_cast<std::ptrdiff_t>(reads.size() - 1));
  EXPECT_EQ(projection->last_applied_seq(), 5);
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->labels.at("a"), "renamed");
}

// Right after a start-up from the saved fold, while the checkpoint's own
// events are still read in the background, a subscription that lost events
// catches up from the store: the index equals a fresh fold, and the next
// save and start-up hold the whole log.
TEST_F(ProjectionTest, ALagRightAfterAStartUpFromTheSavedFoldCatchesUpAndLosesNoEvent) {
  ASSERT_NO_FATAL_FAILURE(save_small_log());
  ASSERT_TRUE(checkpoint(kThingIndexFoldRow));

  append({labelled("l1", "a", "renamed")});
  auto [tx, rx] = async::broadcast<SharedStoredEvent>(kStoredEventsCapacity);
  store->prepared = std::move(rx);
  for (std::size_t i = 0; i < kStoredEventsCapacity + 3; ++i) tx.send(std::make_shared<const StoredDomainEvent>(1, created("a")));
  // Stored where the new subscription never sees them.
  append({created("c", "b"), status("s2", "c", "done"), labelled("l2", "c", "third")});
  ::testing::internal::CaptureStderr();
  start();
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("replaying the store"), std::string::npos) << err;
  EXPECT_EQ(projection->last_applied_seq(), 7);
  EXPECT_EQ(*projection->get(), full_fold());
  expect_a_save_and_restart_hold_the_log(7);
}

// Once a full save is stored the cache lets its events go: a later full
// save reads them back from the checkpoint's row (checked against the text
// the save wrote) and writes the whole log; a row whose events changed
// since is not trusted, and the store is replayed instead. A forced
// rebuild's save lets the replayed log go the same way.
TEST_F(ProjectionTest, AFullSaveAfterTheCacheLetItsSavedEventsGoHoldsTheWholeLog) {
  // Of the same size: only the events' text tells.
  auto alter = [](ProjectionCheckpointRow& r) {
    const auto at = r.state_json.rfind("\"b\"");
    ASSERT_NE(at, std::string::npos);
    r.state_json[at + 1] = 'z';
  };
  struct Case {
    const char* name;
    bool rebuilt;                                          // first saved by a forced rebuild
    std::function<void(ProjectionCheckpointRow&)> change;  // of the saved row, if any
    bool replayed;
  };
  const Case cases[] = {
      {"as saved", false, nullptr, false},
      {"its events altered", false, alter, true},
      {"saved by a rebuild, its events altered", true, alter, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(restart_on_small_log());
    if (c.rebuilt) {
      ASSERT_TRUE(run(projection->invalidate()).has_value());
      ASSERT_TRUE(run(projection->rebuild_from_event_store(store)).has_value());
      ASSERT_TRUE(checkpoint());
    } else {
      ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    }
    if (c.change) {
      auto row = checkpoint();
      ASSERT_TRUE(row);
      c.change(*row);
      ASSERT_TRUE(run(checkpoints->upsert(*row)).has_value());
    }
    append({labelled("l1", "a", "renamed"), created("c", "b")});
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    store->page_reads.clear();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("checkpoint events do not match its fold; replaying the store") != std::string::npos,
              c.replayed)
        << err;
    EXPECT_EQ(store->reads(), c.replayed ? std::vector<std::int64_t>{0} : std::vector<std::int64_t>{}) << err;
    EXPECT_EQ(*projection->get(), full_fold());
    auto state = read_checkpoint_state(checkpoint()->state_json);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->events, run(read_all_domain_events(store)).value());
    EXPECT_EQ(state->index, full_fold());
    // And once more, from the row this save wrote.
    append({status("s2", "c", "done")});
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    expect_a_save_and_restart_hold_the_log(6);
  }
}

// An event that arrives among the cache's events after the cache let its
// saved ones go is folded with all of them read back: the index is the
// plain fold of the log, not of what the cache still held.
TEST_F(ProjectionTest, AnEventAmongTheSavedOnesIsFoldedWithTheEventsTheCacheLetGo) {
  append({created("a"), created("b", "a"), status("s1", "b", "done")});
  // The projection sees only what the test delivers after its start-up.
  auto [tx, rx] = async::broadcast<SharedStoredEvent>(kStoredEventsCapacity);
  store->prepared = std::move(rx);
  start();
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  append({labelled("l1", "a", "renamed"), created("c", "b")});
  // Read past the observed store, whose reads are counted below.
  const auto log = run(read_all_domain_events(sqlite_store)).value();
  const ThingIndex whole = build_thing_index(log);
  ASSERT_EQ(log.size(), 5u);
  auto delivered = [&](std::size_t i) { return std::make_shared<const StoredDomainEvent>(log[i]); };
  // seq 5 first (folded in place), then seq 4 in a batch: it goes before 5.
  ::testing::internal::CaptureStderr();
  tx.send(delivered(4));
  ASSERT_TRUE(eventually([&] { return projection->last_applied_seq() == 5; }));
  EXPECT_NE(*projection->get(), whole);
  projection->begin_batch();
  tx.send(delivered(3));
  // The relay mark is served after the event is taken in.
  ASSERT_TRUE(eventually([&] {
    run(projection->mark_relay_validated_snapshot());
    auto row = checkpoint(kRelayValidatedCheckpoint);
    return row && read_checkpoint_state(row->state_json).value().events.size() == 5;
  }));
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("replaying the store"), std::string::npos) << err;
  EXPECT_EQ(*projection->get(), whole);
  EXPECT_EQ(projection->get()->labels.at("a"), "renamed");
  // Only the start-up read the store.
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{0});
  auto relay = read_checkpoint_state(checkpoint(kRelayValidatedCheckpoint)->state_json);
  ASSERT_TRUE(relay.has_value());
  EXPECT_EQ(relay->events, log);
  expect_a_save_and_restart_hold_the_log(5);
}

// The store publishes one object per event: the projection's cache keeps
// that object, not a copy of it.
TEST_F(ProjectionTest, TheCacheKeepsTheEventObjectTheBroadcastDelivered) {
  start();
  auto mine = store->subscribe();
  append({created("a"), status("s1", "a", "done")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  for (std::int64_t seq : {1, 2}) {
    auto got = mine.try_take();
    ASSERT_TRUE(got && std::holds_alternative<SharedStoredEvent>(*got));
    const SharedStoredEvent& e = std::get<SharedStoredEvent>(*got);
    EXPECT_EQ(e->seq, seq);
    // The broadcast's slot, this receiver and the projection hold it; a
    // projection that copied its events would leave two.
    EXPECT_GE(e.use_count(), 3) << seq;
  }
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  auto state = read_checkpoint_state(checkpoint()->state_json);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->events, run(read_all_domain_events(store)).value());
}

// Readers replay the journal's events, which are the cache's own objects:
// putting the checkpoint's events in front of the cache and merging events
// into it must leave what a reader replays unchanged.
TEST_F(ProjectionTest, JournalReplaysAfterTheCacheWasRewrittenFoldTheRightEvents) {
  ASSERT_NO_FATAL_FAILURE(save_small_log());
  // From the saved fold: the checkpoint's own events join the cache later.
  start();
  auto held = projection->get();
  append({labelled("l1", "a", "renamed"), created("c", "b")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  auto kept = projection->get();  // the journal must reach back to `held`
  EXPECT_EQ(*kept, full_fold());
  append({status("s2", "c", "done")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  // A flush needs the whole cache: the checkpoint's events go in front.
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  append({labelled("l2", "c", "third"), status("s3", "a", "open")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->labels.at("c"), "third");
  held.reset();
  kept.reset();
  append({labelled("l3", "b", "second")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(*projection->get(), full_fold());
  expect_a_save_and_restart_hold_the_log(9);
}

// A start-up that replays a large log folds it without keeping its events
// and reads them into the cache after the ready notice; whatever comes
// meanwhile (stored events, a batch, a save) sees the whole log.
TEST_F(ProjectionTest, AReplayThatReadsItsEventsAfterTheReadyNoticeHoldsTheWholeLog) {
  append({created("a"), created("b", "a"), status("s1", "b", "done"), labelled("l1", "a", "renamed")});
  // Read past the observed store, whose reads are counted below.
  auto whole_fold = [&] { return build_thing_index(run(read_all_domain_events(sqlite_store)).value()); };
  start({.cache_after_ready_from = 1});
  EXPECT_EQ(projection->last_applied_seq(), 4);
  EXPECT_EQ(*projection->get(), whole_fold());
  append({created("c", "b"), labelled("l2", "c", "third")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(*projection->get(), whole_fold());
  projection->begin_batch();
  append({status("s2", "c", "open"), labelled("l3", "b", "second")});
  ASSERT_TRUE(eventually([&] {
    run(projection->mark_relay_validated_snapshot());
    auto row = checkpoint(kRelayValidatedCheckpoint);
    return row && read_checkpoint_state(row->state_json).value().events.size() == 8;
  }));
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  EXPECT_EQ(projection->last_applied_seq(), 8);
  EXPECT_EQ(*projection->get(), whole_fold());
  // The replay's pages, then the same read again for the cache.
  EXPECT_EQ(store->reads(), (std::vector<std::int64_t>{0, 0}));
  expect_a_save_and_restart_hold_the_log(8);
}

// A start-up that folded a large log without keeping its events writes them
// into its full saves from the store, a page at a time, instead of taking
// them all in beside the fold first (pieces small enough that 20 events are
// such a log). The saves hold the whole log, readers are served while one
// waits for the store, and a save that cannot read the events stores
// nothing and loses nothing.
struct StreamedHeadTest : ProjectionTest {
  static constexpr int kThings = 20;
  void SetUp() override {
    ProjectionTest::SetUp();
    std::vector<DomainEvent> log;
    for (int i = 0; i < kThings; ++i) log.push_back(created("t" + std::to_string(i)));
    append(std::move(log));
    ThingIndexProjection::Options options;
    options.cache_after_ready_from = 1;
    options.checkpoint_piece_bytes = 64;
    start(options);
    ASSERT_TRUE(eventually([&] { return checkpoint_seq() == kThings; }));
  }
  // Read past the observed store, whose reads the tests count or fail.
  std::vector<StoredDomainEvent> log() { return run(read_all_domain_events(sqlite_store)).value(); }
  ThingIndex fold_of_log() { return build_thing_index(log()); }
};

TEST_F(StreamedHeadTest, SavesTheStoredEventsAsTheyAreRead) {
  EXPECT_GT(checkpoint_parts(), 10u);
  EXPECT_EQ(saved().events, log());
  EXPECT_EQ(saved().index, fold_of_log());
  // The replay's page, then the start-up save's read of it.
  EXPECT_EQ(store->reads(), (std::vector<std::int64_t>{0, 0}));
  // A save held on the store: commands and readers go on meanwhile.
  store->hold_pages = true;
  auto flushed = std::async(std::launch::async, [&] { return run(projection->flush_checkpoint_now()); });
  ASSERT_TRUE(eventually([&] { return store->reads().size() == 3; }));
  append({status("s1", "t3", "done"), labelled("l1", "t4", "renamed")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(projection->get()->record("t3")->status, "done");
  EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout);
  store->hold_pages = false;
  ASSERT_TRUE(flushed.get().has_value());
  // The flush saved the log as it was when it was asked for (or a later
  // save all of it).
  auto held = saved().events;
  auto all = log();
  ASSERT_GE(held.size(), static_cast<std::size_t>(kThings));
  ASSERT_LE(held.size(), all.size());
  EXPECT_TRUE(std::equal(held.begin(), held.end(), all.begin()));
  expect_a_save_and_restart_hold_the_log(log().back().seq);
}

TEST_F(StreamedHeadTest, ASaveThatCannotReadTheStoreStoresNothingAndLosesNothing) {
  const std::string before = checkpoint()->state_json;
  store->fail_pages = true;
  auto failed = run(projection->flush_checkpoint_now());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("disk gone"), std::string::npos) << failed.error().message;
  EXPECT_EQ(checkpoint()->state_json, before);
  EXPECT_EQ(saved().events, log());
  EXPECT_EQ(*projection->get(), fold_of_log());
  store->fail_pages = false;
  append({status("s1", "t3", "done")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(*projection->get(), fold_of_log());
  expect_a_save_and_restart_hold_the_log(log().back().seq);
}

// The store no longer holds what the fold took (its invalidation unseen):
// the save that finds it out stores nothing, and the next one takes the
// events in first, which replays the store.
TEST_F(StreamedHeadTest, ASaveThatFindsTheStoredEventsChangedStoresNothingAndTheNextReplays) {
  stop();
  store->hide_invalidations = true;
  ThingIndexProjection::Options options;
  options.cache_after_ready_from = 1;
  options.checkpoint_piece_bytes = 64;
  ASSERT_TRUE(run(checkpoints->wipe_all()).has_value());
  start(options);
  ASSERT_TRUE(eventually([&] { return checkpoint_seq() == kThings; }));
  const std::string before = checkpoint()->state_json;
  ASSERT_TRUE(run(sqlite_store->wipe_all()).has_value());
  append({created("x")});
  auto failed = run(projection->flush_checkpoint_now());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("changed"), std::string::npos) << failed.error().message;
  EXPECT_EQ(checkpoint()->state_json, before);
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(*projection->get(), fold_of_log());
  EXPECT_EQ(saved().events, log());
}

TEST_F(ProjectionTest, BatchesOnlyCollectUntilTheLastEnd) {
  start();
  projection->begin_batch();
  projection->begin_batch();
  append({created("a"), status("s1", "a", "done")});
  // The relay-validated snapshot carries the cache: once it holds both
  // events the projection has taken them in, and not applied them.
  ASSERT_TRUE(eventually([&] {
    run(projection->mark_relay_validated_snapshot());
    auto row = checkpoint(kRelayValidatedCheckpoint);
    return row && read_checkpoint_state(row->state_json).value().events.size() == 2;
  }));
  EXPECT_EQ(projection->last_applied_seq(), 0);
  EXPECT_TRUE(projection->get()->records.empty());
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  EXPECT_EQ(projection->last_applied_seq(), 0);
  EXPECT_TRUE(projection->get()->records.empty());
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  EXPECT_EQ(projection->last_applied_seq(), 2);
  EXPECT_EQ(projection->get()->record("a")->status, "done");
  EXPECT_EQ(checkpoint()->last_applied_seq, 2);
  // An unpaired end changes nothing.
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  append({created("b")});
  EXPECT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
}

TEST_F(ProjectionTest, CheckpointWritesAreDebounced) {
  start(ThingIndexProjection::Options{.env = clock});
  ASSERT_TRUE(eventually([&] { return checkpoint_seq() == 0; }));
  // Three changes 300 ms apart: each starts the 500 ms window again, and the
  // checkpoint is written once, 500 ms after the last.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) clock->advance(300ms);
    append({created("t" + std::to_string(i))});
    ASSERT_TRUE(clock->wait_for_timer_in(500ms));
  }
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  clock->advance(499ms);
  EXPECT_EQ(checkpoint()->last_applied_seq, 0);
  clock->advance(1ms);
  EXPECT_TRUE(eventually([&] { return checkpoint_seq() == 3; }));
}

TEST_F(ProjectionTest, ChangesAfterShutdownFail) {
  start();
  run(projection->shutdown());
  EXPECT_EQ(run(projection->invalidate()).error().message, "thing index projection stopped");
}

// --- the cache merge and the checkpoint state ---

std::vector<std::int64_t> seqs(const std::vector<StoredDomainEvent>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.seq);
  return out;
}

TEST(MergeStoredIntoCache, ReplacesTheSameSeqOrInsertsInOrder) {
  std::vector<StoredDomainEvent> cache;
  merge_stored_into_cache(cache, {3, created("c")});
  merge_stored_into_cache(cache, {5, created("e")});
  merge_stored_into_cache(cache, {1, created("a")});
  merge_stored_into_cache(cache, {4, created("d")});
  EXPECT_EQ(seqs(cache), (std::vector<std::int64_t>{1, 3, 4, 5}));
  merge_stored_into_cache(cache, {3, created("c2")});
  EXPECT_EQ(seqs(cache), (std::vector<std::int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(cache[1].event, created("c2"));
}

// Whether the cache changed other than at its end: not when a row comes
// again, as a catch-up after a lag reads what the broadcast also brought.
TEST(MergeStoredIntoCache, TheSameRowAgainChangesNothing) {
  std::vector<StoredDomainEvent> cache;
  EXPECT_TRUE(merge_stored_into_cache(cache, {1, created("a")}));
  EXPECT_TRUE(merge_stored_into_cache(cache, {3, created("c")}));
  EXPECT_TRUE(merge_stored_into_cache(cache, {1, created("a")}));
  EXPECT_FALSE(merge_stored_into_cache(cache, {2, created("b")}));
  EXPECT_FALSE(merge_stored_into_cache(cache, {3, created("c2")}));
  EXPECT_EQ(seqs(cache), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(cache[2].event, created("c2"));
}

TEST(CheckpointState, WritesIndexThenEventsAndReadsItBack) {
  std::vector<StoredDomainEvent> events{{1, created("a")}, {2, created("b", "a")}, {3, status("s", "b", "done")}};
  const ThingIndex index = build_thing_index(events);
  auto text = write_checkpoint_state(index, events);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("{\"index\":{", 0), 0u);
  EXPECT_NE(text->find("},\"events\":[{\"seq\":1,\"event\":"), std::string::npos);
  auto back = read_checkpoint_state(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->index, index);
  EXPECT_EQ(back->events, events);
}

TEST(CheckpointState, AcceptedAndRefusedForms) {
  std::vector<StoredDomainEvent> events{{1, created("a")}};
  const ThingIndex index = build_thing_index(events);
  std::string index_json;
  write_thing_index_json(index, index_json);
  std::string event_json;
  ASSERT_TRUE(write_stored_event_json(events[0], event_json).has_value());
  const std::string no_variant =
      "data did not match any variant of untagged "
      "enum ThingIndexCheckpointStateWire";

  struct Case {
    std::string text;
    std::size_t events;  // when it reads
    std::string error;   // when it does not
  };
  const std::vector<Case> cases{
      {"{\"index\":" + index_json + ",\"events\":[" + event_json + "]}", 1, ""},
      {"{\"events\":[" + event_json + "],\"index\":" + index_json + ",\"extra\":7}", 1, ""},
      {"[" + index_json + ",[" + event_json + "]]", 1, ""},
      {index_json, 0, ""},
      {" {\"index\":" + index_json + ",\"events\":[]} ", 0, ""},
      {"{\"index\":" + index_json + "}", 0, no_variant},
      {"{\"index\":" + index_json + ",\"events\":[{\"seq\":1}]}", 0, no_variant},
      {"{\"index\":" + index_json + ",\"index\":" + index_json + ",\"events\":[]}", 0, no_variant},
      {"{\"events\":[]}", 0, no_variant},
      {"{\"ind\\u0065x\":" + index_json + ",\"events\":[" + event_json + "]}", 1, ""},
      {"{\"events\":[" + event_json + " , " + event_json + "] ,\"index\":" + index_json + "}", 2, ""},
      {"[]", 0, no_variant},
  };
  for (const auto& c : cases) {
    auto r = read_checkpoint_state(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
      EXPECT_EQ(r->index, index) << c.text;
      EXPECT_EQ(r->events.size(), c.events) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  // Malformed text carries the JSON reader's own message.
  auto bad = read_checkpoint_state("{\"index\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find(" at line 1 column "), std::string::npos) << bad.error().message;
  EXPECT_FALSE(read_checkpoint_state("{} x").has_value());
  // An ignored member must still be JSON.
  auto ignored = read_checkpoint_state("{\"index\":" + index_json + ",\"events\":[],\"extra\":tru}");
  ASSERT_FALSE(ignored.has_value());
  EXPECT_NE(ignored.error().message.find(" at line 1 column "), std::string::npos) << ignored.error().message;
}

TEST(CheckpointState, ALargeStateReadsBackInParts) {
  std::vector<StoredDomainEvent> events;
  for (int i = 0; i < 20000; ++i) {
    const std::string id = "t" + std::to_string(i);
    events.push_back({2 * i + 1, created(id, i ? "t" + std::to_string(i / 3) : "", "label \"" + id + "\"\\")});
    events.push_back({2 * i + 2, status("s" + id, id, i % 2 ? "done" : "open")});
  }
  const ThingIndex index = build_thing_index(events);
  auto text = write_checkpoint_state(index, events);
  ASSERT_TRUE(text.has_value());
  auto back = read_checkpoint_state(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->events, events);
  EXPECT_EQ(back->index, index);
}

TEST_F(ProjectionTest, CheckpointRowsOfAnotherVersionOrUnreadableAreNotUsed) {
  append({created("a")});
  ASSERT_TRUE(run(checkpoints->upsert({kThingIndexCheckpoint, 2, 1, 9, 9, "{}"})).has_value());
  start();
  EXPECT_EQ(projection->last_applied_seq(), 1);
  // The start-up's checkpoint follows the ready notice: a stop before it is
  // written leaves none.
  EXPECT_TRUE(eventually([&] { return checkpoint()->logic_version == 1; }));
  stop();

  ASSERT_TRUE(run(checkpoints->upsert({kThingIndexCheckpoint, 1, 1, 1, 1, "{\"events\":[]}"})).has_value());
  ::testing::internal::CaptureStderr();
  start();
  // The start-up rebuilt and overwrote it.
  EXPECT_TRUE(eventually([&] { return checkpoint()->state_json != "{\"events\":[]}"; }));
  stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[thing_index_projection] load checkpoint failed: data "
                     "did not match any variant of untagged "
                     "enum ThingIndexCheckpointStateWire\n"),
            std::string::npos)
      << err;
}

TEST_F(ProjectionTest, ARestoredIndexWithoutEventsLeadsToAFullRebuild) {
  append({created("a"), created("b")});
  std::string bare;
  write_thing_index_json(build_thing_index({}), bare);
  ASSERT_TRUE(run(checkpoints->upsert({kThingIndexCheckpoint, 1, 1, 2, 2, bare})).has_value());
  start();
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{0});
  EXPECT_EQ(*projection->get(), full_fold());
}

// An index with every kind of field set, and its text.
ThingIndex rich_index() {
  PhotoBlobLinked photo;
  photo.id = "p1";
  photo.thing_id = "b";
  photo.linked_by = "me";
  photo.timestamp = "2026-01-01T00:00:04Z";
  photo.content_hash = "abc";
  photo.mime_type = "image/jpeg";
  photo.size_bytes = 10;
  photo.width = 4;
  photo.height = 3;
  photo.thumb_mime = "image/webp";
  photo.thumb_base64 = "AAAA";
  std::vector<StoredDomainEvent> events{
      {1, created("a")},
      {2, created("b", "a", "b \"quoted\" \u00e9")},
      {3, status("s", "b", "done")},
      {4, ThingAssigneeAdded{"as", "b", "install-1", "2026-01-01T00:00:05Z"}},
      {5, photo},
      {6, created("c", "a")},
      {7, ThingDeleted{"d", "c", "me", "2026-01-01T00:00:06Z"}},
  };
  ThingIndex index = build_thing_index(events);
  index.records.at("b").location = LocationData{"exact", 52.5, 13.25, std::nullopt, 10, "Here"};
  index.records.at("b").duration_minutes = 30;
  return index;
}

TEST(CheckpointState, TheIndexCheckSaysYesOnlyWhereTheFullReadingSucceeds) {
  std::string text;
  write_thing_index_json(rich_index(), text);
  auto full_reads = [](std::string_view t) {
    auto value = json::parse_buffered(t);
    return value && read_thing_index(std::move(*value)).has_value();
  };
  ASSERT_TRUE(full_reads(text));
  EXPECT_TRUE(thing_index_text_reads(text));

  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = text;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases{
      {replaced("\"status\":\"done\"", "\"status\":7"), false},
      {replaced("\"status\":\"done\"", "\"status\":\"done\",\"status\":\"x\""), false},
      {replaced("\"status\":\"done\",", ""), false},
      {replaced("\"special\":false", "\"special\":null"), false},
      {replaced("\"width\":4", "\"width\":4294967296"), false},
      {replaced("\"width\":4", "\"width\":-4"), false},
      {replaced("\"width\":4", "\"width\":4294967295"), true},
      {replaced("\"duration_minutes\":30", "\"duration_minutes\":3.5"), false},
      {replaced("\"lat\":52.5", "\"lat\":52"), true},
      {replaced("\"lat\":52.5", "\"lat\":\"52\""), false},
      {replaced("\"assignees\":[\"install-1\"]", "\"assignees\":[1]"), false},
      {replaced("\"visible\":[", "\"unknown\":{\"x\":[1,{}]},\"visible\":["), true},
      {replaced("\"visible\":[", "\"unknown\":[tru],\"visible\":["), false},
      {replaced("\"visible\":[", "\"visible\":[],\"visible\":["), false},
      {replaced("\"thumb_base64\":\"AAAA\"", "\"thumb_base64\":\"A\\u0041\""), true},
      {replaced("\"thumb_base64\":\"AAAA\"", "\"thumb_base64\":\"\\ud800\""), false},
      {replaced("\"thumb_mime\":\"image/webp\"", "\"thumb_mime\":\"image/webp\",\"extra\":null"), true},
      {text + " ", true},
      {text + "x", false},
      {text.substr(0, text.size() - 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(full_reads(c.text), c.reads) << c.text;
    EXPECT_EQ(thing_index_text_reads(c.text), c.reads) << c.text;
  }
  // The array form of a record reads, but only the full reading vouches for it.
  ThingIndex one;
  one.records["a"] = ThingRecord{};
  std::string array_form;
  write_thing_index_json(one, array_form);
  std::string record_text;
  write_thing_record_json(one.records["a"], record_text);
  auto value = json::parse_buffered(record_text);
  ASSERT_TRUE(value);
  std::string as_array = "[";
  for (std::size_t i = 0; i < value->as_object().size(); ++i) {
    if (i) as_array += ",";
    json::append_value(as_array, value->as_object()[i].value);
  }
  as_array += "]";
  array_form.replace(array_form.find(record_text), record_text.size(), as_array);
  EXPECT_TRUE(full_reads(array_form)) << array_form;
  EXPECT_FALSE(thing_index_text_reads(array_form));
  // Nesting: an ignored value may go as deep as the budget leaves room for.
  const std::string deep_tail = std::string(120, '[') + std::string(120, ']');
  const std::string deep = replaced("\"visible\":[", "\"x\":" + deep_tail + ",\"visible\":[");
  for (int budget : {120, 122, 123, 128}) {
    auto parsed = json::parse_buffered(deep, budget);
    EXPECT_EQ(thing_index_text_reads(deep, budget), parsed && read_thing_index(std::move(*parsed)).has_value())
        << budget;
  }

  // Whatever a byte changed anywhere does, a yes is never wrong.
  std::mt19937 rng(7);
  const std::string_view alphabet = "\"\\{}[],:0123456789.-e tnulfasx\x01\xc3\xff";
  int yes = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string t = text;
    const std::size_t at = rng() % t.size();
    if (rng() % 3 == 0) {
      t.erase(at, 1);
    } else {
      t[at] = alphabet[rng() % alphabet.size()];
    }
    if (!thing_index_text_reads(t)) continue;
    ++yes;
    EXPECT_TRUE(full_reads(t)) << t;
  }
  EXPECT_GT(yes, 100);
}

TEST(CheckpointState, EventsAreReadAloneOnlyBesideAnIndexThatWouldRead) {
  std::vector<StoredDomainEvent> events{{1, created("a")}, {2, created("b", "a")}};
  auto text = write_checkpoint_state(build_thing_index(events), events);
  ASSERT_TRUE(text);
  auto read = read_checkpoint_events(*text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, events);

  std::string broken = *text;
  const std::string status_member = "\"status\":\"open\",";
  broken.erase(broken.find(status_member), status_member.size());
  EXPECT_FALSE(read_checkpoint_events(broken));
  auto full = read_checkpoint_state(broken);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message,
            "data did not match any variant of untagged "
            "enum ThingIndexCheckpointStateWire");

  auto no_events = write_checkpoint_state(build_thing_index(events), {});
  ASSERT_TRUE(no_events);
  EXPECT_FALSE(read_checkpoint_events(*no_events));
  // A key the JSON reader refuses is not taken as it stands.
  std::string control = *text;
  control.insert(control.size() - 1, ",\"x\x01\":1");
  EXPECT_FALSE(read_checkpoint_events(control));
  EXPECT_FALSE(read_checkpoint_state(control));
}

TEST_F(ProjectionTest, AnUnreadableIndexBesideReadableEventsLeadsToAFullRebuild) {
  append({created("a"), created("b")});
  const auto events = run(read_all_domain_events(store));
  ASSERT_TRUE(events);
  auto text = write_checkpoint_state(build_thing_index(*events), *events);
  ASSERT_TRUE(text);
  const std::string status_member = "\"status\":\"open\",";
  text->erase(text->find(status_member), status_member.size());
  ASSERT_TRUE(run(checkpoints->upsert({kThingIndexCheckpoint, 1, 1, 2, 2, *text})).has_value());
  store->page_reads.clear();
  ::testing::internal::CaptureStderr();
  start();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[thing_index_projection] load checkpoint failed: data did not match any variant of untagged "
                     "enum ThingIndexCheckpointStateWire\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{0});
  EXPECT_EQ(*projection->get(), full_fold());
}

// The start-up folds the checkpoint's events while it reads them; a cache
// out of seq order is still folded as the catch-up orders it: sorted with
// the new events when there are any, as it stands otherwise.
TEST_F(ProjectionTest, ACheckpointCacheOutOfOrderFoldsAsTheCatchUpOrdersIt) {
  append({created("a"), labelled("l1", "a", "first"), labelled("l2", "a", "second"), created("b", "a")});
  auto events = run(read_all_domain_events(store));
  ASSERT_TRUE(events);
  std::vector<StoredDomainEvent> shuffled = {(*events)[0], (*events)[2], (*events)[1], (*events)[3]};
  auto text = write_checkpoint_state(build_thing_index(shuffled), shuffled);
  ASSERT_TRUE(text);
  ASSERT_TRUE(run(checkpoints->upsert({kThingIndexCheckpoint, 1, 1, 4, 4, *text})).has_value());
  start();
  EXPECT_EQ(*projection->get(), build_thing_index(shuffled));
  EXPECT_EQ(projection->get()->labels.at("a"), "first");
  stop();

  // The row alone is planted again: the fold the first start saved beside it
  // belongs to that save.
  ASSERT_TRUE(run(checkpoints->remove(kThingIndexFoldRow)).has_value());
  ASSERT_TRUE(run(checkpoints->upsert({kThingIndexCheckpoint, 1, 1, 4, 4, *text})).has_value());
  append({created("c", "b")});
  start();
  EXPECT_EQ(projection->last_applied_seq(), 5);
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->labels.at("a"), "second");
}

TEST_F(ProjectionTest, AFailedCatchUpLeavesTheCheckpointsIndexLive) {
  append({created("a"), created("b"), created("c")});
  const auto events = run(read_all_domain_events(store));
  ASSERT_TRUE(events);
  // The saved index differs from what its events fold to, so that it can
  // be told apart.
  std::vector<StoredDomainEvent> saved(events->begin(), events->begin() + 2);
  const ThingIndex saved_index = build_thing_index(std::vector<StoredDomainEvent>{{1, created("z")}});
  auto text = write_checkpoint_state(saved_index, saved);
  ASSERT_TRUE(text);
  ASSERT_TRUE(run(checkpoints->upsert({kThingIndexCheckpoint, 1, 1, 2, 2, *text})).has_value());
  store->fail_pages = true;
  ::testing::internal::CaptureStderr();
  projection = ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink));
  projection->start(store, &rt);
  ASSERT_TRUE(eventually([&] { return ready_emits() == 1; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[thing_index_projection] initial catch-up/rebuild failed: db error: disk gone\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(*projection->get(), saved_index);
  EXPECT_EQ(projection->last_applied_seq(), 2);
  // The next stored event folds the cached events again.
  store->fail_pages = false;
  append({created("d")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  auto cached_and_new = saved;
  cached_and_new.push_back({4, created("d")});
  EXPECT_EQ(*projection->get(), build_thing_index(cached_and_new));
}

// The saves after edits: each adds a delta of the edit's events to the
// checkpoint's tail and leaves the "thing_index" row's state as it was; a
// restart reads the tail back and asks the store only for what came after.
struct CheckpointTailTest : ProjectionTest {
  const ThingIndexProjection::Options kQuickSaves{.flush_debounce = 1ms};

  // Events in the delta row `n`, -1 without the row.
  std::int64_t delta_events(int n) {
    auto row = checkpoint(("thing_index.tail." + std::to_string(n)).c_str());
    if (!row) return -1;
    auto state = read_checkpoint_state(row->state_json);
    return state ? static_cast<std::int64_t>(state->events.size()) : -1;
  }
  // Events in all delta rows: one append's events may be saved as several
  // deltas when a debounced save falls between their deliveries.
  std::int64_t tail_events() {
    std::int64_t total = 0;
    for (int n = 0;; ++n) {
      const std::int64_t events = delta_events(n);
      if (events < 0) return total;
      total += events;
    }
  }
  // A base saved at the store's head, then one edit saved as delta 0.
  // Returns the base's seq.
  std::int64_t base_and_one_delta() {
    start(kQuickSaves);
    append({created("a"), created("b", "a")});
    EXPECT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    EXPECT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    const std::int64_t base_seq = checkpoint_seq();
    append({labelled("l" + std::to_string(base_seq), "a", "renamed")});
    EXPECT_TRUE(eventually([&] { return checkpoint_seq() == base_seq + 1; }));
    EXPECT_TRUE(eventually([&] { return delta_events(0) == 1; }));
    stop();
    return base_seq;
  }
  void clear_reads() {
    std::lock_guard lock(store->mu);
    store->page_reads.clear();
  }
};

TEST_F(CheckpointTailTest, EditsAreSavedAsDeltasAndARestartReadsThemBack) {
  start(kQuickSaves);
  append({created("a"), created("b", "a")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  const auto base = checkpoint();
  ASSERT_TRUE(base);
  const std::uint64_t written = checkpoints->bytes_written();
  append({labelled("l1", "a", "renamed")});
  ASSERT_TRUE(eventually([&] { return checkpoint_seq() == 3; }));
  append({created("c", "b")});
  ASSERT_TRUE(eventually([&] { return checkpoint_seq() == 4; }));
  ASSERT_TRUE(eventually([&] { return delta_events(1) == 1; }));
  EXPECT_EQ(delta_events(0), 1);
  // The row's state is the base's; only its seq moved.
  const auto row = checkpoint();
  EXPECT_EQ(row->state_json, base->state_json);
  EXPECT_EQ(row->head_seq_at_write, 2);
  // Two deltas and two lists, not two whole states.
  EXPECT_LT(checkpoints->bytes_written() - written, base->state_json.size() * 2);
  stop();

  append({status("s1", "c", "done")});
  clear_reads();
  start();
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{4});
  EXPECT_EQ(projection->last_applied_seq(), 5);
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->labels.at("a"), "renamed");
  // The start-up's full save takes the tail in and drops its rows.
  EXPECT_TRUE(eventually([&] { return checkpoint_seq() == 5 && !checkpoint(kThingIndexTail); }));
  EXPECT_EQ(delta_events(0), -1);
  EXPECT_EQ(delta_events(1), -1);
}

// The start-up's full save is encoded while the writer goes on: events
// stored meanwhile (one by one, in a batch, or more than the room kept for
// them at the cache's end) are applied and saved after it, and a restart
// from what was saved equals a fold of the log.
TEST_F(CheckpointTailTest, ChangesDuringAFullSaveAreAppliedAndSavedAfterIt) {
  // Long labels make the save long enough to overlap what follows.
  std::vector<DomainEvent> log;
  const std::string long_label(4000, 'x');
  for (int i = 0; i < 6000; ++i) {
    log.push_back(created("t" + std::to_string(i), i ? "t" + std::to_string(i / 2) : "", long_label));
  }
  append(std::move(log));
  start(kQuickSaves);
  // Right after ready, while the start-up's save is likely still encoding.
  for (int i = 0; i < 40; ++i) append({labelled("r" + std::to_string(i), "t" + std::to_string(i), "renamed")});
  projection->begin_batch();
  append({created("late", "t1"), status("s-late", "late", "done")});
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  std::vector<DomainEvent> burst;
  for (int i = 0; i < 20000; ++i) burst.push_back(status("b" + std::to_string(i), "t" + std::to_string(i % 97), "x"));
  append(std::move(burst));
  append({labelled("last", "t3", "final")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 30s)));
  EXPECT_EQ(*projection->get(), full_fold());
  auto head = run(store->head_seq());
  ASSERT_TRUE(head.has_value());
  // How far the saves reach: the row's seq, or past a large row the tail's.
  ASSERT_TRUE(eventually(
      [&] {
        auto tail = checkpoint(kThingIndexTail);
        return checkpoint_seq() == *head || (tail && tail->last_applied_seq == *head);
      },
      30s));
  stop();

  clear_reads();
  start();
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{*head});
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->labels.at("t3"), "final");
}

// A state past the piece size is stored in pieces no larger than it; a
// restart joins them, a damaged piece makes the start-up replay the log, and
// a later save in one piece removes the others.
TEST_F(ProjectionTest, ALargeStateIsSavedInPiecesAndReadBackWhole) {
  ThingIndexProjection::Options small_pieces;
  small_pieces.checkpoint_piece_bytes = 700;
  std::vector<DomainEvent> log;
  for (int i = 0; i < 30; ++i) log.push_back(created("t" + std::to_string(i), i ? "t0" : ""));
  append(std::move(log));
  start(small_pieces);
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  stop();
  auto list = checkpoint("thing_index.parts");
  ASSERT_TRUE(list);
  const std::size_t pieces = 1 + checkpoint_parts();
  EXPECT_GT(pieces, 3u);
  expect_pieces_within(700);

  append({labelled("l1", "t1", "renamed")});
  store->page_reads.clear();
  start(small_pieces);
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{30});
  EXPECT_EQ(*projection->get(), full_fold());
  // The start-up's save is in pieces again.
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  stop();

  // A piece of another size: the load fails and the log is replayed.
  auto piece = checkpoint("thing_index.part.2");
  ASSERT_TRUE(piece);
  piece->state_json += " ";
  ASSERT_TRUE(run(checkpoints->upsert(*piece)).has_value());
  store->page_reads.clear();
  ::testing::internal::CaptureStderr();
  start(small_pieces);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[thing_index_projection] load checkpoint failed: checkpoint piece 2 of"), std::string::npos)
      << err;
  EXPECT_EQ(store->reads().front(), 0);
  EXPECT_EQ(*projection->get(), full_fold());
  stop();

  // Saved whole: the list and the pieces go.
  start();
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  stop();
  EXPECT_FALSE(checkpoint("thing_index.parts"));
  EXPECT_FALSE(checkpoint("thing_index.part.1"));
  EXPECT_FALSE(checkpoint(("thing_index.part." + std::to_string(pieces - 1)).c_str()));
  EXPECT_TRUE(read_checkpoint_state(checkpoint()->state_json).has_value());
}

// A fold saved in many pieces is read as they come: a restart restores it
// whole; one with a damaged or missing piece anywhere is not used, and the
// start-up folds the checkpoint's events instead, losing none of them.
TEST_F(ProjectionTest, AFoldSavedInPiecesIsRestoredOrRefusedWhole) {
  ThingIndexProjection::Options small_pieces;
  small_pieces.checkpoint_piece_bytes = 600;
  struct Case {
    const char* name;
    std::function<void(std::size_t pieces)> change;  // given the fold's piece count
  };
  const auto piece_name = [](std::size_t i) { return "thing_index.fold.part." + std::to_string(i); };
  const auto alter = [&](std::size_t i, const std::function<void(std::string&)>& f) {
    auto row = checkpoint(piece_name(i).c_str());
    ASSERT_TRUE(row);
    f(row->state_json);
    ASSERT_TRUE(run(checkpoints->upsert(*row)).has_value());
  };
  const Case cases[] = {
      {"intact", [](std::size_t) {}},
      {"a byte of the first piece altered", [&](std::size_t) { alter(1, [](std::string& s) { s[20] ^= 0x21; }); }},
      {"a byte of a middle piece altered",
       [&](std::size_t n) { alter(n / 2 + 1, [](std::string& s) { s[s.size() / 2] ^= 0x21; }); }},
      {"the last byte altered", [&](std::size_t n) { alter(n, [](std::string& s) { s.back() ^= 0x21; }); }},
      {"a middle piece cut", [&](std::size_t n) { alter(n / 2 + 1, [](std::string& s) { s.pop_back(); }); }},
      {"the last piece gone",
       [&](std::size_t n) { ASSERT_TRUE(run(checkpoints->remove(piece_name(n))).has_value()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop();
    ASSERT_TRUE(run(store->wipe_all()).has_value());
    ASSERT_TRUE(run(checkpoints->wipe_all()).has_value());
    std::vector<DomainEvent> log;
    for (int i = 0; i < 40; ++i) {
      log.push_back(created("t" + std::to_string(i), i == 0 ? "" : "t" + std::to_string(i % 3 == 0 ? 0 : i - 1)));
    }
    log.push_back(status("s1", "t5", "done"));
    log.push_back(labelled("l1", "t7", "renamed"));
    append(std::move(log));
    start(small_pieces);
    ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    stop();
    std::size_t pieces = 0;
    while (checkpoint(piece_name(pieces + 1).c_str())) ++pieces;
    ASSERT_GT(pieces, 3u);
    c.change(pieces);
    append({created("late", "t3")});
    {
      std::lock_guard lock(store->mu);
      store->page_reads.clear();
    }
    start(small_pieces);
    // Only the event after the checkpoint is read from the store.
    EXPECT_EQ(store->reads(), std::vector<std::int64_t>{42});
    EXPECT_EQ(*projection->get(), full_fold());
    ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
    auto state = read_checkpoint_state(run(load_whole_checkpoint(checkpoints, kThingIndexCheckpoint)).value()->state_json);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->events, run(read_all_domain_events(store)).value());
    EXPECT_EQ(checkpoint(kThingIndexFoldRow)->head_seq_at_write, 43);
  }
}

// Pieces are read by their list, whatever size the build that saved them
// cut: a state saved in small pieces starts a projection that cuts larger
// ones without a replay, and its next full save stores its own pieces and
// removes the ones the earlier save left beyond them.
TEST_F(ProjectionTest, PiecesSavedAtAnotherSizeReadBackAndAreReplacedByTheNextSave) {
  std::vector<DomainEvent> log;
  for (int i = 0; i < 40; ++i) log.push_back(created("t" + std::to_string(i), i ? "t0" : ""));
  append(std::move(log));
  ThingIndexProjection::Options small_pieces;
  small_pieces.checkpoint_piece_bytes = 500;
  start(small_pieces);
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  stop();
  const std::size_t small = checkpoint_parts();
  ASSERT_GT(small, 6u);

  ThingIndexProjection::Options larger_pieces;
  larger_pieces.checkpoint_piece_bytes = 2000;
  store->page_reads.clear();
  start(larger_pieces);
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{40});
  EXPECT_EQ(*projection->get(), full_fold());
  ASSERT_TRUE(run(projection->rebuild_from_event_store(store)).has_value());
  stop();
  const std::size_t larger = checkpoint_parts();
  EXPECT_GT(larger, 0u);
  EXPECT_LT(larger, small);
  expect_pieces_within(2000);

  store->page_reads.clear();
  start(small_pieces);
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{40});
  EXPECT_EQ(*projection->get(), full_fold());
}

// A large row is left as it is by a delta, seq and all: the tail row alone
// tells how far the checkpoint reaches.
TEST_F(CheckpointTailTest, ALargeRowStaysUntouchedAndTheTailTellsTheSeq) {
  start(kQuickSaves);
  std::vector<DomainEvent> many;
  for (int i = 0; i < 4000; ++i) many.push_back(created("t" + std::to_string(i), "", std::string(200, 'x')));
  append(std::move(many));
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  const auto base = checkpoint();
  ASSERT_GT(base->state_json.size(), 1u << 20);
  append({labelled("l1", "t7", "renamed")});
  ASSERT_TRUE(
      eventually([&] { return checkpoint(kThingIndexTail) && checkpoint(kThingIndexTail)->last_applied_seq == 4001; }));
  EXPECT_EQ(checkpoint(), base);
  EXPECT_EQ(delta_events(0), 1);
  stop();
  clear_reads();
  start();
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{4001});
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_EQ(projection->get()->labels.at("t7"), "renamed");
}

// A batch's events are folded onto the live index and saved as deltas, the
// row left as it was; also when the broadcast lost some of them meanwhile.
TEST_F(CheckpointTailTest, ABatchIsFoldedInPlaceAndSavedAsADelta) {
  start(kQuickSaves);
  append({created("a"), created("b", "a")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  const std::string base = checkpoint()->state_json;
  projection->begin_batch();
  std::vector<DomainEvent> many;
  for (int i = 0; i < 3000; ++i) many.push_back(created("t" + std::to_string(i), i % 2 ? "a" : "b"));
  append(std::move(many));
  append({labelled("l1", "a", "renamed"), status("s1", "t7", "done"), ranked("r1", "t8", "0001|a")});
  EXPECT_EQ(projection->last_applied_seq(), 2);
  ASSERT_TRUE(run(projection->end_batch()).has_value());
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  EXPECT_EQ(projection->last_applied_seq(), 3005);
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_TRUE(checkpoint()->state_json == base) << "the row was rewritten";
  EXPECT_TRUE(eventually([&] { return tail_events() == 3003; }));
  stop();
  clear_reads();
  start();
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{3005});
  EXPECT_EQ(*projection->get(), full_fold());
}

// A tail that does not match its checkpoint is never trusted: it is dropped,
// and the store supplies its events after the row's own seq.
TEST_F(CheckpointTailTest, ATailFailingItsChecksIsDroppedAndTheStoreSuppliesItsEvents) {
  struct Case {
    const char* name;
    std::function<void(CheckpointTailTest&)> spoil;
  };
  auto rewrite = [](CheckpointTailTest& t, const char* name, auto edit) {
    auto row = t.checkpoint(name);
    ASSERT_TRUE(row);
    edit(*row);
    ASSERT_TRUE(t.run(t.checkpoints->upsert(*row)).has_value());
  };
  const Case cases[] = {
      {"delta missing", [](CheckpointTailTest& t) { ASSERT_TRUE(t.run(t.checkpoints->remove("thing_index.tail.0"))); }},
      {"delta unreadable",
       [&](CheckpointTailTest& t) {
         rewrite(t, "thing_index.tail.0",
                 [](ProjectionCheckpointRow& r) { r.state_json.resize(r.state_json.size() / 2); });
       }},
      {"delta of other events",
       [&](CheckpointTailTest& t) {
         rewrite(t, "thing_index.tail.0", [](ProjectionCheckpointRow& r) {
           r.state_json = write_checkpoint_state(ThingIndex{}, {{r.last_applied_seq, created("ghost")},
                                                                {r.last_applied_seq + 1, created("ghost2")}})
                              .value();
         });
       }},
      {"list not JSON",
       [&](CheckpointTailTest& t) {
         rewrite(t, kThingIndexTail, [](ProjectionCheckpointRow& r) { r.state_json = "{\"base_seq\":"; });
       }},
      {"list of another version",
       [&](CheckpointTailTest& t) {
         rewrite(t, kThingIndexTail, [](ProjectionCheckpointRow& r) { r.logic_version = kThingIndexTailVersion + 1; });
       }},
      {"list of another base",
       [&](CheckpointTailTest& t) {
         // As when a full save replaced the row and a crash kept its tail.
         rewrite(t, kThingIndexCheckpoint, [](ProjectionCheckpointRow& r) { r.state_json += " "; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(store->wipe_all()).has_value());
    ASSERT_TRUE(run(checkpoints->wipe_all()).has_value());
    const std::int64_t base_seq = base_and_one_delta();
    c.spoil(*this);
    append({created("later")});
    clear_reads();
    ::testing::internal::CaptureStderr();
    start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("checkpoint tail dropped"), std::string::npos) << err;
    EXPECT_EQ(store->reads(), std::vector<std::int64_t>{base_seq});
    EXPECT_EQ(*projection->get(), full_fold());
    EXPECT_FALSE(projection->get()->record("ghost"));
    EXPECT_EQ(projection->get()->labels.at("a"), "renamed");
    EXPECT_FALSE(checkpoint(kThingIndexTail) &&
                 checkpoint(kThingIndexTail)->state_json.find("\"deltas\":[[0,") != std::string::npos);
    stop();
  }
}

// A purge the projection never handled (a crash in between) after a delta
// was saved: the row and its tail are replayed from the log, never restored.
TEST_F(CheckpointTailTest, ATailLeftBehindByAPurgeIsNotRestored) {
  start(kQuickSaves);
  append({created("root1"), created("a", "root1"), created("root2")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  append({created("b", "root2"), created("a2", "root1")});
  ASSERT_TRUE(eventually([&] { return checkpoint_seq() == 5; }));
  ASSERT_TRUE(eventually([&] { return tail_events() == 2; }));
  stop();
  ASSERT_TRUE(run(store->purge_things_collection("root1")).has_value());
  clear_reads();
  start();
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{0});
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_FALSE(projection->get()->record("a"));
  EXPECT_FALSE(projection->get()->record("a2"));
  EXPECT_TRUE(projection->get()->record("b"));
}

// A start-up from the saved fold of a large state saves only what the store
// added since the stored tail, as one more delta; later edits go on
// extending it, and each restart equals a fold of the log.
TEST_F(CheckpointTailTest, AStartUpFromALargeSavedFoldExtendsTheStoredTail) {
  std::vector<DomainEvent> log;
  const std::string long_label(4000, 'x');
  for (int i = 0; i < 400; ++i) {
    log.push_back(created("t" + std::to_string(i), i ? "t" + std::to_string(i / 2) : "", long_label));
  }
  append(std::move(log));
  start(kQuickSaves);
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  const auto base = checkpoint();
  ASSERT_TRUE(base);
  ASSERT_GT(base->state_json.size(), 1u << 20);
  append({labelled("l1", "t1", "renamed")});
  ASSERT_TRUE(eventually([&] { return delta_events(0) == 1; }));
  stop();

  append({created("n1", "t2"), status("s1", "n1", "done")});
  const std::uint64_t written = checkpoints->bytes_written();
  clear_reads();
  start(kQuickSaves);
  EXPECT_EQ(store->reads(), std::vector<std::int64_t>{401});
  EXPECT_EQ(*projection->get(), full_fold());
  ASSERT_TRUE(eventually([&] { return delta_events(1) == 2; }));
  append({labelled("l2", "n1", "new name")});
  ASSERT_TRUE(eventually([&] { return delta_events(2) == 1; }));
  // Neither the row nor the fold saved beside it was written again.
  EXPECT_EQ(checkpoint()->state_json, base->state_json);
  EXPECT_EQ(checkpoint(kThingIndexFoldRow)->head_seq_at_write, 400);
  EXPECT_LT(checkpoints->bytes_written() - written, base->state_json.size() / 8);
  stop();

  for (int restart = 0; restart < 2; ++restart) {
    clear_reads();
    start(kQuickSaves);
    EXPECT_EQ(store->reads(), std::vector<std::int64_t>{404});
    EXPECT_EQ(*projection->get(), full_fold());
    EXPECT_EQ(projection->get()->labels.at("n1"), "new name");
    stop();
  }
  EXPECT_EQ(delta_events(3), -1);
}

// Events saved in the tail after the fold's own, then purged while the
// projection was not running: the saved fold itself still matches the
// store, but its tail does not, and none of it is restored.
TEST_F(CheckpointTailTest, ATailWhoseEventsWerePurgedAloneIsNotRestored) {
  start(kQuickSaves);
  append({created("keep")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  // The store's head stays where the tail reaches.
  append({created("gone"), created("child", "gone"), created("other", "keep")});
  ASSERT_TRUE(eventually([&] { return tail_events() == 3; }));
  stop();
  ASSERT_TRUE(run(store->purge_things_collection("gone")).has_value());
  start();
  EXPECT_EQ(*projection->get(), full_fold());
  EXPECT_TRUE(projection->get()->record("other"));
  EXPECT_FALSE(projection->get()->record("gone"));
  EXPECT_FALSE(projection->get()->record("child"));
}

TEST(DomainImportNotifier, EmitsWaitingPayloadsOnceApplied) {
  async::Runtime rt(1);
  auto sink = std::make_shared<RecordingSink>();
  auto notifier = sync::DomainImportNotifier::create(sink);
  sync::SyncDomainImportedPayload p{"root", "t1", "ThingCreated", 7, "applied"};
  notifier->emit_when_applied(7, p);
  rt.block_on(notifier->on_projection_applied(6));
  EXPECT_TRUE(sink->taken().empty());
  rt.block_on(notifier->on_projection_applied(7));
  // Applied before anyone waited: emitted at once.
  notifier->emit_when_applied(6, p);
  notifier->set_bulk_mode(true);
  notifier->emit_when_applied(8, p);
  rt.block_on(notifier->on_projection_applied(8));
  const auto emitted = sink->taken();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].first, "sync:domain-imported");
  EXPECT_EQ(emitted[0].second,
            "{\"eventType\":\"ThingCreated\",\"lastAppliedSeq\":7,\"status\":"
            "\"applied\",\"thingId\":\"t1\","
            "\"thingsCollectionId\":\"root\"}");
}

struct RelayTailTest : ProjectionTest {
  std::vector<StoredDomainEvent> all_events() { return run(read_all_domain_events(store)).value(); }
  std::string delta_row(int n) { return std::string(kRelayValidatedTail) + "." + std::to_string(n); }
  // The relay-validated state as its rows hold it: the row's events, then
  // those of each delta its list names.
  std::vector<StoredDomainEvent> relay_events() {
    auto base = checkpoint(kRelayValidatedCheckpoint);
    if (!base) return {};
    std::vector<StoredDomainEvent> out = read_checkpoint_state(base->state_json).value().events;
    auto list = checkpoint(kRelayValidatedTail);
    if (!list) return out;
    const json::Tree listed = json::Tree::parse(list->state_json, nullptr, false);
    if (!listed.is_object() || !listed.contains("deltas")) {
      ADD_FAILURE() << "the list does not read: " << list->state_json;
      return {};
    }
    for (const auto& d : listed.at("deltas")) {
      auto row = checkpoint(delta_row(d.at(0).get<int>()).c_str());
      if (!row) {
        ADD_FAILURE() << "a listed delta is missing";
        return {};
      }
      auto state = read_checkpoint_state(row->state_json).value();
      for (auto& e : state.events) out.push_back(std::move(e));
    }
    return out;
  }
  // The seqs and ids of both, where they differ: a readable failure.
  static std::vector<std::pair<std::int64_t, std::string>> seqs(const std::vector<StoredDomainEvent>& events) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& e : events) out.emplace_back(e.seq, std::string(id(e.event)));
    return out;
  }
  void expect_relay_holds_the_log() {
    const auto held = relay_events(), log = all_events();
    auto h = seqs(held), l = seqs(log);
    EXPECT_EQ(h.size(), l.size());
    const auto diff = std::mismatch(h.begin(), h.end(), l.begin(), l.end());
    if (diff.first != h.end() || diff.second != l.end()) {
      ADD_FAILURE() << "first difference at " << (diff.first - h.begin()) << ": "
                    << (diff.first != h.end() ? diff.first->second : "(end)") << " against "
                    << (diff.second != l.end() ? diff.second->second : "(end)");
    }
    EXPECT_TRUE(held == log);
  }
  void mark() {
    ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
    run(projection->mark_relay_validated_snapshot());
  }
  // A state past a megabyte marked, then one more event marked.
  void base_and_one_delta() {
    start();
    std::vector<DomainEvent> many;
    for (int i = 0; i < 4000; ++i) many.push_back(created("t" + std::to_string(i), "", std::string(200, 'x')));
    append(std::move(many));
    mark();
    ASSERT_GT(checkpoint(kRelayValidatedCheckpoint)->state_json.size(), 1u << 20);
    append({labelled("l1", "t7", "renamed")});
    mark();
  }
};

// Past a small state a mark writes only the events since the last one, and
// a later run goes on from the stored rows; together they hold the log.
TEST_F(RelayTailTest, ALargeSnapshotSavesOnlyTheEventsSinceTheLastMark) {
  base_and_one_delta();
  const auto base = checkpoint(kRelayValidatedCheckpoint);
  EXPECT_EQ(base->head_seq_at_write, 4000);
  expect_relay_holds_the_log();
  ASSERT_TRUE(checkpoint(delta_row(0).c_str()));
  EXPECT_EQ(checkpoint(kRelayValidatedTail)->last_applied_seq, 4001);
  // Nothing new: nothing written.
  const auto list = checkpoint(kRelayValidatedTail);
  mark();
  EXPECT_EQ(checkpoint(kRelayValidatedTail), list);

  stop();
  start();
  append({created("u", "t7"), labelled("l2", "t8", "again")});
  mark();
  EXPECT_EQ(checkpoint(kRelayValidatedCheckpoint), base);
  EXPECT_TRUE(checkpoint(delta_row(1).c_str()));
  expect_relay_holds_the_log();
  EXPECT_EQ(checkpoint(kRelayValidatedTail)->last_applied_seq, 4003);

  // A batch leaves the index behind the cache: the mark is a full save.
  projection->begin_batch();
  append({labelled("l3", "t9", "batched")});
  ASSERT_TRUE(eventually([&] {
    run(projection->mark_relay_validated_snapshot());
    return checkpoint(kRelayValidatedCheckpoint)->head_seq_at_write == 4003 &&
           read_checkpoint_state(checkpoint(kRelayValidatedCheckpoint)->state_json).value().events.size() == 4004;
  }));
  EXPECT_FALSE(checkpoint(delta_row(0).c_str()));
  EXPECT_FALSE(checkpoint(delta_row(1).c_str()));
  ASSERT_TRUE(run(projection->end_batch()).has_value());

  ASSERT_TRUE(run(projection->invalidate()).has_value());
  EXPECT_FALSE(checkpoint(kRelayValidatedCheckpoint));
  EXPECT_FALSE(checkpoint(kRelayValidatedTail));
}

// A mark whose last save lies among the events a full save of the live
// checkpoint let go of reads them back for its delta: the marked rows
// still hold the whole log.
TEST_F(RelayTailTest, AMarkAfterTheCacheLetItsSavedEventsGoStillHoldsTheLog) {
  start();
  std::vector<DomainEvent> many;
  for (int i = 0; i < 4000; ++i) many.push_back(created("t" + std::to_string(i), "", std::string(200, 'x')));
  append(std::move(many));
  mark();
  ASSERT_GT(checkpoint(kRelayValidatedCheckpoint)->state_json.size(), 1u << 20);
  append({labelled("l1", "t7", "renamed")});
  ASSERT_TRUE(run(projection->wait_until_caught_up(store, 5s)));
  ASSERT_TRUE(run(projection->flush_checkpoint_now()).has_value());
  append({labelled("l2", "t8", "again")});
  ::testing::internal::CaptureStderr();
  mark();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("replaying the store"), std::string::npos) << err;
  // A delta after the first mark's row, not a whole state again.
  EXPECT_EQ(checkpoint(kRelayValidatedCheckpoint)->head_seq_at_write, 4000);
  ASSERT_TRUE(checkpoint(delta_row(0).c_str()));
  expect_relay_holds_the_log();
  EXPECT_EQ(*projection->get(), build_thing_index(all_events()));
}

// A stored relay tail that fails a check is not taken up: the next mark
// saves the whole state and removes the rows it left.
TEST_F(RelayTailTest, AStoredTailFailingItsChecksGivesWayToAFullSave) {
  struct Case {
    const char* name;
    std::function<void(RelayTailTest&)> spoil;
  };
  const Case cases[] = {
      {"list not JSON",
       [](RelayTailTest& t) {
         auto row = t.checkpoint(kRelayValidatedTail).value();
         row.state_json = "{\"base_seq\":";
         ASSERT_TRUE(t.run(t.checkpoints->upsert(row)).has_value());
       }},
      {"delta missing", [](RelayTailTest& t) { ASSERT_TRUE(t.run(t.checkpoints->remove(t.delta_row(0)))); }},
      {"row of another save",
       [](RelayTailTest& t) {
         auto row = t.checkpoint(kRelayValidatedCheckpoint).value();
         row.state_json += " ";
         ASSERT_TRUE(t.run(t.checkpoints->upsert(row)).has_value());
       }},
      {"log no longer starts with the saved events",
       [](RelayTailTest& t) {
         // As many events again, up to as high a seq, but others.
         ASSERT_TRUE(t.run(t.store->wipe_all()).has_value());
         std::vector<DomainEvent> other;
         for (int i = 0; i < 4000; ++i) other.push_back(created("n" + std::to_string(i), "", std::string(200, 'y')));
         other.push_back(labelled("l2", "n7", "renamed"));
         t.append(std::move(other));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(store->wipe_all()).has_value());
    ASSERT_TRUE(run(checkpoints->wipe_all()).has_value());
    base_and_one_delta();
    stop();
    c.spoil(*this);
    start();
    append({created("later")});
    mark();
    EXPECT_EQ(checkpoint(kRelayValidatedCheckpoint)->head_seq_at_write, all_events().back().seq);
    expect_relay_holds_the_log();
    // Rows of a list that did not read are left for the next deltas to
    // overwrite; the new list names none of them.
    const auto list = checkpoint(kRelayValidatedTail);
    ASSERT_TRUE(list);
    EXPECT_NE(list->state_json.find("\"deltas\":[]"), std::string::npos) << list->state_json;
    stop();
  }
}

}  // namespace
}  // namespace orvane::projection
