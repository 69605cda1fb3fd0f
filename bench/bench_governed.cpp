// Latency of the governed-thing commands and queries on a store seeded with
// 200,000 events about 20,000 things, 30% of them governed text things with
// field values: AddThing of the default type (timed until the new thing is
// visible in the thing index), the SetThingFieldValue preview, GetGovernedThing
// and GetNextForm with staged fields.
//
// Reports p50_us and p99_us per operation. The queries go through
// handle_query, the engine registered as the composition root registers it.

#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "core/commands/handle_command.hpp"
#include "core/governed/governed_engine.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/registry/registry_client.hpp"
#include "core/state/app_state.hpp"
#include "core/store/event_store.hpp"
#include "core/things/text_thing_field_projection.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;
namespace ttfp = text_thing_field_projection;

const int kRoots = bench::sized(20, 2);
const int kListsPerRoot = bench::sized(50, 3);
// At full size 20 roots with 50 lists of 19 leaves make 20 + 1,000 + 19,000 = 20,020 things.
constexpr int kLeavesPerList = 19;
constexpr const char* kTextThing = "@orvane/text-thing@1.0.0";

struct World {
  // Gone however the benchmark ends; the world itself is never destroyed.
  bench::TempDir tmp{"orvane-bench-governed"};
  std::filesystem::path dir = tmp.path();
  // Declared after the directory and before everything that runs on it, since members are built in
  // this order and the constructor calls rt.block_on while seeding.
  async::Runtime rt{4, 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<governed::GovernedThings> engine;
  std::shared_ptr<QueryContext> ctx;
  std::vector<std::string> lists;
  std::vector<std::string> governed_leaves;
  // Grows in seed() and is handed to the latency report; events added by the benchmarks themselves
  // are not counted.
  std::size_t events = 0;

  World() {
    state->install_id = "bench-install";
    state->data_dir = dir;
    auto store = SqliteDomainEventStore::open((dir / "eventstore.sqlite3").string());
    // Set-up failures abort the process: there is no benchmark state here to report them to, and
    // timings from a half-built world would mean nothing.
    if (!store) std::abort();
    state->event_store = *store;
    auto cache = RegistryCache::open(dir / "definition_cache.sqlite3", std::nullopt);
    if (!cache) std::abort();
    // No registry is reachable: every definition used here is built in.
    auto registry = std::make_shared<RegistryClient>(*cache, "http://127.0.0.1:9");
    const std::string text_doc = (*cache)->get(kTextThing).value()->document_json;
    // Seeding comes before the thing index is started, so the index catches up on a complete log
    // and wait_visible() below has a fixed target.
    seed(text_doc);
    auto checkpoints = projection::ProjectionCheckpointStore::open((dir / "projection_checkpoints.sqlite3").string());
    if (!checkpoints) std::abort();
    state->thing_index =
        projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(nullptr));
    state->thing_index->start(state->event_store, &rt);
    engine = std::make_shared<governed::GovernedThings>(state->event_store, registry);
    state->governed_things = engine;
    // The same engine object is registered for commands and for queries, so both work on one
    // governed state.
    state->command_engines.push_back(engine);
    state->query_engines.push_back(engine);
    // The callback holds its own shared_ptr, so the engine stays alive as long as the context can
    // ask for its appearance.
    ctx = make_app_query_context(*state, [e = engine] { return e->appearance(); });
    // Without this wait the first timed AddThing would also pay for the index working through the
    // seeded log.
    wait_visible();
    if (!rt.block_on(state->thing_index->flush_checkpoint_now())) std::abort();
    // The start-up fold of the governed state, as the composition root warms
    // it in the background.
    if (!rt.block_on(engine->warm())) std::abort();
  }
  // Roots, lists under them and leaves under the lists (about ten events per
  // thing); every third leaf and every third list is a governed text thing
  // with field values set and changed.
  void seed(const std::string& text_doc) {
    std::vector<DomainEvent> batch;
    std::size_t n = 0;
    auto flush = [&](bool force) {
      // Does nothing for an empty batch, and unless forced waits for 5,000 events. The check runs
      // once per list, so batches overshoot: 22 lists leave 4,863 events waiting, and the 23rd
      // brings 5,084 and triggers the append.
      if (batch.empty() || (!force && batch.size() < 5000)) return;
      // Counted before the append, which moves the batch away; the clear() below brings the
      // moved-from vector back to a known empty state.
      events += batch.size();
      auto r = rt.block_on(state->event_store->append_batch(std::move(batch)));
      if (!r) std::abort();
      batch.clear();
    };
    // Numbers the seeded events seed-1, seed-2 and so on from one counter, so no id repeats within
    // the log.
    auto ev = [&] { return "seed-" + std::to_string(++n); };
    const std::string ts = "2026-06-01T12:00:00Z";
    // value is JSON text, not a plain value: a string brings its own quotes, as in R"("done")",
    // and a number is passed as 30.
    auto field = [&](const std::string& id, std::string_view field_id, std::string value) {
      batch.push_back(
          ThingFieldValueSet{ev(), id, std::string(field_id), std::move(value), kTextThing, std::nullopt, "peer", ts});
    };
    std::size_t count = 0;
    auto thing = [&](const std::string& id, const std::string& parent, int pos) {
      // Roots fail the first test and do not advance count. A list and its 19 leaves take 20
      // counts in a row, so each list starts at a multiple of 10 and is governed, as are its
      // leaves 0, 1, 9, 10 and 11: 6 things in 20, or 30%.
      const bool governed = !parent.empty() && count++ % 10 < 3;
      batch.push_back(ThingCreated{id, parent, id, "peer", "thing", governed ? kTextThing : "", "en", ts});
      if (!parent.empty()) {
        batch.push_back(ThingRankSet{ev(), id, order_key(pos) + "|" + id, "peer", ts, std::nullopt});
      }
      if (governed) {
        // A governed thing has its type definition published in the log before its first field
        // value is set.
        batch.push_back(ThingTypeVersionPublished{ev(), id, "@orvane/text-thing", "1.0.0", text_doc, "peer", ts});
        field(id, "@state", R"("active")");
      }
      return governed;
    };
    for (int r = 0; r < kRoots; ++r) {
      const std::string root = "root-" + std::to_string(r);
      thing(root, "", 0);
      for (int l = 0; l < kListsPerRoot; ++l) {
        const std::string list = root + "-list-" + std::to_string(l);
        lists.push_back(list);
        thing(list, root, l);
        for (int k = 0; k < 8; ++k) batch.push_back(ThingLabelSet{ev(), list, "List " + std::to_string(k), "peer", ts});
        for (int f = 0; f < kLeavesPerList; ++f) {
          const std::string leaf = list + "-leaf-" + std::to_string(f);
          // thing() returns whether the leaf came out governed; just those are collected for the
          // benchmarks, 5 per list and so 5,000 at full size.
          if (thing(leaf, list, f)) {
            governed_leaves.push_back(leaf);
            field(leaf, ttfp::kFieldStatus, R"("done")");
            field(leaf, ttfp::kFieldStatus, R"("open")");
            field(leaf, ttfp::kFieldNotes, R"("Bring the receipts")");
            field(leaf, ttfp::kFieldDuration, "30");
            field(leaf, ttfp::kFieldColor, R"("#3366ff")");
          } else {
            // Plain leaves get seven events here and governed ones get five above, but those
            // already have two more from thing(), so both kinds end with eleven.
            for (int k = 0; k < 3; ++k)
              batch.push_back(ThingLabelSet{ev(), leaf, "Leaf " + std::to_string(k), "peer", ts});
            batch.push_back(ThingStatusSet{ev(), leaf, "done", "peer", ts});
            batch.push_back(ThingStatusSet{ev(), leaf, "open", "peer", ts});
            batch.push_back(DoDateAdded{ev(), leaf, "2026-07-01", "peer", ts});
            batch.push_back(DoDateModified{ev(), leaf, "2026-07-02", "peer", ts});
          }
          batch.push_back(ThingSpecialSet{ev(), leaf, false, "peer", ts});
          batch.push_back(ThingLabelSet{ev(), leaf, "Leaf", "peer", ts});
        }
        flush(false);
      }
    }
    // Writes the remainder below 5,000, which the unforced calls leave behind.
    flush(true);
  }

  // Writes (pos + 1) * 1000 in base 36, padded to eight digits so that text order equals numeric
  // order: position 0 gives 000000rs and position 1 gives 000001jk. The steps of 1000 leave room
  // for keys in between.
  static std::string order_key(int pos) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned long long v = static_cast<unsigned long long>(pos + 1) * 1000;
    std::string s(8, '0');
    for (int i = 7; i >= 0 && v; --i, v /= 36) s[static_cast<std::size_t>(i)] = kDigits[v % 36];
    return s;
  }

