/*
 * Supplies two clocks behind RelayClock: a steady one built on async::Deadline, and a manual one
 * whose time moves only through advance. sleep_for works with either by waiting on a timer. The
 * manual clock has two kinds of lock: a timer may take the clock's mu_ while holding its own mu,
 * so code holding mu_ must not take a timer's mu.
 */
#include "core/relay/relay_clock.hpp"

#include <vector>

namespace orvane::relay {

namespace {

class SteadyTimer final : public Timer::Impl {
 public:
  explicit SteadyTimer(Clock::time_point at) : deadline_(at) {}
  std::optional<std::monostate> try_take() override { return deadline_.try_take(); }
  void arm(async::WaitStatePtr w) override { deadline_.arm(std::move(w)); }
  void disarm(const async::WaitState* w) override { deadline_.disarm(w); }

 private:
  async::Deadline deadline_;
};

class SteadyClock final : public RelayClock {
 public:
  Clock::time_point now() override { return Clock::now(); }
  Timer timer_at(Clock::time_point at) override { return Timer(std::make_shared<SteadyTimer>(at)); }
};

template <class T>
std::chrono::nanoseconds scale(T d, double factor) {
  // The result is cut toward zero to whole nanoseconds: 5 s at factor 0.5 gives 2,500,000,000 ns,
  // and 3 ns gives 1 ns.
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(std::chrono::nanoseconds(d).count()) * factor));
}

}  // namespace

async::Task<void> RelayClock::sleep_for(Clock::duration d) {
  // The timer stays a local of this coroutine during the wait. The manual clock refers to its
  // timers weakly and would not keep it alive.
  Timer timer = timer_after(d);
  auto wait = async::take(timer);
  co_await std::move(wait);
}

std::shared_ptr<RelayClock> steady_relay_clock() {
  static const std::shared_ptr<RelayClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

// A timer owns its clock, while the clock holds the timer weakly, so the two form no ownership
// cycle.
struct ManualRelayClock::State final : Timer::Impl {
  State(std::shared_ptr<ManualRelayClock> c, Clock::time_point a) : clock(std::move(c)), at(a) {}

  std::optional<std::monostate> try_take() override {
    std::lock_guard lock(mu);
    // A timer is due at exactly its time. Once fired it stays so, and each later try_take succeeds
    // again.
    if (fired || clock->now() >= at) {
      fired = true;
      return std::monostate{};
    }
    return std::nullopt;
  }
  void arm(async::WaitStatePtr w) override {
    {
      std::lock_guard lock(mu);
      // The test and the add share one lock with fire. A waiter is thus either in the list before
      // fire empties it or sees that the time has come, and no wake-up is lost.
      if (!fired && clock->now() < at) {
        waiters.add(std::move(w));
        // Null now means the waiter is parked; a w that is still set is woken below, outside the
        // lock.
        w = nullptr;
      } else {
        fired = true;
      }
    }
    if (w) {
      w->wake();
      return;
    }
    std::lock_guard lock(clock->mu_);
    ++armed;
    clock->armed_.notify_all();
  }
  void disarm(const async::WaitState* w) override {
    std::lock_guard lock(mu);
    waiters.remove(w);
  }
  void fire() {
    std::vector<async::WaitStatePtr> ws;
    {
      std::lock_guard lock(mu);
      fired = true;
      ws = waiters.take_all();
    }
    async::wake_all(std::move(ws));
  }

  const std::shared_ptr<ManualRelayClock> clock;
  const Clock::time_point at;
  std::mutex mu;
  bool fired = false;
  async::WaiterList waiters;
  // Times it was waited on (guarded by the clock's lock).
  std::size_t armed = 0;
};

Clock::time_point ManualRelayClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

Timer ManualRelayClock::timer_at(Clock::time_point at) {
  auto state = std::make_shared<State>(shared_from_this(), at);
  std::lock_guard lock(mu_);
  // A timer whose time has already passed is listed too; it can be taken at once and leaves the
  // map at the next advance.
  timers_.emplace(at, state);
  return Timer(std::move(state));
}

void ManualRelayClock::advance(Clock::duration d) {
  std::vector<std::shared_ptr<State>> due;
  {
    std::lock_guard lock(mu_);
    now_ += d;
    // upper_bound includes timers due exactly now. From 0 s with timers at 1, 2 and 3 s, advancing
    // by 2 s fires the first two and keeps the third.
    auto end = timers_.upper_bound(now_);
    for (auto it = timers_.begin(); it != end; ++it) {
      if (auto s = it->second.lock()) due.push_back(std::move(s));
    }
    timers_.erase(timers_.begin(), end);
  }
  // Firing waits until mu_ is released, because a woken task may ask this clock for the time.
  // Timers fire in order of their deadlines.
  for (auto& s : due) s->fire();
}

bool ManualRelayClock::wait_for_timer_in(Clock::duration d, std::chrono::milliseconds guard) {
  std::unique_lock lock(mu_);
  return armed_.wait_for(lock, guard, [&] {
    // The deadline must match exactly: a timer set for 5 s is found with d = 4 s once the clock
    // has moved on by 1 s. The guard is real time, and false means it ran out.
    const auto at = now_ + d;
    auto [first, last] = timers_.equal_range(at);
    for (auto it = first; it != last; ++it) {
      auto s = it->second.lock();
      if (s && s->armed > 0) return true;
    }
    return false;
  });
}

std::size_t ManualRelayClock::waiting_timers() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [at, weak] : timers_) {
    auto s = weak.lock();
    if (s && s->armed > 0) ++n;
  }
  return n;
}

// Starts from the default timings. The number of frames per pace window is a count, not a
// duration, and stays unscaled.
RelayTimings RelayTimings::scaled(double factor) {
  RelayTimings t;
  t.connect_timeout = scale(t.connect_timeout, factor);
  t.join_timeout = scale(t.join_timeout, factor);
  t.idle_timeout = scale(t.idle_timeout, factor);
  t.ping_interval = scale(t.ping_interval, factor);
  t.backoff_second = scale(t.backoff_second, factor);
  t.pace_window = scale(t.pace_window, factor);
  t.pace_min_wait = scale(t.pace_min_wait, factor);
  t.sync_timeout = scale(t.sync_timeout, factor);
  t.rate_limit_pause = scale(t.rate_limit_pause, factor);
  t.close_wait = scale(t.close_wait, factor);
  t.probe_timeout = scale(t.probe_timeout, factor);
  return t;
}

}  // namespace orvane::relay
