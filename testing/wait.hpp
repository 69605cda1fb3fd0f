#pragma once
// Waiting in a test for what another thread or process does: the limit is a
// bound, never a delay, and wide enough for a sanitizer build on a loaded
// machine, so only a real hang reaches it.

#include <chrono>
#include <thread>

namespace orvane::testing {

inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// Polls `done` until it holds or `limit` has passed; whether it held.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orvane::testing
