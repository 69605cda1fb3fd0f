#pragma once
// An asynchronous lock per key: at most one task holds a given key, others
// wait (suspended, in arrival order) without blocking a thread. Used around
// "check, then append" steps so two concurrent commands cannot both pass the
// check.
//
// Thread-safe. A Guard releases its key when destroyed; the next waiter is
// resumed on the runtime it waited on.

#include <coroutine>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orvane::async {

class Runtime;


class KeyedLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(KeyedLock* owner, std::string key, bool waited) : owner_(owner), key_(std::move(key)), waited_(waited) {}
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)), waited_(o.waited_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->release(key_);
    }
    // Whether another holder had the key when it was asked for: the caller
    // may then need to let that holder's writes become visible first.
    bool waited() const { return waited_; }

   private:
    KeyedLock* owner_ = nullptr;
    std::string key_;
    bool waited_ = false;
  };

  class Awaiter {
   public:
    Awaiter(KeyedLock& lock, std::string key) : lock_(lock), key_(std::move(key)) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h);
    Guard await_resume() { return Guard(&lock_, std::move(key_), waited_); }

   private:
    KeyedLock& lock_;
    std::string key_;
    bool waited_ = false;
  };

  // co_await lock.acquire("thing-id") gives a Guard.
  Awaiter acquire(std::string key) { return Awaiter(*this, std::move(key)); }

  // Number of keys held or waited for (for tests).
  std::size_t active_keys() const;
  // Whether `key` is held, and how many tasks wait for it (for tests that
  // check a lock's extent or force an interleaving at one).
  bool held(std::string_view key) const;
  std::size_t waiters(std::string_view key) const;

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    Runtime* runtime;
  };
  void release(const std::string& key);

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::deque<Waiter>> held_;  // key held; its waiters
};

}  // namespace orvane::async
