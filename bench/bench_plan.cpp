// Latency of the plan queries on a store seeded with 100,000 events about
// 10,000 things in ten Things collections: GetMyPlan, and GetScheduledPlan
// for today with 50 goals, and with 300 goals in three time budgets. Goals
// are the open things assigned to this installation; the other things are
// done, someone else's or due after today, as a real log holds them.
//
// Reports p50_us and p99_us per query through handle_query_shared (what the
// IPC boundary calls before writing the answer out), the engine installed as
// the composition root installs it; the scheduler's own run on
// the same input (run_scheduler alone) is reported as the counter
// scheduler_us (its median). The machine these run on is shared, so beside
// the wall-clock percentiles `cpu_us` gives the process's CPU time per call
// (the query's own work, whatever the load).
//
// A reply is built once while its inputs stand still, so the query figures
// are those of a call that reuses it; `plan/GetMyPlan/rebuild` and
// `plan/GetScheduledPlan/300_3/rebuild` build it anew from the same folded
// inputs on every iteration, as the first call after a change does.
// GetMyPlan's is its text, as the IPC boundary sends it;
// `plan/GetMyPlan/rebuild/tree` makes the same text through plan items and a
// JSON tree, the way it was made before the text was written directly.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.hpp"
#include "bench_smoke.hpp"
#include "bench_temp_dir.hpp"
#include "core/app/app_query_context.hpp"
#include "core/async/runtime.hpp"
#include "core/base/timestamps.hpp"
#include "core/commands/handle_command.hpp"
#include "core/plan/plan_engine.hpp"
#include "core/plan/plan_projection.hpp"
#include "core/plan/scheduler_adapter.hpp"
#include "core/projection/checkpoint_store.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/handle_query.hpp"
#include "core/state/app_state.hpp"
#include "core/store/event_store.hpp"
#include "core/things/text_thing_field_projection.hpp"
#include "scheduler/run_scheduler.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;
namespace ttfp = text_thing_field_projection;

constexpr const char* kMe = "bench-install";
constexpr const char* kTextThing = "@orvane/text-thing@1.0.0";
const int kRoots = bench::sized(10, 2);
const int kThingsPerRoot = bench::sized(1000, 160);

std::string utc_day(std::int64_t days_from_today) {
  const std::int64_t now = utc_timestamp(std::chrono::system_clock::now()).unix_seconds;
  return format_utc((now / 86400 + days_from_today) * 86400, 0);
}

