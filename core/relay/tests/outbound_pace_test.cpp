/*
 * Tests the frame pacing at its edges: 56 frames in a window of five seconds and waits of at least
 * 50 ms. Most tests pass time points straight to try_acquire, where an empty answer is a grant and
 * a duration is the time to wait. The coroutine test moves a manual clock by hand instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/relay/outbound_pace.hpp"
#include "testing/wait.hpp"

using namespace orvane;
using namespace orvane::relay;

namespace {

// An hour past the clock's epoch, so that t0 - 1s is still an ordinary positive time.
const Clock::time_point t0{std::chrono::hours(1)};

// Fills a fresh window at t0.
OutboundPace full_pace() {
  OutboundPace pace(t0);
  for (int i = 0; i < 56; ++i) EXPECT_FALSE(pace.try_acquire(t0)) << i;
  return pace;
}

TEST(OutboundPace, GrantsFiftySixFramesAtOnceThenWaitsOutTheWindow) {
  OutboundPace pace = full_pace();
  EXPECT_EQ(pace.sent(), 56u);
  EXPECT_EQ(pace.try_acquire(t0), Clock::duration(5s));
  EXPECT_EQ(pace.try_acquire(t0 + 1s), Clock::duration(4s));
  // A window exactly five seconds old is still the current one.
  EXPECT_EQ(pace.try_acquire(t0 + 5s), Clock::duration(50ms));
  // The first call that finds it older starts a new window with its frame.
  EXPECT_FALSE(pace.try_acquire(t0 + 5s + 1ns));
  EXPECT_EQ(pace.sent(), 1u);
}

TEST(OutboundPace, NeverWaitsLessThanFiftyMilliseconds) {
  struct Case {
    Clock::duration at;
    Clock::duration wait;
  };
  // At 4970 ms only 30 ms of the window remain, which is raised to 50; at 4949 ms the remaining 51
  // ms stand as they are.
  const std::vector<Case> cases = {
      {4970ms, 50ms}, {4950ms, 50ms}, {4949ms, 51ms}, {5s, 50ms}, {4s, 1s}, {0s, 5s},
  };
  for (const auto& c : cases) {
    OutboundPace pace = full_pace();
    EXPECT_EQ(pace.try_acquire(t0 + c.at), c.wait) << c.at.count();
  }
}

TEST(OutboundPace, AClockBeforeTheWindowStartCountsAsNoTimePassed) {
  OutboundPace pace = full_pace();
  // The wait is the full 5 s and not 6 s.
  EXPECT_EQ(pace.try_acquire(t0 - 1s), Clock::duration(5s));
}

TEST(OutboundPace, AnIdlePaceGrantsAtOnceAndStartsANewWindow) {
  OutboundPace pace = full_pace();
  EXPECT_FALSE(pace.try_acquire(t0 + 1h));
  // The new window begins with the grant at t0 + 1h, not at a multiple of five seconds, so 4 s
  // later 1 s is left.
  for (int i = 1; i < 56; ++i) EXPECT_FALSE(pace.try_acquire(t0 + 1h + 4s));
  EXPECT_EQ(pace.try_acquire(t0 + 1h + 4s), Clock::duration(1s));
}

TEST(OutboundPace, WaitForSlotSleepsOnTheClockUntilTheWindowIsOver) {
  async::Runtime rt(1);
  auto clock = std::make_shared<ManualRelayClock>();
  auto pace = std::make_shared<OutboundPace>(clock->now());
  std::atomic<int> granted{0};
  std::atomic<bool> done{false};
  // State is passed as parameters, which the coroutine frame keeps. Captures would live in the
  // lambda object, which is gone after this statement.
  rt.spawn([](std::shared_ptr<OutboundPace> pace, std::shared_ptr<ManualRelayClock> clock, std::atomic<int>* granted,
              std::atomic<bool>* done) -> async::Task<void> {
    // One frame more than a window holds, so the last one has to sleep.
    for (int i = 0; i < 57; ++i) {
      auto slot = pace->wait_for_slot(*clock);
      co_await std::move(slot);
      ++*granted;
    }
    *done = true;
  }(pace, clock, &granted, &done));
  // The clock may move only once the task has set its timer; advancing earlier would change the
  // time from which the wait is reckoned.
  ASSERT_TRUE(clock->wait_for_timer_in(5s));
  EXPECT_EQ(granted.load(), 56);
  clock->advance(5s);  // exactly five seconds: the window is not over yet
  ASSERT_TRUE(clock->wait_for_timer_in(50ms));
  EXPECT_EQ(granted.load(), 56);
  clock->advance(50ms);
  EXPECT_TRUE(orvane::testing::wait_until([&] { return done.load(); }));
  EXPECT_EQ(pace->sent(), 1u);
}

TEST(RateLimitMessage, MatchesTheTwoWordsInAnyAsciiCase) {
  struct Case {
    std::string text;
    bool limited;
  };
  // The words must be separated by exactly one space: a hyphen, two spaces or none do not match.
  const std::vector<Case> cases = {
      {"rate limit exceeded: at most 60 frames per 5000 ms", true},
      {"RATE LIMIT", true},
      {"Rate limit hit", true},
      {"relay error: you hit the rate limit", true},
      {"rAtE LiMiT", true},
      {"ratelimit", false},
      {"rate-limit", false},
      {"rate  limit", false},
      {"", false},
      {"rate", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rate_limit_message(c.text), c.limited) << c.text;
}

}  // namespace
