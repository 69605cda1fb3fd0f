// The event store against a plain loop of prepared SQLite statements doing
// the same inserts and selects on the same schema, pragmas and payloads: the
// physical limit of what the store can reach.
//
// The plain loop's appends run once more with synchronous = FULL, the
// setting that also keeps the last commits through a power loss (NORMAL, the
// store's, keeps them through a process crash): what each append would cost.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.hpp"
#include "bench_smoke.hpp"
#include "bench_temp_dir.hpp"
#include "core/async/runtime.hpp"
#include "core/store/event_store.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// Removed however the benchmark ends.
struct TempDir {
  bench::TempDir dir{"orvane-bench-event-store"};
  // Members are initialised in declaration order, so dir has to stay above path, which is read
  // from it.
  std::string path = dir.path().string();
};

// The last twelve hex digits of the event id carry n, so distinct n give distinct ids; a repeated
// id would hit INSERT OR IGNORE in the plain loop and time an insert that stores nothing. Thing
// ids wrap at 997: n = 997 gives an event id ending in 0000000003e5 but the same thing id as n =
// 0.
DomainEvent label_event(std::uint64_t n) {
  return ThingLabelSet{fmt::format("8f14e45f-ceea-467f-a0e6-{:012x}", n), fmt::format("c9f0f895-fb98-4b91-99f5-{:012x}", n % 997),
                       fmt::format("Buy groceries for the week, item {}", n), "install-3f2a9c1e",
                       "2026-03-01T12:00:00Z"};
}

// Covers n from `from` to from + count - 1, so a caller that advances by count gets adjoining
// batches with no id used twice: events(0, 500), then events(500, 500).
std::vector<DomainEvent> events(std::uint64_t from, std::size_t count) {
  std::vector<DomainEvent> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(label_event(from + i));
  return out;
}

