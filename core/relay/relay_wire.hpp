#pragma once
// The relay's replication messages: what the device writes (ClientToRelay)
// and what it reads (RelayToClient), one JSON object per WebSocket text
// frame, and the checks around them.
//
// The strict reader refuses anything off the message table with the texts
// listed below; the two loose readers take what a pushAck or an error still
// says when the strict one refused it. Pure functions: no state, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"

namespace orvane::relay {

struct ClientToRelay {
  struct Join {
    std::string things_collection_id;
    std::string install_id;
  };
  struct Subscribe {
    std::string things_collection_id;
  };
  struct Unsubscribe {
    std::string things_collection_id;
  };
  struct Push {
    std::string things_collection_id;
    std::string envelope_id;
    std::string thing_id;
    std::string payload;  // the envelope's JSON text, carried as a string
    std::vector<std::string> recipient_install_ids;
  };
  std::variant<Join, Subscribe, Unsubscribe, Push> value;
};

// The compact JSON text of a message: "type" first, then every key of the
// kind in its fixed order, none left out ("recipientInstallIds":[] when
// empty), only the escapes JSON requires.
std::string write_client_message(const ClientToRelay& message);

struct RelayToClient {
  struct Welcome {
    std::string connection_id;
    std::optional<std::string> build_id;
    std::optional<std::uint32_t> wire_proto;
  };
  struct Joined {
    std::string things_collection_id;
  };
  struct Subscribed {
    std::string things_collection_id;
  };
  struct Unsubscribed {
    std::string things_collection_id;
  };
  struct PushAck {
    std::string things_collection_id;
    std::string envelope_id;
    std::string inbox_install_id;
    std::uint64_t sequence_id = 0;
    std::string relay_ts;
  };
  struct Push {
    std::string things_collection_id;
    std::string from;
    std::string envelope_id;
    std::string thing_id;
    std::string payload;
    std::string inbox_install_id;  // "" when the relay leaves it out
    std::uint64_t sequence_id = 0;  // 0 when the relay leaves it out
    std::string relay_ts;
  };
  struct Error {
    std::string message;
    std::optional<std::string> envelope_id;
  };
  struct DeviceInboxPush {
    std::string install_id;
    std::uint64_t sequence_id = 0;
    std::string event_id;
    std::string payload;
    std::string relay_ts;
  };
  std::variant<Welcome, Joined, Subscribed, Unsubscribed, PushAck, Push, Error, DeviceInboxPush> value;

  // "welcome", "joined", ... (the tag).
  std::string_view type() const;
};

// The strict reader. Errors of the text itself end in " at line L column C"
// ("invalid type: integer `5`, expected internally tagged enum RelayToClient",
// "missing field `type`", "duplicate field `type`", "invalid type: ...,
// expected variant identifier", "unknown variant `x`, expected one of ...",
// "trailing characters"); errors of the fields carry no position ("missing
// field `sequenceId`", "invalid type: null, expected a string",
// "invalid value: integer `4294967296`, expected u32", ...). A message given
// as a JSON array is not accepted: nothing writes that form.
Result<RelayToClient> read_relay_message(std::string_view text);

struct LoosePushAck {
  std::string envelope_id;
  std::string relay_ts;  // "" when the frame has no relayTs string
};
// A JSON object whose "type" is the string "pushAck" and whose "envelopeId"
// is a string; nothing else is looked at (the last of repeated keys counts).
std::optional<LoosePushAck> try_parse_push_ack_loose(std::string_view text);

struct LooseRelayError {
  std::string message;
  std::optional<std::string> envelope_id;  // when "envelopeId" is a string
};
// A JSON object whose "type" is the string "error" and whose "message" is a
// string.
std::optional<LooseRelayError> try_parse_relay_error_loose(std::string_view text);

// Every push payload passes this before it is written: "push payload empty"
// for 0 bytes, "push payload too long" above 65536 bytes.
Result<void> validate_push_payload(std::string_view payload);
inline constexpr std::size_t kMaxPushPayloadBytes = 65536;

// The first `max_chars` characters (code points) of `text`, for log lines.
std::string_view char_prefix(std::string_view text, std::size_t max_chars);

}  // namespace orvane::relay
