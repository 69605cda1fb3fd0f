// SearchLocal on a store of about 100,000 events: 10,110 things four levels
// deep (30% governed with appearance lines), 3,000 chat messages, 300
// persons and 600 installs. Side by side with the same substring matching
// done by a SQLite FTS5 table with the trigram tokenizer over the same
// haystacks, and GetPeople on the same store.
//
// search/ours and search/fts5: the query "lamp re", scope all, newest first;
// search_one_letter/ours: the query "e". Each reports p50_us and p99_us.
// search/ours also reports index_stall_max_us: while it runs, a writer
// appends label changes and times each until the thing index publishes it;
// searches hold no lock of the index, so this is the index's own publish
// latency under the search load.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.hpp"
#include "bench_smoke.hpp"
#include "bench_temp_dir.hpp"
#include "core/app/app_query_context.hpp"
#include "core/async/runtime.hpp"
#include "core/governed/governed_engine.hpp"
#include "core/people/people_engine.hpp"
#include "core/people/search_engine.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/registry/registry_client.hpp"
#include "core/state/app_state.hpp"
#include "core/store/event_store.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// The appearance reads the fields "name" and "room", so seed() must set fields of exactly these
// names on each governed thing.
constexpr const char* kDoc =
    R"({"id":"@bench/lamp@1.0.0","fields":[],"appearance":{"title":["name"],"subtitle":["room"]}})";
// The query "lamp re" depends on this list: "lamp" matches its first token, and "red", "repair"
// and "green" contain "re". Changing a word changes how many haystacks match.
constexpr std::string_view kWords[] = {"lamp",  "red",   "chair", "table", "repair", "green", "shelf",
                                       "blue",  "desk",  "bulb",  "paint", "garden", "tool",  "box",
                                       "order", "clean", "fix",   "sofa",  "rug",    "frame"};

// Deterministic text of n words. The steps 7 and 13 share no factor with the 20 words, so
// consecutive seeds start on different words until 20 seeds have passed, and a text of up to 20
// words repeats none. words(0, 3) takes the indexes 0, 13 and 26 % 20 = 6: "lamp box shelf".
std::string words(std::size_t seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    out.append(kWords[(seed * 7 + static_cast<std::size_t>(i) * 13) % std::size(kWords)]);
  }
  return out;
}

// The remainders keep every part in range, and a day of at most 28 exists in each month. Times do
// not rise with n: ts_of(11) is 2026-12-12T11:11:00Z and ts_of(12) is 2026-01-13T12:12:00Z, so
// newest first differs from the order of seeding.
std::string ts_of(std::size_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-%02zu-%02zuT%02zu:%02zu:%02zuZ", 1 + n % 12, 1 + n % 28, n % 24, n % 60,
                (n / 60) % 60);
  return buf;
}

struct World {
  bench::TempDir tmp{"orvane-bench-search"};
  // Initialized from tmp, which must therefore stay declared above it.
  std::filesystem::path dir = tmp.path();
  async::Runtime rt{4, 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<people::PeopleEngine> people_engine;
  std::shared_ptr<people::SearchEngine> search;
  std::shared_ptr<QueryContext> ctx;
  // Ids in order of creation. The chat messages, the label changes and the live writer pick their
  // targets from here by index.
  std::vector<std::string> things;
  // Counts what seed() appended. The labels search_latency's writer adds later are not included.
  std::size_t events = 0;
  sqlite3* fts = nullptr;

  // The order matters: the store is seeded before the index starts on it, and wait_visible() comes
  // before build_fts(), which copies its haystacks from the index's current state. Any failure
  // aborts, since no benchmark can run on half a store.
  World() {
    state->install_id = "bench-install";
    state->data_dir = dir;
    auto store = SqliteDomainEventStore::open((dir / "eventstore.sqlite3").string());
    if (!store) std::abort();
    state->event_store = *store;
    seed();
    auto checkpoints = projection::ProjectionCheckpointStore::open((dir / "projection_checkpoints.sqlite3").string());
    if (!checkpoints) std::abort();
    state->thing_index =
        projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(nullptr));
    state->thing_index->start(state->event_store, &rt);
    auto cache = RegistryCache::open(dir / "definition_cache.sqlite3", std::nullopt);
    if (!cache) std::abort();
    auto registry = std::make_shared<RegistryClient>(*cache, "http://127.0.0.1:9");
    auto governed = std::make_shared<governed::GovernedThings>(state->event_store, registry);
    state->governed_things = governed;
    state->query_engines.push_back(governed);
    people_engine = people::install_people_engine(*state);
    search = people::install_search_engine(*state, people_engine, governed->deps().log);
    ctx = make_app_query_context(*state, [governed] { return governed->appearance(); });
    wait_visible();
    build_fts();
  }

