#pragma once
// ManualEnv: an Env for tests. Its clocks stand still until advance() moves
// them, its ids are predictable, and its timers run when the clock passes
// them, so a test asserts whole events and walks a debounce or a time-out
// step by step without sleeping.
//
// Make it with std::make_shared (its deadlines hold it). Thread-safe: the
// code under test reads and arms it from runtime threads while the test
// thread advances it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/async/env.hpp"

namespace orvane {

class ManualEnv final : public Env, public async::TimerClock, public std::enable_shared_from_this<ManualEnv> {
 public:
  // 2026-03-01T09:00:00Z.
  static constexpr Timestamp kStart{1772355600, 0, 0};

  // Starts the wall clock at `start`; ids are drawn as id(seed, 1), id(seed,
  // 2), ...
  explicit ManualEnv(Timestamp start = kStart, std::uint32_t seed = 0);

  Timestamp now() override;
  std::string new_uuid() override;
  async::Clock::time_point monotonic_now() override;
  std::shared_ptr<async::TimerClock> timer_clock() override;
  void call_at(async::Clock::time_point at, std::move_only_function<void()> fire) override;

  // The n-th id (from 1) an env of `seed` hands out:
  // "{seed:08x}-0000-4000-8000-{n:012x}", a well-formed version 4 UUID.
  static std::string id(std::uint32_t seed, std::uint64_t n);
  // The n-th id of this env.
  std::string id(std::uint64_t n) const { return id(seed_, n); }
  // How many ids it has handed out.
  std::uint64_t ids_drawn() const;

  // Moves both clocks forward by `d`, then runs every timer that has come
  // due, earliest first, on the calling thread (each only wakes its waiter,
  // which then runs on its runtime).
  void advance(std::chrono::nanoseconds d);
  // Sets the wall clock alone; the monotonic clock and the timers stay.
  void set_now(Timestamp t);

  // Timers armed and not yet run.
  std::size_t pending_timers() const;
  // Blocks the calling thread until a timer due exactly at `at` is armed
  // (the code under test reached its wait), or `guard` of real time passed:
  // false then. The guard only keeps a broken test from hanging.
  bool wait_for_timer_at(async::Clock::time_point at, std::chrono::milliseconds guard = std::chrono::seconds(30));
  // The same for a timer due `d` after the current monotonic time.
  bool wait_for_timer_in(std::chrono::nanoseconds d, std::chrono::milliseconds guard = std::chrono::seconds(30));

 private:
  const std::uint32_t seed_;
  mutable std::mutex mu_;
  std::condition_variable armed_;
  // The wall clock is the monotonic one plus this offset (nanoseconds).
  std::int64_t wall_minus_mono_ = 0;
  async::Clock::time_point mono_;
  std::uint64_t ids_ = 0;
  std::multimap<async::Clock::time_point, std::move_only_function<void()>> timers_;
};

}  // namespace orvane
