#pragma once
// The sync mailbox report (the answer of GetSyncMailboxDebug): everything
// that decides whether replication moves on this device, read at one go —
// the outbox and inbox counters and newest rows (with why an outbox row is
// not being sent), the pending rows by event type, the sync engine's
// subscriptions and awaited pushes, the relay session's own view, the
// stream cursors, and two hints on what to do. It only reads.
//
// Also the counting of pending outbox rows by event type that the drain
// loop's "outbox-pace" log line uses.
//
// The report holds ids, states, times, counts and the transport's error
// texts; no payload, no chat or thing text (labels of Things collections
// aside) and nothing secret (core/base/redaction.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/env.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/json/tree.hpp"
#include "core/relay/ws_client.hpp"
#include "core/store/sync_export_projection.hpp"
#include "core/store/sync_import_inbox.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::sync {

class SyncEngine;
class StreamCursorStore;

struct OutboxEventTypeCountDto {
  std::string event_type;
  std::uint64_t count = 0;
  bool operator==(const OutboxEventTypeCountDto&) const = default;
};

// The eventType of an envelope's JSON text, or none when it does not read.
std::optional<std::string> envelope_event_type(std::string_view envelope_json);
// Rows per event type ("?" for a payload that does not read), most first,
// ties by type.
std::vector<OutboxEventTypeCountDto> export_pending_event_type_counts(std::span<const ExportRow> rows);
// "Type=n, Type=m"; empty for no rows.
std::string format_export_pending_breakdown(std::span<const OutboxEventTypeCountDto> counts);

// The wire protocol this build speaks, and the catch-up requests it uses.
inline constexpr std::uint32_t kExpectedWireProto = 5;
inline constexpr std::string_view kMailboxCatchUpApi = "getThingsCollectionStreamEvents+getInboxStreamEvents";

// --- the report's records; JSON keys are the camelCase forms ---

// The relay connection as this install sees it. In JSON an absent relayUrl,
// joinThingsCollectionId or syncJoinedThingsCollectionId is null; an absent
// connectionId, wireProto or relayBuildId (before the relay's "welcome") is
// left out.
struct SyncConnectionDebugDto {
  bool ws_task_running = false;
  std::optional<std::string> relay_url;
  std::optional<std::string> join_things_collection_id;
  std::optional<std::string> sync_joined_things_collection_id;
  std::vector<std::string> sync_subscribed_things_collection_ids;
  std::uint64_t session_generation = 0;
  std::int64_t export_pending = 0;
  std::int64_t export_relay_acked = 0;
  std::int64_t export_failed = 0;
  std::optional<std::string> connection_id;
  std::optional<std::uint32_t> wire_proto;
  std::optional<std::string> relay_build_id;
  std::uint32_t expected_wire_proto = kExpectedWireProto;
  std::string catch_up_api;
  bool operator==(const SyncConnectionDebugDto&) const = default;
};

// The drain engine; joinedThingsCollectionId is null when absent.
struct SyncEngineDebugDto {
  std::optional<std::string> joined_things_collection_id;
  std::vector<std::string> subscribed_things_collection_ids;
  std::uint32_t awaiting_push_ack_count = 0;
  std::vector<std::string> awaiting_push_ack_envelope_ids;
  std::uint64_t outbox_poll_interval_secs = 1;
  bool operator==(const SyncEngineDebugDto&) const = default;
};

// One outbox row; absent optionals are left out of the JSON.
struct SyncOutboxRowDto {
  std::string envelope_id;
  std::string thing_id;
  std::string things_collection_id;
  std::optional<std::string> things_collection_label;
  std::string state;
  std::optional<std::string> event_type;
  std::optional<std::string> last_attempt_at;
  std::int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> relay_acked_at;
  bool in_flight_push = false;
  std::optional<std::string> blocked_reason;
  bool operator==(const SyncOutboxRowDto&) const = default;
};

// One inbox row; absent optionals are left out of the JSON.
struct SyncInboxRowDto {
  std::string envelope_id;
  std::string things_collection_id;
  std::optional<std::string> things_collection_label;
  std::string thing_id;
  std::string from_install_id;
  std::string state;
  std::string received_at;
  std::optional<std::string> event_type;
  bool operator==(const SyncInboxRowDto&) const = default;
};

