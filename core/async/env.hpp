#pragma once
// Env: where the process takes the time, new ids and its timers from. One
// Env is held by AppState; commands, the projection's debounce and catch-up
// waits, and every later engine take "now", UUIDs, sleeps and deadlines from
// it rather than from the system directly.
//
// system_env() is the real thing: the system clock, random version 4 UUIDs,
// the steady clock and the runtime's timers. Tests compose their state with a
// ManualEnv (manual_env.hpp), whose clock moves only when told and whose ids
// are predictable, so they can assert whole events (ids and timestamps
// included) and run debounces and time-outs without sleeping.
//
// Thread-safe: every member may be called from any thread or task.

#include <memory>
#include <string>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/base/timestamps.hpp"

namespace orvane {

class Env {
 public:
  virtual ~Env() = default;

  // The current UTC time (wall clock).
  virtual Timestamp now() = 0;
  // A new version 4 UUID: 36 characters, hyphenated, lower case.
  virtual std::string new_uuid() = 0;
  // The monotonic clock that deadlines and sleeps measure.
  virtual async::Clock::time_point monotonic_now() = 0;
  // The clock deadlines are armed on; null for the steady clock and the
  // runtime's own timers.
  virtual std::shared_ptr<async::TimerClock> timer_clock() = 0;

  // now() without its fraction: "2026-03-01T09:00:00Z". Fails with
  // "resulting value is out of range" outside the years 0 to 9999.
  Result<std::string> now_rfc3339();
  // now() to the nanosecond, the fraction's trailing zeros dropped (none
  // when the nanoseconds are zero).
  Result<std::string> now_rfc3339_precise();

  // A wait source (async::WaitAny, async::take) that becomes ready once this
  // env's monotonic clock reaches `at`, or `d` from now.
  async::Deadline deadline_at(async::Clock::time_point at);
  async::Deadline deadline_after(async::Clock::duration d);
  // Suspends the calling coroutine for `d` of this env's clock.
  async::Task<void> sleep_for(async::Clock::duration d);
};

// The process's real clock, ids and timers; shared, never destroyed.
std::shared_ptr<Env> system_env();

}  // namespace orvane
