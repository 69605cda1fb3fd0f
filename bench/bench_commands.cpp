// Latency of the thing commands through handle_command, on a store seeded
// with 200,000 events about 20,000 things, each measured until its change is
// visible in the thing index (the projection has applied every stored event).
//
// Reports p50_us and p99_us per command.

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
#include "core/async/runtime.hpp"
#include "core/commands/handle_command.hpp"
#include "core/commands/rank_placement.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/projection/things_collection_purge.hpp"
#include "core/state/app_state.hpp"
#include "core/store/event_store.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

const int kRoots = bench::sized(20, 2);
const int kListsPerRoot = bench::sized(50, 3);
constexpr int kLeavesPerList = 19;

struct World {
  bench::TempDir tmp{"orvane-bench-commands"};
  std::filesystem::path dir = tmp.path();
  async::Runtime rt{4, 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::vector<std::string> lists;
  std::vector<std::string> leaves;

  World() {
    state->install_id = "bench-install";
    state->data_dir = dir;
    auto store = open_domain_event_store((dir / "eventstore.sqlite3").string());
    if (!store) std::abort();
    state->event_store = *store;
    seed();
    auto checkpoints = projection::ProjectionCheckpointStore::open((dir / "projection_checkpoints.sqlite3").string());
    if (!checkpoints) std::abort();
    state->thing_index = projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(nullptr));
    state->thing_index->start(state->event_store, &rt);
    wait_visible();
    // The start-up checkpoint of the projection is written in the background;
    // a flush queues behind it, so nothing is timed while it is on its way.
    if (!rt.block_on(state->thing_index->flush_checkpoint_now())) std::abort();
  }
  // Roots, lists under them and leaves under the lists; every leaf has been
  // renamed, had its status and do date changed; every list was renamed
  // often. About ten events per thing.
  void seed() {
    std::vector<DomainEvent> batch;
    std::size_t n = 0;
    auto flush = [&](bool force) {
      if (batch.empty() || (!force && batch.size() < 5000)) return;
      auto r = rt.block_on(state->event_store->append_batch(std::move(batch)));
      if (!r) std::abort();
      batch.clear();
    };
    auto ev = [&] { return "seed-" + std::to_string(++n); };
    const std::string ts = "2026-06-01T12:00:00Z";
    auto thing = [&](const std::string& id, const std::string& parent, int pos) {
      batch.push_back(ThingCreated{id, parent, id, "peer", "task", "", "en", ts});
      if (!parent.empty()) {
        batch.push_back(ThingRankSet{ev(), id, thing_order_key(pos) + "|" + id, "peer", ts, std::nullopt});
      }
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
          leaves.push_back(leaf);
          thing(leaf, list, f);
          for (int k = 0; k < 3; ++k) batch.push_back(ThingLabelSet{ev(), leaf, "Leaf " + std::to_string(k), "peer", ts});
          batch.push_back(ThingStatusSet{ev(), leaf, "done", "peer", ts});
          batch.push_back(ThingStatusSet{ev(), leaf, "open", "peer", ts});
          batch.push_back(DoDateAdded{ev(), leaf, "2026-07-01", "peer", ts});
          batch.push_back(DoDateModified{ev(), leaf, "2026-07-02", "peer", ts});
          batch.push_back(ThingSpecialSet{ev(), leaf, false, "peer", ts});
        }
        flush(false);
      }
    }
    flush(true);
  }

  static std::string thing_order_key(int pos) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned long long v = static_cast<unsigned long long>(pos + 1) * 1000;
    std::string s(8, '0');
    for (int i = 7; i >= 0 && v; --i, v /= 36) s[static_cast<std::size_t>(i)] = kDigits[v % 36];
    return s;
  }

  // Spins until the projection has applied everything stored so far.
  void wait_visible() {
    auto head = rt.block_on(state->event_store->head_seq());
    if (!head) std::abort();
    while (state->thing_index->last_applied_seq() < *head) std::this_thread::yield();
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

template <class Make>
void command_latency(benchmark::State& st, Make make) {
  World& w = world();
  bench::Latencies us;
  std::size_t i = 0;
  for (auto _ : st) {
    Command command{make(w, i++)};
    const auto t0 = Clock::now();
    auto reply = w.rt.block_on(commands::handle_command(w.state, std::move(command)));
    if (!reply) {
      st.SkipWithError(reply.error().message.c_str());
      break;
    }
    w.wait_visible();
    us.stop(t0);
  }
  if (us.report(st)) us.report_items(st);
}

void add_thing(benchmark::State& st) {
  command_latency(st, [](World& w, std::size_t i) {
    return cmd::AddThing{.parent_id = w.lists[i % w.lists.size()], .label = "Bench task", .thing_type = "task",
                         .place_at_bottom = i % 2 == 0};
  });
}

void rename_thing(benchmark::State& st) {
  command_latency(st, [](World& w, std::size_t i) {
    return cmd::RenameThing{.thing_id = w.leaves[(i * 7919) % w.leaves.size()], .label = "Renamed " + std::to_string(i)};
  });
}

void set_thing_status(benchmark::State& st) {
  command_latency(st, [](World& w, std::size_t i) {
    return cmd::SetThingStatus{.thing_id = w.leaves[(i * 7919) % w.leaves.size()],
                               .status = i % 2 ? "done" : "in_progress"};
  });
}

void set_thing_do_date(benchmark::State& st) {
  command_latency(st, [](World& w, std::size_t i) {
    return cmd::SetThingDoDate{.thing_id = w.leaves[(i * 7919) % w.leaves.size()],
                               .do_date = "2027-01-" + std::to_string(10 + i % 18)};
  });
}

// Moves the last child of a list to the top; the current order is read
// before the clock starts.
void set_thing_order(benchmark::State& st) {
  command_latency(st, [](World& w, std::size_t i) {
    const std::string& list = w.lists[(i * 31) % w.lists.size()];
    auto index = w.state->thing_index->get();
    std::vector<std::string> ids;
    for (const ThingRecord* r : commands::sorted_siblings(*index, list)) ids.push_back(r->id);
    std::rotate(ids.rbegin(), ids.rbegin() + 1, ids.rend());
    return cmd::SetThingOrder{.parent_id = list, .thing_ids = std::move(ids), .moved_thing_id = std::nullopt};
  });
}

// What a handler's first snapshot after a change costs: the projection copies
// its index then. Each iteration renames a leaf (untimed), waits for it to be
// applied, then times one get().
void snapshot_after_change(benchmark::State& st) {
  World& w = world();
  bench::Latencies us;
  std::size_t i = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto reply = w.rt.block_on(commands::handle_command(
        w.state, Command{cmd::RenameThing{.thing_id = w.leaves[i++ % w.leaves.size()], .label = "Again"}}));
    if (!reply) std::abort();
    w.wait_visible();
    st.ResumeTiming();
    const auto t0 = Clock::now();
    auto index = w.state->thing_index->get();
    benchmark::DoNotOptimize(index);
    us.stop(t0);
  }
  us.report(st);
}

BENCHMARK(snapshot_after_change)->Name("projection/get_after_change")->Iterations(bench::rounds(200))->UseRealTime();
BENCHMARK(add_thing)
    ->Name("command/AddThing")
    ->Iterations(bench::rounds(300))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(rename_thing)
    ->Name("command/RenameThing")
    ->Iterations(bench::rounds(300))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(set_thing_status)
    ->Name("command/SetThingStatus")
    ->Iterations(bench::rounds(300))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(set_thing_do_date)
    ->Name("command/SetThingDoDate")
    ->Iterations(bench::rounds(300))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(set_thing_order)
    ->Name("command/SetThingOrder")
    ->Iterations(bench::rounds(300))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
