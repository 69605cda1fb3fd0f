#pragma once
// The relay server's own recent log lines (the answer of GetRelayDebugLogs),
// for a problem report: one GET of the relay's "/debug/logs?limit=N" on its
// HTTP side, and of "/api/debug/logs" when that does not answer 2xx.
//
// The lines are handed to the UI as the relay wrote them; nothing here is
// logged. Thread-safe: any task may fetch.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/env.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/relay/relay_network.hpp"

namespace orvane::relay {

struct RelayDebugLogsDto {
  std::string relay_url;   // the WebSocket URL asked for, as given
  std::string fetched_at;  // UTC RFC 3339
  std::vector<std::string> lines;
  bool operator==(const RelayDebugLogsDto&) const = default;
};
json::Tree to_json_tree(const RelayDebugLogsDto& logs);

// How long each of the two requests may take.
inline constexpr std::chrono::seconds kRelayLogsTimeout{10};

// The query's line count: 300 when absent, 1 for 0, at most 800.
std::uint32_t relay_debug_logs_limit(std::optional<std::uint32_t> asked);

// The lines, or one error text: the URL's ("unsupported relay url: {url}",
// or the refusal of a plain URL to another machine), "GET {url} failed:
// {reason}" and "GET {url} returned {status}" (for 404 with " — ensure the
// reverse proxy forwards /debug/logs (not only /ws) to the relay HTTP port")
// of the last path tried, "read relay log body: {}" or "relay logs json:
// {}". Only the string entries of the answer's "lines" array are kept.
async::Task<Result<RelayDebugLogsDto>> fetch_relay_debug_logs(std::shared_ptr<RelayNetwork> network,
                                                              std::shared_ptr<Env> env, std::string relay_url,
                                                              std::uint32_t limit);

}  // namespace orvane::relay
