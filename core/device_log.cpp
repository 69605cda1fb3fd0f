#include "core/device_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace orvane::device_log {

Ring& buffer() {
  // Never destroyed: worker threads may log while the process exits.
  static Ring* ring = new Ring();
  return *ring;
}

std::string format_utc(std::int64_t seconds, std::uint32_t nanos) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) {
    return "1970-01-01T00:00:00Z";
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
  }
  out.push_back('Z');
  return out;
}

void push(std::string_view tag, std::string_view message) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  std::string line = fmt::format("[{}] [{}] {}", format_utc(secs.count(), static_cast<std::uint32_t>(nanos)), tag,
                                 message);
  std::string err = line + "\n";
  std::fwrite(err.data(), 1, err.size(), stderr);

  Ring& ring = buffer();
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
  std::size_t n = std::min({limit, kCapacity, ring.lines.size()});
  return std::vector<std::string>(ring.lines.end() - static_cast<std::ptrdiff_t>(n), ring.lines.end());
}

}  // namespace orvane::device_log
