/*
 * Turns the thing index and the time budgets into one scheduler run and turns the scheduler's
 * answer back into the scheduled plan. Timestamps are read as instants, shifted by the caller's
 * offset into zone-less local date-times for the scheduler, and written back with that same
 * offset. build_scheduler_input gathers goals, budgets and finished tasks into a SchedulerRun.
 * scheduled_plan_from runs it and keeps what begins inside the requested window, which can be
 * shorter than the span the scheduler sees. The run also carries each goal's collection root and
 * the offset, so the second step needs neither the index nor the budgets.
 */
#include "core/plan/scheduler_adapter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/base/timestamps.hpp"
#include "core/definition_kernel/text.hpp"
#include "scheduler/run_scheduler.hpp"

namespace orvane::plan {
namespace {

using scheduler::DateTime;
namespace chr = std::chrono;

// 25:59:59, so whole-minute offsets up to ±1559 pass: 1559 × 60 = 93540, while 1560 × 60 = 93600
// is refused.
constexpr std::int64_t kMaxOffsetSeconds = 93599;
constexpr std::int64_t kSlotSeconds = 300;
constexpr std::int64_t kDaySeconds = 86400;
// The scheduler's date-times count nanoseconds in 64 bits (years 1678 to
// 2261); a little inside that keeps the margin days representable.
constexpr std::int64_t kMaxLocalSeconds = 9'200'000'000;

// Rounds toward negative infinity where plain division rounds toward zero, so times before 1970
// fall in the slot or day that holds them: floor_div(-1, 300) is -1, not 0. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Floors rather than truncates, so a fraction of a second before 1970 belongs to the earlier
// second.
std::int64_t seconds_of(DateTime t) { return chr::floor<chr::seconds>(t.time_since_epoch()).count(); }
DateTime at_seconds(std::int64_t s) { return DateTime(chr::seconds(s)); }

DateTime floor_to_grid(DateTime t) { return at_seconds(floor_div(seconds_of(t), kSlotSeconds) * kSlotSeconds); }
DateTime ceil_to_grid(DateTime t) {
  // Tested on the full nanosecond count: 09:05:00.5 is off the grid and goes to 09:10, though its
  // whole seconds alone would look aligned.
  if (t.time_since_epoch() % chr::seconds(kSlotSeconds) == chr::nanoseconds(0)) return t;
  return at_seconds((floor_div(seconds_of(t), kSlotSeconds) + 1) * kSlotSeconds);
}
DateTime day_start(DateTime t) { return at_seconds(floor_div(seconds_of(t), kDaySeconds) * kDaySeconds); }

// 5 × ⌊(m + 2) / 5⌋ of the hours in whole minutes: the nearest multiple of 5.
scheduler::Amount nearest_five_minutes(double hours) {
  // NaN, infinite, zero and negative hours all count as no time.
  if (!std::isfinite(hours) || hours <= 0) return 0;
  // The cap keeps llround within 64 bits for huge hours. 1.03 hours is 61.8 minutes, rounded to
  // 62, and 5 × (64 / 5) gives 60; 1.05 hours is 63 minutes and gives 65.
  const double minutes = std::min(hours * 60.0, 1e15);
  const auto m = static_cast<std::uint64_t>(std::llround(minutes));
  return 5 * ((m + 2) / 5);
}

std::optional<scheduler::Weekday> day_of(std::string_view text) {
  const std::string d = definition_kernel::ascii_lower(definition_kernel::trim_white_space(text));
  // The position in this table is cast straight to scheduler::Weekday, so the order must match
  // that enum, Monday being 0.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"monday", "mon"}, {"tuesday", "tue"},  {"wednesday", "wed"}, {"thursday", "thu"},
      {"friday", "fri"}, {"saturday", "sat"}, {"sunday", "sun"}};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (d == kNames[i].first || d == kNames[i].second) return static_cast<scheduler::Weekday>(i);
  }
  return std::nullopt;
}

bool has_assignee_in(const ThingRecord& r, const InstallSet& me) {
  return std::any_of(r.assignees.begin(), r.assignees.end(), [&](const std::string& a) { return me.contains(a); });
}

// The visible records that pass `keep`, in id order: the thing index keeps
// no order of its own, and goals and budgets should reach the scheduler in
// a stable one.
template <class Keep>
std::vector<const ThingRecord*> records_by_id(const ThingIndex& index, Keep keep) {
  // The pointers lead into the index's own records, so the result must not outlive the index or a
  // change to it.
  std::vector<const ThingRecord*> out;
  for (const auto& [id, r] : index.records) {
    if (keep(r) && index.visible.contains(id)) out.push_back(&r);
  }
  std::sort(out.begin(), out.end(), [](const ThingRecord* a, const ThingRecord* b) { return a->id < b->id; });
  return out;
}

}  // namespace

