// Goal scheduler: whole runs of run_scheduler over realistic inputs, from a
// day of goals without budgets to a week of 2,000 goals in 10 budgets, and the
// curve of one input over windows of 1 to 28 days.

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>

#include "bench_smoke.hpp"
#include "scheduler/run_scheduler.hpp"

namespace sc = orvane::scheduler;

namespace {

// Monday 2024-05-06 at midnight.
sc::DateTime monday() { return sc::make_date_time(2024, 5, 6); }

struct Shape {
  int goals = 0;
  int budgets = 0;
  int periods = 0;
  int days = 1;
  // Share of goals of more than 8 hours (placed slot by slot).
  double long_share = 0;
};

// Budget periods cycle through morning, afternoon and evening windows on
// weekdays or weekends; two thirds of the goals belong to a budget; about a
// third have a deadline inside the window and a few a later start or notOn
// hour. Deterministic: one fixed seed.
sc::Input make_input(const Shape& s) {
  std::mt19937_64 rng(0x5eed + s.goals * 31 + s.budgets);
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) { return lo + rng() % (hi - lo + 1); };
  sc::Input in;
  in.start_date = monday();
  in.end_date = sc::add_days(in.start_date, s.days);
  in.schema_version = 2;
  static constexpr std::uint64_t kWindows[][2] = {{480, 720}, {780, 1020}, {1080, 1320}, {360, 480}, {1200, 60}};
  for (int b = 0; b < s.budgets; ++b) {
    sc::Budget budget;
    budget.id = "budget-" + std::to_string(b);
    budget.title = "Budget " + std::to_string(b);
    std::uint64_t min_sum = 0;
    std::uint64_t max_sum = 0;
    for (int p = 0; p < s.periods; ++p) {
      sc::BudgetPeriod period;
      period.id = budget.id + "-p" + std::to_string(p);
      const auto& w = kWindows[(b + p) % 5];
      period.window = {w[0], w[1]};
      if ((b + p) % 3 == 2) {
        period.on_days = {sc::Weekday::Saturday, sc::Weekday::Sunday};
      } else {
        period.on_days = {sc::Weekday::Monday, sc::Weekday::Tuesday, sc::Weekday::Wednesday, sc::Weekday::Thursday,
                          sc::Weekday::Friday};
      }
      period.min_for_period = 60 * pick(1, 4);
      period.max_for_period = period.min_for_period + 60 * pick(2, 8);
      min_sum += period.min_for_period;
      max_sum += period.max_for_period;
      budget.periods.push_back(std::move(period));
    }
    budget.min_per_week = min_sum;
    budget.max_per_week = max_sum;
    in.budgets.push_back(std::move(budget));
  }
  for (int g = 0; g < s.goals; ++g) {
    sc::Goal goal;
    goal.id = "goal-" + std::to_string(g);
    goal.title = "Goal " + std::to_string(g);
    const bool long_goal = static_cast<double>(rng() % 1000) < s.long_share * 1000;
    goal.min_duration = long_goal ? 5 * pick(100, 150) : 5 * pick(3, 36);
    if (s.budgets > 0 && rng() % 3 != 0) goal.budget_id = "budget-" + std::to_string(rng() % s.budgets);
    if (rng() % 3 == 0) {
      const std::uint64_t day = rng() % s.days;
      goal.deadline = sc::add_minutes(in.start_date, static_cast<std::int64_t>((day + 1) * 1440));
      if (rng() % 4 == 0) goal.start = sc::add_minutes(in.start_date, static_cast<std::int64_t>(day * 1440 + 480));
    }
    if (rng() % 10 == 0) {
      const auto at = sc::add_minutes(in.start_date, static_cast<std::int64_t>(5 * pick(0, 288 * s.days - 12)));
      goal.not_on = std::vector<sc::Slot>{{at, sc::add_minutes(at, 60)}};
    }
    in.goals.push_back(std::move(goal));
  }
  return in;
}

void run(benchmark::State& state, const Shape& s) {
  const sc::Input in = make_input(s);
  std::size_t tasks = 0;
  for (auto _ : state) {
    auto out = sc::run_scheduler(in);
    if (!out) throw std::runtime_error(out.error().message());
    tasks = 0;
    for (const auto& d : out->tasks) tasks += d.tasks.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["goals"] = s.goals;
  state.counters["tasks"] = static_cast<double>(tasks);
  state.SetItemsProcessed(state.iterations() * s.goals);
}

constexpr Shape kWeek300{300, 3, 3, 7, 0.10};

void BM_day_50_goals(benchmark::State& state) { run(state, {50, 0, 0, 1, 0}); }
void BM_week_300_goals_3_budgets(benchmark::State& state) { run(state, kWeek300); }
void BM_week_2000_goals_10_budgets(benchmark::State& state) {
  run(state, {orvane::bench::sized(2000, 100), 10, 3, 7, 0.10});
}
void BM_curve(benchmark::State& state) {
  Shape s = kWeek300;
  s.days = static_cast<int>(state.range(0));
  run(state, s);
}

}  // namespace

BENCHMARK(BM_day_50_goals)->Name("scheduler/day_50_goals")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_week_300_goals_3_budgets)->Name("scheduler/week_300_goals_3_budgets")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_week_2000_goals_10_budgets)->Name("scheduler/week_2000_goals_10_budgets")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curve)->Name("scheduler/curve")->Arg(1)->Arg(7)->Arg(14)->Arg(28)->Unit(benchmark::kMillisecond);
