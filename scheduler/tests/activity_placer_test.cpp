// Placement: which activity goes next and where its block lands.

#include "scheduler/services/activity_placer.hpp"

#include <gtest/gtest.h>

#include "scheduler_support.hpp"

namespace orvane::scheduler {
namespace {

using testing::dt;
using V = std::vector<Interval>;

// The deadline is set by default because place postpones an activity that has none (and no
// budget); a test that wants that path resets it. Flexibility stays unset, so select_next computes
// it.
Activity activity(V compatible, SlotIndex block = 1, std::uint64_t remaining = 1) {
  Activity a;
  a.goal_id = "g";
  a.compatible_intervals = std::move(compatible);
  a.block_size = block;
  a.remaining = remaining;
  a.deadline = dt("2024-05-07T00:00");
  return a;
}

TEST(SelectNext, LargestFlexibilityFirstAndASinglePositionAtOnce) {
  using S = ActivityStatus;
  // With a block of 1, flexibility equals the length of the range, so the numbers in flex are the
  // flexibilities compared. The after column matters as much as the selection: select_next marks
  // activities with no position left as Impossible while it walks, but does not change the status
  // of the one it returns.
  const struct {
    const char* name;
    std::vector<std::pair<SlotIndex, S>> flex;  // compatible length (block 1) and status
    std::optional<std::size_t> selected;
    std::vector<S> after;
  } cases[] = {
      {"5 and 9", {{5, S::Unprocessed}, {9, S::Unprocessed}}, 1, {S::Unprocessed, S::Unprocessed}},
      {"9 and 1", {{9, S::Unprocessed}, {1, S::Unprocessed}}, 1, {S::Unprocessed, S::Unprocessed}},
      {"9 and 9", {{9, S::Unprocessed}, {9, S::Unprocessed}}, 0, {S::Unprocessed, S::Unprocessed}},
      {"0 is impossible", {{0, S::Unprocessed}, {4, S::BestEffort}}, 1, {S::Impossible, S::BestEffort}},
      {"walk stops at 1",
       {{0, S::Unprocessed}, {1, S::Unprocessed}, {0, S::Unprocessed}},
       1,
       {S::Impossible, S::Unprocessed, S::Unprocessed}},
      {"only candidates",
       {{9, S::Postponed}, {9, S::Scheduled}, {2, S::Unprocessed}},
       2,
       {S::Postponed, S::Scheduled, S::Unprocessed}},
      {"nothing left", {{0, S::Unprocessed}, {5, S::Impossible}}, std::nullopt, {S::Impossible, S::Impossible}},
  };
  for (const auto& c : cases) {
    std::vector<Activity> acts;
    for (const auto& [len, status] : c.flex) {
      // Length 0 becomes an empty list rather than the empty range [300, 300).
      acts.push_back(activity(len ? V{{300, 300 + len}} : V{}));
      acts.back().status = status;
    }
    EXPECT_EQ(select_next(acts), c.selected) << c.name;
    for (std::size_t i = 0; i < acts.size(); ++i) EXPECT_EQ(acts[i].status, c.after[i]) << c.name << " " << i;
  }
}

TEST(SelectNext, UsesTheCachedFlexibility) {
  std::vector<Activity> acts{activity({{300, 310}}), activity({{300, 305}})};
  acts[1].flexibility = 50;  // stale on purpose: the cache is trusted
  EXPECT_EQ(select_next(acts), 1u);
  // The count worked out for the first activity is written back, ten positions for a one-slot
  // block in [300, 310).
  EXPECT_EQ(acts[0].flexibility, 10u);
}

class ChooseBlock : public ::testing::Test {
 protected:
  Calendar cal = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  // Each claim adds one claimant to the slots of r, and a block costs the sum of the claimants
  // over its slots.
  void claim(Interval r, std::size_t who) { cal.register_interval(r, who); }
};

TEST_F(ChooseBlock, TakesTheLeastContestedEdge) {
  const Activity u = activity({{288, 300}}, 4);
  claim({288, 300}, 0);
  // This leaves two claimants on [288, 294) and one on [294, 300). Range edges give the offsets: a
  // block may start at 288 or 294, or end at 294 or 300. [294, 298) and [296, 300) tie at 4, and
  // the smaller offset wins.
  claim({288, 294}, 1);
  // Offsets 0, 2, 6 and 8: the first two cost 8, the last two 4.
  EXPECT_EQ(choose_block(cal, u), (Interval{294, 298}));
}

TEST_F(ChooseBlock, TiesGoToTheEarlierIntervalAndSmallerOffset) {
  const Activity u = activity({{300, 304}, {310, 320}}, 4);
  claim({300, 304}, 0);
  claim({310, 320}, 0);
  // A four-slot block costs 4 in either interval, so the order of the intervals decides.
  EXPECT_EQ(choose_block(cal, u), (Interval{300, 304}));
  const Activity w = activity({{288, 320}}, 4);
  claim({288, 320}, 1);
  claim({290, 318}, 2);
  // Both ends cost 6 (two slots shared, two not); the start wins.
  EXPECT_EQ(choose_block(cal, w), (Interval{288, 292}));
}

TEST_F(ChooseBlock, OnlyEdgesOfFreeRangesAreCandidates) {
  // The free hole [305, 306) inside a contested range is not found: blocks
  // start or end at range edges only.
  const Activity u = activity({{300, 312}}, 1);
  claim({300, 312}, 0);
  claim({300, 305}, 1);
  claim({306, 312}, 1);
  claim({300, 305}, 2);
  claim({306, 312}, 2);
  // Slot 305 has one claimant and its neighbours have three, so the block costs 1 there against 3
  // elsewhere.
  EXPECT_EQ(choose_block(cal, u), (Interval{305, 306}));
  const Activity v = activity({{400, 412}}, 3);
  claim({400, 412}, 3);
  // Starting at a range edge gives offsets 0, 4 and 7, ending at one gives 1, 4 and 9. Offset 4
  // costs 3, the others 6.
  claim({400, 404}, 4);
  claim({407, 412}, 4);
  // Candidates 0, 1, 4, 7 and 9; offset 4 ([404, 407)) is the only one free.
  EXPECT_EQ(choose_block(cal, v), (Interval{404, 407}));
}

TEST_F(ChooseBlock, NoIntervalLongEnough) {
  // The intervals hold five slots together, but a block is never spread over two of them, so
  // lengths 3 and 2 both fail for a block of 4.
  const Activity u = activity({{300, 303}, {310, 312}}, 4);
  claim({300, 303}, 0);
  claim({310, 312}, 0);
  EXPECT_FALSE(choose_block(cal, u));
}

TEST(Place, ACompletedTaskGoesExactlyOnItsRange) {
  auto cal = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  // The second activity fits in one position only, inside the range open to the first. A
  // flexibility of 1 is selected at once, so its slots are taken before the ten one-slot blocks of
  // the first look for room.
  std::vector<Activity> acts{activity({{300, 500}}, 1, 10), activity({{396, 402}}, 6, 6)};
  acts[1].flexibility = 1;
  acts[1].goal_id = "done";
  place(cal, acts);
  EXPECT_EQ(acts[1].status, ActivityStatus::Scheduled);
  EXPECT_EQ(acts[0].status, ActivityStatus::Scheduled);
  const auto ranges = cal.intervals();
  const auto at = std::find_if(ranges.begin(), ranges.end(), [](const CalendarInterval& c) { return c.start == 396; });
  ASSERT_NE(at, ranges.end());
  EXPECT_EQ(at->end, 402u);
  EXPECT_EQ(std::get<Occupied>(at->status).activity_index, 1u);
}

TEST(Place, GoalsWithoutDeadlineOutsideBudgetsWaitForTheBestEffortPass) {
  auto cal = Calendar::create(dt("2024-05-06T00:00"), dt("2024-05-07T00:00"));
  // Both need the whole range, so only one can get it. They tie at flexibility 1, where the lower
  // index would win; the first loses only because it is postponed.
  std::vector<Activity> acts{activity({{288, 300}}, 12, 12), activity({{288, 300}}, 12, 12)};
  acts[0].deadline.reset();
  place(cal, acts);
  EXPECT_EQ(acts[0].status, ActivityStatus::Postponed);
  EXPECT_EQ(acts[1].status, ActivityStatus::Scheduled);
  // This pass works on what place left behind, so it has to run second.
  place_postponed_as_best_effort(cal, acts);
  // The only range was taken meanwhile.
  EXPECT_EQ(acts[0].status, ActivityStatus::Impossible);
}

}  // namespace
}  // namespace orvane::scheduler
