// The thing index projection over a seeded synthetic log: 10 Things
// collections, trees up to 6 levels deep, a mix of event kinds with photo
// links carrying 2 KB thumbnails.
//
// Figures: cold start with no checkpoint until the index is ready, warm start
// from a checkpoint that misses the last 1% of the log (both with the peak
// resident size until ready, and until the start-up's work after the ready
// notice is done), the first read after a start-up and after its first
// change, the checkpoint's size and write time, the save one edit triggers (with the bytes it wrote), the
// catch-up after the broadcast lost 10,000 events (right after a start-up
// and once its work is over) and the fold's own share of it, the cost of a snapshot
// (unchanged and right after a change), and the round trip of one
// AddThing-shaped append (ThingCreated and ThingRankSet in one append_batch)
// until wait_until_caught_up.
//
// Each size builds its log once, on first use; the 1m runs take minutes and
// are skipped with --benchmark_filter=100k. cold_start/5m and warm_start/5m
// are registered only with ORVANE_BENCH_5M=1 in the environment. The work
// runs on the runtime's threads, so the figure to read is Time (wall clock),
// not CPU.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/store/event_store.hpp"
#include "core/store/forwarding_event_store.hpp"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

async::Runtime& runtime() {
  static async::Runtime rt(4, 2);
  return rt;
}

// --- memory ---

// Resets the peak resident size of the process, so the next peak_rss_mb
// covers only what follows. Memory freed before (the fixture's own
// projection) is handed back first, or it would count as this run's.
void reset_peak_rss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// --- the synthetic log ---

class LogGenerator {
 public:
  explicit LogGenerator(std::uint64_t seed) : rng_(seed) {
    thumb_.reserve(2048);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 2048; ++i) thumb_.push_back(alphabet[rng_() % 64]);
  }

  DomainEvent next() {
    ++n_;
    if (things_.size() < kCollections) return create("");
    const unsigned roll = static_cast<unsigned>(rng_() % 100);
    if (roll < 24) return create(pick_parent());
    const Thing& t = things_[rng_() % things_.size()];
    if (roll < 38) return ThingRankSet{event_id(), t.id, rank(), installs(), ts(), {}};
    if (roll < 52) return ThingLabelSet{event_id(), t.id, fmt::format("Renamed thing number {}", n_), installs(), ts()};
    if (roll < 66) {
      static const char* kStatus[] = {"open", "in_progress", "done", "blocked"};
      return ThingStatusSet{event_id(), t.id, kStatus[rng_() % 4], installs(), ts()};
    }
    if (roll < 71) return ThingColorSet{event_id(), t.id, fmt::format("#{:06x}", rng_() % 0xffffff), installs(), ts()};
    if (roll < 75) return ThingAssigneeAdded{event_id(), t.id, installs(), ts()};
    if (roll < 79) return move(t);
    if (roll < 83) return photo(t.id);
    if (roll < 86) return PhotoOcrTextSet{event_id(), t.id, "Receipt 42.10 EUR, groceries", installs(), ts()};
    if (roll < 89) return ThingSpecialSet{event_id(), t.id, (rng_() & 1) != 0, installs(), ts()};
    if (roll < 92) return ThingDeleted{event_id(), t.id, installs(), ts()};
    if (roll < 95) return ThingRestored{event_id(), t.id, std::nullopt, installs(), ts()};
    PersonCreated p;
    p.id = event_id();
    p.person_id = fmt::format("person-{}", n_);
    p.name = "Ada Lovelace";
    p.avatar_seed = "seed";
    p.timestamp = ts();
    return p;
  }

  // The two events AddThing appends.
  std::vector<DomainEvent> add_thing() {
    ++n_;
    const std::string parent = pick_parent();
    DomainEvent created = create(parent);
    const std::string id = std::get<ThingCreated>(created.value).id;
    return {std::move(created), ThingRankSet{event_id(), id, rank(), installs(), ts(), {}}};
  }

 private:
  static constexpr std::size_t kCollections = 10;
  static constexpr int kMaxDepth = 6;
  struct Thing {
    std::string id;
    int depth;
  };

  std::string event_id() { return fmt::format("8f14e45f-ceea-467f-a0e6-{:012x}", ++ids_); }
  std::string ts() const {
    return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}Z", 1 + n_ / 2'000'000 % 12, 1 + n_ / 80'000 % 28,
                       n_ / 3600 % 24, n_ / 60 % 60, n_ % 60);
  }
  std::string installs() { return fmt::format("install-{:08x}", rng_() % 4); }
  std::string rank() { return fmt::format("{:06}|x", rng_() % 1'000'000); }

  std::string pick_parent() {
    // Mostly under recent things, so trees grow deep as well as wide.
    for (int tries = 0; tries < 4; ++tries) {
      const std::size_t window = std::min<std::size_t>(things_.size(), 500);
      const Thing& t = things_[things_.size() - 1 - rng_() % window];
      if (t.depth < kMaxDepth) return t.id;
    }
    return things_[rng_() % kCollections].id;
  }
  int depth_of(const std::string& id) const {
    auto it = depth_.find(id);
    return it == depth_.end() ? 0 : it->second;
  }

  DomainEvent create(const std::string& parent) {
    const std::string id = fmt::format("c9f0f895-fb98-4b91-99f5-{:012x}", things_.size());
    const int depth = parent.empty() ? 0 : depth_of(parent) + 1;
    things_.push_back({id, depth});
    depth_[id] = depth;
    return ThingCreated{id,   parent, fmt::format("Thing {} of the plan", things_.size()), installs(), "task", "",
                        "en", ts()};
  }
  DomainEvent move(const Thing& t) {
    if (t.depth == 0) return ThingLabelSet{event_id(), t.id, "Collection", installs(), ts()};
    // Within its own level or above, never below itself.
    const Thing& p = things_[rng_() % things_.size()];
    const std::string parent = (p.depth < t.depth && p.id != t.id) ? p.id : things_[rng_() % kCollections].id;
    return ThingParentSet{event_id(), t.id, parent, installs(), ts()};
  }
  DomainEvent photo(const std::string& thing) {
    PhotoBlobLinked p;
    p.id = event_id();
    p.thing_id = thing;
    p.linked_by = installs();
    p.timestamp = ts();
    p.content_hash = fmt::format("{:064x}", n_);
    p.mime_type = "image/jpeg";
    p.size_bytes = 1'500'000;
    p.width = 4032;
    p.height = 3024;
    p.thumb_mime = "image/webp";
    p.thumb_base64 = thumb_;
    return p;
  }

  std::mt19937_64 rng_;
  std::string thumb_;
  std::vector<Thing> things_;
  std::unordered_map<std::string, int> depth_;
  std::uint64_t n_ = 0;
  std::uint64_t ids_ = 0;
};

