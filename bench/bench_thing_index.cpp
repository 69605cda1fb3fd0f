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
// and once its work is over) and the fold's own share of it (on a copy of
// the fold, and on one read back from its saved form as a warm start has
// it), the cost of a snapshot (unchanged and right after a change), and the
// round trip of one AddThing-shaped append (ThingCreated and ThingRankSet in
// one append_batch) until wait_until_caught_up.
//
// Each size builds its log once, on first use; the 1m runs take minutes and
// are skipped with --benchmark_filter=100k. With ORVANE_BENCH_KEEP_DIR set,
// the logs are kept in that folder for the next run (see kKeepDir).
// cold_start/5m and warm_start/5m are registered only with ORVANE_BENCH_5M=1
// in the environment, and start only in a process of their own; the same at
// 2m with ORVANE_BENCH_2M=1 (about 6 GB of disk, where the larger logs do
// not fit) and at 10m with ORVANE_BENCH_10M=1, with checkpoint_flush_after_edit/10m after
// them. The work runs on the runtime's threads, so the figure to read is
// Time (wall clock), not CPU. The start-ups' peaks are
// taken in a fresh process of the bench (see start_in_child): what one
// process's earlier runs leave in malloc's arenas would count as a later
// run's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_child.hpp"
#include "bench_report.hpp"
#include "bench_smoke.hpp"
#include "core/async/runtime.hpp"
#include "core/base/process_memory.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/thing_index_projection_impl.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/sqlite/connection.hpp"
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
double status_mb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}
double peak_rss_mb() { return status_mb("VmHWM:"); }
double rss_mb() { return status_mb("VmRSS:"); }

