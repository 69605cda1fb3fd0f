// The calendar grid: its size, index translation and range splitting.

#include "scheduler/models/calendar.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "scheduler_support.hpp"

namespace orvane::scheduler {
namespace {

using testing::dt;

// Ranges as "[s,e){claimants}" or "[s,e)=id@index".
std::string ranges(const Calendar& c) {
  std::string out;
  for (const auto& r : c.intervals()) {
    out += "[" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
    if (const auto* cl = std::get_if<Claimable>(&r.status)) {
      out += "{";
      bool first = true;
      for (auto t : cl->claimants.members()) {
        out += (first ? "" : ",") + std::to_string(t);
        first = false;
      }
      out += "}";
    } else {
      // A status that is not Claimable must be Occupied here; std::get throws for anything else.
      const auto& o = std::get<Occupied>(r.status);
      out += "=" + o.goal_id + "@" + std::to_string(o.activity_index);
    }
    // The space follows the last range too, so expected strings end with one.
    out += " ";
  }
  return out;
}

TEST(Calendar, GridAndIndexes) {
  const auto c = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  ASSERT_EQ(c.intervals().size(), 1u);
  // Three days of 288 slots: the window's day and a margin day on each side.
  EXPECT_EQ(c.slot_count(), 864u);
  EXPECT_EQ(c.get_index_of(dt("2024-05-05T00:00")), 0u);
  EXPECT_EQ(c.get_index_of(dt("2024-05-06T00:00")), 288u);
  // Times inside a slot round down to its start.
  EXPECT_EQ(c.get_index_of(dt("2024-05-06T00:04:59")), 288u);
  EXPECT_EQ(c.get_index_of(dt("2024-05-07T00:00")), 864u - 288u);
  // The calendar's very end is still accepted and gives 864, one past the last slot, because
  // ranges are half-open and need an index for their end.
  EXPECT_EQ(c.get_index_of(dt("2024-05-08T00:00")), 864u);
  EXPECT_EQ(c.date_time_of(300), dt("2024-05-06T01:00"));
  EXPECT_EQ(c.date_time_of(0), dt("2024-05-05T00:00"));

  // The margins are 24 hours counted from the window's own ends, not from midnight. The window's
  // five hours are 60 slots, so its end is at 288 + 60 = 348.
  const auto odd = Calendar::create(dt("2024-05-06T09:35"), dt("2024-05-06T14:35"));
  EXPECT_EQ(odd.slot_count(), 60u + 576u);
  EXPECT_EQ(odd.get_index_of(dt("2024-05-06T14:35")), 348u);
}

TEST(Calendar, IndexesOutsideTheMarginsAreABug) {
  const auto c = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  // A try block instead of EXPECT_THROW, because the message is compared as well. The date is one
  // slot past the last index accepted above.
  try {
    (void)c.get_index_of(dt("2024-05-08T00:05"));
    FAIL() << "no throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "can't request an index more than 1 day outside of calendar bounds for date 2024-05-08T00:05:00\n"
                 "Calendar starts at 2024-05-06T00:00:00 and ends at 2024-05-07T00:00:00");
  }
  // The same limit on the other side: one slot before the first margin day.
  EXPECT_THROW((void)c.get_index_of(dt("2024-05-04T23:55")), std::logic_error);
}

TEST(Calendar, RegisterSplitsAndAddsClaimants) {
  auto c = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  c.register_interval({300, 310}, 4);
  EXPECT_EQ(ranges(c), "[0,300){} [300,310){4} [310,864){} ");
  // The new ends cut [300, 310) at 305 and the free rest at 320. Only the slots shared by both
  // claims get two claimants.
  c.register_interval({305, 320}, 5);
  EXPECT_EQ(ranges(c), "[0,300){} [300,305){4} [305,310){4,5} [310,320){5} [320,864){} ");
  // Sets: the same claim again only splits.
  c.register_interval({302, 308}, 4);
  // Neighbouring ranges with equal claimants are not merged, so the cuts at 302 and 308 remain
  // visible.
  EXPECT_EQ(ranges(c), "[0,300){} [300,302){4} [302,305){4} [305,308){4,5} [308,310){4,5} [310,320){5} [320,864){} ");
  // Nothing to split for an empty interval.
  c.register_interval({400, 400}, 6);
  EXPECT_EQ(c.intervals().size(), 7u);
}

TEST(Calendar, RegisterOverAnOccupiedRangeSplitsButKeepsIt) {
  auto c = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  std::vector<Activity> acts(2);
  acts[0].goal_id = "a";
  acts[0].compatible_intervals = {{300, 320}};
  acts[0].block_size = 20;
  acts[0].status = ActivityStatus::Scheduled;
  // Registering the block first cuts the calendar at 300 and 320, so that the range to occupy has
  // edges of its own.
  c.register_interval({300, 320}, 0);
  c.occupy({300, 320}, 0, acts);
  c.register_interval({310, 330}, 1);
  // Activity 1 becomes a claimant of the free part [320, 330) only. Both halves of the occupied
  // range keep the same owner and index.
  EXPECT_EQ(ranges(c), "[0,300){} [300,310)=a@0 [310,320)=a@0 [320,330){1} [330,864){} ");
}

TEST(Calendar, OccupyNarrowsClaimantsAndWithdrawsTheirLostRanges) {
  auto c = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  std::vector<Activity> acts(3);
  // The spans overlap so that the block placed below hits the middle of the second and the start
  // of the third.
  const Interval spans[] = {{300, 340}, {310, 350}, {330, 400}};
  for (std::size_t i = 0; i < 3; ++i) {
    acts[i].goal_id = std::string(1, static_cast<char>('a' + i));
    acts[i].compatible_intervals = {spans[i]};
    acts[i].block_size = 12;
    c.register_interval(spans[i], i);
  }
  // Activity 0 places its only block [320, 332) and is finished.
  acts[0].compatible_intervals.clear();
  acts[0].status = ActivityStatus::Scheduled;
  c.register_interval({320, 332}, 0);
  c.occupy({320, 332}, 0, acts);
  // b keeps [332, 350) (18 ≥ 12) but loses [310, 320), too short: withdrawn.
  EXPECT_EQ(acts[1].compatible_intervals, (std::vector<Interval>{{332, 350}}));
  // remove_interval on its own leaves lost ranges in this list; after occupy it is empty again, as
  // their claims have been taken off the calendar.
  EXPECT_TRUE(acts[1].incompatible_intervals.empty());
  // c keeps [332, 400); its lost rest [330, 332) is withdrawn as well.
  EXPECT_EQ(acts[2].compatible_intervals, (std::vector<Interval>{{332, 400}}));
  // The block shows as two ranges because the third activity's claim had already cut the calendar
  // at 330.
  EXPECT_EQ(ranges(c),
            "[0,300){} [300,310){} [310,320){} [320,330)=a@0 [330,332)=a@0 [332,340){1,2} [340,350){1,2} "
            "[350,400){2} [400,864){} ");
}

TEST(Calendar, DayTasksNumberFromTheWindowsFirstDay) {
  std::vector<Activity> acts(1);
  acts[0].title = "Title";
  // The ranges are already cut at the day boundaries 288 and 576. Indexes below 288 belong to the
  // margin day, hence 5 May as the first day.
  const std::vector<CalendarInterval> ranges{{0, 100, Claimable{}},
                                             {100, 288, Occupied{"g", 0}},
                                             {288, 300, Claimable{}},
                                             {300, 576, Occupied{"g", 0}},
                                             {576, 600, Claimable{}}};
  const auto days = transform_intervals_to_day_tasks(ranges, acts, dt("2024-05-06T00:00"));
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].day, std::chrono::year_month_day{std::chrono::year{2024} / 5 / 5});
  ASSERT_EQ(days[0].tasks.size(), 2u);
  // Margin-day tasks do not advance the numbering.
  EXPECT_EQ(days[0].tasks[0].number, 0u);
  EXPECT_EQ(days[0].tasks[1].number, 0u);
  EXPECT_EQ(days[0].tasks[1].title, "Title");
  EXPECT_EQ(days[1].tasks[0].number, 0u);
  EXPECT_EQ(days[1].tasks[1].number, 1u);
  // From 300 to 576 are 276 slots of five minutes, 1380 minutes.
  EXPECT_EQ(days[1].tasks[1].duration, 276u * 5);
  EXPECT_EQ(days[1].tasks[1].end, dt("2024-05-07T00:00"));
  // Numbers run on across midnight: the window's day used 0 and 1.
  EXPECT_EQ(days[2].tasks[0].number, 2u);
  // Unoccupied time is listed as a task too, under the id "free".
  EXPECT_EQ(days[2].tasks[0].goal_id, "free");
}