bool instant_less(std::string_view a, std::string_view b) { return compare_timestamp_texts(a, b) < 0; }

// The result is the wall-clock time at the offset, with no zone attached: 2025-03-10T23:30:00Z at
// +60 becomes 2025-03-11 00:30. A fraction of a second is dropped, which build_scheduler_input
// makes up for at the window's end.
Result<DateTime> iso_to_local_naive(std::string_view text, std::int32_t utc_offset_minutes) {
  const std::int64_t offset = std::int64_t{utc_offset_minutes} * 60;
  if (offset < -kMaxOffsetSeconds || offset > kMaxOffsetSeconds) return fail("seconds was not in range");
  auto ts = parse_rfc3339(text);
  if (!ts) return fail(std::move(ts.error()));
  const std::int64_t local = ts->unix_seconds + offset;
  if (local < -kMaxLocalSeconds || local > kMaxLocalSeconds) return fail("local datetime out of valid range");
  return at_seconds(local);
}

// Attaches the offset without shifting the time, since `t` is already local; it must be the offset
// the time was made with. An offset out of range is written as Z.
std::string naive_to_iso(DateTime t, std::int32_t utc_offset_minutes) {
  std::int64_t minutes = utc_offset_minutes;
  if (minutes * 60 < -kMaxOffsetSeconds || minutes * 60 > kMaxOffsetSeconds) minutes = 0;
  std::string out = scheduler::format_date_time(t);
  if (minutes == 0) return out + "Z";
  const std::int64_t magnitude = minutes < 0 ? -minutes : minutes;
  // RFC 3339 offset hours stop at 23, so offsets from 24:00 up are left off the text.
  if (magnitude >= 1440) return out;
  return out + fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// The local day holding the do-date, from its midnight to the next, whatever offset the do-date
// text itself was written with.
std::optional<std::pair<DateTime, DateTime>> do_date_to_start_deadline(std::string_view do_date,
                                                                       std::int32_t utc_offset_minutes) {
  auto local = iso_to_local_naive(do_date, utc_offset_minutes);
  if (!local) return std::nullopt;
  const DateTime start = day_start(*local);
  // The start can fit the scheduler's range while the deadline a day later does not.
  if (seconds_of(start) + kDaySeconds > kMaxLocalSeconds) return std::nullopt;
  return std::pair{start, at_seconds(seconds_of(start) + kDaySeconds)};
}

// None when no period is usable, or when a period with a known day has a window that does not
// read. Weekly sums are added from the rounded period values, so they agree with the periods the
// scheduler gets.
std::optional<scheduler::Budget> time_budget_to_scheduler_budget(const TimeBudgetRecord& r) {
  scheduler::Budget b;
  b.id = r.id;
  b.title = r.name;
  scheduler::Amount min_sum = 0;
  scheduler::Amount max_sum = 0;
  for (const auto& p : r.periods) {
    scheduler::BudgetPeriod sp;
    for (const auto& d : p.days) {
      if (auto w = day_of(d)) sp.on_days.push_back(*w);
    }
    // Skipped before its window is read, so a period without a known day cannot fail the budget.
    if (sp.on_days.empty()) continue;
    auto window = window_minutes(p.window);
    if (!window) return std::nullopt;
    // A custom window off the 5-minute grid is narrowed onto it, so one
    // budget typed as 09:07 does not fail the whole plan.
    const std::uint32_t after = (window->first + 4) / 5 * 5;
    // 09:07 is minute 547 and moves up to 550; an end at 10:58 is minute 658 and moves down to
    // 655.
    const std::uint32_t before = window->second / 5 * 5;
    // Narrowing can leave nothing: 09:06 to 09:09 becomes 550 to 545.
    if (before <= after) continue;
    sp.id = p.id;
    sp.window = {after, before};
    sp.min_for_period = nearest_five_minutes(p.minimum_hours);
    sp.max_for_period = nearest_five_minutes(p.maximum_hours);
    min_sum += sp.min_for_period;
    max_sum += sp.max_for_period;
    b.periods.push_back(std::move(sp));
  }
  if (b.periods.empty()) return std::nullopt;
  b.min_per_week = min_sum;
  if (r.total.kind == BudgetTotal::Kind::Unlimited) {
    // Without a weekly total the periods' maxima are the limit. In each of the three cases the
    // weekly maximum is kept from falling below the minimum.
    b.max_per_week = std::max(max_sum, min_sum);
  } else if (std::isfinite(r.total.hours) && r.total.hours > 0) {
    b.max_per_week = std::max(nearest_five_minutes(r.total.hours), min_sum);
  } else {
    // A total that is zero, negative or not finite allows just the minimum.
    b.max_per_week = min_sum;
  }
  return b;
}

Result<SchedulerRun> build_scheduler_input(const ThingIndex& index, const InstallSet& me,
                                           const TimeBudgetFold& budgets, std::string_view start_iso,
                                           std::string_view end_iso, std::int32_t utc_offset_minutes,
                                           std::optional<std::string_view> now_iso) {
  SchedulerRun run;
  run.utc_offset_minutes = utc_offset_minutes;
  auto start_local = iso_to_local_naive(start_iso, utc_offset_minutes);
  if (!start_local) return fail(std::move(start_local.error()));
  auto end_local = iso_to_local_naive(end_iso, utc_offset_minutes);
  if (!end_local) return fail(std::move(end_local.error()));
  // iso_to_local_naive keeps whole seconds; the end rounds up when they or
  // the minute are off the grid.
  auto end_exact = parse_rfc3339(end_iso);
  DateTime end = ceil_to_grid(*end_local);
  // An end at 10:00:00.5 arrives here as 10:00, already on the grid, so ceil_to_grid leaves it and
  // the half second would be cut off; one more slot makes it 10:05. An end that was off the grid
  // has already moved past its fraction.
  if (end_exact && end_exact->nanos != 0 && end == *end_local) end = at_seconds(seconds_of(end) + kSlotSeconds);
  const DateTime start = floor_to_grid(*start_local);
  if (end <= start) return fail("scheduling window end must be after start");
  run.window_start = start;
  run.window_end = end;

  const auto& by_id = budgets.by_id();
  // A missing, unknown or archived budget gives null, and the goal is then scheduled without one.
  const auto live_budget = [&](const SharedString& id) -> const TimeBudgetRecord* {
    if (!id) return nullptr;
    auto it = by_id.find(*id);
    return it == by_id.end() || it->second.archived ? nullptr : &it->second;
  };

  std::vector<const TimeBudgetRecord*> budget_order;
  const auto open_goals =
      records_by_id(index, [&](const ThingRecord& r) { return r.status != "done" && has_assignee_in(r, me); });
  for (const ThingRecord* r : open_goals) {
    auto root = resolve_things_collection_root_from_index(index, r->id);
    if (!root) continue;
    scheduler::Goal g;
    if (!r->do_date) {
      // No do-date: free to start from the epoch on, with no deadline set.
      g.start = at_seconds(0);
    } else if (!instant_less(*r->do_date, end_iso)) {
      // Due at or after the requested end. These tests use the caller's own bounds, not the ones
      // widened to the grid.
      continue;
    } else if (instant_less(*r->do_date, start_iso)) {
      // Overdue things get the whole window, as their own day has passed.
      g.start = start;
      g.deadline = end;
    } else if (auto day = do_date_to_start_deadline(*r->do_date, utc_offset_minutes)) {
      // Due within the window: confined to its local day, which may begin before the window does.
      g.start = day->first;
      g.deadline = day->second;
    } else {
      // The do-date's day cannot be expressed in the scheduler's range, so the goal gets the
      // window instead.
      g.start = start;
      g.deadline = end;
    }
    std::uint64_t minutes = r->duration_minutes.value_or(60);
    if (minutes % 5 != 0) {
      // Rounds up to a multiple of 5, 61 to 65; close to the type's maximum it rounds down, since
      // rounding up could wrap to a tiny duration.
      minutes = minutes > std::numeric_limits<std::uint64_t>::max() - 5 ? minutes / 5 * 5 : (minutes / 5 + 1) * 5;
    }
    g.min_duration = minutes;
    g.id = r->id;
    g.title = r->label;
    if (const TimeBudgetRecord* b = live_budget(r->time_budget_id)) {
      g.budget_id = b->id;
      // Each budget is listed once, in the order goals first name it; goals come sorted by id, so
      // that order is stable too.
      if (std::find(budget_order.begin(), budget_order.end(), b) == budget_order.end()) budget_order.push_back(b);
    }
    // scheduled_plan_from looks roots up here, and drops output whose goal has no entry.
    run.goal_roots.emplace(r->id, std::move(*root));
    run.input.goals.push_back(std::move(g));
  }
  // A budget that does not convert stays named by its goals, so the run
  // fails with the scheduler's own text for it.
  for (const TimeBudgetRecord* b : budget_order) {
    if (auto converted = time_budget_to_scheduler_budget(*b)) run.input.budgets.push_back(std::move(*converted));
  }

  const auto done = records_by_id(
      index, [&](const ThingRecord& r) { return r.status == "done" && r.status_ts && has_assignee_in(r, me); });
  for (const ThingRecord* r : done) {
    // Only completions from the start up to, but not including, the end count.
    if (instant_less(*r->status_ts, start_iso) || !instant_less(*r->status_ts, end_iso)) continue;
    if (!resolve_things_collection_root_from_index(index, r->id)) continue;
    auto done_at = iso_to_local_naive(*r->status_ts, utc_offset_minutes);
    // A completion time that does not convert counts as done at the window's start.
    const DateTime completed = done_at ? floor_to_grid(*done_at) : start;
    DateTime task_start = start;
    if (r->do_date && !instant_less(*r->do_date, start_iso)) {
      // Finished early: a task due at or after the end is not part of this window.
      if (!instant_less(*r->do_date, end_iso)) continue;
      if (auto day = do_date_to_start_deadline(*r->do_date, utc_offset_minutes)) task_start = day->first;
    }
    run.input.tasks_completed_today.push_back({r->id, task_start, completed});
  }

  run.input.start_date = start;
  run.input.end_date = end;
  // Budgets carry weekly amounts, so the scheduler is given at least seven days. For a one-day
  // window it plans the week, and window_end, left as it was, limits the reply to that day.
  if (!run.input.budgets.empty()) run.input.end_date = std::max(end, start + chr::days(7));
  run.input.schema_version = 2;
  // A slot that has begun is gone: placement starts at the next one.
  if (now_iso) {
    if (auto now_local = iso_to_local_naive(*now_iso, utc_offset_minutes)) {
      const DateTime from = ceil_to_grid(*now_local);
      // Set only when it falls after the start: at 09:02 in a window from 08:00, placement begins
      // at 09:05. The cap covers a `now` past the end, and a `now` that does not read is ignored.
      if (from > start) run.input.placement_start = std::min(from, run.input.end_date);
    }
  }
  return run;
}

Result<ScheduledPlanDto> scheduled_plan_from(const SchedulerRun& run) {
  auto output = scheduler::run_scheduler(run.input);
  if (!output) return fail(output.error().message());
  ScheduledPlanDto plan;
  const auto root_of = [&](const std::string& id) -> const std::string* {
    auto it = run.goal_roots.find(id);
    return it == run.goal_roots.end() ? nullptr : &it->second;
  };
  for (const auto& day : output->tasks) {
    for (const auto& t : day.tasks) {
      const std::string* root = root_of(t.goal_id);
      // Only the start is tested, so a slot that begins inside the window and ends after it is
      // kept whole.
      if (!root || t.start < run.window_start || t.start >= run.window_end) continue;
      plan.slots.push_back({t.goal_id, *root, t.title, naive_to_iso(t.start, run.utc_offset_minutes),
                            naive_to_iso(t.end, run.utc_offset_minutes), t.duration});
    }
  }
  for (const auto& a : output->impossible) {
    const std::string* root = root_of(a.id);
    // Shortfalls are filtered by where their period begins, which drops those of the extra budget
    // days.
    if (!root || a.period_start < run.window_start || a.period_start >= run.window_end) continue;
    std::optional<std::string> end;
    if (a.period_end) end = naive_to_iso(*a.period_end, run.utc_offset_minutes);
    plan.impossible.push_back(
        {a.id, *root, a.minutes_missing, naive_to_iso(a.period_start, run.utc_offset_minutes), std::move(end)});
  }
  return plan;
}

Result<ScheduledPlanDto> build_scheduled_plan(const ThingIndex& index, const InstallSet& me,
                                              const TimeBudgetFold& budgets, std::string_view start_iso,
                                              std::string_view end_iso, std::int32_t utc_offset_minutes,
                                              std::optional<std::string_view> now_iso) {
  auto run = build_scheduler_input(index, me, budgets, start_iso, end_iso, utc_offset_minutes, now_iso);
  if (!run) return fail(std::move(run.error()));
  return scheduled_plan_from(*run);
}

json::Tree to_tree(const ScheduledPlanDto& plan) {
  json::Tree slots = json::Tree::array();
  for (const auto& s : plan.slots) {
    json::Tree o = json::Tree::object();
    o["thingId"] = s.thing_id;
    o["thingsCollectionId"] = s.things_collection_id;
    o["title"] = s.title;
    o["start"] = s.start;
    o["end"] = s.end;
    o["durationMinutes"] = s.duration_minutes;
    slots.push_back(std::move(o));
  }
  json::Tree impossible = json::Tree::array();
  for (const auto& i : plan.impossible) {
    json::Tree o = json::Tree::object();
    o["thingId"] = i.thing_id;
    o["thingsCollectionId"] = i.things_collection_id;
    o["minutesMissing"] = i.minutes_missing;
    o["periodStart"] = i.period_start;
    // An open-ended period is written as null, so the key is present either way.
    o["periodEnd"] = i.period_end ? json::Tree(*i.period_end) : json::Tree(nullptr);
    impossible.push_back(std::move(o));
  }
  json::Tree out = json::Tree::object();
  out["schemaVersion"] = plan.schema_version;
  out["slots"] = std::move(slots);
  out["impossible"] = std::move(impossible);
  return out;
}

}  // namespace orvane::plan
