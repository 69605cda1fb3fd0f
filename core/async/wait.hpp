#pragma once
// The waiting machinery shared by every channel and timer: a coroutine that
// has nothing to take registers a WaitState with one or more sources; the
// first source that becomes ready wakes it, on the runtime it was running on.
//
// Waking only announces readiness; the value is taken afterwards by the woken
// coroutine itself. That is what makes waiting on several sources at once
// safe: a source whose wait lost the race keeps its value for the next call.

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "core/async/task.hpp"

namespace orvane::async {

class Runtime;

namespace detail {
// Resumes `h` on `rt` (posted, never inline), or inline when `rt` is null.
void schedule(Runtime* rt, std::coroutine_handle<> h);
Runtime* current_runtime() noexcept;
}  // namespace detail

// One suspended waiter. Thread-safe: any thread may call wake().
class WaitState {
 public:
  WaitState(std::coroutine_handle<> h, Runtime* rt) : handle_(h), runtime_(rt) {}

  // Resumes the waiter once; later calls do nothing. A wake that arrives while
  // the waiter is still registering is remembered and handled by finish_arming.
  void wake() noexcept {
    int s = phase_.load(std::memory_order_acquire);
    while (true) {
      if (s == kArming) {
        if (phase_.compare_exchange_weak(s, kWokenWhileArming, std::memory_order_acq_rel)) return;
      } else if (s == kWaiting) {
        if (phase_.compare_exchange_weak(s, kFired, std::memory_order_acq_rel)) {
          detail::schedule(runtime_, handle_);
          return;
        }
      } else {
        return;
      }
    }
  }

  // Ends registration; false when a source was ready meanwhile, in which case
  // the waiter must not suspend.
  bool finish_arming() noexcept {
    int expected = kArming;
    if (phase_.compare_exchange_strong(expected, kWaiting, std::memory_order_acq_rel)) return true;
    phase_.store(kFired, std::memory_order_release);
    return false;
  }

 private:
  static constexpr int kArming = 0, kWaiting = 1, kFired = 2, kWokenWhileArming = 3;
  std::coroutine_handle<> handle_;
  Runtime* runtime_;
  std::atomic<int> phase_{kArming};
};

using WaitStatePtr = std::shared_ptr<WaitState>;

// The waiter list a source keeps; guarded by the source's own mutex.
class WaiterList {
 public:
  void add(WaitStatePtr w) { list_.push_back(std::move(w)); }
  void remove(const WaitState* w) {
    std::erase_if(list_, [w](const WaitStatePtr& p) { return p.get() == w; });
  }
  // A source's arm: under the source's `mu`, registers `w` while
  // `waiting()` holds (the source has nothing yet); otherwise wakes it at
  // once, outside the lock.
  template <class Waiting>
  void arm(std::mutex& mu, WaitStatePtr w, Waiting waiting) {
    {
      std::lock_guard lock(mu);
      if (waiting()) {
        list_.push_back(std::move(w));
        return;
      }
    }
    w->wake();
  }
  // A source's disarm, under the source's `mu`.
  void disarm(std::mutex& mu, const WaitState* w) {
    std::lock_guard lock(mu);
    remove(w);
  }
  // Waiters registered now (for tests that force an interleaving).
  std::size_t size() const { return list_.size(); }
  // Takes every waiter out, to be woken once the source's lock is released.
  std::vector<WaitStatePtr> take_all() { return std::exchange(list_, {}); }
  std::optional<WaitStatePtr> take_one() {
    if (list_.empty()) return std::nullopt;
    WaitStatePtr w = std::move(list_.front());
    list_.erase(list_.begin());
    return w;
  }

 private:
  std::vector<WaitStatePtr> list_;
};

inline void wake_all(std::vector<WaitStatePtr> ws) {
  for (auto& w : ws) w->wake();
}

// A source is anything with `std::optional<Item> try_take()`,
// `void arm(WaitStatePtr)` (register, or wake at once when ready) and
// `void disarm(const WaitState*)`.
template <class S>
concept WaitSource = requires(S& s, WaitStatePtr w, const WaitState* p) {
  { s.try_take() };
  s.arm(w);
  s.disarm(p);
};

// Suspends until one of `sources` may have something to take.
template <class... S>
class WaitAny {
 public:
  explicit WaitAny(S&... s) : sources_(&s...) {}
  WaitAny(const WaitAny&) = delete;
  WaitAny& operator=(const WaitAny&) = delete;
  // Destroyed while suspended (its task destroyed by the runtime's
  // shutdown): the sources forget the waiter, so that nothing wakes it.
  ~WaitAny() {
    if (state_) std::apply([this](auto*... s) { (s->disarm(state_.get()), ...); }, sources_);
  }
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    state_ = std::make_shared<WaitState>(h, detail::current_runtime());
    // Work on copies: once armed, another thread may resume the coroutine.
    auto state = state_;
    auto sources = sources_;
    std::apply([&](auto*... s) { (s->arm(state), ...); }, sources);
    return state->finish_arming();
  }
  void await_resume() {
    std::apply([this](auto*... s) { (s->disarm(state_.get()), ...); }, sources_);
    state_.reset();
  }

 private:
  std::tuple<S*...> sources_;
  WaitStatePtr state_;
};

template <class S>
using item_of = typename decltype(std::declval<S&>().try_take())::value_type;

// Takes from one source, waiting as long as it has nothing.
template <WaitSource S>
Task<item_of<S>> take(S& source) {
  while (true) {
    if (auto v = source.try_take()) co_return std::move(*v);
    co_await WaitAny<S>(source);
  }
}

// Takes from whichever of two sources has something first (the first one
// wins when both have). The other source keeps what it has.
template <WaitSource A, WaitSource B>
Task<std::variant<item_of<A>, item_of<B>>> select(A& a, B& b) {
  using Out = std::variant<item_of<A>, item_of<B>>;
  while (true) {
    if (auto v = a.try_take()) co_return Out(std::in_place_index<0>, std::move(*v));
    if (auto v = b.try_take()) co_return Out(std::in_place_index<1>, std::move(*v));
    co_await WaitAny<A, B>(a, b);
  }
}

}  // namespace orvane::async
