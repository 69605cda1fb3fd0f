#include "core/async/manual_env.hpp"

#include <fmt/format.h>

#include <vector>

namespace orvane {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t nanos_of(const Timestamp& t) { return t.unix_seconds * kNanosPerSecond + t.nanos; }

Timestamp timestamp_of(std::int64_t nanos) {
  std::int64_t seconds = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  return Timestamp{seconds, static_cast<std::uint32_t>(rest), 0};
}

}  // namespace

ManualEnv::ManualEnv(Timestamp start, std::uint32_t seed)
    : seed_(seed), mono_(async::Clock::time_point{} + std::chrono::hours(1)) {
  wall_minus_mono_ = nanos_of(start) - mono_.time_since_epoch().count();
}

Timestamp ManualEnv::now() {
  std::lock_guard lock(mu_);
  return timestamp_of(wall_minus_mono_ + mono_.time_since_epoch().count());
}

std::string ManualEnv::new_uuid() {
  std::uint64_t n;
  {
    std::lock_guard lock(mu_);
    n = ++ids_;
  }
  return id(seed_, n);
}

std::uint64_t ManualEnv::ids_drawn() const {
  std::lock_guard lock(mu_);
  return ids_;
}

std::string ManualEnv::id(std::uint32_t seed, std::uint64_t n) {
  return fmt::format("{:08x}-0000-4000-8000-{:012x}", seed, n & 0xffffffffffffULL);
}

async::Clock::time_point ManualEnv::monotonic_now() {
  std::lock_guard lock(mu_);
  return mono_;
}

std::shared_ptr<async::TimerClock> ManualEnv::timer_clock() { return shared_from_this(); }

void ManualEnv::call_at(async::Clock::time_point at, std::move_only_function<void()> fire) {
  {
    std::lock_guard lock(mu_);
    if (at > mono_) {
      timers_.emplace(at, std::move(fire));
      armed_.notify_all();
      return;
    }
  }
  fire();
}

void ManualEnv::advance(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  mono_ += std::chrono::duration_cast<async::Clock::duration>(d);
  // A timer armed while these run and already due runs at once (call_at).
  while (!timers_.empty() && timers_.begin()->first <= mono_) {
    auto node = timers_.extract(timers_.begin());
    lock.unlock();
    node.mapped()();
    lock.lock();
  }
}

void ManualEnv::set_now(Timestamp t) {
  std::lock_guard lock(mu_);
  wall_minus_mono_ = nanos_of(t) - mono_.time_since_epoch().count();
}

std::size_t ManualEnv::pending_timers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

bool ManualEnv::wait_for_timer_at(async::Clock::time_point at, std::chrono::milliseconds guard) {
  std::unique_lock lock(mu_);
  return armed_.wait_for(lock, guard, [&] { return timers_.contains(at); });
}

bool ManualEnv::wait_for_timer_in(std::chrono::nanoseconds d, std::chrono::milliseconds guard) {
  return wait_for_timer_at(monotonic_now() + d, guard);
}

}  // namespace orvane
