#pragma once
// ImportPipeline: the inbound half of replication. ingest_push takes one
// envelope another device published: it records it in the import inbox,
// reads it strictly, refuses event types that do not replicate, refuses an
// event whose author or collection contradicts how it arrived, imports the
// event into the event store and marks the row, then applies the effects of
// a newly imported event: "chat:received" for a chat message (live or caught
// up) and a delivery receipt for a live one, the domain import notice, the photo blob transfer, the
// withdrawal of a deleted thing's listing and the people updates of an
// install grouping claim.
//
// The relay is not trusted about who wrote an event or where it belongs:
// when the event names its authoring install (creator, set_by, from, ...),
// it must be the sending install (the `from_install_id` given, which must
// also be the envelope's fromInstallId); the envelope's id must be its
// event's; and every thing the event names that this device knows (its own
// thing, a new parent, a relation's target, ...) must belong to the
// collection the envelope arrived for. Otherwise the row is rejected
// ("forged event: ...") and nothing is applied. These are consistency checks
// on what the relay hands over, not authentication: the relay's join does
// not prove who a device is. A stock adjustment that would make its line's
// sum infinite (two deltas of 1e308) is rejected the same way ("stock out of
// range: ...").
//
// Effects after the import run independently: each failure is traced and
// the first one answered, but one never keeps the others from running.
//
// Success means the event is in the store (or already was) and the row is
// marked imported; an own echo and a duplicate are successes. Calls may
// interleave; the inbox and the store keep one row and one event.

#include <atomic>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/env.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/host/host.hpp"
#include "core/projection/domain_import_notifier.hpp"
#include "core/state/app_state.hpp"
#include "core/store/event_store.hpp"
#include "core/store/sync_export_projection.hpp"
#include "core/store/sync_import_inbox.hpp"
#include "core/sync/chat_history.hpp"
#include "core/sync/chat_log.hpp"
#include "core/sync/stream_cursor.hpp"
#include "core/things/thing_index.hpp"
#include "core/views/collection_stock.hpp"

namespace orvane {
class EventStore;
namespace projection {
class ThingIndexProjection;
}
}  // namespace orvane

namespace orvane::sync {

// Live: a live push that continues a validated stream cursor exactly;
// CatchUp: everything else (catch-up imports and replays included).
enum class ImportDelivery : std::uint8_t { Live = 0, CatchUp = 1 };

// Whether an ingest error is a refusal of the envelope itself (kept as
// rejected in the inbox: unreadable, not replicated, forged) rather than a
// failure of a store.
bool is_import_refusal(const Error& error);

struct ReplayRejectedStats {
  std::uint32_t scanned = 0;
  std::uint32_t imported = 0;
  std::uint32_t skipped_disallowed = 0;
  std::uint32_t failed = 0;
  bool operator==(const ReplayRejectedStats&) const = default;
};
json::Tree to_json_tree(const ReplayRejectedStats& stats);

// The effects of subsystems that come later, behind small interfaces; the
// defaults trace what they skip.
class PhotoBlobSync {
 public:
  virtual ~PhotoBlobSync() = default;
  // Starts fetching a linked photo's blob; returns at once.
  virtual void spawn_sync_photo_blob_for_thing(std::shared_ptr<AppState> state, std::string things_collection_id,
                                               std::string content_hash, std::string thing_id) = 0;
};
class GroupingClaimPlanner {
 public:
  virtual ~GroupingClaimPlanner() = default;
  // The people events an install grouping claim calls for, in order, from
  // the folded people tree (the claim already in it; none without a people
  // engine).
  virtual Result<std::vector<DomainEvent>> plan_people_updates_for_grouping_claim(
      const DomainEvent& claim, std::string_view install_id, const PeopleTreeView* people) = 0;
};
std::shared_ptr<PhotoBlobSync> placeholder_photo_blob_sync();
std::shared_ptr<GroupingClaimPlanner> placeholder_grouping_claim_planner();

// One received envelope as handed to ingest (the relay push's fields, or
// the envelope's own for catch-up and replay).
struct IncomingEnvelope {
  std::string things_collection_id;
  std::string from_install_id;
  std::string envelope_id;
  std::string thing_id;
  std::string payload;
  ImportDelivery delivery = ImportDelivery::CatchUp;
};

class ImportPipeline;

// A batch read and checked, before any store is touched: which rows are
// refused is known here, so a caller can choose each row's delivery from
// what the rows before it will do.
class PreparedImport {
 public:
  std::size_t size() const { return rows_.size(); }
  bool refused(std::size_t i) const { return rows_[i].refusal.has_value(); }
  const IncomingEnvelope& item(std::size_t i) const { return rows_[i].in; }
  void set_delivery(std::size_t i, ImportDelivery delivery) { rows_[i].in.delivery = delivery; }