struct CollectingSink : host::EventSink {
  std::mutex mu;
  std::condition_variable cv;
  int ready = 0;
  // The peak resident size when the ready notice was sent: read on the
  // projection's thread before it goes on with the start-up's later work.
  double peak_at_ready_mb = 0;
  void emit_json(std::string_view name, const json::Tree&) override {
    if (name != "sync:thing-index-ready") return;
    const double peak = peak_rss_mb();
    std::lock_guard lock(mu);
    peak_at_ready_mb = peak;
    ++ready;
    cv.notify_all();
  }
  void wait_ready() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready > 0; });
    ready = 0;
  }
};

// Forwards to the real store, but hands the projection a stored-events
// subscription the benchmark feeds: what is stored meanwhile never reaches
// the projection, and a burst sent through `missed` makes it lag. Its ring
// holds one event, so that two sent back to back lag a projection that
// keeps up with the store (one whose writer is busy lags at once anyway).
struct DetachedStore : ForwardingEventStore {
  async::BroadcastSender<SharedStoredEvent> missed;
  std::optional<async::BroadcastReceiver<SharedStoredEvent>> detached;

  explicit DetachedStore(std::shared_ptr<EventStore> s) : ForwardingEventStore(std::move(s)) {
    auto [tx, rx] = async::broadcast<SharedStoredEvent>(1);
    missed = std::move(tx);
    detached = std::move(rx);
  }
  async::BroadcastReceiver<SharedStoredEvent> subscribe() override {
    if (detached) {
      auto rx = std::move(*detached);
      detached.reset();
      return rx;
    }
    return inner->subscribe();
  }
};