// The plain loop: one connection with the store's settings and schema.
class SqliteLoop {
 public:
  // `synchronous`: "NORMAL" (the store's) or "FULL".
  explicit SqliteLoop(const std::string& path, const char* synchronous = "NORMAL") {
    // NOMUTEX leaves out SQLite's own locking of the connection, so one SqliteLoop must not be
    // used from two threads at once.
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    exec(fmt::format("PRAGMA journal_mode = WAL; PRAGMA synchronous = {}; PRAGMA foreign_keys = ON; "
                     "PRAGMA busy_timeout = 10000;",
                     synchronous)
             .c_str());
    auto conn = sqlite::Connection(db_);
    (void)event_store_migrate(conn);
    conn_ = std::move(conn);
    // Preparing comes after the migration because SQLite resolves the table and its columns while
    // it compiles the statement. The three statements then live as long as the object, so
    // compiling them is not part of any timed call.
    sqlite3_prepare_v2(db_,
                       "INSERT OR IGNORE INTO domain_events( event_id, event_type, created_ts, thing_id, thing_type, "
                       "creator, payload_json, locally_appended ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)",
                       -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT seq, payload_json FROM domain_events WHERE event_id = ?1", -1, &read_back_,
                       nullptr);
    // Pages continue from the last seq seen instead of using OFFSET, so a late page does not have
    // to step over the rows before it.
    sqlite3_prepare_v2(db_, "SELECT seq, payload_json FROM domain_events WHERE seq > ?1 ORDER BY seq ASC LIMIT ?2", -1,
                       &page_, nullptr);
  }
  // The destructor body runs before the members are destroyed, so the statements are gone by the
  // time conn_ lets go of the connection they belong to.
  ~SqliteLoop() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(read_back_);
    sqlite3_finalize(page_);
  }

  // Owns copies of the texts, because store() binds pointers into them and the event they came
  // from may already be gone.
  struct Row {
    std::string id, type, ts, thing, payload;
  };
  // Builds the JSON payload here and not in store(), which lets callers serialise before they
  // start the clock.
  static Row row_of(const DomainEvent& ev) {
    return Row{std::string(id(ev)), std::string(event_type(ev)), std::string(created_ts(ev)),
               std::string(thing_id(ev)), event_json(ev)};
  }

  // Inserts and reads back each row in one transaction.
  std::int64_t store(const std::vector<Row>& rows) {
    // One transaction spans all rows, so 500 rows cost one commit, not 500. DEFERRED takes the
    // write lock at the first INSERT.
    exec("BEGIN DEFERRED");
    std::int64_t last = 0;
    for (const auto& r : rows) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds here because rows
      // outlives the step, and all seven parameters are bound again before the next one.
      sqlite3_bind_text(insert_, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_, 2, r.type.data(), static_cast<int>(r.type.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_, 3, r.ts.data(), static_cast<int>(r.ts.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_, 4, r.thing.data(), static_cast<int>(r.thing.size()), SQLITE_STATIC);
      // Parameters 5 and 6, thing_type and creator, are stored as empty text and not as NULL.
      sqlite3_bind_text(insert_, 5, "", 0, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 6, "", 0, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 7, r.payload.data(), static_cast<int>(r.payload.size()), SQLITE_STATIC);
      sqlite3_step(insert_);
      // A stepped statement must be reset before it accepts new bindings; otherwise the binds for
      // the next row would fail.
      sqlite3_reset(insert_);
      // Looking the row up by event_id finds its seq whether the insert stored it or ignored it as
      // a duplicate. With no rows at all, last stays 0.
      sqlite3_bind_text(read_back_, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_STATIC);
      if (sqlite3_step(read_back_) == SQLITE_ROW) {
        last = sqlite3_column_int64(read_back_, 0);
        benchmark::DoNotOptimize(sqlite3_column_text(read_back_, 1));
      }
      // The step above stops on its row and does not run to the end, so the reset is what frees
      // the statement for the next id.
      sqlite3_reset(read_back_);
    }
    exec("COMMIT");
    return last;
  }

  // Reads the whole log page by page; returns the rows read.
  std::int64_t read_all(std::int64_t page_size) {
    // `after` is the seq of the last row read and starts at 0. It carries over from page to page,
    // while n counts the rows of the current page.
    std::int64_t after = 0, rows = 0;
    while (true) {
      sqlite3_bind_int64(page_, 1, after);
      sqlite3_bind_int64(page_, 2, page_size);
      std::int64_t n = 0;
      while (sqlite3_step(page_) == SQLITE_ROW) {
        after = sqlite3_column_int64(page_, 0);
        const auto* text = sqlite3_column_text(page_, 1);
        // The copy is made before the next step, which invalidates the column pointer. The length
        // is asked for after sqlite3_column_text, so it is the length of that same text.
        std::string payload(reinterpret_cast<const char*>(text), sqlite3_column_bytes(page_, 1));
        benchmark::DoNotOptimize(payload);
        ++n;
      }
      sqlite3_reset(page_);
      rows += n;
      // A short page marks the end of the log. When the row count is a multiple of page_size, one
      // empty page more is read: 1,000,000 rows at 10,000 a page take 101 queries. page_size must
      // be at least 1, since 0 < 0 would never end the loop.
      if (n < page_size) return rows;
    }
  }

 private:
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
  sqlite::Connection conn_;  // owns db_
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* read_back_ = nullptr;
  sqlite3_stmt* page_ = nullptr;
};

void report_latency(benchmark::State& state, bench::Latencies& micros) { micros.report(state); }

// One runtime thread: the timed coroutines below always resume on it, so the
// CPU time Google Benchmark reads for the caller's thread stays coherent.
async::Runtime& runtime() {
  // Built on the first call and then shared by the store benchmarks here. That call comes before
  // their timed loops, so starting the thread is not measured.
  static async::Runtime rt(1);
  return rt;
}

