#pragma once
// check_relay_reachable: whether a relay answers right now, by opening a
// WebSocket to it (TCP, TLS for "wss://", the HTTP upgrade) and dropping it
// at once, without a Close frame. Anything that completes the opening
// handshake counts as reachable; nothing else is asked. A pair redemption
// probes the relay an invite names before it relies on it.
//
// Error texts: "relay URL is empty", "relay connection timed out" (the
// opening took longer than the time-out), "relay unreachable: {}" with the
// WebSocket client's text (a refused connection, a refused upgrade, a URL
// that is not wss://, nor ws:// to a loopback host).
//
// Holds no state and no lock; any number may run at once.

#include <chrono>
#include <memory>
#include <string>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/relay/relay_clock.hpp"
#include "core/relay/relay_network.hpp"

namespace orvane::relay {

inline constexpr std::chrono::seconds kRelayProbeTimeout{8};

// `clock` measures the time-out (the steady clock when null).
async::Task<Result<void>> check_relay_reachable(std::shared_ptr<RelayNetwork> network, std::string url,
                                                Clock::duration timeout = kRelayProbeTimeout,
                                                std::shared_ptr<RelayClock> clock = nullptr);

}  // namespace orvane::relay