TEST(Calendar, ImpossibleListsBudgetWeeksInsideTheWindowThenActivities) {
  auto c = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-13T00:00"));
  Budget b;
  b.id = "b";
  b.periods = {testing::period("p", {Weekday::Monday}, 0, 0, 10, 20)};
  b.min_per_week = 30;
  b.max_per_week = 40;
  ASSERT_TRUE(c.add_budgets_from({}, {b}));
  std::vector<Activity> acts(4);
  // All four start out fit to be listed; three are then changed in one respect each, so a wrong
  // count points to a single condition.
  for (auto& a : acts) {
    a.goal_id = "g";
    a.status = ActivityStatus::Impossible;
    a.remaining = 3;
    a.start = dt("2024-05-06T00:00");
    a.deadline = dt("2024-05-13T00:00");
  }
  acts[1].deadline = dt("2024-05-13T00:05");     // after the window
  acts[2].kind = ActivityKind::BudgetTopUpWeek;  // top-ups are never listed
  acts[3].status = ActivityStatus::Scheduled;
  c.log_impossible_activities(acts);
  ASSERT_EQ(c.impossible_activities.size(), 2u);
  // The period's week ends at the window's end, so only the week entry.
  EXPECT_EQ(c.impossible_activities[0], (ImpossibleActivity{"b", 150, dt("2024-05-06T00:00"), dt("2024-05-13T00:00")}));
  EXPECT_EQ(c.impossible_activities[1], (ImpossibleActivity{"g", 15, dt("2024-05-06T00:00"), dt("2024-05-13T00:00")}));
}

}  // namespace
}  // namespace orvane::scheduler
