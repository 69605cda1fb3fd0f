#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <vector>

#include "core/async/keyed_lock.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/runtime.hpp"
#include "core/base/uuid.hpp"

namespace orvane::async {
namespace {

using namespace std::chrono_literals;

// What the tasks of one run count together.
struct KeyedRun {
  int tasks = 0;
  std::atomic<int> inside{0}, max_inside{0}, waited{0}, left{0};
};

// Suspends the task until `done()` holds, looking again every millisecond;
// false once `limit` passed (a broken lock fails the test, not hangs it).
async::Task<bool> look_until(std::function<bool()> done, std::chrono::milliseconds limit = 10s) {
  const auto end = async::Clock::now() + limit;
  while (!done()) {
    if (async::Clock::now() > end) co_return false;
    auto look_again = async::sleep_for(1ms);
    co_await std::move(look_again);
  }
  co_return true;
}

// Holds `key` until every other task of the run has come to the lock: it
// is inside too, waits for the key, or has been and gone. So the tasks
// overlap for sure, and one the lock wrongly held back ends the wait late.
async::Task<void> critical(KeyedLock* lock, std::string key, KeyedRun* run) {
  auto guard = co_await lock->acquire(key);
  if (guard.waited()) ++run->waited;
  const int now = ++run->inside;
  int seen = run->max_inside.load();
  while (now > seen && !run->max_inside.compare_exchange_weak(seen, now)) {
  }
  auto all_came = look_until([lock, key, run] {
    return run->left.load() + run->inside.load() + static_cast<int>(lock->waiters(key)) == run->tasks;
  });
  const bool came = co_await std::move(all_came);
  EXPECT_TRUE(came) << "the other tasks never came to the lock";
  --run->inside;
  ++run->left;
}

// Runs a task per key at once and waits until every one has ended (its
// sender of `ended` gone with it).
async::Task<void> run_all(KeyedLock* lock, std::vector<std::string> keys, KeyedRun* run) {
  run->tasks = static_cast<int>(keys.size());
  auto [ended_tx, ended] = async::unbounded_channel<int>();
  auto* rt = async::Runtime::current();
  for (auto& k : keys) {
    rt->spawn([](KeyedLock* l, std::string key, KeyedRun* r, async::UnboundedSender<int>) -> async::Task<void> {
      co_await critical(l, key, r);
    }(lock, k, run, ended_tx));
  }
  { auto gone = std::move(ended_tx); }
  while (co_await ended.recv()) {
  }
}

TEST(KeyedLock, OneHolderPerKey) {
  async::Runtime rt(4, 1);
  KeyedLock lock;
  KeyedRun run;
  rt.block_on(run_all(&lock, std::vector<std::string>(8, "same"), &run));
  EXPECT_EQ(run.max_inside.load(), 1);
  EXPECT_GE(run.waited.load(), 1);
  EXPECT_EQ(lock.active_keys(), 0u);
}

TEST(KeyedLock, DifferentKeysDoNotWait) {
  async::Runtime rt(4, 1);
  KeyedLock lock;
  KeyedRun run;
  rt.block_on(run_all(&lock, {"a", "b", "c", "d"}, &run));
  EXPECT_EQ(run.waited.load(), 0);
  EXPECT_EQ(lock.active_keys(), 0u);
}

TEST(Uuid, VersionFourText) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t p : {8u, 13u, 18u, 23u}) ASSERT_EQ(id[p], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) ASSERT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace orvane::async
