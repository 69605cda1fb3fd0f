#include "core/relay/capability_probe.hpp"

#include <array>

#include <fmt/format.h>

#include "core/base/device_log.hpp"
#include "core/host/host.hpp"
#include "core/json/reader.hpp"
#include "core/relay/relay_http_get.hpp"
#include "core/relay/relay_url.hpp"
#include "core/relay/relay_wire.hpp"

namespace orvane::relay {

namespace {

const json::BufferedValue* last_member(const json::BufferedValue& v, std::string_view key) {
  const json::BufferedValue* found = nullptr;
  for (const auto& m : v.as_object()) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

bool is_blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

}  // namespace

RelayCapabilities relay_capabilities_from(const json::BufferedValue& value) {
  RelayCapabilities caps;
  if (!value.is_object()) return caps;
  if (const auto* v = last_member(value, "version"); v && v->is_string()) caps.version = v->as_string();
  if (const auto* v = last_member(value, "buildId"); v && v->is_string()) caps.build_id = v->as_string();
  if (const auto* v = last_member(value, "wireProto"); v && v->is_u64()) {
    caps.wire_proto = static_cast<std::uint32_t>(v->as_u64() & 0xFFFFFFFFu);
  }
  if (const auto* v = last_member(value, "syncApi"); v && v->is_bool()) caps.sync_api = v->as_bool();
  if (const auto* v = last_member(value, "debugLogs"); v && v->is_bool()) caps.debug_logs = v->as_bool();
  return caps;
}

async::Task<Result<RelayCapabilities>> fetch_relay_capabilities(std::shared_ptr<RelayNetwork> network,
                                                                std::string relay_url,
                                                                std::chrono::nanoseconds timeout) {
  auto base = relay_ws_to_http_base(relay_url);
  if (!base) co_return fail(std::move(base.error()));
  constexpr std::array<std::string_view, 2> kPaths = {"/api/healthz", "/healthz"};
  std::string last_failure;
  std::optional<std::string> body;
  for (std::string_view path : kPaths) {
    const std::string url = *base + std::string(path);
    auto get = http_get(network, url, timeout);
    auto answer = co_await std::move(get);
    if (!answer) {
      if (answer.error().stage == HttpGetError::Stage::Body) {
        co_return fail(fmt::format("read healthz body: {}", answer.error().message));
      }
      last_failure = fmt::format("GET {} failed: {}", url, answer.error().message);
      continue;
    }
    std::string text = host::lossy_utf8(answer->body);
    if (answer->status < 200 || answer->status > 299 || is_blank(text)) {
      last_failure = fmt::format("GET {} returned {} body={}", url, status_with_reason(*answer), char_prefix(text, 200));
      continue;
    }
    body = std::move(text);
    break;
  }
  if (!body) co_return fail(std::move(last_failure));
  auto value = json::parse_buffered(*body);
  if (!value) co_return fail(fmt::format("healthz json: {} | body={}", value.error().message, *body));
  co_return relay_capabilities_from(*value);
}

async::Task<void> run_capability_probe(std::shared_ptr<RelayNetwork> network, std::string relay_url,
                                       std::chrono::nanoseconds timeout) {
  auto fetch = fetch_relay_capabilities(std::move(network), std::move(relay_url), timeout);
  Result<RelayCapabilities> caps = co_await std::move(fetch);
  if (!caps) {
    device_log::push("relay-cap", fmt::format("healthz probe failed: {} — configure Traefik to route /healthz to "
                                              "relay (see deploy/relay-traefik.md)",
                                              caps.error().message));
    co_return;
  }
  device_log::push("relay-cap",
                   fmt::format("version={} buildId={} wireProto={} syncApi={} debugLogs={}",
                               caps->version.value_or("unknown"), caps->build_id.value_or("?"),
                               caps->wire_proto ? std::to_string(*caps->wire_proto) : "?", caps->sync_api,
                               caps->debug_logs));
  if (!caps->sync_api) {
    device_log::push("relay-cap",
                     "relay missing sync API — redeploy relay-server from this repo; catch-up will fail with "
                     "invalid json");
  }
}

}  // namespace orvane::relay
