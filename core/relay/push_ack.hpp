#pragma once
// Push acknowledgements: what one "pushAck" of the relay does. The outbox
// row of the envelope becomes relay-acknowledged (retried once under the
// normalised id when the relay wrote it differently), the push stops being
// awaited, and the row's follow-ups run: "chat:ack" for a chat message, the
// upload of a linked photo blob, the thing's delivery state; the drain loop
// is woken in every case. Only the envelope id and relayTs are used.

#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/relay/relay_services.hpp"

namespace orvane::relay {

// Surrounding white space removed, ASCII letters lower-cased.
std::string normalize_envelope_id(std::string_view envelope_id);

// Writes "pushAck envelope={}" under "push-out", then runs on_push_ack.
async::Task<void> apply_push_ack(std::shared_ptr<RelaySyncEngine> engine, std::string envelope_id,
                                 std::string relay_ts);

// A run of "pushAck" messages that arrived together, with the effect of
// apply_push_ack and then on_own_push_filed for each in turn: the rows are
// marked through the engine's mark_relay_acked_batch, the drain loop is woken
// once and the filed positions go to on_own_pushes_filed. Answers the
// collections that need a catch-up (on_own_pushes_filed's answer).
async::Task<std::vector<std::string>> apply_push_acks(std::shared_ptr<RelaySyncEngine> engine,
                                                      std::vector<RelayToClient::PushAck> acks);

// The sync engine's side of an acknowledgement. Never fails: a row that is
// not found ends in the warning trace "mark_relay_acked failed".
async::Task<void> on_push_ack(std::shared_ptr<RelaySyncEngine> engine, std::string envelope_id,
                              std::string relay_ts);

}  // namespace orvane::relay
