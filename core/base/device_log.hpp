#pragma once
// The device log: the last 400 lines of what the device did on the network
// and during sync, kept in memory for the UI, each line also written to
// standard error as it happens.
//
// A line reads "[{time}] [{tag}] {message}", the time in UTC RFC 3339
// (nanoseconds only when not zero, trailing zeros dropped). Process-wide and
// thread-safe; the ring is never destroyed, so threads still running at exit
// may keep writing.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::device_log {

inline constexpr std::size_t kCapacity = 400;

// The mutex-guarded ring every writer of the process shares.
struct Ring {
  std::mutex mu;
  std::deque<std::string> lines;
};

// Records one line under `tag` ("ws", "relay", "sync-out", ...).
void push(std::string_view tag, std::string_view message);

// Records an error the relay reported, under the tag "relay":
// "error envelopeId={}: {}" with an envelope id, "error: {}" without.
void record_relay_error(std::string_view message, std::optional<std::string_view> envelope_id);

// The last min(limit, 400) lines, oldest first.
std::vector<std::string> recent(std::size_t limit);

// The ring itself, created on first use.
Ring& buffer();

}  // namespace orvane::device_log