struct World {
  bench::TempDir tmp{"orvane-bench-plan"};
  std::filesystem::path dir = tmp.path();
  async::Runtime rt{4, 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<plan::PlanEngine> engine;
  std::shared_ptr<QueryContext> ctx;
  std::size_t events = 0;
  std::string today = utc_day(0);
  std::string tomorrow = utc_day(1);

  World(int goals, int budgets) {
    state->install_id = kMe;
    state->data_dir = dir;
    auto store = SqliteDomainEventStore::open((dir / "eventstore.sqlite3").string());
    if (!store) std::abort();
    state->event_store = *store;
    seed(goals, budgets);
    auto checkpoints = projection::ProjectionCheckpointStore::open((dir / "projection_checkpoints.sqlite3").string());
    if (!checkpoints) std::abort();
    state->thing_index =
        projection::ThingIndexProjection::open(*checkpoints, sync::DomainImportNotifier::create(nullptr));
    state->thing_index->start(state->event_store, &rt);
    engine = std::make_shared<plan::PlanEngine>(state->event_store, state->env, plan::this_install_only());
    state->command_engines.push_back(engine);
    state->query_engines.push_back(engine);
    ctx = make_app_query_context(*state);
    wait_visible();
    // The first fold of the log, as the first query after start-up makes it.
    if (!rt.block_on(engine->log()->current())) std::abort();
  }

  // About ten events per thing. The first `goals` leaves are open, assigned
  // here and due today or undated (a third of them in a budget when there
  // are budgets); the others are done here, due after today, or someone
  // else's.
  void seed(int goals, int budgets) {
    std::vector<DomainEvent> batch;
    std::size_t n = 0;
    auto flush = [&](bool force) {
      if (batch.empty() || (!force && batch.size() < 5000)) return;
      events += batch.size();
      if (!rt.block_on(state->event_store->append_batch(std::move(batch)))) std::abort();
      batch.clear();
    };
    auto ev = [&] { return "seed-" + std::to_string(++n); };
    const std::string ts = utc_day(-10);
    std::vector<std::string> budget_ids;
    for (int b = 0; b < budgets; ++b) {
      static constexpr const char* kWindows[] = {"morning", "afternoon", "evening"};
      const std::string id = "budget-" + std::to_string(b);
      budget_ids.push_back(id);
      batch.push_back(TimeBudgetCreated{
          ev(), id,
          std::string(R"({"name":"Budget )") + std::to_string(b) +
              R"(","total":{"type":"unlimited"},"periods":[{"id":"p","days":["monday","tuesday","wednesday","thursday","friday","saturday","sunday"],"window":{"type":")" +
              kWindows[b % 3] + R"("},"minimumHours":1.0,"maximumHours":3.0,"displayOrder":0}]})",
          kMe, ts});
    }
    auto field = [&](const std::string& id, std::string_view field_id, std::string value) {
      batch.push_back(
          ThingFieldValueSet{ev(), id, std::string(field_id), std::move(value), kTextThing, std::nullopt, kMe, ts});
    };
    int goal = 0;
    for (int r = 0; r < kRoots; ++r) {
      const std::string root = "root-" + std::to_string(r);
      batch.push_back(ThingCreated{root, "", "Collection " + std::to_string(r), kMe, "thing", "", "en", ts});
      for (int t = 0; t < kThingsPerRoot; ++t) {
        const std::string id = root + "-thing-" + std::to_string(t);
        batch.push_back(ThingCreated{id, root, id, kMe, "thing", kTextThing, "en", ts});
        batch.push_back(ThingRankSet{ev(), id, "r" + std::to_string(t) + "|" + id, kMe, ts, std::nullopt});
        batch.push_back(ThingLabelSet{ev(), id, "Thing " + std::to_string(t), kMe, ts});
        field(id, ttfp::kFieldDuration, std::to_string(5 * (1 + (t % 12))));
        const int kind = t % 10;
        if (goal < goals && kind == 0) {
          ++goal;
          batch.push_back(ThingAssigneeAdded{ev(), id, kMe, ts});
          if (t % 20 == 0) batch.push_back(DoDateAdded{ev(), id, today, kMe, ts});
          if (!budget_ids.empty() && t % 30 == 0) {
            field(id, ttfp::kFieldTimeBudget, "\"" + budget_ids[static_cast<std::size_t>(t / 30) % budget_ids.size()] + "\"");
          }
          batch.push_back(ThingStatusSet{ev(), id, "in_progress", kMe, ts});
          batch.push_back(ThingStatusSet{ev(), id, "open", kMe, ts});
        } else if (kind < 4) {
          // Done here, some of them on a date set on its own day.
          batch.push_back(ThingAssigneeAdded{ev(), id, kMe, ts});
          batch.push_back(DoDateAdded{ev(), id, utc_day(-(t % 7)), kMe, utc_day(-(t % 7))});
          batch.push_back(DoDateModified{ev(), id, utc_day(-(t % 5)), kMe, ts});
          batch.push_back(ThingStatusSet{ev(), id, "done", kMe, utc_day(-(t % 3))});
        } else if (kind < 7) {
          // Coming up, whoever it is for.
          batch.push_back(ThingAssigneeAdded{ev(), id, "peer", ts});
          batch.push_back(DoDateAdded{ev(), id, utc_day(1 + t % 9), kMe, ts});
          batch.push_back(ThingStatusSet{ev(), id, "open", kMe, ts});
          batch.push_back(ThingLabelSet{ev(), id, "Later " + std::to_string(t), kMe, ts});
        } else {
          batch.push_back(ThingAssigneeAdded{ev(), id, "peer", ts});
          batch.push_back(ThingStatusSet{ev(), id, "open", "peer", ts});
          batch.push_back(ThingLabelSet{ev(), id, "Theirs " + std::to_string(t), "peer", ts});
          batch.push_back(ThingSpecialSet{ev(), id, true, "peer", ts});
        }
        batch.push_back(ThingLabelSet{ev(), id, "Thing " + std::to_string(t), kMe, ts});
        batch.push_back(ThingSpecialSet{ev(), id, false, kMe, ts});
        flush(false);
      }
    }
    flush(true);
  }

  void wait_visible() {
    auto head = rt.block_on(state->event_store->head_seq());
    if (!head) std::abort();
    while (state->thing_index->last_applied_seq() < *head) std::this_thread::yield();
  }

  // run_scheduler alone on the input GetScheduledPlan builds: its median.
  double scheduler_median_us() {
    auto snap = rt.block_on(engine->log()->current());
    if (!snap) std::abort();
    auto index = state->thing_index->get();
    auto run = plan::build_scheduler_input(*index, {kMe}, *(*snap)->budgets, today, tomorrow, 0);
    if (!run) std::abort();
    std::vector<double> us;
    for (int i = 0; i < 21; ++i) {
      const auto t0 = Clock::now();
      auto out = scheduler::run_scheduler(run->input);
      benchmark::DoNotOptimize(out);
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
  }
};

