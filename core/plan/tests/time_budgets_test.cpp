#include "core/plan/time_budgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::plan {
namespace {

BudgetPeriod period(std::vector<std::string> days, PeriodWindow window, double min, double max,
                    std::int64_t order = 0) {
  return BudgetPeriod{"p", std::move(days), std::move(window), min, max, order};
}
PeriodWindow custom(std::string s, std::string e) { return {PeriodWindow::Kind::Custom, std::move(s), std::move(e)}; }
const PeriodWindow kAny{PeriodWindow::Kind::AnyTime, "", ""};
const PeriodWindow kMorning{PeriodWindow::Kind::Morning, "", ""};
const PeriodWindow kEvening{PeriodWindow::Kind::Evening, "", ""};

TimeBudgetDefinition def(std::vector<BudgetPeriod> periods, BudgetTotal total = {BudgetTotal::Kind::Unlimited, 0},
                         std::string name = "Work") {
  return {std::move(name), total, std::move(periods)};
}

TEST(ParseHhmm, ReadsHoursAndMinutesWithinTheDay) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"24:00", 1440}, {"24:01", std::nullopt}, {"25:00", std::nullopt}, {"9", std::nullopt},
      {"+9:+05", 545}, {"7:5", 425},           {" 07 : 05 ", 425},     {"10:30:00", std::nullopt},
      {":30", std::nullopt}, {"-1:00", std::nullopt}, {"9:60", std::nullopt}, {"+:00", std::nullopt},
      {"99999999999:00", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_hhmm(text), want) << text;
}

TEST(ValidateDefinition, ReportsTheFirstProblemInCheckOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<TimeBudgetDefinition, std::optional<std::string>> cases[] = {
      {def({}, {BudgetTotal::Kind::Fixed, 0}, "  "), "Budget name is required"},
      {def({}, {BudgetTotal::Kind::Fixed, 0}), "Fixed total must be greater than zero"},
      {def({period({"monday"}, kAny, 1, 2)}, {BudgetTotal::Kind::Fixed, nan}), "Fixed total must be greater than zero"},
      {def({}), "A budget must have at least one period"},
      {def({period({"monday"}, kAny, 1, 2), period({}, kAny, 1, 2)}), "Period 2: select at least one weekday"},
      {def({period({"monday", "Tuesday", "x"}, kAny, 1, 2)}), "Period 1: unknown weekday 'Tuesday'"},
      {def({period({"monday"}, kAny, -1, 2)}), "Period 1: minimum hours must be zero or greater"},
      {def({period({"monday"}, kAny, -0.0, 2)}), std::nullopt},
      {def({period({"monday"}, kAny, inf, inf)}), "Period 1: minimum hours must be zero or greater"},
      {def({period({"monday"}, kAny, 2, 1)}), "Period 1: maximum hours must be greater than or equal to minimum hours"},
      {def({period({"monday"}, custom("x", "10:00"), 0, 1)}), "Period 1: invalid start time"},
      {def({period({"monday"}, custom("09:00", "24:30"), 0, 1)}), "Period 1: invalid end time"},
      {def({period({"monday"}, custom("09:00", "09:00"), 0, 0)}), "Period 1: end time must be later than start time"},
      {def({period({"monday"}, custom("09:00", "10:30"), 0, 1.5)}), std::nullopt},
      {def({period({"monday"}, custom("09:00", "10:30"), 0, 1.6)}),
       "Period 1: maximum hours cannot exceed the 1.5h window length"},
      {def({period({"monday"}, kMorning, 0, 7)}), "Period 1: maximum hours cannot exceed the 6h window length"},
      {def({period({"monday"}, custom("09:00", "09:20"), 0, 1)}),
       "Period 1: maximum hours cannot exceed the 0.3333333333333333h window length"},
      {def({period({"monday"}, kAny, 20, 24), period({"monday"}, kMorning, 5, 6)}),
       "Periods 1 and 2 overlap and their minimum hours cannot both fit in the shared time window"},
      {def({period({"monday"}, kAny, 18, 24), period({"monday"}, kMorning, 5, 6)}), std::nullopt},
      // No shared day, or windows that only touch: never an overlap.
      {def({period({"monday"}, kAny, 20, 24), period({"tuesday"}, kMorning, 5, 6)}), std::nullopt},
      {def({period({"monday"}, kMorning, 6, 6), period({"monday"}, custom("12:00", "13:00"), 1, 1)}), std::nullopt},
      {def({period({"monday"}, kAny, 1, 2)}, {BudgetTotal::Kind::Unlimited, -5}), std::nullopt},
  };
  for (const auto& [d, want] : cases) {
    std::string text;
    append_debug(text, d);
    EXPECT_EQ(validate_definition(d), want) << text;
  }
}

