/*
 * Formats a line once, writes it to standard error, then appends it to a mutex-guarded ring, from
 * which readers copy the newest lines.
 */
#include "core/base/device_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "core/base/timestamps.hpp"

namespace orvane::device_log {

Ring& buffer() {
  // Never destroyed: worker threads may log while the process exits.
  static Ring* ring = new Ring();
  return *ring;
}

void push(std::string_view tag, std::string_view message) {
  std::string line = fmt::format("[{}] [{}] {}", now_utc(), tag, message);
  // The newline joins the text so that one fwrite emits the whole line.
  std::string err = line + "\n";
  std::fwrite(err.data(), 1, err.size(), stderr);

  Ring& ring = buffer();
  // Locked only after the write, so concurrent lines may be ordered differently here than on
  // standard error.
  std::lock_guard lock(ring.mu);
  ring.lines.push_back(std::move(line));
  while (ring.lines.size() > kCapacity) ring.lines.pop_front();
}

void record_relay_error(std::string_view message, std::optional<std::string_view> envelope_id) {
  if (envelope_id) {
    push("relay", fmt::format("error envelopeId={}: {}", *envelope_id, message));
  } else {
    push("relay", fmt::format("error: {}", message));
  }
}

std::vector<std::string> recent(std::size_t limit) {
  Ring& ring = buffer();
  std::lock_guard lock(ring.mu);
  // With 10 lines held and a limit of 50, n is 10, so the start stays within the deque.
  std::size_t n = std::min({limit, kCapacity, ring.lines.size()});
  return std::vector<std::string>(ring.lines.end() - static_cast<std::ptrdiff_t>(n), ring.lines.end());
}

}  // namespace orvane::device_log
