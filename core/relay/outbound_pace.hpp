#pragma once
// OutboundPace: the fixed-window counter that keeps a device below the
// relay's frame limit. At most `frames` push and sync request frames are
// granted per window; the window starts at the first frame that finds the
// previous one more than `window` old (not on a grid), so a burst of
// `frames` may go out at once at its start. A full window is waited out, in
// steps of at least `min_wait`, never by spinning.
//
// is_rate_limit_message: whether a relay text complains about that limit.
//
// Not synchronised: one session owns its pace and calls it from one task.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/async/task.hpp"
#include "core/relay/relay_clock.hpp"

namespace orvane::relay {

struct PaceLimits {
  Clock::duration window = 5s;
  std::uint32_t frames = 56;  // the relay allows 60; 4 are left for joins and subscribes
  Clock::duration min_wait = 50ms;

  static PaceLimits from(const RelayTimings& t) { return PaceLimits{t.pace_window, t.pace_frames, t.pace_min_wait}; }
};

class OutboundPace {
 public:
  // A window that starts at `now`, with nothing granted yet.
  OutboundPace(Clock::time_point now, PaceLimits limits = {}) : limits_(limits), window_start_(now) {}

  // One step at `now`: grants a slot (and counts it) and answers none, or
  // answers how long to wait before asking again.
  std::optional<Clock::duration> try_acquire(Clock::time_point now);

  // Completes once one frame may be written, and counts it; the caller
  // writes the frame afterwards.
  async::Task<void> wait_for_slot(RelayClock& clock);

  std::uint32_t sent() const { return sent_; }

 private:
  PaceLimits limits_;
  Clock::time_point window_start_;
  std::uint32_t sent_ = 0;
};

// True when the text holds "rate limit", ASCII letters compared without case.
bool is_rate_limit_message(std::string_view text);

}  // namespace orvane::relay