// One log of `events` events in its own folder, with a checkpoint saved
// when 99% of it was stored.
struct Fixture {
  std::string dir = make_temp_dir();
  std::shared_ptr<SqliteDomainEventStore> store;
  LogGenerator gen{20261216};
  std::string warm_checkpoint;  // a copy of the checkpoint file at 99%

  ~Fixture() {
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string checkpoint_path() const { return dir + "/projection_checkpoints.sqlite3"; }

  explicit Fixture(std::size_t events) {
    store = open_domain_event_store(dir + "/eventstore.sqlite3").value();
    const std::size_t warm_at = events - events / 100;
    append(warm_at);
    {
      // A projection started over 99% of the log leaves the warm checkpoint.
      auto p = open_projection();
      p.first->start(store, &runtime());
      p.second->wait_ready();
      // The start-up's own write follows the ready notice and a stop may
      // overtake it; this one is waited for.
      if (!runtime().block_on(p.first->flush_checkpoint_now())) std::abort();
      stop(std::move(p.first));
    }
    warm_checkpoint = dir + "/warm_checkpoints.sqlite3";
    copy_checkpoint(checkpoint_path(), warm_checkpoint);
    append(events - warm_at);
  }

  void append(std::size_t count) {
    constexpr std::size_t kChunk = 5000;
    for (std::size_t done = 0; done < count;) {
      const std::size_t n = std::min(kChunk, count - done);
      std::vector<DomainEvent> chunk;
      chunk.reserve(n);
      for (std::size_t i = 0; i < n; ++i) chunk.push_back(gen.next());
      if (!runtime().block_on(store->append_batch(std::move(chunk)))) std::abort();
      done += n;
    }
  }

  static void copy_checkpoint(const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(to + suffix, ec);
      if (fs::exists(from + suffix)) fs::copy_file(from + suffix, to + suffix, ec);
    }
  }
  void remove_checkpoints() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(checkpoint_path() + suffix, ec);
    }
  }

  std::pair<std::shared_ptr<projection::ThingIndexProjection>, std::shared_ptr<CollectingSink>> open_projection(
      std::shared_ptr<projection::ProjectionCheckpointStore>* opened = nullptr,
      std::chrono::milliseconds flush_debounce = 500ms) {
    auto sink = std::make_shared<CollectingSink>();
    auto checkpoints = projection::ProjectionCheckpointStore::open(checkpoint_path()).value();
    if (opened) *opened = checkpoints;
    auto p = projection::ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink),
                                                    {.flush_debounce = flush_debounce, .env = nullptr});
    return {p, sink};
  }
  static void stop(std::shared_ptr<projection::ThingIndexProjection> p) { runtime().block_on(p->shutdown()); }
};

Fixture& fixture(std::size_t events) {
  runtime();  // made first, so that it is destroyed after the fixtures
  static std::map<std::size_t, std::unique_ptr<Fixture>> built;
  auto& f = built[events];
  if (!f) f = std::make_unique<Fixture>(events);
  return *f;
}

// The first read after a start-up, by log size.
std::map<std::size_t, double> first_read_ms;

// A started projection over the whole log, kept for the benchmarks that
// need one running.
std::shared_ptr<projection::ThingIndexProjection> running(std::size_t events) {
  fixture(events);  // the store outlives its projection
  // Stopped before the process ends, while the store and the runtime exist.
  struct Live {
    std::map<std::size_t, std::shared_ptr<projection::ThingIndexProjection>> by_size;
    ~Live() {
      for (auto& [size, p] : by_size) Fixture::stop(std::move(p));
    }
  };
  static Live live;
  auto& p = live.by_size[events];
  if (!p) {
    Fixture& f = fixture(events);
    auto [proj, sink] = f.open_projection();
    proj->start(f.store, &runtime());
    sink->wait_ready();
    // The start-up's checkpoint write is over before any figure is taken.
    if (!runtime().block_on(proj->flush_checkpoint_now())) std::abort();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(proj->get());
    first_read_ms[events] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    p = proj;
  }
  return p;
}