// One stream cursor; an absent label is left out of the JSON.
struct RelayInboxCursorDto {
  std::string things_collection_id;
  std::optional<std::string> things_collection_label;
  std::string install_id;
  std::uint64_t last_sequence_id = 0;
  bool is_local_install = false;
  bool operator==(const RelayInboxCursorDto&) const = default;
};

// The whole report; an absent filter or hint is left out of the JSON.
struct SyncMailboxDebugDto {
  std::string local_install_id;
  std::string generated_at;
  std::optional<std::string> filter_things_collection_id;
  SyncConnectionDebugDto connection;
  SyncEngineDebugDto engine;
  ExportQueueStats outbox_stats;
  std::vector<OutboxEventTypeCountDto> outbox_pending_by_event_type;
  std::vector<SyncOutboxRowDto> outbox_recent;
  ImportInboxStats inbox_stats;
  std::vector<SyncInboxRowDto> inbox_recent;
  std::int64_t pending_for_joined_things_collection = 0;
  std::int64_t pending_other_things_collections = 0;
  std::optional<std::string> things_collection_join_mismatch_hint;
  std::vector<RelayInboxCursorDto> relay_inbox_cursors;
  std::optional<std::string> wire_proto_mismatch_hint;
};

json::Tree to_json_tree(const ExportQueueStats& s);
json::Tree to_json_tree(const ImportInboxStats& s);
json::Tree to_json_tree(const SyncConnectionDebugDto& c);
json::Tree to_json_tree(const SyncMailboxDebugDto& report);

// --- building it ---

// What one report reads; the relay snapshot and the thing index are taken
// by the caller just before. `cursors` may be null (no cursors listed).
struct MailboxDebugInputs {
  relay::WsDebugSnapshot relay;
  std::string local_install_id;
  std::shared_ptr<ExportProjection> outbox;
  std::shared_ptr<ImportInbox> inbox;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<StreamCursorStore> cursors;
  std::shared_ptr<const ThingIndex> thing_index;
  // Narrows the recent rows and the cursors to one Things collection; the
  // counters, pending counts and hints still cover all of them.
  std::optional<std::string> filter;
  std::shared_ptr<Env> env;  // the clock of "generatedAt" and the backoff test
};

// Pending rows scanned for the joined collection and the by-type counts,
// recent rows listed, cursors listed.
inline constexpr std::int64_t kMailboxPendingScan = 10000;
inline constexpr std::int64_t kMailboxRecentRows = 40;
inline constexpr std::uint32_t kMailboxCursors = 32;

// The report, or the text of the first store call that failed (no partial
// report). Writes nothing.
async::Task<Result<SyncMailboxDebugDto>> build_sync_mailbox_debug(MailboxDebugInputs in);

// The connection record of the report: the relay snapshot's fields, the
// engine's joined id, the subscriptions passed in, the outbox counters,
// "expectedWireProto" 5 and the mailbox's "catchUpApi".
SyncConnectionDebugDto connection_debug(const relay::WsDebugSnapshot& relay, std::optional<std::string> joined,
                                        std::vector<std::string> subscribed, const ExportQueueStats& outbox);

// The union of both lists, without repeats, ascending by bytes.
std::vector<std::string> effective_subscribed_things_collection_ids(std::span<const std::string> a,
                                                                    std::span<const std::string> b);

SyncOutboxRowDto outbox_row(const ExportRow& row, const ThingIndex& index, std::span<const std::string> subscribed,
                            bool in_flight, const Timestamp& now);
SyncInboxRowDto inbox_row(const ImportInboxRow& row, const ThingIndex& index);

// The trimmed label of the collection's root record; none for no record or
// a blank label.
std::optional<std::string> things_collection_label(const ThingIndex& index, std::string_view things_collection_id);

// A text of at most 12 bytes as it is; a longer one as its first 12
// characters and "…".
std::string short_id(std::string_view id);

std::string_view export_state_text(ExportState state);
std::string_view import_state_text(ImportState state);

}  // namespace orvane::sync
