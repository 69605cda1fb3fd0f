#pragma once
// ImportInbox: the import inbox. One `sync_import_inbox` row per received
// envelope, written before the import pipeline decides on it; the row's
// state then records the decision ("imported" or "rejected"). The table
// lives in the event store's file; its connection is owned by the thread
// "sqlite-import-inbox". Error texts and threading as ExportProjection's:
// "worker thread closed", "db error: {}", "db open error: {}". No operation
// fails for a missing row.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::sqlite {
class Worker;
}

namespace orvane::sync::import_inbox {

// Creates `sync_import_inbox` and its state index, and renames the column
// `room_id` of older files to `things_collection_id`.
sqlite::SqlResult<void> migrate(sqlite::Connection& conn);

}  // namespace orvane::sync::import_inbox

namespace orvane::sync {

enum class ImportState { Pending, Imported, Rejected };

struct ImportInboxRow {
  std::string envelope_id;
  std::string things_collection_id;
  std::string thing_id;
  std::string from_install_id;
  std::string payload_json;
  std::string received_at;
  ImportState state = ImportState::Pending;
  bool operator==(const ImportInboxRow&) const = default;
};

struct ImportInboxStats {
  std::int64_t pending = 0;
  std::int64_t imported = 0;
  std::int64_t rejected = 0;
  bool operator==(const ImportInboxStats&) const = default;
};

class ImportInbox {
 public:
  // As ExportProjection::open, on the thread "sqlite-import-inbox".
  static Result<std::shared_ptr<ImportInbox>> open(std::string path);
  ~ImportInbox();

  // INSERT OR IGNORE as "pending": a repeat delivery keeps the first row.
  async::Task<Result<void>> insert_pending(std::string envelope_id, std::string things_collection_id,
                                           std::string thing_id, std::string from_install_id,
                                           std::string payload_json, std::string received_at);
  async::Task<Result<void>> mark_imported(std::string envelope_id);
  async::Task<Result<void>> mark_rejected(std::string envelope_id);
  // Several arrivals in one transaction (all or none), in order: each as
  // insert_pending (`state` is not written), then those given as Rejected
  // marked rejected, whatever state an existing row had.
  async::Task<Result<void>> insert_pending_batch(std::vector<ImportInboxRow> rows);
  // Several state marks in one transaction (all or none), applied in order.
  async::Task<Result<void>> mark_states(std::vector<std::pair<std::string, ImportState>> marks);
  // insert_pending_batch of `rows`, then mark_states of `marks`, as one
  // transaction (all or none).
  async::Task<Result<void>> record_and_mark(std::vector<ImportInboxRow> rows,
                                            std::vector<std::pair<std::string, ImportState>> marks);
  // Rows in every state, newest first.
  async::Task<Result<std::vector<ImportInboxRow>>> list_recent(std::optional<std::string> things_collection_id,
                                                               std::int64_t limit);
  // The envelope ids of the rows marked imported among the `limit` newest
  // rows of a collection (those list_recent answers), newest first; reads
  // no payload.
  async::Task<Result<std::vector<std::string>>> imported_among_recent(std::string things_collection_id,
                                                                      std::int64_t limit);
  // Rejected rows, oldest first.
  async::Task<Result<std::vector<ImportInboxRow>>> list_rejected(std::int64_t limit);
  async::Task<Result<ImportInboxStats>> queue_stats();
  async::Task<Result<void>> delete_envelope(std::string envelope_id);
  async::Task<Result<void>> delete_things_collection(std::string things_collection_id);
  async::Task<Result<void>> wipe_all();

 private:
  explicit ImportInbox(std::unique_ptr<sqlite::Worker> worker);
  std::unique_ptr<sqlite::Worker> worker_;
};

}  // namespace orvane::sync
