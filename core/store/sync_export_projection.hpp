#pragma once
// ExportProjection: the export outbox. One `sync_export` row per outgoing
// sync envelope, from the moment the export engine queues it until the relay
// acknowledges it ("relay_acked") or the drain loop gives up ("failed").
// The table lives in the event store's file; its connection is owned by the
// thread "sqlite-export-projection", which serves the operations one at a
// time in arrival order.
//
// Error texts (display texts): "worker thread closed" once the worker is
// gone or could not open the file, "db error: {}" for a failed statement,
// "db open error: {}" for start-up failures and for mark_relay_acked on an
// id with no row ("db open error: no export row for envelope {}").
//
// Thread-safe: any task or thread may call any operation.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::sqlite {
class Worker;
}

namespace orvane::sync::export_projection {

// Creates `sync_export` and its state index, and renames the column
// `room_id` of older files to `things_collection_id`.
sqlite::SqlResult<void> migrate(sqlite::Connection& conn);

}  // namespace orvane::sync::export_projection

namespace orvane::sync {

enum class ExportState { Pending, RelayAcked, Failed };

struct ExportRow {
  std::string envelope_id;
  std::string thing_id;
  std::string things_collection_id;
  std::string payload_json;
  ExportState state = ExportState::Pending;
  std::optional<std::string> relay_acked_at;
  std::optional<std::string> last_attempt_at;
  std::int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  bool operator==(const ExportRow&) const = default;
};

enum class InsertPendingResult { Inserted, AlreadyPresent };

struct ExportQueueStats {
  std::int64_t pending = 0;
  std::int64_t relay_acked = 0;
  std::int64_t failed = 0;
  bool operator==(const ExportQueueStats&) const = default;
};

class ExportProjection {
 public:
  // Starts the worker and returns at once; the folder and file are created,
  // opened and migrated on the worker. Fails only when the thread cannot
  // start ("db open error: spawn worker: {}").
  static Result<std::shared_ptr<ExportProjection>> open(std::string path);
  ~ExportProjection();

  // INSERT OR IGNORE as "pending"; an existing row is left as it is.
  async::Task<Result<InsertPendingResult>> insert_pending(std::string envelope_id, std::string thing_id,
                                                          std::string things_collection_id,
                                                          std::string payload_json);
  struct PendingExport {
    std::string envelope_id;
    std::string thing_id;
    std::string things_collection_id;
    std::string payload_json;
  };
  // insert_pending of each, in order, in one transaction: all or none.
  async::Task<Result<std::vector<InsertPendingResult>>> insert_pending_batch(std::vector<PendingExport> rows);
  // Any state becomes "relay_acked" with `relay_acked_at`.
  async::Task<Result<void>> mark_relay_acked(std::string envelope_id, std::string relay_acked_at);
  // mark_relay_acked of each (envelope id, relay_acked_at), in order, in one
  // transaction (all or none); answers, per pair, whether a row had the id.
  async::Task<Result<std::vector<bool>>> mark_relay_acked_batch(
      std::vector<std::pair<std::string, std::string>> acks);
  // Counts one attempt of a pending row; other rows are left alone.
  async::Task<Result<void>> record_attempt(std::string envelope_id, std::string error, std::string attempted_at);
  // Notes a send that never reached the relay (the connection was down) on a
  // pending row without counting it: the attempt limit is about the relay's
  // answers to the row, not about the link.
  async::Task<Result<void>> record_unsent(std::string envelope_id, std::string error, std::string attempted_at);
  // Any state becomes "failed"; the attempt count stays.
  async::Task<Result<void>> mark_failed(std::string envelope_id, std::string error, std::string failed_at);
  // Pending rows, oldest first (a negative limit lists all).
  async::Task<Result<std::vector<ExportRow>>> list_pending(std::int64_t limit);
  async::Task<Result<std::vector<ExportRow>>> list_pending_for_things_collection(std::string things_collection_id,
                                                                                 std::int64_t limit);
  // Rows in every state, newest first.
  async::Task<Result<std::vector<ExportRow>>> list_recent(std::optional<std::string> things_collection_id,
                                                          std::int64_t limit);
  async::Task<Result<std::optional<ExportRow>>> get_by_envelope_id(std::string envelope_id);
  // Those of `envelope_ids` whose row is "relay_acked", in one store visit.
  async::Task<Result<std::set<std::string>>> relay_acked_among(std::vector<std::string> envelope_ids);
  // Those of `envelope_ids` that have a row, whatever its state, in one
  // store visit.
  async::Task<Result<std::set<std::string>>> with_rows_among(std::vector<std::string> envelope_ids);
  async::Task<Result<ExportQueueStats>> queue_stats();
  // Clears attempts, last attempt and last error of pending rows (of one
  // collection when given); answers how many rows changed.
  async::Task<Result<std::uint32_t>> reset_pending_attempts(std::optional<std::string> things_collection_id);
  // Failed rows (of one collection when given) become pending again with
  // no attempts, last attempt or last error; answers how many.
  async::Task<Result<std::uint32_t>> requeue_failed(std::optional<std::string> things_collection_id);
  // Pending rows whose collection is not in `subscribed` (all of them when
  // the list is empty).
  async::Task<Result<std::int64_t>> count_pending_unsubscribed(std::vector<std::string> subscribed);
  async::Task<Result<void>> delete_things_collection(std::string things_collection_id);
  async::Task<Result<void>> wipe_all();

 private:
  explicit ExportProjection(std::unique_ptr<sqlite::Worker> worker);
  std::unique_ptr<sqlite::Worker> worker_;
};

}  // namespace orvane::sync