void cold_start(benchmark::State& state, std::size_t size) {
  Fixture& f = fixture(size);
  double rss = 0, settled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.remove_checkpoints();
    auto [p, sink] = f.open_projection();
    reset_peak_rss();
    state.ResumeTiming();
    p->start(f.store, &runtime());
    sink->wait_ready();
    state.PauseTiming();
    rss = std::max(rss, sink->peak_at_ready_mb);
    // What the start-up does after the ready notice (the checkpoint's
    // events, its save) is over once a flush is served.
    if (!runtime().block_on(p->flush_checkpoint_now())) state.SkipWithError("flush failed");
    settled = std::max(settled, peak_rss_mb());
    Fixture::stop(std::move(p));
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = rss;
  state.counters["settled_peak_rss_mb"] = settled;
}

void warm_start(benchmark::State& state, std::size_t size) {
  Fixture& f = fixture(size);
  double rss = 0, settled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture::copy_checkpoint(f.warm_checkpoint, f.checkpoint_path());
    auto [p, sink] = f.open_projection();
    reset_peak_rss();
    state.ResumeTiming();
    p->start(f.store, &runtime());
    sink->wait_ready();
    state.PauseTiming();
    rss = std::max(rss, sink->peak_at_ready_mb);
    // What the start-up does after the ready notice (the checkpoint's
    // events, its save) is over once a flush is served.
    if (!runtime().block_on(p->flush_checkpoint_now())) state.SkipWithError("flush failed");
    settled = std::max(settled, peak_rss_mb());
    Fixture::stop(std::move(p));
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = rss;
  state.counters["settled_peak_rss_mb"] = settled;
}

// The first snapshot read after a warm start-up has announced the index.
void first_read(benchmark::State& state, std::size_t size) {
  Fixture& f = fixture(size);
  for (auto _ : state) {
    Fixture::copy_checkpoint(f.warm_checkpoint, f.checkpoint_path());
    auto [p, sink] = f.open_projection();
    p->start(f.store, &runtime());
    sink->wait_ready();
    const auto t0 = Clock::now();
    auto s = p->get();
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(s);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    s.reset();
    Fixture::stop(std::move(p));
  }
}

// The first snapshot read after one change, once a warm start-up's work is
// over: what the first list query after the first edit waits for.
void first_read_after_change(benchmark::State& state, std::size_t size) {
  Fixture& f = fixture(size);
  static std::uint64_t n = 0;
  for (auto _ : state) {
    Fixture::copy_checkpoint(f.warm_checkpoint, f.checkpoint_path());
    auto [p, sink] = f.open_projection();
    p->start(f.store, &runtime());
    sink->wait_ready();
    if (!runtime().block_on(p->flush_checkpoint_now())) state.SkipWithError("flush failed");
    // A reader holds the start-up's snapshot, as the UI's view does.
    auto held = p->get();
    DomainEvent e = ThingStatusSet{fmt::format("first-{}", ++n), "c9f0f895-fb98-4b91-99f5-000000000003", "done",
                                   "install-a", "2026-12-16T00:00:00Z"};
    if (!runtime().block_on(f.store->append(std::move(e)))) state.SkipWithError("append failed");
    if (!runtime().block_on(p->wait_until_caught_up(f.store, 60s))) state.SkipWithError("not caught up");
    const auto t0 = Clock::now();
    auto s = p->get();
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(s);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    s.reset();
    held.reset();
    Fixture::stop(std::move(p));
  }
}

// One rename, then the checkpoint save it triggers: the time from the
// append until the flusher's save is stored (its debounce shortened to 1 ms)
// and the state bytes that save wrote.
void checkpoint_flush_after_edit(benchmark::State& state, std::size_t size) {
  Fixture& f = fixture(size);
  Fixture::copy_checkpoint(f.warm_checkpoint, f.checkpoint_path());
  std::shared_ptr<projection::ProjectionCheckpointStore> checkpoints;
  auto [p, sink] = f.open_projection(&checkpoints, 1ms);
  p->start(f.store, &runtime());
  sink->wait_ready();
  // The start-up's own save is over before the first edit.
  if (!runtime().block_on(p->flush_checkpoint_now())) state.SkipWithError("flush failed");
  static std::uint64_t n = 0;
  double bytes = 0;
  for (auto _ : state) {
    const std::uint64_t before = checkpoints->bytes_written();
    DomainEvent e = ThingLabelSet{fmt::format("edit-{}", ++n), "c9f0f895-fb98-4b91-99f5-000000000003",
                                  fmt::format("Renamed {}", n), "install-a", "2026-12-16T00:00:00Z"};
    if (!runtime().block_on(f.store->append(std::move(e)))) state.SkipWithError("append failed");
    while (checkpoints->bytes_written() == before) std::this_thread::sleep_for(1ms);
    bytes = static_cast<double>(checkpoints->bytes_written() - before);
  }
  state.counters["bytes_written"] = bytes;
  Fixture::stop(std::move(p));
}