World& world(int goals, int budgets) {
  if (goals == 50) {
    static World* w = new World(50, 0);
    return *w;
  }
  static World* w = new World(300, 3);
  return *w;
}

void report(benchmark::State& st, bench::Latencies& us, const World& w) {
  if (us.report(st, w.events)) us.report_items(st);
}

void latency(benchmark::State& st, World& w, const QueryVariant& query) {
  bench::Latencies us;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto reply = w.rt.block_on(handle_query_shared(*w.ctx, Query{query}));
    if (!reply) {
      st.SkipWithError(reply.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
    us.stop(t0);
  }
  us.report_cpu(st);
  report(st, us, w);
}

void get_my_plan(benchmark::State& st) {
  World& w = world(50, 0);
  latency(st, w, qry::GetMyPlan{w.today, w.tomorrow, 0});
}

void get_scheduled_plan(benchmark::State& st, int goals, int budgets) {
  World& w = world(goals, budgets);
  latency(st, w, qry::GetScheduledPlan{w.today, w.tomorrow, 0});
  st.counters["scheduler_us"] = w.scheduler_median_us();
}

// A reply built anew from the folded inputs, as the first call after a
// change builds it (later calls reuse it while nothing moves).
template <class Build>
void rebuild(benchmark::State& st, World& w, const Build& build) {
  bench::Latencies us;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto reply = build();
    benchmark::DoNotOptimize(reply);
    us.stop(t0);
  }
  us.report_cpu(st);
  report(st, us, w);
}

void get_my_plan_rebuild(benchmark::State& st) {
  World& w = world(50, 0);
  auto snap = w.rt.block_on(w.engine->log()->current());
  if (!snap) std::abort();
  auto index = w.state->thing_index->get();
  rebuild(st, w, [&] { return plan::write_my_plan(*index, {kMe}, **snap, w.today, w.tomorrow, 0); });
}

void get_my_plan_rebuild_tree(benchmark::State& st) {
  World& w = world(50, 0);
  auto snap = w.rt.block_on(w.engine->log()->current());
  if (!snap) std::abort();
  auto index = w.state->thing_index->get();
  rebuild(st, w, [&] {
    return json::write_tree(plan::to_tree(plan::build_plan(*index, {kMe}, **snap, w.today, w.tomorrow, 0)));
  });
}

void get_scheduled_plan_rebuild(benchmark::State& st) {
  World& w = world(300, 3);
  auto snap = w.rt.block_on(w.engine->log()->current());
  if (!snap) std::abort();
  auto index = w.state->thing_index->get();
  rebuild(st, w, [&] {
    auto plan = plan::build_scheduled_plan(*index, {kMe}, *(*snap)->budgets, w.today, w.tomorrow, 0);
    if (!plan) std::abort();
    return plan::to_tree(*plan);
  });
  st.counters["scheduler_us"] = w.scheduler_median_us();
}

BENCHMARK(get_my_plan)
    ->Name("plan/GetMyPlan")
    ->Iterations(bench::rounds(300))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(get_scheduled_plan, fifty, 50, 0)
    ->Name("plan/GetScheduledPlan/50")
    ->Iterations(bench::rounds(100))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(get_scheduled_plan, three_hundred, 300, 3)
    ->Name("plan/GetScheduledPlan/300_3")
    ->Iterations(bench::rounds(50))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(get_my_plan_rebuild)
    ->Name("plan/GetMyPlan/rebuild")
    ->Iterations(bench::rounds(100))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(get_my_plan_rebuild_tree)
    ->Name("plan/GetMyPlan/rebuild/tree")
    ->Iterations(bench::rounds(100))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(get_scheduled_plan_rebuild)
    ->Name("plan/GetScheduledPlan/300_3/rebuild")
    ->Iterations(bench::rounds(30))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