 private:
  friend class ImportPipeline;
  struct Row {
    IncomingEnvelope in;
    std::string event_type;  // the envelope's
    DomainEvent event;
    std::optional<Error> refusal;
    std::optional<std::string> log_line;  // "push-in", written once the row is recorded
  };
  std::vector<Row> rows_;
};

struct ImportPipelineOptions {
  std::string install_id;
  std::shared_ptr<ImportInbox> inbox;
  std::shared_ptr<EventStore> event_store;
  std::shared_ptr<DomainImportNotifier> domain_import_notifier;
  std::shared_ptr<host::EventSink> event_sink;                       // may be null
  std::shared_ptr<SyncEngineWake> sync_engine;                        // may be null
  std::shared_ptr<ExportProjection> export_projection;                // may be null
  std::shared_ptr<StreamCursorStore> stream_cursors;                  // may be null
  // The current thing index for the collection check; none: no check.
  std::function<std::shared_ptr<const ThingIndex>()> thing_index;
  // The collections' stock lines as last folded, for the range check of
  // stock adjustments; none (or a null ledger): no check. Also settable
  // after construction (set_stock_lines), for an engine composed later.
  std::function<std::shared_ptr<const views::StockLedger>()> stock_lines;
  std::shared_ptr<Env> env;                                           // the system's when null
  std::shared_ptr<PhotoBlobSync> photo_blobs;                         // placeholders when null
  std::shared_ptr<GroupingClaimPlanner> grouping_claims;
  // The folded chat state the receipt and notice steps read; one over
  // `event_store` when null.
  std::shared_ptr<ChatLog> chat_log;
};

class ImportPipeline {
 public:
  explicit ImportPipeline(ImportPipelineOptions options);

  void bind_app_state(std::weak_ptr<AppState> state);
  // Replaces the stock lines the range check reads.
  void set_stock_lines(std::function<std::shared_ptr<const views::StockLedger>()> stock_lines);

  async::Task<Result<void>> ingest_push(std::string things_collection_id, std::string from_install_id,
                                        std::string envelope_id, std::string thing_id, std::string payload,
                                        ImportDelivery delivery);

  // Ingest of several envelopes with the outcome of each, in order, as if
  // each went through ingest_push in turn, with a fixed number of store
  // trips: the rows are recorded in one inbox transaction (the refused ones
  // as rejected), the accepted events imported in one event store
  // transaction and marked in one more. A failed inbox record fails every
  // row, a failed import or mark every accepted one, and then no effect
  // runs; otherwise the effects run per event, in order.
  PreparedImport prepare_batch(std::vector<IncomingEnvelope> items);
  async::Task<std::vector<Result<void>>> ingest_prepared(PreparedImport batch);
  // ingest_prepared with where each accepted event is stored: its seq
  // (also when its effects failed), and whether this call stored it (else it
  // was there already). No seq for a refused row or a failed import.
  struct StoredOutcome {
    Result<void> result;
    std::optional<std::int64_t> seq;
    bool newly_stored = false;
  };
  async::Task<std::vector<StoredOutcome>> ingest_prepared_stored(PreparedImport batch);
  async::Task<std::vector<Result<void>>> ingest_batch(std::vector<IncomingEnvelope> items);