// 10,000 events stored while the projection's subscription lost them, then a
// lag notice: the time until the projection has caught up. Right after a
// warm start, or (`settled`) once the start-up's work is over: its save
// written and the writer's own copy of the index made.
void lag_catch_up_from(benchmark::State& state, std::size_t size, bool settled) {
  Fixture& f = fixture(size);
  for (auto _ : state) {
    state.PauseTiming();
    Fixture::copy_checkpoint(f.warm_checkpoint, f.checkpoint_path());
    auto detached = std::make_shared<DetachedStore>(f.store);
    auto [p, sink] = f.open_projection();
    p->start(detached, &runtime());
    sink->wait_ready();
    runtime().block_on(p->wait_until_caught_up(f.store, 60s));
    if (settled && !runtime().block_on(p->flush_checkpoint_now())) state.SkipWithError("flush failed");
    f.append(10'000);
    state.ResumeTiming();
    // A projection that keeps up with the burst does not lag: the burst is
    // sent again until one makes it lag and it catches up.
    const auto give_up = Clock::now() + 60s;
    bool caught_up = false;
    while (!caught_up && Clock::now() < give_up) {
      for (int i = 0; i < 8; ++i) detached->missed.send(std::make_shared<const StoredDomainEvent>(1, f.gen.next()));
      caught_up = runtime().block_on(p->wait_until_caught_up(f.store, 20ms));
    }
    if (!caught_up) {
      state.SkipWithError("not caught up");
      Fixture::stop(std::move(p));
      break;
    }
    state.PauseTiming();
    Fixture::stop(std::move(p));
    state.ResumeTiming();
  }
}

void lag_catch_up(benchmark::State& state, std::size_t size) { lag_catch_up_from(state, size, false); }
void lag_catch_up_settled(benchmark::State& state, std::size_t size) { lag_catch_up_from(state, size, true); }

// The fold alone, without the store or the projection: 10,000 events of the
// same generator applied one by one onto the full fold of the log, as a
// catch-up after a lag applies them.
void fold_catch_up(benchmark::State& state, std::size_t size) {
  constexpr std::size_t kMissed = 10'000;
  LogGenerator gen{20261216};
  std::vector<StoredDomainEvent> log;
  log.reserve(size);
  for (std::size_t i = 0; i < size; ++i) log.push_back({static_cast<std::int64_t>(i) + 1, gen.next()});
  const ThingIndexFold base = ThingIndexFold::from_events(log);
  std::vector<StoredDomainEvent>().swap(log);
  std::vector<StoredDomainEvent> missed;
  for (std::size_t i = 0; i < kMissed; ++i) missed.push_back({static_cast<std::int64_t>(size + i) + 1, gen.next()});
  for (auto _ : state) {
    state.PauseTiming();
    // As the writer's own copy after an install: without the keyless groups.
    ThingIndexFold fold = base.copy_in_parallel(false);
    state.ResumeTiming();
    for (const auto& e : missed) fold.apply(e);
    benchmark::DoNotOptimize(fold.index().records.size());
    state.PauseTiming();
    fold = ThingIndexFold();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMissed));
  // What a snapshot buffer of this fold is budgeted at.
  state.counters["estimated_fold_mb"] = static_cast<double>(base.estimated_bytes()) / (1024.0 * 1024.0);
}

std::optional<projection::ProjectionCheckpointRow> saved_checkpoint(std::size_t size) {
  auto store = projection::ProjectionCheckpointStore::open(fixture(size).checkpoint_path()).value();
  // Joined from its pieces when the state is large.
  return runtime().block_on(projection::load_whole_checkpoint(store, projection::kThingIndexCheckpoint)).value();
}