// The store's callers are coroutines on the runtime, so the timed loops of
// the store run as one there: a block_on per operation would add two thread
// hops (into the runtime and back out) that no caller pays and that the plain
// loop, which runs inline, does not pay either.
async::Task<void> append_single_loop(benchmark::State* state, std::shared_ptr<SqliteDomainEventStore> store,
                                     bench::Latencies* micros) {
  std::uint64_t n = 0;
  // state and micros are plain pointers into the caller's frame. They stay valid because the
  // caller sits in block_on until this coroutine has finished; the store is held by a shared_ptr
  // of its own.
  for (auto _ : *state) {
    DomainEvent ev = label_event(n++);
    // The clock starts after the event is built, so the percentiles cover the append alone, while
    // the benchmark's own time per iteration includes building the event.
    auto start = Clock::now();
    auto task = store->append(std::move(ev));
    auto r = co_await std::move(task);
    micros->stop(start);
    benchmark::DoNotOptimize(r);
  }
}

void BM_append_single_ours(benchmark::State& state) {
  TempDir dir;
  auto store = *SqliteDomainEventStore::open(dir.path + "/eventstore.sqlite3");
  (void)runtime().block_on(store->head_seq());  // the file is open and migrated
  bench::Latencies micros;
  runtime().block_on(append_single_loop(&state, store, &micros));
  state.SetItemsProcessed(state.iterations());
  report_latency(state, micros);
}

void append_single_sqlite_loop(benchmark::State& state, const char* synchronous) {
  // Declared before the loop, so it is destroyed after it: the database is closed before its
  // directory is removed.
  TempDir dir;
  SqliteLoop loop(dir.path + "/eventstore.sqlite3", synchronous);
  std::uint64_t n = 0;
  bench::Latencies micros;
  for (auto _ : state) {
    // Serialising happens before start, so the percentiles cover just the transaction and the
    // read-back.
    std::vector<SqliteLoop::Row> rows{SqliteLoop::row_of(label_event(n++))};
    auto start = Clock::now();
    benchmark::DoNotOptimize(loop.store(rows));
    micros.stop(start);
  }
  state.SetItemsProcessed(state.iterations());
  report_latency(state, micros);
}

async::Task<void> append_batch_loop(benchmark::State* state, std::shared_ptr<SqliteDomainEventStore> store,
                                    std::size_t batch) {
  std::uint64_t n = 0;
  for (auto _ : *state) {
    // Building the events is kept out of the measured time; with 500 events it would otherwise
    // weigh on the result.
    state->PauseTiming();
    auto evs = events(n, batch);
    n += batch;
    state->ResumeTiming();
    auto task = store->append_batch(std::move(evs));
    auto r = co_await std::move(task);
    benchmark::DoNotOptimize(r);
  }
}

void BM_append_batch_ours(benchmark::State& state) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  TempDir dir;
  auto store = *SqliteDomainEventStore::open(dir.path + "/eventstore.sqlite3");
  (void)runtime().block_on(store->head_seq());
  runtime().block_on(append_batch_loop(&state, store, batch));
  // Items are events, not calls, so batch sizes can be compared: 20 iterations of 500 count as
  // 10,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}

void BM_append_single_sqlite_loop(benchmark::State& state) { append_single_sqlite_loop(state, "NORMAL"); }
void BM_append_single_sqlite_loop_full(benchmark::State& state) { append_single_sqlite_loop(state, "FULL"); }

void append_batch_sqlite_loop(benchmark::State& state, const char* synchronous) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  TempDir dir;
  SqliteLoop loop(dir.path + "/eventstore.sqlite3", synchronous);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<SqliteLoop::Row> rows;
    for (const auto& ev : events(n, batch)) rows.push_back(SqliteLoop::row_of(ev));
    n += batch;
    state.ResumeTiming();
    benchmark::DoNotOptimize(loop.store(rows));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}

void BM_append_batch_sqlite_loop(benchmark::State& state) { append_batch_sqlite_loop(state, "NORMAL"); }
void BM_append_batch_sqlite_loop_full(benchmark::State& state) { append_batch_sqlite_loop(state, "FULL"); }

