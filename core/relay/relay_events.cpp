#include "core/relay/relay_events.hpp"

#include <fmt/format.h>

#include "core/async/runtime.hpp"
#include "core/base/device_log.hpp"
#include "core/relay/capability_probe.hpp"
#include "core/relay/outbound_pace.hpp"
#include "core/relay/push_ack.hpp"
#include "core/relay/relay_url.hpp"

namespace orvane::relay {

Result<json::Tree> to_json_tree(const WsConnectingPayload& p) { return json::Tree{{"attempt", p.attempt}}; }

Result<json::Tree> to_json_tree(const WsReconnectingPayload& p) {
  return json::Tree{{"attempt", p.attempt}, {"nextRetryInSecs", p.next_retry_in_secs}};
}

Result<json::Tree> to_json_tree(const WsDisconnectedPayload& p) { return json::Tree{{"reason", p.reason}}; }

Result<json::Tree> to_json_tree(const WsConnectedPayload& p) {
  return json::Tree{
      {"connectionId", p.connection_id}, {"thingsCollectionId", p.things_collection_id}, {"installId", p.install_id}};
}

Result<json::Tree> to_json_tree(const ChatErrorPayload& p) {
  json::Tree t = json::Tree::object();
  t["message"] = p.message;
  t["envelopeId"] = p.envelope_id ? json::Tree(*p.envelope_id) : json::Tree(nullptr);
  return t;
}

Result<json::Tree> to_json_tree(const ChatReceivedPayload& p) {
  json::Tree t = json::Tree::object();
  t["id"] = p.id;
  t["thingsCollectionId"] = p.things_collection_id;
  t["thingId"] = p.thing_id;
  t["from"] = p.from;
  t["text"] = p.text;
  t["createdTs"] = p.created_ts;
  t["relayTs"] = p.relay_ts;
  t["isMine"] = p.is_mine;
  if (p.attached_thing_id) t["attachedThingId"] = *p.attached_thing_id;
  return t;
}

Result<json::Tree> to_json_tree(const ChatAckPayload& p) {
  return json::Tree{{"messageId", p.message_id}, {"relayTs", p.relay_ts}};
}

namespace {

using R = RelayToClient;

async::Task<void> probe([[maybe_unused]] WsClient::TaskInFlight counted, std::shared_ptr<WsClient> client,
                        std::string relay_url) {
  auto run = run_capability_probe(client->network(), std::move(relay_url), client->timings().probe_timeout);
  co_await std::move(run);
}

async::Task<void> on_welcome(RelayEventContext& ctx, R::Welcome w) {
  *ctx.connection_id = w.connection_id;
  ctx.client->with_inner([&](WsClientInner& in) {
    in.connection_id = w.connection_id;
    in.relay_build_id = w.build_id;
    in.wire_proto = w.wire_proto;
  });
  device_log::push("ws", fmt::format("welcome connectionId={} buildId={} wireProto={}", w.connection_id,
                                     w.build_id.value_or("?"), w.wire_proto ? std::to_string(*w.wire_proto) : "?"));
  co_return;
}

async::Task<void> on_joined(RelayEventContext& ctx, R::Joined j) {
  const std::string& local = ctx.params.things_collection_id;
  if (j.things_collection_id != local) {
    device_log::push("ws", fmt::format("ignored Joined relay_room={} local_join_room={}", j.things_collection_id, local));
    co_return;
  }
  device_log::push("ws", fmt::format("joined relay room={} local_join_room={}", j.things_collection_id, local));
  if (auto* rt = async::Runtime::current()) {
    rt->spawn(probe(WsClient::TaskInFlight(ctx.client), ctx.client, ctx.params.relay_url));
  }
  const auto& engine = ctx.client->services().sync_engine;
  auto subscribed = engine->set_things_collection_subscribed(local, true);
  co_await std::move(subscribed);
  engine->wake();
  if (auto base = ws_url_to_http_base(ctx.params.relay_url)) {
    if (auto state = ctx.state.lock()) state->relay_http_base.set(std::move(*base));
  }
  ctx.client->services().photo_blobs->spawn_hydrate_collection_photo_blobs(j.things_collection_id);
  WsConnectedPayload connected{*ctx.connection_id, j.things_collection_id, ctx.params.install_id};
  ctx.client->set_relay_joined(true);
  struct Others {
    std::vector<std::string> ids;
    bool task_running = false;
  };
  Others others = ctx.client->with_inner([&](WsClientInner& in) {
    in.subscribed_things_collection_ids.insert(j.things_collection_id);
    Others o;
    for (const auto& id : in.subscribed_things_collection_ids) {
      if (id != local) o.ids.push_back(id);
    }
    o.task_running = in.command_tx.has_value();
    return o;
  });
  if (others.task_running) {
    for (auto& id : others.ids) {
      device_log::push("ws", fmt::format("re-subscribe room={}", id));
      if (ctx.resubscribe) ctx.resubscribe->push_back(std::move(id));
    }
  }
  emit_ui(ctx.event_sink, "ws:connected", connected);
  ctx.pending_catch_up->insert(local);
}

async::Task<void> on_subscribed(RelayEventContext& ctx, R::Subscribed s) {
  device_log::push("ws", fmt::format("subscribed relay room={}", s.things_collection_id));
  auto subscribed = ctx.client->services().sync_engine->set_things_collection_subscribed(s.things_collection_id, true);
  co_await std::move(subscribed);
  ctx.client->with_inner([&](WsClientInner& in) { in.subscribed_things_collection_ids.insert(s.things_collection_id); });
  ctx.pending_catch_up->insert(s.things_collection_id);
}

async::Task<void> on_unsubscribed(RelayEventContext& ctx, R::Unsubscribed u) {
  device_log::push("ws", fmt::format("unsubscribed relay room={}", u.things_collection_id));
  auto unsubscribed =
      ctx.client->services().sync_engine->set_things_collection_subscribed(u.things_collection_id, false);
  co_await std::move(unsubscribed);
  ctx.client->with_inner([&](WsClientInner& in) { in.subscribed_things_collection_ids.erase(u.things_collection_id); });
}

async::Task<void> on_error(RelayEventContext& ctx, R::Error e) {
  if (!e.envelope_id && e.message == "invalid json") {
    device_log::push("relay",
                     "error: invalid json (bare) — production relay image is missing sync API; redeploy with "
                     "./scripts/deploy-relay.sh");
  } else {
    device_log::record_relay_error(e.message, e.envelope_id ? std::optional<std::string_view>(*e.envelope_id)
                                                             : std::nullopt);
  }
  const auto& engine = ctx.client->services().sync_engine;
  if (e.envelope_id) {
    auto filed = engine->on_push_error(*e.envelope_id, e.message);
    co_await std::move(filed);
  } else {
    ctx.client->sync_rpc()->fail_pending("relay error: " + e.message);
    if (is_rate_limit_message(e.message)) {
      auto limited = engine->on_relay_rate_limited(e.message);
      co_await std::move(limited);
    }
  }
  emit_ui(ctx.event_sink, "chat:error", ChatErrorPayload{e.message, e.envelope_id});
}

RelaySessionRef session_ref(const RelayEventContext& ctx) {
  return RelaySessionRef{ctx.client, ctx.session_generation, ctx.params.install_id, ctx.params.things_collection_id};
}

}  // namespace

async::Task<void> handle_relay_event(RelayEventContext& ctx, RelayToClient message) {
  if (!ctx.client->is_session_active(ctx.session_generation)) co_return;
  if (auto* w = std::get_if<R::Welcome>(&message.value)) {
    auto t = on_welcome(ctx, std::move(*w));
    co_await std::move(t);
  } else if (auto* j = std::get_if<R::Joined>(&message.value)) {
    auto t = on_joined(ctx, std::move(*j));
    co_await std::move(t);
  } else if (auto* s = std::get_if<R::Subscribed>(&message.value)) {
    auto t = on_subscribed(ctx, std::move(*s));
    co_await std::move(t);
  } else if (auto* u = std::get_if<R::Unsubscribed>(&message.value)) {
    auto t = on_unsubscribed(ctx, std::move(*u));
    co_await std::move(t);
  } else if (auto* a = std::get_if<R::PushAck>(&message.value)) {
    const auto& engine = ctx.client->services().sync_engine;
    auto t = apply_push_ack(engine, a->envelope_id, std::move(a->relay_ts));
    co_await std::move(t);
    auto filed = engine->on_own_push_filed(std::move(a->things_collection_id), std::move(a->inbox_install_id),
                                           a->sequence_id, std::move(a->envelope_id));
    for (auto& id : co_await std::move(filed)) ctx.pending_catch_up->insert(std::move(id));
  } else if (auto* p = std::get_if<R::Push>(&message.value)) {
    auto t = ctx.client->services().live_push_import->on_live_push(session_ref(ctx), std::move(*p));
    std::vector<std::string> marked = co_await std::move(t);
    for (auto& id : marked) ctx.pending_catch_up->insert(std::move(id));
  } else if (auto* e = std::get_if<R::Error>(&message.value)) {
    auto t = on_error(ctx, std::move(*e));
    co_await std::move(t);
  } else if (auto* d = std::get_if<R::DeviceInboxPush>(&message.value)) {
    auto t = ctx.client->services().device_inbox_import->on_device_inbox_push(session_ref(ctx), std::move(*d));
    std::vector<std::string> marked = co_await std::move(t);
    for (auto& id : marked) ctx.pending_catch_up->insert(std::move(id));
  }
}

async::Task<void> handle_relay_pushes(RelayEventContext& ctx, std::vector<RelayToClient::Push> pushes) {
  if (pushes.empty() || !ctx.client->is_session_active(ctx.session_generation)) co_return;
  auto t = ctx.client->services().live_push_import->on_live_pushes(session_ref(ctx), std::move(pushes));
  std::vector<std::string> marked = co_await std::move(t);
  for (auto& id : marked) ctx.pending_catch_up->insert(std::move(id));
}

async::Task<void> handle_relay_push_acks(RelayEventContext& ctx, std::vector<RelayToClient::PushAck> acks) {
  if (acks.empty() || !ctx.client->is_session_active(ctx.session_generation)) co_return;
  auto t = apply_push_acks(ctx.client->services().sync_engine, std::move(acks));
  for (auto& id : co_await std::move(t)) ctx.pending_catch_up->insert(std::move(id));
}

}  // namespace orvane::relay
