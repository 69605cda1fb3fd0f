#pragma once
// The relay capability probe: on every confirmed join, a detached task asks
// the relay's HTTP side what it is ("/api/healthz", then "/healthz") and
// writes the answer to the device log under "relay-cap". It is there for
// diagnosis (a relay without the sync API makes every catch-up fail) and
// changes nothing else.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/json/value.hpp"
#include "core/relay/relay_network.hpp"

namespace orvane::relay {

struct RelayCapabilities {
  std::optional<std::string> version;
  std::optional<std::string> build_id;
  std::optional<std::uint32_t> wire_proto;  // the low 32 bits of a non-negative integer
  bool sync_api = false;
  bool debug_logs = false;
};

// Reads the keys it knows, each only when of its type; other keys and a
// value that is not an object read as absent.
RelayCapabilities relay_capabilities_from(const json::BufferedValue& value);

// GETs the healthz routes of the relay behind `relay_url` (a WebSocket URL)
// and reads the first usable answer. Error texts: "unsupported relay url:
// {}", "GET {url} failed: {error}", "GET {url} returned {status} body={first
// 200 characters}", "read healthz body: {}", "healthz json: {} | body={}".
async::Task<Result<RelayCapabilities>> fetch_relay_capabilities(std::shared_ptr<RelayNetwork> network,
                                                                std::string relay_url,
                                                                std::chrono::nanoseconds timeout);

// The probe task: one values line (and the missing-sync-API line when
// syncApi is false), or the failure line.
async::Task<void> run_capability_probe(std::shared_ptr<RelayNetwork> network, std::string relay_url,
                                       std::chrono::nanoseconds timeout);

}  // namespace orvane::relay
