/*
 * Checks the two sources of time and ids behind Env: a ManualEnv, whose clocks the test moves by
 * hand, and the process's system_env. Coroutines on a real Runtime sleep or race a deadline
 * against a channel, while the test thread waits for their timer to be registered before it
 * advances the clock. That order is what makes the timing tests repeatable, since no real delay
 * decides their outcome.
 */
#include "core/async/env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "core/async/manual_env.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/runtime.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Accepts lowercase hex only, with dashes at exactly four positions: a missing dash and a stray
// one both fail the same comparison.
bool is_uuid_v4(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  // Index 14 holds the version digit and index 19 the variant, whose top two bits must be 10,
  // hence 8, 9, a or b.
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

TEST(ManualEnv, HandsOutPredictableWellFormedIds) {
  auto env = std::make_shared<ManualEnv>(ManualEnv::kStart, 0x2a);
  EXPECT_EQ(env->new_uuid(), "0000002a-0000-4000-8000-000000000001");
  EXPECT_EQ(env->new_uuid(), "0000002a-0000-4000-8000-000000000002");
  // Asking for an id by number draws nothing, so the count below stays at 2.
  EXPECT_EQ(env->id(3), "0000002a-0000-4000-8000-000000000003");
  EXPECT_EQ(env->ids_drawn(), 2u);
  EXPECT_TRUE(is_uuid_v4(env->id(3)));
  EXPECT_NE(ManualEnv::id(1, 1), ManualEnv::id(2, 1));
}

TEST(ManualEnv, ClocksMoveOnlyWhenAdvanced) {
  auto env = std::make_shared<ManualEnv>();
  const auto mono = env->monotonic_now();
  EXPECT_EQ(env->now_rfc3339().value(), "2026-03-01T09:00:00Z");
  EXPECT_EQ(env->now_rfc3339_precise().value(), "2026-03-01T09:00:00Z");
  env->advance(1500ms);
  // Whole seconds are cut, not rounded: 1.5 s past the start still reads :01.
  EXPECT_EQ(env->now_rfc3339().value(), "2026-03-01T09:00:01Z");
  EXPECT_EQ(env->now_rfc3339_precise().value(), "2026-03-01T09:00:01.5Z");
  EXPECT_EQ(env->monotonic_now() - mono, 1500ms);
  // The wall clock may be set apart (backwards too); the monotonic one stays.
  env->set_now(Timestamp{0, 250, 0});
  EXPECT_EQ(env->now_rfc3339_precise().value(), "1970-01-01T00:00:00.00000025Z");
  env->advance(1s);
  EXPECT_EQ(env->now_rfc3339_precise().value(), "1970-01-01T00:00:01.00000025Z");
  // 1500 ms plus 1 s: the jump made by set_now is not counted.
  EXPECT_EQ(env->monotonic_now() - mono, 2500ms);
}

async::Task<void> sleep_then(std::shared_ptr<Env> env, std::chrono::milliseconds d, std::atomic<int>* done,
                             async::OneshotSender<int> tx) {
  co_await env->sleep_for(d);
  done->fetch_add(1);
  tx.send(1);
}

TEST(ManualEnv, ASleepEndsWhenTheClockReachesItsTimeAndNotBefore) {
  async::Runtime rt(2);
  auto env = std::make_shared<ManualEnv>();
  std::atomic<int> done{0};
  auto [tx, rx] = async::oneshot<int>();
  rt.spawn(sleep_then(env, 500ms, &done, std::move(tx)));
  // Advancing before the sleep is registered would hang the test: a sleep begun at 499 ms would be
  // due at 999 ms, which the advances below never reach.
  ASSERT_TRUE(env->wait_for_timer_in(500ms));
  env->advance(499ms);
  EXPECT_EQ(env->pending_timers(), 1u);
  EXPECT_EQ(done.load(), 0);
  env->advance(1ms);
  EXPECT_EQ(rx.blocking_recv(), std::optional<int>(1));
  EXPECT_EQ(env->pending_timers(), 0u);
}

// Gives 1 when the channel wins and 2 when the deadline does. The receiver is passed by pointer so
// that it survives a timed-out call and can be used again.
async::Task<int> first_of(std::shared_ptr<Env> env, async::UnboundedReceiver<int>* rx) {
  async::Deadline limit = env->deadline_after(100ms);
  auto got = co_await async::select(*rx, limit);
  co_return got.index() == 0 ? 1 : 2;
}

TEST(ManualEnv, DeadlinesRaceChannelsLikeRealOnes) {
  async::Runtime rt(2);
  auto env = std::make_shared<ManualEnv>();
  auto [tx, rx] = async::unbounded_channel<int>();
  // block_on holds its calling thread, so it runs on another one while this thread moves the
  // clock.
  auto timed_out = std::async(std::launch::async, [&] { return rt.block_on(first_of(env, &rx)); });
  ASSERT_TRUE(env->wait_for_timer_in(100ms));
  env->advance(100ms);
  EXPECT_EQ(timed_out.get(), 2);

  // The clock stays put from here, so only the value sent can end this second wait.
  auto answered = std::async(std::launch::async, [&] { return rt.block_on(first_of(env, &rx)); });
  ASSERT_TRUE(env->wait_for_timer_in(100ms));
  tx.send(5);
  EXPECT_EQ(answered.get(), 1);
}

TEST(ManualEnv, APassedDeadlineIsReadyAtOnce) {
  auto env = std::make_shared<ManualEnv>();
  async::Deadline d = env->deadline_after(0ms);
  EXPECT_TRUE(d.try_take());
  async::Deadline later = env->deadline_after(1ms);
  EXPECT_FALSE(later.try_take());
  env->advance(1ms);
  EXPECT_TRUE(later.try_take());
}

TEST(SystemEnv, ReadsTheSystemClockAndDrawsRandomIds) {
  auto env = system_env();
  EXPECT_EQ(env, system_env());
  const std::string a = env->new_uuid(), b = env->new_uuid();
  EXPECT_TRUE(is_uuid_v4(a)) << a;
  EXPECT_NE(a, b);
  const Timestamp before = utc_timestamp(std::chrono::system_clock::now());
  const Timestamp now = env->now();
  EXPECT_LE(before, now);
  EXPECT_EQ(env->now_rfc3339().value().find('.'), std::string::npos);
  async::Runtime rt(1);
  rt.block_on(env->sleep_for(1ms));  // the system env's own sleep is what is tested
  EXPECT_TRUE(env->deadline_after(0ms).try_take());
}

}  // namespace
}  // namespace orvane
