#include "core/relay/relay_network_impl.hpp"

namespace orvane::relay {

RelayNetwork::RelayNetwork() {
  tls.set_default_verify_paths();
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  thread_ = std::thread([this] { io.run(); });
}

RelayNetwork::~RelayNetwork() {
  work_.reset();
  io.stop();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<RelayNetwork> shared_relay_network() {
  // Never destroyed: sockets of tasks still running at exit may use it.
  static auto* network = new std::shared_ptr<RelayNetwork>(std::make_shared<RelayNetwork>());
  return *network;
}

}  // namespace orvane::relay