  // The full run makes 10,110 things and three more events for each of 3,030 governed ones (19,200
  // events), then 600 for persons, 1,200 for installs and 3,000 chat messages. That is 24,000, so
  // the closing loop adds 76,000 label changes.
  void seed() {
    std::vector<DomainEvent> batch;
    std::size_t n = 0;
    // Appends once 5,000 events have gathered, or whatever is there when forced; an empty batch is
    // never sent. The size is counted before the move, and the clear afterwards brings the
    // moved-from vector back to a known empty state.
    auto flush = [&](bool force) {
      if (batch.empty() || (!force && batch.size() < 5000)) return;
      events += batch.size();
      if (!rt.block_on(state->event_store->append_batch(std::move(batch)))) std::abort();
      batch.clear();
    };
    auto ev = [&] { return "seed-" + std::to_string(++n); };
    std::size_t count = 0;
    auto thing = [&](const std::string& id, const std::string& parent) {
      const std::size_t k = count++;
      // Roots are never governed; of the others, those whose running number ends in 0, 1 or 2 are.
      const bool governed = !parent.empty() && k % 10 < 3;
      batch.push_back(ThingCreated{id, parent, words(k, 3), "peer-" + std::to_string(k % 600),
                                   governed ? "@bench/lamp@1.0.0" : "thing", "", "en", ts_of(k)});
      if (governed) {
        batch.push_back(ThingTypeVersionPublished{ev(), id, "@bench/lamp", "1.0.0", kDoc, "peer", ts_of(k)});
        // The value is JSON text, hence the added quotes. The words hold only letters and spaces,
        // so nothing needs escaping.
        batch.push_back(ThingFieldValueSet{ev(), id, "name", "\"" + words(k + 3, 2) + "\"", "@bench/lamp@1.0.0",
                                           std::nullopt, "peer", ts_of(k)});
        batch.push_back(ThingFieldValueSet{ev(), id, "room", "\"" + words(k + 5, 1) + "\"", "@bench/lamp@1.0.0",
                                           std::nullopt, "peer", ts_of(k)});
      }
      things.push_back(id);
      flush(false);
    };
    // A fan of 10 gives 10 + 100 + 1,000 + 9,000 things, the last level being nine under each
    // thing of the third. A fan of 2 gives 2 + 4 + 8 + 72 = 86.
    const int fan = bench::sized(10, 2);
    for (int a = 0; a < fan; ++a) {
      const std::string r = "r" + std::to_string(a);
      thing(r, "");
      for (int b = 0; b < fan; ++b) {
        const std::string l1 = r + "-" + std::to_string(b);
        thing(l1, r);
        for (int c = 0; c < fan; ++c) {
          const std::string l2 = l1 + "-" + std::to_string(c);
          thing(l2, l1);
          for (int d = 0; d < 9; ++d) thing(l2 + "-" + std::to_string(d), l2);
        }
      }
    }
    for (int p = 0; p < bench::sized(300, 10); ++p) {
      const std::string person = "person-" + std::to_string(p);
      batch.push_back(PersonCreated{ev(), person, "Person " + words(p, 1), "s", std::nullopt, p == 0, false,
                                    std::nullopt, ts_of(p)});
      batch.push_back(PersonaCreated{ev(), person, person + "-persona", words(p + 1, 1), ts_of(p)});
    }
    for (int i = 0; i < bench::sized(600, 20); ++i) {
      const std::string install = "peer-" + std::to_string(i);
      // Two installs share a person: peer-0 and peer-1 belong to person-0. Only every fourth
      // install names a persona, which must be the id built in the loop above.
      batch.push_back(InstallIdAssigned{ev(), install, "person-" + std::to_string(i / 2),
                                        i % 4 == 0 ? std::optional<std::string>("person-" + std::to_string(i / 2) +
                                                                                "-persona")
                                                   : std::nullopt,
                                        ts_of(i)});
      batch.push_back(InstallDeviceLabelSet{ev(), install, "Device " + words(i, 1), ts_of(i)});
    }
    flush(true);
    for (int m = 0; m < bench::sized(3000, 30); ++m) {
      // The stride of 3 spreads the messages: in a full run the last index is 2,999 * 3 = 8,997,
      // below 10,110, so no thing gets two.
      batch.push_back(ChatMessageSent{things[static_cast<std::size_t>(m * 3) % things.size()], "msg-" + std::to_string(m),
                                      "peer-" + std::to_string(m % 600), "Message " + words(m, 6),
                                      ts_of(static_cast<std::size_t>(m) + 5), std::nullopt});
      flush(false);
    }
    // Label changes up to about 100,000 events.
    for (std::size_t k = 0; events + batch.size() < bench::sized<std::size_t>(100'000, 1'000); ++k) {
      // Each pass adds one event and the condition also counts the unflushed ones, so seeding
      // stops at exactly the target.
      batch.push_back(ThingLabelSet{ev(), things[k % things.size()], words(k + 11, 3), "peer", ts_of(k + 20)});
      flush(false);
    }
    flush(true);
  }

