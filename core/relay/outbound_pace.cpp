/*
 * Grants frames against a window counter, and wait_for_slot repeats try_acquire until one is
 * granted. The rate limit check is a plain search that shares no state with it.
 */
#include "core/relay/outbound_pace.hpp"

namespace orvane::relay {

std::optional<Clock::duration> OutboundPace::try_acquire(Clock::time_point now) {
  // A time before the window's start counts as zero elapsed, not as a negative age.
  const Clock::duration elapsed = now > window_start_ ? now - window_start_ : Clock::duration::zero();
  // A window exactly `window` old is still the current one.
  if (elapsed > limits_.window) {
    window_start_ = now;
    sent_ = 0;
  }
  if (sent_ < limits_.frames) {
    ++sent_;
    return std::nullopt;
  }
  // With the defaults, a full window asked at 4.98 s has 20 ms left, so the answer is raised to 50
  // ms.
  const Clock::duration rest = elapsed >= limits_.window ? Clock::duration::zero() : limits_.window - elapsed;
  return rest <= limits_.min_wait ? limits_.min_wait : rest;
}

async::Task<void> OutboundPace::wait_for_slot(RelayClock& clock) {
  while (auto wait = try_acquire(clock.now())) {
    auto sleep = clock.sleep_for(*wait);
    co_await std::move(sleep);
  }
}

bool is_rate_limit_message(std::string_view text) {
  constexpr std::string_view kNeedle = "rate limit";
  if (text.size() < kNeedle.size()) return false;
  for (std::size_t i = 0; i + kNeedle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    for (; k < kNeedle.size(); ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kNeedle[k]) break;
    }
    if (k == kNeedle.size()) return true;
  }
  return false;
}

}  // namespace orvane::relay
