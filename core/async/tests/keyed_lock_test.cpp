#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "core/async/keyed_lock.hpp"
#include "core/async/runtime.hpp"
#include "core/base/uuid.hpp"

namespace orvane::async {
namespace {

using namespace std::chrono_literals;

async::Task<void> critical(KeyedLock* lock, std::string key, std::atomic<int>* inside, std::atomic<int>* max_inside,
                           std::atomic<int>* waited) {
  auto guard = co_await lock->acquire(key);
  if (guard.waited()) ++*waited;
  const int now = ++*inside;
  int seen = max_inside->load();
  while (now > seen && !max_inside->compare_exchange_weak(seen, now)) {
  }
  co_await async::sleep_for(2ms);
  --*inside;
}

async::Task<void> run_all(KeyedLock* lock, std::vector<std::string> keys, std::atomic<int>* inside,
                          std::atomic<int>* max_inside, std::atomic<int>* waited) {
  std::vector<async::Task<void>> tasks;
  // Start them all before awaiting any, so they overlap.
  auto* rt = async::Runtime::current();
  std::atomic<int> done{0};
  for (auto& k : keys) {
    rt->spawn([](KeyedLock* l, std::string key, std::atomic<int>* i, std::atomic<int>* m, std::atomic<int>* w,
                 std::atomic<int>* d) -> async::Task<void> {
      co_await critical(l, key, i, m, w);
      ++*d;
    }(lock, k, inside, max_inside, waited, &done));
  }
  while (done.load() < static_cast<int>(keys.size())) co_await async::sleep_for(1ms);
}

TEST(KeyedLock, OneHolderPerKey) {
  async::Runtime rt(4, 1);
  KeyedLock lock;
  std::atomic<int> inside{0}, max_inside{0}, waited{0};
  rt.block_on(run_all(&lock, std::vector<std::string>(8, "same"), &inside, &max_inside, &waited));
  EXPECT_EQ(max_inside.load(), 1);
  EXPECT_GE(waited.load(), 1);
  EXPECT_EQ(lock.active_keys(), 0u);
}

TEST(KeyedLock, DifferentKeysDoNotWait) {
  async::Runtime rt(4, 1);
  KeyedLock lock;
  std::atomic<int> inside{0}, max_inside{0}, waited{0};
  rt.block_on(run_all(&lock, {"a", "b", "c", "d"}, &inside, &max_inside, &waited));
  EXPECT_EQ(waited.load(), 0);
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