// One log of a million events, shared by both read benchmarks.
const std::int64_t kLogSize = bench::sized<std::int64_t>(1'000'000, 10'000);
const std::int64_t kPage = bench::sized<std::int64_t>(10'000, 1'000);

const std::string& million_event_log() {
  // Static like the path below and initialised before it, so the log is built once per process, on
  // the first call, and lasts until the process exits.
  static TempDir dir;
  static std::string path = [] {
    std::string p = dir.path + "/eventstore.sqlite3";
    auto store = *SqliteDomainEventStore::open(p);
    for (std::int64_t at = 0; at < kLogSize; at += 10'000) {
      (void)runtime().block_on(store->append_batch(events(static_cast<std::uint64_t>(at), 10'000)));
    }
    return p;
  }();
  return path;
}

async::Task<void> read_all_loop(benchmark::State* state, std::shared_ptr<SqliteDomainEventStore> store) {
  for (auto _ : *state) {
    std::int64_t after = 0, total = 0;
    while (true) {
      auto task = store->read_page_after_sequence(after, kPage, false);
      auto page = co_await std::move(task);
      total += static_cast<std::int64_t>(page->events.size());
      after = page->last_scanned_seq;
      // The end is judged by rows scanned, not by events returned, so a page that yielded fewer
      // events than it scanned rows would not stop the read early.
      if (page->rows_scanned < kPage) break;
    }
    if (total != kLogSize) state->SkipWithError("short read");
  }
}

void BM_read_after_sequence_ours(benchmark::State& state) {
  // Fetching the path may build the whole log, which is why it happens before the timed loop.
  auto store = *SqliteDomainEventStore::open(million_event_log());
  runtime().block_on(read_all_loop(&state, store));
  state.SetItemsProcessed(state.iterations() * kLogSize);
}

void BM_read_after_sequence_sqlite_loop(benchmark::State& state) {
  SqliteLoop loop(million_event_log());
  for (auto _ : state) {
    if (loop.read_all(kPage) != kLogSize) state.SkipWithError("short read");
  }
  state.SetItemsProcessed(state.iterations() * kLogSize);
}

}  // namespace

// A fixed iteration count fixes the number of latency samples behind the percentiles. Real time is
// used because much of an append can be waiting, for another thread or the disk, which the
// caller's CPU time does not show.
BENCHMARK(BM_append_single_ours)->Name("append_single/ours")->Iterations(bench::rounds(5000))->UseRealTime();
BENCHMARK(BM_append_single_sqlite_loop)
    ->Name("append_single/sqlite_loop")
    ->Iterations(bench::rounds(5000))
    ->UseRealTime();
BENCHMARK(BM_append_single_sqlite_loop_full)
    ->Name("append_single/sqlite_loop_full")
    ->Iterations(bench::rounds(5000))
    ->UseRealTime();
// No iteration count is set, so the library may run the function several times while it looks for
// one; each run starts with an empty database in a new directory.
BENCHMARK(BM_append_batch_ours)->Name("append_batch_1/ours")->Arg(1)->UseRealTime();
BENCHMARK(BM_append_batch_sqlite_loop)->Name("append_batch_1/sqlite_loop")->Arg(1)->UseRealTime();
BENCHMARK(BM_append_batch_ours)->Name("append_batch_500/ours")->Arg(500)->UseRealTime();
BENCHMARK(BM_append_batch_sqlite_loop)->Name("append_batch_500/sqlite_loop")->Arg(500)->UseRealTime();
BENCHMARK(BM_append_batch_sqlite_loop_full)->Name("append_batch_1/sqlite_loop_full")->Arg(1)->UseRealTime();
BENCHMARK(BM_append_batch_sqlite_loop_full)->Name("append_batch_500/sqlite_loop_full")->Arg(500)->UseRealTime();
BENCHMARK(BM_read_after_sequence_ours)->Name("read_after_sequence/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_after_sequence_sqlite_loop)
    ->Name("read_after_sequence/sqlite_loop")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
