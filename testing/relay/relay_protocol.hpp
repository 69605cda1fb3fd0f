#pragma once
// The relay's side of the WebSocket protocol: reading the frames a device
// sends (join, subscribe, unsubscribe, push and the six sync requests) and
// writing the frames the relay answers with. Pure functions, no state.
//
// Every frame is one compact JSON object tagged by "type". Frames are read
// strictly: the value must be one object with nothing but white space after
// it, "type" must be a known tag (byte for byte), known keys must have their
// JSON type and stand once; unknown keys are ignored. A frame that does not
// read is answered by the relay with the bare error "invalid json", which is
// what devices expect of a relay that lacks part of the protocol.
//
// Written frames use the least JSON escaping (quote, backslash, control
// characters) and put the keys in the order devices write and test them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"

namespace orvane::testing::relay {

// --- frames from the device ---

struct JoinFrame {
  std::string things_collection_id;
  std::string install_id;
};
struct SubscribeFrame {
  std::string things_collection_id;
};
struct UnsubscribeFrame {
  std::string things_collection_id;
};
struct PushFrame {
  std::string things_collection_id;
  std::string envelope_id;
  std::string thing_id;
  std::string payload;
  std::vector<std::string> recipient_install_ids;
};

struct StreamCursor {
  std::string install_id;
  std::uint64_t after_sequence = 0;
};
struct GetInboxStreamEvents {
  std::string things_collection_id;
  std::vector<StreamCursor> streams;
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

using SyncRequest = std::variant<GetInboxStreamEvents, InboxStreamHeads, GetThingsCollectionStreamEvents,
                                 ThingsCollectionStreamHead, GetDeviceInboxEvents, DeviceInboxHead>;

using ClientFrame = std::variant<JoinFrame, SubscribeFrame, UnsubscribeFrame, PushFrame, SyncRequest>;

// Reads one frame of a device. The error text says what was wrong (for the
// relay's own log); the device only ever sees "invalid json".
Result<ClientFrame> read_client_frame(std::string_view text);

// True for the tags of the six sync requests (a relay that refuses the sync
// API treats exactly these as unreadable).
bool is_sync_request_tag(std::string_view type);

// The "type" of a frame that reads as a JSON object with a string "type", or
// empty; for logs and tests, not for dispatch.
std::string frame_type(std::string_view text);

// --- frames to the device ---

// One entry of a stream as the sync results carry it.
struct StreamEventView {
  std::uint64_t sequence_id = 0;
  std::string_view event_id;
  std::string_view payload;
  std::string_view relay_ts;
};

std::string write_welcome(std::string_view connection_id, const std::optional<std::string>& build_id,
                          const std::optional<std::uint32_t>& wire_proto);
// "joined", "subscribed" or "unsubscribed" with its Things collection id.
std::string write_room_answer(std::string_view type, std::string_view things_collection_id);
std::string write_push_ack(std::string_view things_collection_id, std::string_view envelope_id,
                           std::string_view inbox_install_id, std::uint64_t sequence_id, std::string_view relay_ts);
std::string write_push(std::string_view things_collection_id, std::string_view from, std::string_view envelope_id,
                       std::string_view thing_id, std::string_view payload, std::string_view inbox_install_id,
                       std::uint64_t sequence_id, std::string_view relay_ts);
std::string write_error(std::string_view message, const std::optional<std::string>& envelope_id = std::nullopt);
std::string write_device_inbox_push(std::string_view install_id, std::uint64_t sequence_id, std::string_view event_id,
                                    std::string_view payload, std::string_view relay_ts);

// Sync results. `events` lists are written in the order given.
struct StreamHeadView {
  std::string_view install_id;
  std::uint64_t last_sequence_id = 0;
};
struct StreamBatchView {
  std::string_view install_id;
  std::vector<StreamEventView> events;
  bool has_more = false;
};
std::string write_inbox_stream_heads_result(std::string_view things_collection_id,
                                            const std::vector<StreamHeadView>& heads);
std::string write_inbox_stream_events_result(std::string_view things_collection_id,
                                             const std::vector<StreamBatchView>& streams);
std::string write_collection_stream_events_result(std::string_view things_collection_id,
                                                  const std::vector<StreamEventView>& events, bool has_more);
std::string write_collection_stream_head_result(std::string_view things_collection_id, std::uint64_t last_sequence_id);
std::string write_device_inbox_events_result(std::string_view install_id, const std::vector<StreamEventView>& events,
                                             bool has_more);
std::string write_device_inbox_head_result(std::string_view install_id, std::uint64_t last_sequence_id);

}  // namespace orvane::testing::relay
