/*
 * Readies one session's inputs and hands them to run_ws_loop. The URL is dealt with first; the
 * rest runs under the client's connect lock: end the old session, clear its subscriptions, publish
 * the new channel senders, then spawn the loop with the receivers. The loop also gets the session
 * generation read when the command sender was stored.
 */
#include "core/relay/connect_relay_session.hpp"

#include <fmt/format.h>

#include "core/base/device_log.hpp"
#include "core/host/host.hpp"
#include "core/relay/relay_config.hpp"
#include "core/relay/relay_url.hpp"
#include "core/relay/ws_client.hpp"
#include "core/relay/ws_session.hpp"

namespace orvane::relay {

async::Task<void> connect_relay_session(std::shared_ptr<AppState> state, std::shared_ptr<WsClient> client,
                                        std::string relay_url, std::string things_collection_id) {
  const std::string install_id = state->install_id;
  const bool acceptable = is_acceptable_relay_ws_url(relay_url);
  if (acceptable && state->runtime_paths) {
    if (auto dir = state->runtime_paths->app_data_dir()) {
      // A failed save is not reported: the connect goes on.
      (void)save_last_relay_url(relay_config_path(*dir), relay_url);
    }
  }
  if (acceptable) {
    // If no HTTP base can be derived, the earlier value stays in place.
    if (auto base = ws_url_to_http_base(relay_url)) state->relay_http_base.set(std::move(*base));
  }
  device_log::push("ws", "ws-client build marker: sync-fallback-v2");
  device_log::push("ws",
                   fmt::format("connect url={} room={} install={}", relay_url, things_collection_id, install_id));

  auto guard_wait = client->connect_lock().acquire("connect");
  // The guard lives until the coroutine ends, so it covers everything up to the spawn. Released
  // sooner, another connect could replace the senders between these steps.
  auto guard = co_await std::move(guard_wait);
  client->disconnect_inner();
  auto clear = client->services().sync_engine->clear_subscribed_things_collections();
  co_await std::move(clear);

  ConnectParams params{relay_url, things_collection_id, install_id};
  auto [command_tx, command_rx] = async::bounded_channel<WsCommand>(kSessionChannelCapacity);
  auto [push_tx, push_rx] = async::bounded_channel<PushWireMsg>(kSessionChannelCapacity);
  client->transport()->set_push_sender(std::move(push_tx));
  // The sender, the parameters and the generation are handled in one with_inner call, so the
  // number passed to the task belongs to this sender.
  const std::uint64_t generation = client->with_inner([&](WsClientInner& in) {
    in.command_tx = std::move(command_tx);
    in.connect_params = params;
    return in.session_generation;
  });

  SessionInputs inputs;
  inputs.params = std::move(params);
  inputs.client = client;
  inputs.generation = generation;
  inputs.event_sink = state->event_sink;
  inputs.state = state;
  // The client's own runtime goes first; the current one is the fallback and may be null too.
  async::Runtime* runtime = client->runtime() ? client->runtime() : async::Runtime::current();
  auto task = run_ws_loop(std::move(inputs), std::move(command_rx), std::move(push_rx));
  if (runtime) {
    runtime->spawn(std::move(task));
  } else {
    // Without a runtime the task cannot run; tell the UI instead of hanging.
    device_log::push("ws", "connect: no async runtime to run the session on");
  }
}

}  // namespace orvane::relay