  // Spins until the projection has applied everything stored so far.
  void wait_visible() {
    // The head is read once, so the wait has a fixed end even if more events are appended
    // meanwhile.
    auto head = rt.block_on(state->event_store->head_seq());
    if (!head) std::abort();
    while (state->thing_index->last_applied_seq() < *head) std::this_thread::yield();
  }
};

World& world() {
  // Built on the first call and shared by all benchmarks here, so the things that AddThing creates
  // are still there for whatever runs later.
  static World* w = new World();
  return *w;
}

void report(benchmark::State& st, bench::Latencies& us) {
  if (us.report(st, world().events)) us.report_items(st);
}

// Times `call` (which answers a Result) per iteration; `visible` also waits
// for the projection.
template <class Call>
void latency(benchmark::State& st, Call call, bool visible) {
  // Fetched before the loop, so seeding on the first use falls outside the timing.
  World& w = world();
  bench::Latencies us;
  std::size_t i = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto reply = call(w, i++);
    if (!reply) {
      st.SkipWithError(reply.error().message.c_str());
      // SkipWithError does not leave a range-based loop by itself, so the break is needed, and it
      // also keeps the failed call out of the latencies.
      break;
    }
    // Sits between the two clock readings on purpose: the latency then includes the time until the
    // projection has applied the new events.
    if (visible) w.wait_visible();
    us.stop(t0);
  }
  report(st, us);
}

