#pragma once
// Relay event handling: what one relay message does, and the payloads of
// the UI events the relay transport emits.
//
// The session task hands every message the strict reader accepted to
// handle_relay_event and waits for it, so the messages of a session take
// effect one at a time, in arrival order. A message of a session that is no
// longer current is dropped silently. The handler never fails: problems end
// in the device log, a trace or "chat:error".

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/host/host.hpp"
#include "core/json/tree.hpp"
#include "core/relay/relay_wire.hpp"
#include "core/relay/ws_client.hpp"

namespace orvane::relay {

// --- UI event payloads (keys come out sorted) ---

struct WsConnectingPayload {
  std::uint32_t attempt = 0;
};
struct WsReconnectingPayload {
  std::uint32_t attempt = 0;
  std::uint32_t next_retry_in_secs = 0;
};
struct WsDisconnectedPayload {
  std::string reason;
};
struct WsConnectedPayload {
  std::string connection_id;
  std::string things_collection_id;
  std::string install_id;
};
// "chat:error": envelopeId is null when the relay named no envelope.
struct ChatErrorPayload {
  std::string message;
  std::optional<std::string> envelope_id;
};
// "chat:received", emitted by the importers and the chat commands.
struct ChatReceivedPayload {
  std::string id;
  std::string things_collection_id;
  std::string thing_id;
  std::string from;
  std::string text;
  std::string created_ts;
  std::string relay_ts;
  bool is_mine = false;
  std::optional<std::string> attached_thing_id;  // the key is left out when none
};
// "chat:ack": the acknowledged envelope's id and the relay's time stamp.
struct ChatAckPayload {
  std::string message_id;
  std::string relay_ts;
};

Result<json::Tree> to_json_tree(const WsConnectingPayload& p);
Result<json::Tree> to_json_tree(const WsReconnectingPayload& p);
Result<json::Tree> to_json_tree(const WsDisconnectedPayload& p);
Result<json::Tree> to_json_tree(const WsConnectedPayload& p);
Result<json::Tree> to_json_tree(const ChatErrorPayload& p);
Result<json::Tree> to_json_tree(const ChatReceivedPayload& p);
Result<json::Tree> to_json_tree(const ChatAckPayload& p);

// What the session task hands the handler with every message. The pointed-to
// session state outlives the call (the task awaits it in place).
struct RelayEventContext {
  std::shared_ptr<WsClient> client;
  std::uint64_t session_generation = 0;
  ConnectParams params;
  std::shared_ptr<host::EventSink> event_sink;  // may be empty
  std::weak_ptr<AppState> state;                // for the relay HTTP base
  std::string* connection_id = nullptr;         // the session's, set by "welcome"
  std::set<std::string>* pending_catch_up = nullptr;
  // Collections the session subscribes right after the handler returns
  // (the join answer re-subscribes the others this way, so the handler
  // never waits for room in the command channel).
  std::vector<std::string>* resubscribe = nullptr;
};

async::Task<void> handle_relay_event(RelayEventContext& ctx, RelayToClient message);
// A run of "push" messages that arrived together, handled as that many
// handle_relay_event calls would, imported as one batch.
async::Task<void> handle_relay_pushes(RelayEventContext& ctx, std::vector<RelayToClient::Push> pushes);
// A run of "pushAck" messages, likewise (push_ack.hpp's apply_push_acks).
async::Task<void> handle_relay_push_acks(RelayEventContext& ctx, std::vector<RelayToClient::PushAck> acks);

// Emits `payload` under `name` when there is a sink.
template <host::TreePayload P>
void emit_ui(const std::shared_ptr<host::EventSink>& sink, std::string_view name, const P& payload) {
  if (sink) host::emit_event(*sink, name, payload);
}

}  // namespace orvane::relay
