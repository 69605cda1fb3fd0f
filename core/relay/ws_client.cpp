#include "core/relay/ws_client.hpp"

#include <algorithm>

#include "core/base/device_log.hpp"
#include "core/base/trace.hpp"
#include "core/relay/connect_relay_session.hpp"

namespace orvane::relay {

namespace {
constexpr std::string_view kTarget = "orvane_core::ws_client";
}

std::shared_ptr<WsClient> WsClient::create(std::shared_ptr<WsRelayTransport> transport, WsClientOptions options) {
  return std::shared_ptr<WsClient>(new WsClient(std::move(transport), std::move(options)));
}

WsClient::WsClient(std::shared_ptr<WsRelayTransport> transport, WsClientOptions options)
    : transport_(transport ? std::move(transport) : std::make_shared<WsRelayTransport>()),
      services_(with_placeholders(std::move(options.services))),
      clock_(options.clock ? std::move(options.clock) : steady_relay_clock()),
      timings_(options.timings),
      network_(options.network ? std::move(options.network) : shared_relay_network()),
      runtime_(options.runtime),
      sync_rpc_(SyncRpcState::create(clock_, timings_)) {}

async::Task<Result<void>> WsClient::queue(WsCommandSender tx, WsCommand command) {
  auto send = tx.send(std::move(command));
  if (!co_await std::move(send)) co_return fail("websocket task closed");
  co_return Result<void>{};
}

async::Task<Result<void>> WsClient::request_catch_up(std::string things_collection_id) {
  auto tx = with_inner([](WsClientInner& in) { return in.command_tx; });
  if (!tx) co_return fail("websocket not connected");
  auto q = queue(std::move(*tx), WsCommand{WsCommand::Kind::RequestCatchUp, std::move(things_collection_id)});
  co_return co_await std::move(q);
}

async::Task<Result<void>> WsClient::subscribe_things_collection(std::string things_collection_id) {
  struct Seen {
    bool was_there = false;
    bool joined = false;
    bool is_join_collection = false;
    std::optional<WsCommandSender> tx;
  };
  Seen seen = with_inner([&](WsClientInner& in) {
    Seen s;
    s.was_there = !in.subscribed_things_collection_ids.insert(things_collection_id).second;
    s.joined = in.relay_joined;
    s.is_join_collection = in.connect_params && in.connect_params->things_collection_id == things_collection_id;
    s.tx = in.command_tx;
    return s;
  });
  if (seen.was_there || !seen.joined || seen.is_join_collection) co_return Result<void>{};
  if (!seen.tx) co_return fail("websocket not connected");
  auto q = queue(std::move(*seen.tx), WsCommand{WsCommand::Kind::Subscribe, std::move(things_collection_id)});
  co_return co_await std::move(q);
}

async::Task<Result<void>> WsClient::unsubscribe_things_collection(std::string things_collection_id) {
  struct Seen {
    bool joined = false;
    std::optional<WsCommandSender> tx;
  };
  Seen seen = with_inner([&](WsClientInner& in) {
    in.subscribed_things_collection_ids.erase(things_collection_id);
    return Seen{in.relay_joined, in.command_tx};
  });
  if (!seen.joined) co_return Result<void>{};
  if (!seen.tx) co_return fail("websocket not connected");
  auto q = queue(std::move(*seen.tx), WsCommand{WsCommand::Kind::Unsubscribe, std::move(things_collection_id)});
  co_return co_await std::move(q);
}

bool WsClient::is_connected() {
  return with_inner([](WsClientInner& in) { return in.command_tx.has_value() && in.relay_joined; });
}

std::optional<std::string> WsClient::current_relay_url() {
  return with_inner([](WsClientInner& in) -> std::optional<std::string> {
    if (!in.connect_params) return std::nullopt;
    return in.connect_params->relay_url;
  });
}

void WsClient::disconnect() {
  device_log::push("ws", "disconnect");
  disconnect_inner();
}

void WsClient::disconnect_inner() {
  std::optional<WsCommandSender> tx;
  {
    std::lock_guard lock(mu_);
    ++inner_.session_generation;
    inner_.relay_joined = false;
    inner_.subscribed_things_collection_ids.clear();
    tx = std::exchange(inner_.command_tx, std::nullopt);
    if (tx) {
      // Never wait for room here: the task may itself be waiting on this
      // lock. Closing the channel (below) ends its session all the same.
      WsCommand command{WsCommand::Kind::Disconnect, {}};
      if (tx->try_send(command) == async::TrySend::Full) {
        trace::warn(kTarget, "disconnect command dropped: the session's command channel is full");
      }
    }
    transport_->set_push_sender(std::nullopt);
  }
  // `tx`, the last sender the client held, is let go outside the lock.
}

bool WsClient::is_session_active(std::uint64_t generation) const {
  return with_inner([generation](WsClientInner& in) { return in.session_generation == generation; });
}

WsDebugSnapshot WsClient::debug_snapshot() const {
  return with_inner([](WsClientInner& in) {
    WsDebugSnapshot s;
    s.subscribed_things_collection_ids.assign(in.subscribed_things_collection_ids.begin(),
                                              in.subscribed_things_collection_ids.end());
    if (in.connect_params) {
      s.relay_url = in.connect_params->relay_url;
      s.join_things_collection_id = in.connect_params->things_collection_id;
    }
    s.connection_id = in.connection_id;
    s.relay_build_id = in.relay_build_id;
    s.wire_proto = in.wire_proto;
    s.session_generation = in.session_generation;
    s.ws_task_running = in.command_tx.has_value();
    return s;
  });
}

void WsClient::set_relay_joined(bool joined) {
  with_inner([joined](WsClientInner& in) { in.relay_joined = joined; });
}

async::Task<void> WsClient::connect_relay_session(std::shared_ptr<AppState> state, std::string relay_url,
                                                  std::string things_collection_id) {
  auto connect = relay::connect_relay_session(std::move(state), shared_from_this(), std::move(relay_url),
                                              std::move(things_collection_id));
  co_await std::move(connect);
}

}  // namespace orvane::relay
