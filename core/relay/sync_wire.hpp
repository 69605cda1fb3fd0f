#pragma once
// The sync request protocol on the relay socket: the six requests the
// device writes (ClientSyncToRelay) and the six results it reads
// (RelaySyncToClient), and the one-line diagnostic rendering of a result.
//
// A frame is a result only when it reads completely as one; any other frame
// (a relay message, a malformed result) is left to the relay message reader.
// Pure functions: no state, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::relay {

struct InboxStreamCursorWire {
  std::string install_id;
  std::uint64_t after_sequence = 0;
};

struct ClientSyncToRelay {
  struct GetInboxStreamEvents {
    std::string things_collection_id;
    std::vector<InboxStreamCursorWire> streams;
    std::optional<std::uint32_t> limit;
  };
  struct InboxStreamHeads {
    std::string things_collection_id;
    std::vector<std::string> install_ids;
  };
  struct GetThingsCollectionStreamEvents {
    std::string things_collection_id;
    std::uint64_t after_sequence = 0;
    std::optional<std::uint32_t> limit;
  };
  struct ThingsCollectionStreamHead {
    std::string things_collection_id;
  };
  struct GetDeviceInboxEvents {
    std::uint64_t after_sequence = 0;
    std::optional<std::uint32_t> limit;
  };
  struct DeviceInboxHead {};
  std::variant<GetInboxStreamEvents, InboxStreamHeads, GetThingsCollectionStreamEvents, ThingsCollectionStreamHead,
               GetDeviceInboxEvents, DeviceInboxHead>
      value;
};

// Compact JSON, "type" first, keys in their fixed order; "limit" only when
// given, never null.
std::string write_sync_request(const ClientSyncToRelay& request);

struct InboxStreamEventWire {
  std::uint64_t sequence_id = 0;
  std::string event_id;
  std::string payload;
  std::optional<std::string> relay_ts;
};

struct InboxStreamEventsWire {
  std::string install_id;
  std::vector<InboxStreamEventWire> events;
  bool has_more = false;
};

struct InboxStreamHeadWire {
  std::string install_id;
  std::uint64_t last_sequence_id = 0;
};

struct RelaySyncToClient {
  struct GetInboxStreamEventsResult {
    std::string things_collection_id;
    std::vector<InboxStreamEventsWire> streams;
  };
  struct InboxStreamHeadsResult {
    std::string things_collection_id;
    std::vector<InboxStreamHeadWire> heads;
  };
  struct GetThingsCollectionStreamEventsResult {
    std::string things_collection_id;
    std::vector<InboxStreamEventWire> events;
    bool has_more = false;
  };
  struct ThingsCollectionStreamHeadResult {
    std::string things_collection_id;
    std::uint64_t last_sequence_id = 0;
  };
  struct GetDeviceInboxEventsResult {
    std::string install_id;
    std::vector<InboxStreamEventWire> events;
    bool has_more = false;
  };
  struct DeviceInboxHeadResult {
    std::string install_id;
    std::uint64_t last_sequence_id = 0;
  };
  std::variant<GetInboxStreamEventsResult, InboxStreamHeadsResult, GetThingsCollectionStreamEventsResult,
               ThingsCollectionStreamHeadResult, GetDeviceInboxEventsResult, DeviceInboxHeadResult>
      value;
};

// The frame read as a result, or none when it does not read as one (the
// reason is not kept).
std::optional<RelaySyncToClient> try_parse_sync_response(std::string_view text);

// "ThingsCollectionStreamHeadResult { things_collection_id: \"c1\",
// last_sequence_id: 7 }": every field, nothing cut.
std::string render_sync_result(const RelaySyncToClient& result);

// The request's log label: "getInboxStreamEvents room={} streams={}", ...
std::string sync_request_label(const ClientSyncToRelay& request);

}  // namespace orvane::relay
