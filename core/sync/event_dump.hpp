#pragma once
// The sync event dump (the answer of GetSyncEventDump): the chat receipt
// trail of the whole log (every chatMessageSent, messageDelivered and
// chatReadMarked, with its diagnostic text), the outbox state of every sent
// chat message, a summary of who delivered and read what, optionally the
// delivery picture of one thing, the relay connection and the newest device
// log lines. For diagnosing chat delivery; it only reads.
//
// What it shows follows core/base/redaction.hpp: the summaries are the
// events' diagnostic texts (hidden fields masked), the device log lines are
// the log's own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/env.hpp"
#include "core/async/task.hpp"
#include "core/events/domain.hpp"
#include "core/json/tree.hpp"
#include "core/queries/event_log_cache.hpp"
#include "core/state/app_state.hpp"
#include "core/store/sync_export_projection.hpp"
#include "core/sync/chat_log.hpp"
#include "core/sync/delivery_projection.hpp"
#include "core/sync/mailbox_debug.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::sync {

inline constexpr std::string_view kEventDumpCatchUpApi = "getInboxStreamEvents";
inline constexpr std::size_t kEventDumpDeviceLogLines = 200;

// One receipt event; absent ids are left out of the JSON.
struct SyncEventDumpRowDto {
  std::int64_t seq = 0;
  std::string event_type;
  std::string event_id;
  std::optional<std::string> thing_id;
  std::optional<std::string> message_id;
  std::optional<std::string> install_id;
  std::string summary;
  bool operator==(const SyncEventDumpRowDto&) const = default;
};

struct SyncExportReceiptRowDto {
  std::string message_id;
  std::string thing_id;
  std::string export_state;  // the outbox row's state, "missing", or "error:{text}"
  bool operator==(const SyncExportReceiptRowDto&) const = default;
};

struct SyncEventDumpThingDebugDto {
  std::string thing_id;
  std::vector<std::string> receipt_audience_person_ids;
  std::vector<ChatDeliveryStateDto> own_message_delivery_states;
  bool operator==(const SyncEventDumpThingDebugDto&) const = default;
};

// The whole dump; thingDebug is left out of the JSON when absent.
struct SyncEventDumpDto {
  std::string local_install_id;
  std::string generated_at;
  std::uint64_t total_event_count = 0;
  std::uint64_t receipt_event_count = 0;
  std::vector<SyncEventDumpRowDto> receipt_events;
  std::vector<SyncExportReceiptRowDto> export_receipt_rows;
  json::Tree delivery_index_summary;
  std::optional<SyncEventDumpThingDebugDto> thing_debug;
  SyncConnectionDebugDto connection_debug;
  std::vector<std::string> device_logs;
};

json::Tree to_json_tree(const SyncEventDumpDto& dump);

// What one dump reads. The chat state, the thing index and the people view
// are the live ones (folded once from the log, never again here).
struct EventDumpInputs {
  EventLogSnapshot events;  // the whole log, ascending
  std::string local_install_id;
  std::optional<std::string> thing_id;
  std::shared_ptr<ExportProjection> outbox;
  SyncConnectionDebugDto connection;  // event_dump_connection
  std::shared_ptr<const ChatState> chat;
  std::shared_ptr<const ThingIndex> thing_index;
  std::shared_ptr<const PeopleTreeView> people;  // may be null: only this install is "me"
  std::shared_ptr<Env> env;
};

// The dump; it cannot fail (a failed outbox lookup shows in its row).
async::Task<SyncEventDumpDto> build_sync_event_dump(EventDumpInputs in);

// The dump's connection record: connection_debug with the engine's own
// joined id and sorted subscriptions, and "catchUpApi" "getInboxStreamEvents".
SyncConnectionDebugDto event_dump_connection(const relay::WsDebugSnapshot& relay, std::optional<std::string> joined,
                                             std::vector<std::string> subscribed, const ExportQueueStats& outbox);

// chatMessageSent, messageDelivered and chatReadMarked.
bool is_receipt_event(const DomainEvent& event);
SyncEventDumpRowDto receipt_row(const StoredDomainEvent& stored);

// One row per chatMessageSent of `events`, in log order; one outbox lookup
// each.
async::Task<std::vector<SyncExportReceiptRowDto>> export_receipt_rows(EventLogSnapshot events,
                                                                      std::shared_ptr<ExportProjection> outbox);

// "deliveredInstallsByMessageId" (the installs whose receipt names each
// message of `delivered_message_ids`), "messageOrderByThingId" and
// "readCursors" (sorted by thing and install) of the chat state.
json::Tree delivery_index_summary(const ChatState& chat, const std::vector<std::string>& delivered_message_ids);

// The delivery picture of one thing: its receipt audience (other than this
// install) and the delivery state of each of the user's own messages there.
SyncEventDumpThingDebugDto thing_debug(std::string_view thing_id, const std::vector<StoredDomainEvent>& receipts,
                                       const DeliveryInputs& in);

}  // namespace orvane::sync
