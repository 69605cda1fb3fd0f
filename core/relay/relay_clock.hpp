#pragma once
// RelayClock: where the relay transport takes its monotonic time and its
// timers from, and RelayTimings: every duration it waits for. The process
// uses the steady clock with the durations of the protocol; tests drive a
// ManualRelayClock, or scale the durations down to milliseconds, so the
// join, idle, ping, backoff, pacing and time-out rules run without waiting
// for them in real time.
//
// Thread-safe: a clock and its timers may be used from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/async/wait.hpp"

namespace orvane::relay {

using Clock = async::Clock;
using namespace std::chrono_literals;

// One timer of a clock, ready once the clock reaches its due time. A wait
// source (async::WaitAny, async::take); copies share the timer.
class Timer {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual std::optional<std::monostate> try_take() = 0;
    virtual void arm(async::WaitStatePtr w) = 0;
    virtual void disarm(const async::WaitState* w) = 0;
  };
  explicit Timer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::optional<std::monostate> try_take() { return impl_->try_take(); }
  void arm(async::WaitStatePtr w) { impl_->arm(std::move(w)); }
  void disarm(const async::WaitState* w) { impl_->disarm(w); }

 private:
  std::shared_ptr<Impl> impl_;
};

class RelayClock {
 public:
  virtual ~RelayClock() = default;
  virtual Clock::time_point now() = 0;
  virtual Timer timer_at(Clock::time_point at) = 0;

  Timer timer_after(Clock::duration d) { return timer_at(now() + d); }
  // Suspends the calling coroutine for `d` of this clock.
  async::Task<void> sleep_for(Clock::duration d);
};

// The steady clock and the runtime's timers; shared, never destroyed.
std::shared_ptr<RelayClock> steady_relay_clock();

// A clock that stands still until advance() moves it; due timers then wake
// their waiters (which run on their own runtime). For tests.
class ManualRelayClock final : public RelayClock, public std::enable_shared_from_this<ManualRelayClock> {
 public:
  ManualRelayClock() = default;
  Clock::time_point now() override;
  Timer timer_at(Clock::time_point at) override;

  void advance(Clock::duration d);
  // Blocks until a timer due `d` after now is waited on (the code under test
  // reached its wait), or `guard` of real time passed: false then.
  bool wait_for_timer_in(Clock::duration d, std::chrono::milliseconds guard = std::chrono::seconds(20));
  // Timers being waited on, whatever their due time.
  std::size_t waiting_timers() const;

  struct State;

 private:
  friend struct State;
  mutable std::mutex mu_;
  std::condition_variable armed_;
  Clock::time_point now_{std::chrono::hours(1)};
  std::multimap<Clock::time_point, std::weak_ptr<State>> timers_;
};

// How long the transport waits for what. Texts that name a duration ("join
// timeout after 10s") keep the protocol's figure whatever these hold.
struct RelayTimings {
  Clock::duration connect_timeout = 10s;   // WebSocket opening handshake
  Clock::duration join_timeout = 10s;      // until "joined"
  Clock::duration idle_timeout = 45s;      // joined, nothing read
  Clock::duration ping_interval = 20s;
  // One second of the reconnect backoff table (2, 2, 4, 300 ... 900 s).
  Clock::duration backoff_second = 1s;
  // Outbound pacing: at most `pace_frames` push and sync frames per window.
  Clock::duration pace_window = 5s;
  std::uint32_t pace_frames = 56;
  Clock::duration pace_min_wait = 50ms;
  Clock::duration sync_timeout = 30s;      // one sync request's answer
  Clock::duration rate_limit_pause = 250ms;
  std::uint32_t rate_limit_retries = 60;
  Clock::duration close_wait = 2s;         // the relay's answer to our Close
  Clock::duration probe_timeout = 10s;     // capability probe, per request

  // Every duration multiplied by `factor` (counts unchanged).
  static RelayTimings scaled(double factor);
};

}  // namespace orvane::relay
