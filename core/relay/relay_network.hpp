#pragma once
// RelayNetwork: the one thread on which the relay client's sockets (the
// session's WebSocket, the capability probe's HTTP requests) do their work,
// with the TLS settings they share: certificates verified against the
// system's store, the host name checked. Coroutines hand work to it and are
// resumed on their own runtime when it is done.

#include <memory>

namespace orvane::relay {

class RelayNetwork;

// The process's network thread, started on first use; never destroyed.
std::shared_ptr<RelayNetwork> shared_relay_network();

}  // namespace orvane::relay