  void wait_visible() {
    // Read after the last append, so reaching this sequence number means the index has applied the
    // whole seed.
    auto head = rt.block_on(state->event_store->head_seq());
    if (!head) std::abort();
    while (state->thing_index->last_applied_seq() < *head) std::this_thread::yield();
  }

  // The peer: the same haystacks in an FTS5 trigram table.
  void build_fts() {
    auto in = rt.block_on(search->inputs(state->thing_index->get()));
    if (!in) std::abort();
    people::SearchCorpusCache cache;
    const auto corpus = cache.corpus(*in);
    if (sqlite3_open(":memory:", &fts) != SQLITE_OK) std::abort();
    if (sqlite3_exec(fts, "CREATE VIRTUAL TABLE t USING fts5(hay, ts UNINDEXED, tokenize='trigram')", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
    // One transaction around all inserts spares a commit per row.
    sqlite3_exec(fts, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(fts, "INSERT INTO t(hay, ts) VALUES(?, ?)", -1, &ins, nullptr);
    for (const auto& [hay, ts] : people::corpus_haystacks(*corpus)) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying, so hay and ts must stay alive
      // until the step below has run.
      sqlite3_bind_text(ins, 1, hay.data(), static_cast<int>(hay.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, ts.data(), static_cast<int>(ts.size()), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(fts, "COMMIT", nullptr, nullptr, nullptr);
  }
};

// Built on the first call, which each benchmark makes before its timed loop, and shared until the
// process ends.
World& world() {
  static World* w = new World();
  return *w;
}

void report(benchmark::State& st, bench::Latencies& us) {
  if (us.report(st, world().events)) us.report_items(st);
}

// Callers start their clock before this call, so parsing the record is part of each sample.
Result<json::Tree> run_query(World& w, const std::string& record) {
  auto query = read_query(json::from_tree(json::Tree::parse(record)));
  if (!query) return fail(query.error().message);
  return w.rt.block_on(handle_query(*w.ctx, std::move(*query)));
}

void search_latency(benchmark::State& st, const std::string& text, bool writer) {
  World& w = world();
  // The text is pasted in unescaped, so it must hold no quotes or backslashes.
  const std::string record = R"({"type":"SearchLocal","query":")" + text + R"(","scope":"all","sort":"newest"})";
  // An untimed first query keeps one-time costs out of the samples. It runs before the writer
  // starts, so returning here leaves no thread behind.
  if (auto warm = run_query(w, record); !warm) {
    st.SkipWithError(warm.error().message.c_str());
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<double> stall_max{0};
  std::thread appender;
  if (writer) {
    appender = std::thread([&] {
      std::size_t k = 0;
      while (!stop.load()) {
        // Taken before the append, so the figure covers the store's write as well as the index's
        // wait.
        const auto t0 = Clock::now();
        auto r = w.rt.block_on(w.state->event_store->append(
            ThingLabelSet{"live-" + std::to_string(k), w.things[k % w.things.size()], words(k, 3), "peer", ts_of(k)}));
        if (!r) break;
        while (w.state->thing_index->last_applied_seq() < r->seq && !stop.load()) std::this_thread::yield();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        // A plain load and store is enough, as this thread is the only one that writes the
        // maximum.
        if (us > stall_max.load()) stall_max.store(us);
        ++k;
        // The pause keeps the writer below 500 appends a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  bench::Latencies us;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto reply = run_query(w, record);
    if (!reply) {
      st.SkipWithError(reply.error().message.c_str());
      // Leaves only the loop: the writer must still be stopped and joined below, because
      // destroying a joinable std::thread terminates the process.
      break;
    }
    benchmark::DoNotOptimize(reply);
    us.stop(t0);
  }
  stop.store(true);
  if (appender.joinable()) appender.join();
  report(st, us);
  // Read after the join, so the maximum is final.
  if (writer) st.counters["index_stall_max_us"] = stall_max.load();
}

void search_ours(benchmark::State& st) { search_latency(st, "lamp re", true); }
void search_one_letter(benchmark::State& st) { search_latency(st, "e", false); }

// The same matching in SQL as a developer would write it: tokens of three
// characters or more through the trigram index, shorter ones as LIKE (the
// trigram index cannot serve them), newest first, the first 50.
void search_fts5(benchmark::State& st) {
  World& w = world();
  sqlite3_stmt* q = nullptr;
  // Prepared once outside the loop, so the samples hold only execution and not SQL parsing.
  if (sqlite3_prepare_v2(w.fts,
                         "SELECT rowid, ts FROM t WHERE t MATCH '\"lamp\"' AND hay LIKE '%re%' "
                         "ORDER BY ts DESC LIMIT 50",
                         -1, &q, nullptr) != SQLITE_OK) {
    st.SkipWithError(sqlite3_errmsg(w.fts));
    return;
  }
  bench::Latencies us;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    int rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) ++rows;
    // Rewinds the statement; the next round then runs the query from its start.
    sqlite3_reset(q);
    benchmark::DoNotOptimize(rows);
    us.stop(t0);
  }
  sqlite3_finalize(q);
  report(st, us);
}

// There is no warm-up query here, so the first sample carries any first-call cost. With 500
// samples p99 is the sorted sample at index 495, which one slow call cannot move by more than a
// place.
void get_people(benchmark::State& st) {
  World& w = world();
  bench::Latencies us;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto reply = run_query(w, R"({"type":"GetPeople"})");
    if (!reply) {
      st.SkipWithError(reply.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
    us.stop(t0);
  }
  report(st, us);
}

// With the iterations pinned, the library does not call the function repeatedly to find a count.
// Real time is used because the calling thread blocks while the runtime's threads work.
BENCHMARK(search_ours)
    ->Name("search/ours")
    ->Iterations(bench::rounds(500))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(search_fts5)
    ->Name("search/fts5")
    ->Iterations(bench::rounds(500))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(search_one_letter)
    ->Name("search_one_letter/ours")
    ->Iterations(bench::rounds(300))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(get_people)
    ->Name("people/GetPeople")
    ->Iterations(bench::rounds(500))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