  // Re-ingests the rejected rows (oldest 10000) whose type is now allowed.
  async::Task<Result<ReplayRejectedStats>> replay_rejected_now_allowed();

  // A receipt for a received chat message, once its room stream is validated
  // and unless this install already wrote one.
  async::Task<Result<void>> maybe_append_message_delivered(std::string things_collection_id, DomainEvent event);
  // Receipts for every chat message of the collection still lacking ours.
  async::Task<Result<std::uint32_t>> ack_undelivered_remote_chats_after_catch_up(std::string things_collection_id);

  // --- the catch-up's store repair ---
  // Forgets the "imported" inbox rows (newest 10000) whose event the store
  // no longer has; answers how many.
  async::Task<Result<std::uint32_t>> repair_imported_missing_from_store(std::string things_collection_id);

  bool catch_up_bulk_active() const;
  void begin_catch_up_batch();
  void end_catch_up_batch();
  async::Task<bool> room_stream_validated(std::string things_collection_id);
  async::Task<Result<bool>> has_delivery_for_install(std::string thing_id, std::string message_id,
                                                     std::string install_id);

  const std::string& install_id() const { return install_id_; }
  const std::shared_ptr<EventStore>& event_store() const { return event_store_; }
  const std::shared_ptr<StreamCursorStore>& stream_cursors() const { return stream_cursors_; }
  const std::shared_ptr<ImportInbox>& inbox() const { return inbox_; }
  const std::shared_ptr<ExportProjection>& export_projection() const { return export_projection_; }
  const std::shared_ptr<ChatLog>& chat_log() const { return chat_log_; }

 private:
  std::shared_ptr<AppState> app_state();
  async::Task<Result<void>> write_receipt(std::string thing_id, std::string message_id);
  // Why the event may not be applied as received, or none. `created` holds
  // the collection roots of the things created earlier in the same batch,
  // which the thing index may not show yet.
  std::optional<std::string> forged_reason(const DomainEvent& event, const std::string& things_collection_id,
                                           const std::string& from_install_id, const std::string& envelope_from,
                                           const ThingIndex* index,
                                           std::unordered_map<std::string, std::string>& created);
  // The effects of one newly imported or already present event.
  async::Task<Result<void>> apply_effects(const IncomingEnvelope& in, const std::string& event_type, DomainEvent event,
                                          ImportResult imported);
  async::Task<Result<void>> emit_chat_received(std::string things_collection_id, ChatMessageSent message);
  async::Task<Result<void>> apply_grouping_claim(DomainEvent claim);

  std::string install_id_;
  std::shared_ptr<ImportInbox> inbox_;
  std::shared_ptr<EventStore> event_store_;
  std::shared_ptr<DomainImportNotifier> notifier_;
  std::shared_ptr<host::EventSink> event_sink_;
  std::shared_ptr<SyncEngineWake> sync_engine_;
  std::shared_ptr<ExportProjection> export_projection_;
  std::shared_ptr<StreamCursorStore> stream_cursors_;
  std::function<std::shared_ptr<const ThingIndex>()> thing_index_;
  std::mutex stock_lines_mu_;
  std::function<std::shared_ptr<const views::StockLedger>()> stock_lines_;
  std::shared_ptr<Env> env_;
  std::shared_ptr<PhotoBlobSync> photo_blobs_;
  std::shared_ptr<GroupingClaimPlanner> grouping_claims_;
  std::shared_ptr<ChatLog> chat_log_;
  ChatHistoryIndex chat_history_;
  std::mutex app_state_mu_;
  std::weak_ptr<AppState> app_state_;
};

}  // namespace orvane::sync
