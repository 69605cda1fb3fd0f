#pragma once
// The relay transport as AppState reaches it: the Things collection
// membership commands (JoinThingsCollection, SubscribeThingsCollection,
// LeaveThingsCollection, UnsubscribeThingsCollection) and the query
// GetConnectionStatus run here, on the one WsClient; install_relay_engine
// puts the client and this engine into an AppState at start-up.
//
// Until the sync engine, the subscription coordinator and the photo blob
// transfer exist, their steps go to the client's services (placeholders
// that trace what they skip) and the coordinator's refresh is left out.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/queries/query_engine.hpp"
#include "core/relay/ws_client.hpp"
#include "core/state/app_state.hpp"

namespace orvane::relay {

class RelayEngine final : public CommandEngine, public QueryEngine {
 public:
  // `relay_config` is the file the last connect's relay URL is saved in ("relay_config.json"), when the
  // process has a data directory.
  explicit RelayEngine(std::shared_ptr<WsClient> client, std::optional<std::filesystem::path> relay_config = std::nullopt)
      : client_(std::move(client)), relay_config_(std::move(relay_config)) {}

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;
  // GetConnectionStatus: {"connected": whether a session runs and the relay
  // confirmed its join, "lastRelayUrl": the relay the last connect reached,
  // which the UI starts with, or null when none is saved}.
  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

  const std::shared_ptr<WsClient>& client() const { return client_; }

 private:
  std::shared_ptr<WsClient> client_;
  std::optional<std::filesystem::path> relay_config_;
};

// Makes the process's relay client, sets it as `state.relay_client`, seeds
// the relay HTTP base from the relay URL saved by the last connect, and adds
// the engine to `state.command_engines` and `state.query_engines`. The
// client's clock and timers are `state.env`'s unless `options` names a
// clock. The client fills and clears `transport`'s push slot (a new one
// when null). Answers the engine.
std::shared_ptr<RelayEngine> install_relay_engine(AppState& state, WsClientOptions options = {},
                                                  std::shared_ptr<WsRelayTransport> transport = nullptr);

}  // namespace orvane::relay