const std::string& governed_leaf(World& w, std::size_t i) {
  // Steps through the leaves in strides of 7919, so neighbouring iterations hit distant leaves:
  // with 5,000 leaves i = 0, 1, 2 give 0, 2919, 838. As 7919 is prime and does not divide 5,000,
  // all leaves come up before one repeats. The list must not be empty.
  return w.governed_leaves[(i * 7919) % w.governed_leaves.size()];
}

void add_thing(benchmark::State& st) {
  latency(
      st,
      [](World& w, std::size_t i) {
        // Parents rotate through the lists, so 300 calls at full size reach 300 different lists,
        // and even and odd calls alternate between the two placements.
        Command c{cmd::AddThing{.parent_id = w.lists[i % w.lists.size()],
                                .label = "Bench note",
                                .thing_type = "thing",
                                .place_at_bottom = i % 2 == 0}};
        return w.rt.block_on(commands::handle_command(w.state, std::move(c)));
      },
      true);
}

void set_thing_field_value(benchmark::State& st) {
  latency(
      st,
      [](World& w, std::size_t i) {
        // Both values differ from the seeded ones, where the notes say "Bring the receipts" and
        // the duration is 30, so the call has a real change to work out.
        Command c{cmd::SetThingFieldValue{.thing_id = governed_leaf(w, i),
                                          .field_id = std::string(ttfp::kFieldNotes),
                                          .value_json = R"("Call the shop first")",
                                          .staged_fields = {{std::string(ttfp::kFieldDuration), "45"}}}};
        return w.rt.block_on(commands::handle_command(w.state, std::move(c)));
      },
      false);
}

void get_governed_thing(benchmark::State& st) {
  latency(
      st,
      [](World& w, std::size_t i) {
        // The context is passed by reference, which holds because block_on keeps this frame alive
        // until the query has answered.
        return w.rt.block_on(handle_query(*w.ctx, Query{qry::GetGovernedThing{.thing_id = governed_leaf(w, i)}}));
      },
      false);
}

void get_next_form(benchmark::State& st) {
  latency(
      st,
      [](World& w, std::size_t i) {
        // Staged values are JSON text as in the seed, so the note carries its own quotes and the
        // boolean does not.
        Query q{qry::GetNextForm{.thing_id = governed_leaf(w, i),
                                 .staged_fields = {{std::string(ttfp::kFieldNotes), R"("Staged")"},
                                                   {std::string(ttfp::kFieldSpecial), "true"}}}};
        return w.rt.block_on(handle_query(*w.ctx, std::move(q)));
      },
      false);
}

// Real time is needed because the caller blocks while the runtime's threads do the work, which its
// own CPU time would miss. The fixed count also limits how many things this benchmark adds to the
// shared world.
BENCHMARK(add_thing)
    ->Name("governed/AddThing")
    ->Iterations(bench::rounds(300))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(set_thing_field_value)
    ->Name("governed/SetThingFieldValue")
    ->Iterations(bench::rounds(500))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(get_governed_thing)
    ->Name("governed/GetGovernedThing")
    ->Iterations(bench::rounds(500))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(get_next_form)
    ->Name("governed/GetNextForm")
    ->Iterations(bench::rounds(500))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