// The resident size once it has stopped falling (by 1% over two seconds),
// at least a second from now and at most 30 s: what a save lets go is freed
// and handed back off the writer, which takes seconds at 10 M events.
double rss_once_steady_mb() {
  std::this_thread::sleep_for(1s);
  std::vector<double> samples{rss_mb()};
  for (int i = 0; i < 58; ++i) {
    if (samples.size() > 4 && samples[samples.size() - 5] - samples.back() < samples.back() / 100) break;
    std::this_thread::sleep_for(500ms);
    samples.push_back(rss_mb());
  }
  return samples.back();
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
    const std::string id = created.get_if<ThingCreated>()->id;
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

// The peak resident sizes of one start-up: at the ready notice; once the
// start-up's own checkpoint write is stored (its work after the ready
// notice, the checkpoint's events and the writer's copy before it, is then
// over); and once a flush asked for after that is served (a full save of its
// own, beside the start-up's write while that is still being stored).
struct StartPeaks {
  double ready = 0, settled = 0, flushed = 0;
  double ready_ms = 0;  // from the start until the ready notice
  // The resident size (not its peak) once steady after the start-up's write
  // was stored, and after the flush (rss_once_steady_mb): what the process
  // goes on holding once the spare snapshot is made and the save let its
  // events go.
  double settled_rss = 0, flushed_rss = 0;
  void max_with(const StartPeaks& o) {
    ready = std::max(ready, o.ready);
    settled = std::max(settled, o.settled);
    flushed = std::max(flushed, o.flushed);
    settled_rss = std::max(settled_rss, o.settled_rss);
    flushed_rss = std::max(flushed_rss, o.flushed_rss);
  }
};

// Waits until the checkpoint store has stored more than `before` bytes:
// with nothing appended meanwhile, the first write after a start is its own.
bool wait_for_write(const projection::ProjectionCheckpointStore& checkpoints, std::uint64_t before) {
  const auto give_up = Clock::now() + 600s;
  while (checkpoints.bytes_written() == before) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A start-up in a process of its own: the bench re-runs itself with only
// start_in_fresh_process registered (see `registered`), over the fixture's
// folder as it was prepared. Its peaks are those of an application process
// that starts over this log, whatever this process's earlier runs left in
// its heap.
constexpr const char* kChildDir = "ORVANE_BENCH_CHILD_DIR";
constexpr const char* kChildOut = "ORVANE_BENCH_CHILD_OUT";
// Set: the child asks for no flush after the start-up's write (its full
// save would raise the peak of a 5m run past what the machine has to spare).
constexpr const char* kChildNoFlush = "ORVANE_BENCH_CHILD_NO_FLUSH";

std::optional<StartPeaks> start_in_child(const std::string& dir, bool flush = true) {
  const std::string out = dir + "/child_peaks.txt";
  std::error_code ec;
  fs::remove(out, ec);
  std::vector<std::string> add;
  if (!flush) add.push_back(fmt::format("{}=1", kChildNoFlush));
  add.push_back(fmt::format("{}={}", kChildDir, dir));
  add.push_back(fmt::format("{}={}", kChildOut, out));
  if (!bench::run_in_child("^start_in_fresh_process", add, {kChildDir, kChildOut, kChildNoFlush})) return std::nullopt;
  std::ifstream in(out);
  StartPeaks peaks;
  if (!(in >> peaks.ready >> peaks.settled >> peaks.flushed >> peaks.ready_ms >> peaks.settled_rss >>
        peaks.flushed_rss)) {
    return std::nullopt;
  }
  return peaks;
}

using OpenedProjection = std::pair<std::shared_ptr<projection::ThingIndexProjection>, std::shared_ptr<CollectingSink>>;

OpenedProjection open_projection_over(const std::string& checkpoint_path,
                                      std::shared_ptr<projection::ProjectionCheckpointStore>* opened,
                                      std::chrono::milliseconds flush_debounce) {
  auto sink = std::make_shared<CollectingSink>();
  auto checkpoints = projection::ProjectionCheckpointStore::open(checkpoint_path).value();
  if (opened) *opened = checkpoints;
  auto p = projection::ThingIndexProjection::open(checkpoints, sync::DomainImportNotifier::create(sink),
                                                  {.flush_debounce = flush_debounce, .env = nullptr});
  return {p, sink};
}

// Set to a folder: each log is kept in a folder of its own there after the
// run, and a later run with the same variable starts from it instead of
// building it again (a 5m log takes many minutes to build). What the
// benchmarks append to a kept log is taken off it at the run's end (see
// put_back); a log not as it was left (a run that did not end) is built
// again.
constexpr const char* kKeepDir = "ORVANE_BENCH_KEEP_DIR";

// One log of `events` events in its own folder, with a checkpoint saved
// when 99% of it was stored.
struct Fixture {
  std::string dir;
  bool kept = false;  // left in place at the end, for a later run
  std::shared_ptr<SqliteDomainEventStore> store;
  LogGenerator gen{20261216};
  std::string warm_checkpoint;  // a copy of the checkpoint file at 99%
  std::size_t size = 0;         // the log's own events

  ~Fixture() {
    store.reset();
    if (kept) {
      put_back();
      return;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The benchmarks append to the log (edits, lag bursts): a kept log is cut
  // back to its own events, so that the next run reuses it instead of
  // building it again. The checkpoint the last start-up left folded the
  // rows cut, so it goes too.
  void put_back() {
    if (!fs::exists(ready_mark())) return;
    auto conn = sqlite::Connection::open(dir + "/eventstore.sqlite3");
    auto cut = conn ? conn->prepare("DELETE FROM domain_events WHERE seq > ?1") : std::unexpected(conn.error());
    if (!cut || !cut->bind(1, static_cast<std::int64_t>(size)) || !cut->step()) {
      fmt::print(stderr, "[fixture] the rows appended to the kept log in {} were not cut: it is built again\n", dir);
      return;
    }
    if (const std::int64_t rows = conn->changes(); rows > 0) {
      // The next append takes the seq after the log's own again, as on a
      // log built afresh.
      auto seq = conn->prepare("UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'domain_events'");
      if (!seq || !seq->bind(1, static_cast<std::int64_t>(size)) || !seq->step()) {
        fmt::print(stderr, "[fixture] the kept log in {} keeps a gap after its own events\n", dir);
      }
      remove_checkpoints();
      fmt::print(stderr, "[fixture] {} events: the {} appended since taken off the kept log\n", size, rows);
    }
  }
  std::string checkpoint_path() const { return dir + "/projection_checkpoints.sqlite3"; }
  std::string ready_mark() const { return dir + "/fixture_ready"; }

  explicit Fixture(std::size_t events) : size(events) {
    const char* keep = std::getenv(kKeepDir);
    if (keep != nullptr && *keep != '\0') {
      kept = true;
      // The stores open only absolute paths.
      dir = (fs::absolute(keep) / fmt::format("thing-index-{}", events)).string();
      warm_checkpoint = dir + "/warm_checkpoints.sqlite3";
      if (reuse(events)) return;
      std::error_code ec;
      fs::remove_all(dir, ec);
      fs::create_directories(dir, ec);
    } else {
      dir = make_temp_dir();
    }
    store = open_domain_event_store(dir + "/eventstore.sqlite3").value();
    const std::size_t warm_at = events - events / 100;
    append(warm_at);
    // A projection started over 99% of the log leaves the warm checkpoint:
    // its start-up's save, then (up to 1m events) a flush's. It runs in a
    // process of its own, so that this one holds nothing of it when the
    // figures are taken.
    if (!start_in_child(dir, events <= 1'000'000)) std::abort();
    warm_checkpoint = dir + "/warm_checkpoints.sqlite3";
    copy_checkpoint(checkpoint_path(), warm_checkpoint);
    append(events - warm_at);
    if (kept) std::ofstream(ready_mark()) << events << '\n';
  }

  // A kept log as this bench left it: the store holds exactly its events
  // and the warm checkpoint is there. The generator goes on from where
  // the log's end left it.
  bool reuse(std::size_t events) {
    std::ifstream mark(ready_mark());
    std::size_t marked = 0;
    if (!(mark >> marked) || marked != events || !fs::exists(warm_checkpoint)) return false;
    auto opened = open_domain_event_store(dir + "/eventstore.sqlite3");
    if (!opened) return false;
    auto rows = runtime().block_on((*opened)->count_rows_through(std::numeric_limits<std::int64_t>::max()));
    auto head = runtime().block_on((*opened)->head_seq());
    if (!rows || !head || *rows != static_cast<std::int64_t>(events) || *head != static_cast<std::int64_t>(events)) {
      return false;
    }
    store = std::move(*opened);
    for (std::size_t i = 0; i < events; ++i) benchmark::DoNotOptimize(gen.next());
    fmt::print(stderr, "[fixture] {} events: kept log reused from {}\n", events, dir);
    warm_checkpoint = warm_checkpoint_of_this_build(warm_checkpoint);
    return true;
  }

  // The warm checkpoint of a kept log holds the fold's form as the build
  // that made it wrote it. A form of an earlier version is written again as
  // this build writes it, into a copy of the checkpoint beside it (made
  // once): the original stays as it was, for the build that made it.
  std::string warm_checkpoint_of_this_build(const std::string& original) const {
    const auto version = static_cast<std::int64_t>(projection::kFoldStateVersion);
    const std::string copy = fmt::format("{}/warm_checkpoints.fold{}.sqlite3", dir, version);
    auto version_of = [](projection::ProjectionCheckpointStore& s) -> std::int64_t {
      auto row = runtime().block_on(s.load(projection::kThingIndexFoldRow));
      return row && *row ? (*row)->logic_version : 0;
    };
    {
      auto store = projection::ProjectionCheckpointStore::open(original).value();
      if (version_of(*store) == version) return original;
    }
    if (fs::exists(copy)) return copy;
    const std::string making = copy + ".making";
    copy_checkpoint(original, making);
    auto remove_making = [&] {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        fs::remove(making + suffix, ec);
      }
    };
    // The form written again, or why not (the original is then used).
    auto rewrite = [&]() -> std::optional<std::string> {
      auto store = projection::ProjectionCheckpointStore::open(making);
      if (!store) return "its copy did not open";
      auto list = runtime().block_on((*store)->load(projection::kThingIndexFoldRow));
      auto head = runtime().block_on((*store)->load_head(projection::kThingIndexCheckpoint));
      if (!list || !*list || !head || !*head) return "it holds no saved fold";
      projection::FoldFormReader reader;
      std::uint64_t digest = 0;
      auto loaded = runtime().block_on(
          projection::load_fold_form(**store, **list, (*head)->state_bytes, reader, nullptr, &digest));
      auto read = loaded && *loaded ? reader.finish() : std::nullopt;
      if (!read) return "its saved fold does not read";
      auto form = projection::write_fold_state(read->fold, read->stamp);
      if (!form) return "the fold has no form";
      projection::ProjectionCheckpointRow row = std::move(**list);
      const std::string name = projection::kThingIndexFoldRow;
      projection::CheckpointBatch batch;
      batch.prefix_removals.push_back(name + ".part.");
      std::vector<std::uint64_t> sizes;
      std::vector<projection::ProjectionCheckpointRow> pieces;
      for (auto& piece : projection::cut_pieces(std::move(*form), std::size_t{16} << 20)) {
        sizes.push_back(piece.size());
        pieces.push_back({projection::checkpoint_piece_name(name, pieces.size() + 1), version,
                          row.stream_schema_version, row.last_applied_seq, row.head_seq_at_write, std::move(piece)});
      }
      row.logic_version = version;
      row.state_json = projection::write_fold_list((*head)->state_bytes, digest, sizes);
      batch.upserts.push_back(std::move(row));
      for (auto& p : pieces) batch.upserts.push_back(std::move(p));
      if (!runtime().block_on((*store)->write_batch(std::move(batch)))) return "the copy was not written";
      return std::nullopt;
    };
    if (auto why = rewrite()) {
      remove_making();
      fmt::print(stderr, "[fixture] warm checkpoint kept in its own form: {}\n", *why);
      return original;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ec;
      if (fs::exists(making + suffix)) fs::rename(making + suffix, copy + suffix, ec);
    }
    fmt::print(stderr, "[fixture] warm checkpoint's fold form written as version {} into {}\n", version, copy);
    return copy;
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

  // The copy is on disk before it returns: a start measured right after
  // would otherwise share the disk with the kernel writing gigabytes of it
  // back, which no user's start-up meets.
  static void copy_checkpoint(const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(to + suffix, ec);
      if (!fs::exists(from + suffix) || !fs::copy_file(from + suffix, to + suffix, ec)) continue;
      if (const int fd = ::open((to + suffix).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
      }
    }
  }
  void remove_checkpoints() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(checkpoint_path() + suffix, ec);
    }
  }

  OpenedProjection open_projection(std::shared_ptr<projection::ProjectionCheckpointStore>* opened = nullptr,
                                   std::chrono::milliseconds flush_debounce = 500ms) {
    return open_projection_over(checkpoint_path(), opened, flush_debounce);
  }
  // The checkpoint a start-up finds: none (cold) or the one saved at 99%.
  void prepare_start(bool warm) {
    if (warm) {
      copy_checkpoint(warm_checkpoint, checkpoint_path());
    } else {
      remove_checkpoints();
    }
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

// Why a flush failed, with the room left on the disk of the fixture's folder
// `dir` (at the largest sizes a full save needs many gigabytes of it); none
// when it succeeded.
std::optional<std::string> flush_failure(projection::ThingIndexProjection& p, const std::string& dir) {
  auto r = runtime().block_on(p.flush_checkpoint_now());
  if (r) return std::nullopt;
  std::error_code ec;
  const fs::space_info space = fs::space(dir, ec);
  return fmt::format("flush failed: {} ({})", r.error().message,
                     ec ? std::string("free disk space unknown")
                        : fmt::format("{:.1f} GB free on the fixture's disk", space.available / 1e9));
}

void flush_or_skip(benchmark::State& state, projection::ThingIndexProjection& p, const std::string& dir) {
  if (auto why = flush_failure(p, dir)) state.SkipWithError(why->c_str());
}

// The figures after the ready notice of a started projection over the
// fixture in `dir`; why not when its write or the flush did not come.
std::optional<std::string> settle_start(projection::ThingIndexProjection& p, const CollectingSink& sink,
                                        const projection::ProjectionCheckpointStore& checkpoints,
                                        std::uint64_t written, StartPeaks& out, const std::string& dir,
                                        bool flush = true) {
  out.ready = sink.peak_at_ready_mb;
  const bool wrote = wait_for_write(checkpoints, written);
  out.settled = peak_rss_mb();
  out.settled_rss = rss_once_steady_mb();
  std::optional<std::string> failed;
  if (!wrote) failed = "the start-up's write was not stored within 600 s";
  if (flush && !failed) failed = flush_failure(p, dir);
  out.flushed = peak_rss_mb();
  if (flush) out.flushed_rss = rss_once_steady_mb();
  return failed;
}

// Run in the child: one start-up over the folder the parent named.
void start_in_fresh_process(benchmark::State& state) {
  const std::string dir = std::getenv(kChildDir);
  for (auto _ : state) {
    auto store = open_domain_event_store(dir + "/eventstore.sqlite3");
    if (!store) {
      state.SkipWithError("store did not open");
      break;
    }
    std::shared_ptr<projection::ProjectionCheckpointStore> checkpoints;
    auto [p, sink] = open_projection_over(dir + "/projection_checkpoints.sqlite3", &checkpoints, 500ms);
    const std::uint64_t written = checkpoints->bytes_written();
    const auto t0 = Clock::now();
    p->start(*store, &runtime());
    sink->wait_ready();
    StartPeaks peaks;
    peaks.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const auto failed =
        settle_start(*p, *sink, *checkpoints, written, peaks, dir, std::getenv(kChildNoFlush) == nullptr);
    runtime().block_on(p->shutdown());
    if (failed) {
      // The parent reads only the exit status.
      fmt::print(stderr, "[child] {}\n", *failed);
      state.SkipWithError(failed->c_str());
      break;
    }
    std::ofstream(std::getenv(kChildOut)) << peaks.ready << ' ' << peaks.settled << ' ' << peaks.flushed << ' '
                                          << peaks.ready_ms << ' ' << peaks.settled_rss << ' ' << peaks.flushed_rss
                                          << '\n';
  }
}

// A start-up with no checkpoint (cold) or from the one saved at 99%:
// the time until the ready notice. Peaks: peak_rss_mb (at ready),
// settled_peak_rss_mb (the start-up's own write stored) and
// flushed_peak_rss_mb (a flush after it served) are those of a start-up in a
// fresh process over the same folder; the inproc_ ones are this process's,
// its peak reset before each start (what it holds then is rss_at_start_mb).
// inproc_flushed_peak_rss_mb is what settled_peak_rss_mb measured before.
// settled_rss_mb and flushed_rss_mb: what the fresh process holds once
// steady after its write and after the flush (see StartPeaks).
// Without `in_process` (the 5m runs) only the fresh process starts, without
// the flush, and its time until ready is the figure. The fresh process
// tunes its allocator as the application's does (tune_process_allocator).
void start_figures(benchmark::State& state, std::size_t size, bool warm, bool in_process) {
  Fixture& f = fixture(size);
  const std::string name = fmt::format("{}_start/{}", warm ? "warm" : "cold", size);
  StartPeaks inproc, fresh;
  double at_start = 0;
  std::string error;
  for (auto _ : state) {
    if (in_process) {
      state.PauseTiming();
      f.prepare_start(warm);
      std::shared_ptr<projection::ProjectionCheckpointStore> checkpoints;
      auto [p, sink] = f.open_projection(&checkpoints);
      reset_peak_rss();
      const double rss = rss_mb();
      const struct mallinfo2 heap = mallinfo2();
      at_start = std::max(at_start, rss);
      const std::uint64_t written = checkpoints->bytes_written();
      state.ResumeTiming();
      p->start(f.store, &runtime());
      sink->wait_ready();
      state.PauseTiming();
      StartPeaks peaks;
      if (auto failed = settle_start(*p, *sink, *checkpoints, written, peaks, f.dir)) error = *failed;
      Fixture::stop(std::move(p));
      inproc.max_with(peaks);
      // What the process held when its peak was reset (the heap's bytes in
      // use and those malloc keeps free, as glibc's allocator counts them:
      // near nothing in a build on mimalloc), beside what it then peaked at.
      fmt::print(stderr,
                 "[peaks] {} rss_at_start {:.0f} heap_used {:.0f} heap_free {:.0f} mmapped {:.0f} | ready {:.0f} "
                 "settled {:.0f} flushed {:.0f} (MB)\n",
                 name, rss, heap.uordblks / 1048576.0, heap.fordblks / 1048576.0, heap.hblkhd / 1048576.0, peaks.ready,
                 peaks.settled, peaks.flushed);
    }
    f.prepare_start(warm);
    if (auto child = start_in_child(f.dir, in_process)) {
      fresh.max_with(*child);
      if (!in_process) state.SetIterationTime(child->ready_ms / 1000.0);
      fmt::print(stderr,
                 "[peaks] {} fresh process | ready {:.0f} settled {:.0f} flushed {:.0f} (MB) in {:.0f} ms; "
                 "holds {:.0f} after its write, {:.0f} after the flush (MB)\n",
                 name, child->ready, child->settled, child->flushed, child->ready_ms, child->settled_rss,
                 child->flushed_rss);
    } else {
      error = "the start-up in a fresh process failed";
      if (!in_process) state.SetIterationTime(0);
    }
    if (in_process) state.ResumeTiming();
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
  state.counters["peak_rss_mb"] = fresh.ready;
  state.counters["settled_peak_rss_mb"] = fresh.settled;
  state.counters["flushed_peak_rss_mb"] = fresh.flushed;
  state.counters["settled_rss_mb"] = fresh.settled_rss;
  state.counters["flushed_rss_mb"] = fresh.flushed_rss;
  if (in_process) {
    state.counters["inproc_peak_rss_mb"] = inproc.ready;
    state.counters["inproc_settled_peak_rss_mb"] = inproc.settled;
    state.counters["inproc_flushed_peak_rss_mb"] = inproc.flushed;
    state.counters["rss_at_start_mb"] = at_start;
  }
}

void cold_start(benchmark::State& state, std::size_t size) { start_figures(state, size, false, true); }
void warm_start(benchmark::State& state, std::size_t size) { start_figures(state, size, true, true); }
// Only in a fresh process: this one would hold what its own start-up left
// beside the child's.
void cold_start_fresh(benchmark::State& state, std::size_t size) { start_figures(state, size, false, false); }
void warm_start_fresh(benchmark::State& state, std::size_t size) { start_figures(state, size, true, false); }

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
    flush_or_skip(state, *p, f.dir);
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

// A rename of one of the fixture's things, event id "{prefix}-{n}".
DomainEvent renamed(std::string_view prefix, std::uint64_t n) {
  return ThingLabelSet{fmt::format("{}-{}", prefix, n), "c9f0f895-fb98-4b91-99f5-000000000003",
                       fmt::format("Renamed {}", n), "install-a", "2026-12-16T00:00:00Z"};
}

// A projection started from the fixture's warm checkpoint, with the
// start-up's own save over.
std::shared_ptr<projection::ThingIndexProjection> start_warm(
    benchmark::State& state, Fixture& f, std::shared_ptr<projection::ProjectionCheckpointStore>* checkpoints,
    std::chrono::milliseconds flush_debounce = 500ms) {
  Fixture::copy_checkpoint(f.warm_checkpoint, f.checkpoint_path());
  auto [p, sink] = f.open_projection(checkpoints, flush_debounce);
  p->start(f.store, &runtime());
  sink->wait_ready();
  flush_or_skip(state, *p, f.dir);
  return p;
}

// One rename, then the checkpoint save it triggers: the time from the
// append until the flusher's save is stored (its debounce shortened to 1 ms)
// and the state bytes that save wrote.
void checkpoint_flush_after_edit(benchmark::State& state, std::size_t size) {
  Fixture& f = fixture(size);
  std::shared_ptr<projection::ProjectionCheckpointStore> checkpoints;
  auto p = start_warm(state, f, &checkpoints, 1ms);
  static std::uint64_t n = 0;
  double bytes = 0;
  for (auto _ : state) {
    const std::uint64_t before = checkpoints->bytes_written();
    if (!runtime().block_on(f.store->append(renamed("edit", ++n)))) state.SkipWithError("append failed");
    if (!wait_for_write(*checkpoints, before)) {
      state.SkipWithError("the save after the edit was not stored within 600 s");
      break;
    }
    bytes = static_cast<double>(checkpoints->bytes_written() - before);
  }
  state.counters["bytes_written"] = bytes;
  Fixture::stop(std::move(p));
}

// A relay-validated mark after one rename, as a sync catch-up makes it: the
// time of the mark and the bytes it wrote. The run's first mark (a full
// save: the fixture's checkpoint has no relay rows) is outside the timing,
// and `first_mark_ms` tells what it took.
void relay_mark_after_edit(benchmark::State& state, std::size_t size) {
  Fixture& f = fixture(size);
  std::shared_ptr<projection::ProjectionCheckpointStore> checkpoints;
  auto p = start_warm(state, f, &checkpoints);
  const auto t0 = Clock::now();
  runtime().block_on(p->mark_relay_validated_snapshot());
  const double first_mark_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  static std::uint64_t n = 0;
  double bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!runtime().block_on(f.store->append(renamed("relay-edit", ++n)))) state.SkipWithError("append failed");
    if (!runtime().block_on(p->wait_until_caught_up(f.store, 60s))) state.SkipWithError("not caught up");
    const std::uint64_t before = checkpoints->bytes_written();
    state.ResumeTiming();
    runtime().block_on(p->mark_relay_validated_snapshot());
    bytes = static_cast<double>(checkpoints->bytes_written() - before);
  }
  state.counters["bytes_written"] = bytes;
  state.counters["first_mark_ms"] = first_mark_ms;
  Fixture::stop(std::move(p));
}

// A page of 100 imported events bracketed by a batch, as a sync catch-up
// imports it: the time from the batch's start until its end has folded the
// events and saved the checkpoint, with the bytes that save wrote and how
// far the batches took the process's memory past where it was.
void batch_end_after_import(benchmark::State& state, std::size_t size) {
  Fixture& f = fixture(size);
  std::shared_ptr<projection::ProjectionCheckpointStore> checkpoints;
  auto p = start_warm(state, f, &checkpoints);
  static std::uint64_t n = 0;
  double bytes = 0;
  reset_peak_rss();
  const double rss_before = rss_mb();
  for (auto _ : state) {
    const std::uint64_t before = checkpoints->bytes_written();
    p->begin_batch();
    std::vector<DomainEvent> page;
    for (int i = 0; i < 100; ++i) {
      page.push_back(renamed("batch", ++n));
    }
    if (!runtime().block_on(f.store->append_batch(std::move(page)))) state.SkipWithError("append failed");
    if (!runtime().block_on(p->end_batch())) state.SkipWithError("end_batch failed");
    if (!runtime().block_on(p->wait_until_caught_up(f.store, 60s))) state.SkipWithError("not caught up");
    bytes = static_cast<double>(checkpoints->bytes_written() - before);
  }
  state.counters["bytes_written"] = bytes;
  state.counters["peak_rss_growth_mb"] = peak_rss_mb() - rss_before;
  Fixture::stop(std::move(p));
}

// 10,000 events stored while the projection's subscription lost them, then a
// lag notice: the time until the projection has caught up. Right after a
// warm start, or (`settled`) once the start-up's work is over: its save
// written and the writer's own copy of the index made.
void lag_catch_up_from(benchmark::State& state, std::size_t size, bool settled) {
  Fixture& f = fixture(size);
  double read_after_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fixture::copy_checkpoint(f.warm_checkpoint, f.checkpoint_path());
    auto detached = std::make_shared<DetachedStore>(f.store);
    auto [p, sink] = f.open_projection();
    p->start(detached, &runtime());
    sink->wait_ready();
    runtime().block_on(p->wait_until_caught_up(f.store, 60s));
    if (settled) flush_or_skip(state, *p, f.dir);
    // More than the broadcast holds, so the projection lags.
    f.append(bench::sized<std::size_t>(10'000, 2'500));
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
    // Not timed: the first read after it, which brings a snapshot up to the
    // events caught up.
    const auto r0 = Clock::now();
    benchmark::DoNotOptimize(p->get());
    read_after_ms += std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
    Fixture::stop(std::move(p));
    state.ResumeTiming();
  }
  state.counters["read_after_ms"] = read_after_ms / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void lag_catch_up(benchmark::State& state, std::size_t size) { lag_catch_up_from(state, size, false); }
void lag_catch_up_settled(benchmark::State& state, std::size_t size) { lag_catch_up_from(state, size, true); }

// The full fold of a log of `size` events and the 10,000 events of the same
// generator that follow it.
struct CatchUpLog {
  static inline const std::size_t kMissed = bench::sized<std::size_t>(10'000, 1'000);
  ThingIndexFold base;
  std::vector<StoredDomainEvent> missed;

  explicit CatchUpLog(std::size_t size) {
    LogGenerator gen{20261216};
    std::vector<StoredDomainEvent> log;
    log.reserve(size);
    for (std::size_t i = 0; i < size; ++i) log.push_back({static_cast<std::int64_t>(i) + 1, gen.next()});
    base = ThingIndexFold::from_events(log);
    std::vector<StoredDomainEvent>().swap(log);
    for (std::size_t i = 0; i < kMissed; ++i) missed.push_back({static_cast<std::int64_t>(size + i) + 1, gen.next()});
  }
};

// The fold alone, without the store or the projection: 10,000 events of the
// same generator applied onto the full fold of the log as a catch-up after
// a lag applies them, in runs of 500.
void fold_catch_up(benchmark::State& state, std::size_t size) {
  const CatchUpLog log(size);
  for (auto _ : state) {
    state.PauseTiming();
    // As the writer's own copy after an install: without the keyless groups.
    ThingIndexFold fold = log.base.copy_in_parallel(false);
    state.ResumeTiming();
    for (std::size_t i = 0; i < log.missed.size(); i += 500) {
      fold.apply_all(std::span(log.missed).subspan(i, std::min<std::size_t>(500, log.missed.size() - i)));
    }
    benchmark::DoNotOptimize(fold.index().records.size());
    state.PauseTiming();
    fold = ThingIndexFold();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * CatchUpLog::kMissed));
  // What a snapshot buffer of this fold is budgeted at.
  state.counters["estimated_fold_mb"] = static_cast<double>(log.base.estimated_bytes()) / (1024.0 * 1024.0);
}

// The same events applied onto the fold as a warm start restores it from
// its saved form, all in one run: the fold's share of a warm start's
// catch-up.
void fold_catch_up_restored(benchmark::State& state, std::size_t size) {
  std::optional<std::string> saved;
  std::vector<StoredDomainEvent> missed;
  {
    CatchUpLog log(size);
    saved = projection::write_fold_state(log.base, {static_cast<std::int64_t>(size), size, "", 0});
    missed = std::move(log.missed);
  }
  if (!saved) {
    state.SkipWithError("the fold's saved form was not written");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto read = projection::read_fold_state(*saved);
    if (!read) {
      state.SkipWithError("the fold's saved form did not read");
      break;
    }
    ThingIndexFold fold = std::move(read->fold);
    read.reset();
    state.ResumeTiming();
    fold.apply_all(missed);
    benchmark::DoNotOptimize(fold.index().records.size());
    state.PauseTiming();
    fold = ThingIndexFold();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * CatchUpLog::kMissed));
}

std::optional<projection::ProjectionCheckpointRow> saved_checkpoint(std::size_t size) {
  auto store = projection::ProjectionCheckpointStore::open(fixture(size).checkpoint_path()).value();
  // Joined from its pieces when the state is large.
  return runtime().block_on(projection::load_whole_checkpoint(store, projection::kThingIndexCheckpoint)).value();
}

// Encoding the state and storing the row, as flush_checkpoint_now does.
void checkpoint_write(benchmark::State& state, std::size_t size) {
  auto p = running(size);
  for (auto _ : state) flush_or_skip(state, *p, fixture(size).dir);
  auto row = saved_checkpoint(size);
  const double bytes = row ? static_cast<double>(row->state_json.size()) : 0;
  state.counters["checkpoint_mb"] = bytes / (1024.0 * 1024.0);
}

void checkpoint_read(benchmark::State& state, std::size_t size) {
  auto p = running(size);
  flush_or_skip(state, *p, fixture(size).dir);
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
  const int kAdds = bench::sized(1000, 10);
  bench::Latencies us;
  for (auto _ : state) {
    for (int i = 0; i < kAdds; ++i) {
      state.PauseTiming();
      auto events = f.gen.add_thing();
      state.ResumeTiming();
      const auto t0 = Clock::now();
      auto stored = runtime().block_on(f.store->append_batch(std::move(events)));
      const bool ok = runtime().block_on(p->wait_until_caught_up(f.store, 5s));
      us.stop(t0);
      if (!stored || !ok) state.SkipWithError("add failed");
    }
  }
  us.report(state);
}

// Start-ups per cold_start and warm_start row.
constexpr int kStartIterations = 5;

// Names end in the log's size: cold_start/100k, ..., cold_start/1m.
const bool registered = [] {
  // The benchmarks in this process too run on the allocator as the
  // application's process tunes it.
  tune_process_allocator();
  if (std::getenv(kChildDir) != nullptr && std::getenv(kChildOut) != nullptr) {
    benchmark::RegisterBenchmark("start_in_fresh_process", start_in_fresh_process)->Iterations(1);
    return true;
  }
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
  // The smoke run (see bench_smoke.hpp) has one small log of its own.
  const std::vector<std::pair<const char*, std::size_t>> sizes =
      bench::smoke() ? std::vector<std::pair<const char*, std::size_t>>{{"smoke", 3'000}}
                     : std::vector<std::pair<const char*, std::size_t>>{{"100k", 100'000}, {"1m", 1'000'000}};
  for (const auto& [size_name, size] : sizes) {
    for (const auto& [name, fn] : benches) {
      auto* b = benchmark::RegisterBenchmark(fmt::format("{}/{}", name, size_name).c_str(), fn, size);
      b->Unit(std::string_view(name).starts_with("snapshot") ? benchmark::kNanosecond : benchmark::kMillisecond);
      // A start-up's timed part is a small share of its iteration (the
      // start in a fresh process and the settling are not timed), so the
      // library, left to choose, runs it for many minutes.
      if (std::string_view(name).ends_with("_start")) b->Iterations(bench::rounds(kStartIterations));
    }
    // Timed by hand: only the read.
    benchmark::RegisterBenchmark(fmt::format("first_read/{}", size_name).c_str(), first_read, size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
    benchmark::RegisterBenchmark(fmt::format("first_read_after_change/{}", size_name).c_str(), first_read_after_change,
                                 size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
    benchmark::RegisterBenchmark(fmt::format("checkpoint_flush_after_edit/{}", size_name).c_str(),
                                 checkpoint_flush_after_edit, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
    benchmark::RegisterBenchmark(fmt::format("relay_mark_after_edit/{}", size_name).c_str(), relay_mark_after_edit,
                                 size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
    benchmark::RegisterBenchmark(fmt::format("batch_end_after_import/{}", size_name).c_str(), batch_end_after_import,
                                 size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
    benchmark::RegisterBenchmark(fmt::format("lag_catch_up/{}", size_name).c_str(), lag_catch_up, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
    benchmark::RegisterBenchmark(fmt::format("lag_catch_up_settled/{}", size_name).c_str(), lag_catch_up_settled, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
    benchmark::RegisterBenchmark(fmt::format("fold_catch_up/{}", size_name).c_str(), fold_catch_up, size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
    benchmark::RegisterBenchmark(fmt::format("fold_catch_up_restored/{}", size_name).c_str(), fold_catch_up_restored,
                                 size)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(bench::rounds(3));
  }
  // The large logs, each asked for by a variable of its own: their
  // start-ups in fresh processes, and at 10m the save one edit triggers
  // after a warm start in this process.
  const auto asked = [](const char* variable) {
    const char* v = std::getenv(variable);
    return v != nullptr && std::string_view(v) == "1";
  };
  for (const auto& [variable, size_name, size] : {std::tuple<const char*, const char*, std::size_t>{
                                                      "ORVANE_BENCH_2M", "2m", 2'000'000},
                                                  {"ORVANE_BENCH_5M", "5m", 5'000'000},
                                                  {"ORVANE_BENCH_10M", "10m", 10'000'000}}) {
    if (!asked(variable)) continue;
    for (const auto& [name, fn] : {std::pair<const char*, Fn>{"cold_start", cold_start_fresh},
                                   {"warm_start", warm_start_fresh}}) {
      benchmark::RegisterBenchmark(fmt::format("{}/{}", name, size_name).c_str(), fn, size)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
    if (size >= 10'000'000) {
      benchmark::RegisterBenchmark(fmt::format("checkpoint_flush_after_edit/{}", size_name).c_str(),
                                   checkpoint_flush_after_edit, size)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
  return true;
}();

}  // namespace