StoredDomainEvent created(std::int64_t seq, std::string id, const TimeBudgetDefinition& d, std::string ts,
                          std::string install = "i1") {
  std::string text;
  write_time_budget_definition(text, d);
  return {seq, TimeBudgetCreated{"e" + std::to_string(seq), std::move(id), std::move(text), std::move(install),
                                 std::move(ts)}};
}

TEST(BuildTimeBudgets, FoldsSortsAndSkipsWhatDoesNotApply) {
  const auto work = def({period({"friday"}, kMorning, 1, 2, 7), period({"monday"}, kEvening, 1, 2, 3),
                         period({"someday"}, kAny, 0, 1, 0)});
  std::vector<StoredDomainEvent> events = {
      // A definition set before its budget exists is lost.
      {1, TimeBudgetDefinitionSet{"e1", "b", R"({"name":"Early","total":{"type":"unlimited"},"periods":[]})", "i1",
                                  "2026-01-01T00:00:00Z"}},
      created(2, "b", def(work.periods, {BudgetTotal::Kind::Unlimited, 0}, "work"), "2026-01-02T00:00:00Z"),
      created(3, "a", def(work.periods, {BudgetTotal::Kind::Unlimited, 0}, "Work"), "2026-01-02T00:00:00Z"),
      created(4, "c", def(work.periods, {BudgetTotal::Kind::Unlimited, 0}, "ÉTÉ"), "2026-01-01T00:00:00Z", "i2"),
      // A second creation of an id and an unreadable definition change nothing.
      created(5, "a", def(work.periods, {BudgetTotal::Kind::Unlimited, 0}, "Other"), "2026-01-03T00:00:00Z"),
      {6, TimeBudgetDefinitionSet{"e6", "a", "not json", "i1", "2026-01-04T00:00:00Z"}},
      {7, TimeBudgetArchived{"e7", "c", "i1", "2026-01-05T00:00:00Z"}},
      {8, TimeBudgetArchived{"e8", "unknown", "i1", "2026-01-05T00:00:00Z"}},
  };
  const auto records = build_time_budgets(events);
  ASSERT_EQ(records.size(), 3u);
  // Case differs only: by createdAt, then id; "été" sorts after "work".
  EXPECT_EQ(records[0].id, "a");
  EXPECT_EQ(records[1].id, "b");
  EXPECT_EQ(records[2].id, "c");
  EXPECT_EQ(records[0].name, "Work");
  EXPECT_EQ(records[0].updated_at, "2026-01-02T00:00:00Z");
  EXPECT_TRUE(records[2].archived);
  EXPECT_EQ(records[2].updated_at, "2026-01-05T00:00:00Z");
  // Monday evening, Friday morning, then the period without a known day,
  // renumbered.
  ASSERT_EQ(records[0].periods.size(), 3u);
  EXPECT_EQ(records[0].periods[0].days[0], "monday");
  EXPECT_EQ(records[0].periods[1].days[0], "friday");
  EXPECT_EQ(records[0].periods[2].days[0], "someday");
  for (std::int64_t i = 0; i < 3; ++i) EXPECT_EQ(records[0].periods[i].display_order, i);

  // An install filter keeps only the budgets made there; an empty one none.
  EXPECT_EQ(build_time_budgets(events, std::unordered_set<std::string>{"i2"}).size(), 1u);
  EXPECT_TRUE(build_time_budgets(events, std::unordered_set<std::string>{}).empty());

  const json::Tree tree = record_to_tree(records[0]);
  EXPECT_EQ(json::write_tree(tree["periods"][0]),
            R"({"days":["monday"],"displayOrder":0,"id":"p","maximumHours":2.0,"minimumHours":1.0,"window":{"type":"evening"}})");
  EXPECT_EQ(json::write_tree(tree["total"]), R"({"type":"unlimited"})");
}

}  // namespace
}  // namespace orvane::plan
