/*
 * Fetches the relay's recent log lines over HTTP and packs them, with the asked URL and a fetch
 * time, into a DTO that to_json_tree renders. The WebSocket URL first becomes an HTTP base; the
 * two paths are then tried in order until one answers 2xx, and that body is parsed. The fetch puts
 * `limit` into the query unchanged, so a caller gets the default and the cap by passing its number
 * through relay_debug_logs_limit first.
 */
#include "core/relay/relay_logs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/json/reader.hpp"
#include "core/relay/relay_http_get.hpp"
#include "core/relay/relay_url.hpp"

namespace orvane::relay {

namespace {

constexpr std::uint32_t kDefaultLines = 300;
constexpr std::uint32_t kMaxLines = 800;
// 800 lines of a few hundred bytes each, with room to spare.
constexpr std::size_t kMaxBody = 8u << 20;

}  // namespace

json::Tree to_json_tree(const RelayDebugLogsDto& logs) {
  json::Tree lines = json::Tree::array();
  for (const auto& line : logs.lines) lines.push_back(line);
  return json::Tree{{"relayUrl", logs.relay_url}, {"fetchedAt", logs.fetched_at}, {"lines", lines}};
}

std::uint32_t relay_debug_logs_limit(std::optional<std::uint32_t> asked) {
  if (!asked) return kDefaultLines;
  // Caught before the min below, which would let 0 through.
  if (*asked == 0) return 1;
  return std::min(*asked, kMaxLines);
}

async::Task<Result<RelayDebugLogsDto>> fetch_relay_debug_logs(std::shared_ptr<RelayNetwork> network,
                                                              std::shared_ptr<Env> env, std::string relay_url,
                                                              std::uint32_t limit) {
  auto base = relay_ws_to_http_base(relay_url);
  if (!base) co_return fail(std::move(base.error()));
  constexpr std::array<std::string_view, 2> kPaths = {"/debug/logs", "/api/debug/logs"};
  std::string last_failure;
  std::optional<std::string> body;
  for (std::string_view path : kPaths) {
    const std::string url = fmt::format("{}{}?limit={}", *base, path, limit);
    // The time-out covers one try, so both paths together can take twice kRelayLogsTimeout.
    auto get = http_get(network, url, kRelayLogsTimeout, kMaxBody);
    auto answer = co_await std::move(get);
    if (!answer) {
      // Once a head has come, a failed body ends the fetch whatever the status was; the second
      // path is not tried.
      if (answer.error().stage == HttpGetError::Stage::Body) {
        co_return fail(fmt::format("read relay log body: {}", answer.error().message));
      }
      last_failure = fmt::format("GET {} failed: {}", url, answer.error().message);
      continue;
    }
    // A redirect such as 301 counts as a failure here too.
    if (answer->status < 200 || answer->status > 299) {
      last_failure = fmt::format("GET {} returned {}", url, status_with_reason(*answer));
      if (answer->status == 404) {
        last_failure += " \u2014 ensure the reverse proxy forwards /debug/logs (not only /ws) to the relay HTTP port";
      }
      continue;
    }
    body = std::move(answer->body);
    break;
  }
  if (!body) co_return fail(std::move(last_failure));
  auto value = json::parse_buffered(*body);
  if (!value) co_return fail(fmt::format("relay logs json: {}", value.error().message));
  RelayDebugLogsDto out;
  out.relay_url = std::move(relay_url);
  auto now = env->now_rfc3339();
  // A failing clock costs only the time, not the lines fetched.
  out.fetched_at = now ? std::move(*now) : std::string("1970-01-01T00:00:00Z");
  if (value->is_object()) {
    // A parsed map keeps the last of repeated keys.
    const json::Object& members = value->as_object();
    // Walked from the back, the first match is the last "lines" member. The loop stops there even
    // when it is no list: {"lines":["a"],"lines":5} yields no lines.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (it->key != "lines") continue;
      if (it->value.is_list()) {
        for (const auto& entry : it->value.as_list()) {
          if (entry.is_string()) out.lines.emplace_back(entry.as_string());
        }
      }
      break;
    }
  }
  co_return out;
}

}  // namespace orvane::relay
