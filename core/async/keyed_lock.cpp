#include "core/async/keyed_lock.hpp"

#include "core/async/wait.hpp"

namespace orvane::async {

bool KeyedLock::Awaiter::await_suspend(std::coroutine_handle<> h) {
  std::lock_guard lock(lock_.mu_);
  auto [it, inserted] = lock_.held_.try_emplace(key_);
  if (inserted) return false;  // free: taken without suspending
  waited_ = true;
  it->second.push_back(Waiter{h, async::detail::current_runtime()});
  return true;
}

void KeyedLock::release(const std::string& key) {
  Waiter next{};
  {
    std::lock_guard lock(mu_);
    auto it = held_.find(key);
    if (it == held_.end()) return;
    if (it->second.empty()) {
      held_.erase(it);
      return;
    }
    // Ownership passes straight to the first waiter; the key stays held.
    next = it->second.front();
    it->second.pop_front();
  }
  async::detail::schedule(next.runtime, next.handle);
}

std::size_t KeyedLock::active_keys() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

bool KeyedLock::held(std::string_view key) const {
  std::lock_guard lock(mu_);
  return held_.contains(std::string(key));
}

std::size_t KeyedLock::waiters(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = held_.find(std::string(key));
  return it == held_.end() ? 0 : it->second.size();
}

}  // namespace orvane::async