// Encoding the state and storing the row, as flush_checkpoint_now does.
void checkpoint_write(benchmark::State& state, std::size_t size) {
  auto p = running(size);
  for (auto _ : state) {
    if (!runtime().block_on(p->flush_checkpoint_now())) state.SkipWithError("flush failed");
  }
  auto row = saved_checkpoint(size);
  const double bytes = row ? static_cast<double>(row->state_json.size()) : 0;
  state.counters["checkpoint_mb"] = bytes / (1024.0 * 1024.0);
}

void checkpoint_read(benchmark::State& state, std::size_t size) {
  auto p = running(size);
  if (!runtime().block_on(p->flush_checkpoint_now())) state.SkipWithError("flush failed");
  auto row = saved_checkpoint(size);
  for (auto _ : state) {
    auto s = projection::read_checkpoint_state(row->state_json);
    if (!s) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(s);
  }
}

// An unchanged snapshot. The first read after the start-up, which copies the
// whole fold once, is made by running() and reported as first_read_ms.
void snapshot(benchmark::State& state, std::size_t size) {
  auto p = running(size);
  benchmark::DoNotOptimize(p->get());
  for (auto _ : state) {
    auto s = p->get();
    benchmark::DoNotOptimize(s);
  }
  state.counters["first_read_ms"] = first_read_ms[size];
}

// The first read after a change pays for one copy of the index.
void snapshot_after_change(benchmark::State& state, std::size_t size) {
  auto p = running(size);
  Fixture& f = fixture(size);
  static std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DomainEvent e = ThingStatusSet{fmt::format("snap-{}", ++n), "c9f0f895-fb98-4b91-99f5-000000000003", "done",
                                   "install-a", "2026-12-16T00:00:00Z"};
    runtime().block_on(f.store->append(std::move(e)));
    runtime().block_on(p->wait_until_caught_up(f.store, 5s));
    state.ResumeTiming();
    auto s = p->get();
    benchmark::DoNotOptimize(s);
  }
}

void add_thing_roundtrip(benchmark::State& state, std::size_t size) {
  auto p = running(size);
  Fixture& f = fixture(size);
  constexpr int kAdds = 1000;
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < kAdds; ++i) {
      state.PauseTiming();
      auto events = f.gen.add_thing();
      state.ResumeTiming();
      const auto t0 = Clock::now();
      auto stored = runtime().block_on(f.store->append_batch(std::move(events)));
      const bool ok = runtime().block_on(p->wait_until_caught_up(f.store, 5s));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!stored || !ok) state.SkipWithError("add failed");
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Names end in the log's size: cold_start/100k, ..., cold_start/1m.
const bool registered = [] {
  using Fn = void (*)(benchmark::State&, std::size_t);
  const std::pair<const char*, Fn> benches[] = {
      {"cold_start", cold_start},
      {"warm_start", warm_start},
      {"checkpoint_write", checkpoint_write},
      {"checkpoint_read", checkpoint_read},
      {"add_thing_roundtrip", add_thing_roundtrip},
      {"snapshot", snapshot},
      {"snapshot_after_change", snapshot_after_change},
  };
  for (const auto& [size_name, size] : {std::pair<const char*, std::size_t>{"100k", 100'000}, {"1m", 1'000'000}}) {
    for (const auto& [name, fn] : benches) {
      auto* b = benchmark::RegisterBenchmark(fmt::format("{}/{}", name, size_name).c_str(), fn, size);
      b->Unit(std::string_view(name).starts_with("snapshot") ? benchmark::kNanosecond : benchmark::kMillisecond);
    }
    // Timed by hand: only the read.
    benchmark::RegisterBenchmark(fmt::format("first_read/{}", size_name).c_str(), first_read, size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(fmt::format("first_read_after_change/{}", size_name).c_str(), first_read_after_change,
                                 size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(fmt::format("checkpoint_flush_after_edit/{}", size_name).c_str(),
                                 checkpoint_flush_after_edit, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(fmt::format("lag_catch_up/{}", size_name).c_str(), lag_catch_up, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(fmt::format("lag_catch_up_settled/{}", size_name).c_str(), lag_catch_up_settled, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(fmt::format("fold_catch_up/{}", size_name).c_str(), fold_catch_up, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  if (const char* big = std::getenv("ORVANE_BENCH_5M"); big && std::string_view(big) == "1") {
    benchmark::RegisterBenchmark("cold_start/5m", cold_start, 5'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("warm_start/5m", warm_start, 5'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
  }
  return true;
}();

}  // namespace
