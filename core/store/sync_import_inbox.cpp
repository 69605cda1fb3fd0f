/*
 * Persists received sync envelopes in one SQLite table and answers questions about their states.
 * Each ImportInbox method packs its arguments into a job that owns them and passes it to
 * store_worker::run, which executes it against the connection held by the worker thread and hands
 * the result back as a task. Single-statement operations rely on SQLite's own atomicity, while the
 * batch ones go through in_transaction. The envelope id is the primary key, which is what makes
 * repeated deliveries harmless, and the implicit rowid supplies the arrival order for the
 * listings.
 */
#include "core/store/sync_import_inbox.hpp"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/sqlite/sqlite_pragmas.hpp"
#include "core/store/sync_store_worker.hpp"

namespace orvane::sync::import_inbox {

// Can run on every open, since both CREATE statements skip what exists. An older table passes
// through CREATE untouched, still with `room_id`, and the rename then brings it to the column name
// the queries below use.
sqlite::SqlResult<void> migrate(sqlite::Connection& conn) {
  auto r = conn.exec(
      "CREATE TABLE IF NOT EXISTS sync_import_inbox("
      " envelope_id TEXT PRIMARY KEY,"
      " things_collection_id TEXT NOT NULL,"
      " thing_id TEXT NOT NULL,"
      " from_install_id TEXT NOT NULL,"
      " payload_json TEXT NOT NULL,"
      " received_at TEXT NOT NULL,"
      " state TEXT NOT NULL DEFAULT 'pending'"
      ");"
      "CREATE INDEX IF NOT EXISTS sync_import_inbox_state ON sync_import_inbox(state);");
  // The rename needs the table to be there, so a failed CREATE ends the migration here.
  if (!r) return r;
  return sqlite_pragmas::rename_column_if_present(conn, "sync_import_inbox", "room_id", "things_collection_id");
}

}  // namespace orvane::sync::import_inbox

namespace orvane::sync {

namespace {

using sqlite::Connection;

// row_from_query reads these by position, 0 to 6, so the order here and the order there must
// change together.
constexpr std::string_view kColumns =
    "envelope_id, things_collection_id, thing_id, from_install_id, payload_json, received_at, state";

// Builds a row from a SELECT of kColumns. A NULL in a column is an error, which makes list_rows
// drop the whole listing rather than return a partial row.
Result<ImportInboxRow> row_from_query(const sqlite::Statement& st) {
  ImportInboxRow row;
  // Same order as the first six names in kColumns; entry i receives column i.
  std::string* texts[] = {&row.envelope_id,  &row.things_collection_id, &row.thing_id,
                          &row.from_install_id, &row.payload_json,      &row.received_at};
  for (int i = 0; i < 6; ++i) {
    auto t = store_worker::text_column(st, i);
    if (!t) return fail(std::move(t.error()));
    *texts[i] = std::move(*t);
  }
  auto state = store_worker::text_column(st, 6);
  if (!state) return fail(std::move(state.error()));
  // Text other than "imported" or "rejected" reads as Pending.
  row.state = *state == "imported" ? ImportState::Imported
              : *state == "rejected" ? ImportState::Rejected
                                     : ImportState::Pending;
  return row;
}

// `tail` is the SQL after the table name and holds placeholders only; the values go in through
// `bind`. That runs before this returns, so callers may capture their locals by reference.
Result<std::vector<ImportInboxRow>> list_rows(Connection& c, std::string_view tail,
                                              std::function<sqlite::SqlResult<void>(sqlite::Statement&)> bind) {
  return store_worker::list_rows(c, fmt::format("SELECT {} FROM sync_import_inbox {}", kColumns, tail),
                                 std::move(bind), row_from_query);
}

}  // namespace

ImportInbox::ImportInbox(std::unique_ptr<sqlite::Worker> worker) : worker_(std::move(worker)) {}
// Defined here because the header only forward declares sqlite::Worker, and destroying the
// unique_ptr needs the complete type.
ImportInbox::~ImportInbox() = default;

Result<std::shared_ptr<ImportInbox>> ImportInbox::open(std::string path) {
  auto worker =
      store_worker::start("sqlite-import-inbox", "ImportInbox", std::move(path), &import_inbox::migrate);
  if (!worker) return fail(std::move(worker.error()));
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<ImportInbox>(new ImportInbox(std::move(*worker)));
}

async::Task<Result<void>> ImportInbox::insert_pending(std::string envelope_id, std::string things_collection_id,
                                                      std::string thing_id, std::string from_install_id,
                                                      std::string payload_json, std::string received_at) {
  // The job runs later on another thread, so it takes the strings by move instead of referring to
  // the parameters.
  auto job = [envelope_id = std::move(envelope_id), tc = std::move(things_collection_id),
              thing_id = std::move(thing_id), from = std::move(from_install_id), payload = std::move(payload_json),
              at = std::move(received_at)](Connection& c) {
    return store_worker::exec(c,
                              "INSERT OR IGNORE INTO sync_import_inbox (envelope_id, things_collection_id, thing_id, "
                              "from_install_id, payload_json, received_at, state) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')",
                              envelope_id, tc, thing_id, from, payload, at);
  };
  // run takes the worker by reference, so this inbox must still be alive when the task's body uses
  // it.
  return store_worker::run(*worker_, std::move(job));
}

namespace {

constexpr std::string_view kInsertPending =
    "INSERT OR IGNORE INTO sync_import_inbox (envelope_id, things_collection_id, thing_id, "
    "from_install_id, payload_json, received_at, state) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending')";
// An id without a row updates nothing and still succeeds, because exec discards the change count.
constexpr std::string_view kMarkState = "UPDATE sync_import_inbox SET state = ?2 WHERE envelope_id = ?1";

// These texts are what row_from_query and queue_stats compare against, so a new state has to be
// added in all three places.
std::string_view state_text(ImportState state) {
  switch (state) {
    case ImportState::Imported: return "imported";
    case ImportState::Rejected: return "rejected";
    case ImportState::Pending: break;
  }
  return "pending";
}

// Runs `steps` in one transaction; a failed step rolls everything back.
template <class Steps>
Result<void> in_transaction(Connection& c, Steps steps) {
  if (auto r = c.begin_deferred(); !r) return fail(store_worker::db_error(r.error()));
  if (Result<void> r = steps(); !r) {
    // The connection is reused by later jobs and SQLite does not nest transactions, so one left
    // open would make the next begin fail. The step's own error is what the caller gets.
    c.rollback_if_open();
    return r;
  }
  if (auto r = c.commit(); !r) {
    // A failed commit, for instance on a busy database, can leave the transaction open.
    c.rollback_if_open();
    return fail(store_worker::db_error(r.error()));
  }
  return {};
}

}  // namespace

namespace {

Result<void> insert_rows(Connection& c, const std::vector<ImportInboxRow>& rows) {
  for (const auto& r : rows) {
    if (auto done = store_worker::exec(c, kInsertPending, r.envelope_id, r.things_collection_id, r.thing_id,
                                       r.from_install_id, r.payload_json, r.received_at);
        !done) {
      return done;
    }
    // Only Rejected is written; a row given as Imported is still stored as pending. The update
    // also reaches a row that was there before: if A is stored as imported and arrives again as
    // Rejected, the insert is ignored and A ends rejected with its first payload.
    if (r.state != ImportState::Rejected) continue;
    if (auto done = store_worker::exec(c, kMarkState, r.envelope_id, state_text(r.state)); !done) return done;
  }
  return {};
}

// Later marks overwrite earlier ones: (A, Imported) then (A, Rejected) leaves A rejected. Pending
// is accepted too and puts a row back to "pending".
Result<void> mark_rows(Connection& c, const std::vector<std::pair<std::string, ImportState>>& marks) {
  for (const auto& [envelope_id, state] : marks) {
    if (auto done = store_worker::exec(c, kMarkState, envelope_id, state_text(state)); !done) return done;
  }
  return {};
}

}  // namespace

async::Task<Result<void>> ImportInbox::insert_pending_batch(std::vector<ImportInboxRow> rows) {
  auto job = [rows = std::move(rows)](Connection& c) {
    return in_transaction(c, [&]() -> Result<void> { return insert_rows(c, rows); });
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<void>> ImportInbox::mark_states(std::vector<std::pair<std::string, ImportState>> marks) {
  auto job = [marks = std::move(marks)](Connection& c) {
    return in_transaction(c, [&]() -> Result<void> { return mark_rows(c, marks); });
  };
  return store_worker::run(*worker_, std::move(job));
}

namespace {

// On conflict only the state changes. The stored payload, received_at and rowid stay, so the row
// keeps its place in the listings; INSERT OR REPLACE would give it a new rowid.
constexpr std::string_view kInsertWithState =
    "INSERT INTO sync_import_inbox (envelope_id, things_collection_id, thing_id, "
    "from_install_id, payload_json, received_at, state) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(envelope_id) DO UPDATE SET state = excluded.state";

// insert_rows then mark_rows, with one write per envelope: the state each
// envelope ends with is known before anything is written (the last mark
// given for it, else rejected when one of its rows is), so a new row is
// inserted with it rather than inserted pending and updated after, and an
// existing one only takes it. A catch-up records every imported event so.
Result<void> record_rows_with_marks(Connection& c, const std::vector<ImportInboxRow>& rows,
                                    const std::vector<std::pair<std::string, ImportState>>& marks) {
  // The keys are views into `rows` and `marks`, which stay unchanged until this returns.
  std::unordered_map<std::string_view, ImportState> final_state;
  for (const auto& r : rows) {
    if (r.state == ImportState::Rejected) final_state.insert_or_assign(r.envelope_id, ImportState::Rejected);
  }
  // Runs after the loop over the rows so that a mark wins over a rejected row: A given as Rejected
  // plus the mark (A, Imported) ends imported, as it would with separate writes.
  for (const auto& [envelope_id, state] : marks) final_state.insert_or_assign(envelope_id, state);
  std::unordered_set<std::string_view> written;
  // Example without marks: A pending with payload p1, then A rejected with payload p2. The map
  // already says rejected, so the first pass writes p1 as rejected and the second is skipped.
  for (const auto& r : rows) {
    // A later row of the same envelope is ignored as insert_pending would.
    if (!written.insert(r.envelope_id).second) continue;
    auto state = final_state.find(r.envelope_id);
    // An envelope without a final state must use the ignoring insert; an upsert with "pending"
    // would reset a row already imported or rejected.
    auto done = state == final_state.end()
                    ? store_worker::exec(c, kInsertPending, r.envelope_id, r.things_collection_id, r.thing_id,
                                         r.from_install_id, r.payload_json, r.received_at)
                    : store_worker::exec(c, kInsertWithState, r.envelope_id, r.things_collection_id, r.thing_id,
                                         r.from_install_id, r.payload_json, r.received_at, state_text(state->second));
    if (!done) return done;
  }
  for (const auto& [envelope_id, state] : marks) {
    // Envelopes in `rows` already took their last mark with the insert. What remains are marks for
    // rows stored earlier, applied in order.
    if (written.contains(envelope_id)) continue;
    if (auto done = store_worker::exec(c, kMarkState, envelope_id, state_text(state)); !done) return done;
  }
  return {};
}

}  // namespace

async::Task<Result<void>> ImportInbox::record_and_mark(std::vector<ImportInboxRow> rows,
                                                       std::vector<std::pair<std::string, ImportState>> marks) {
  auto job = [rows = std::move(rows), marks = std::move(marks)](Connection& c) {
    return in_transaction(c, [&]() -> Result<void> { return record_rows_with_marks(c, rows, marks); });
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<void>> ImportInbox::mark_imported(std::string envelope_id) {
  auto job = [envelope_id = std::move(envelope_id)](Connection& c) {
    return store_worker::exec(c, "UPDATE sync_import_inbox SET state = ?2 WHERE envelope_id = ?1", envelope_id,
                              std::string_view("imported"));
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<void>> ImportInbox::mark_rejected(std::string envelope_id) {
  auto job = [envelope_id = std::move(envelope_id)](Connection& c) {
    return store_worker::exec(c, "UPDATE sync_import_inbox SET state = ?2 WHERE envelope_id = ?1", envelope_id,
                              std::string_view("rejected"));
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::vector<ImportInboxRow>>> ImportInbox::list_recent(
    std::optional<std::string> things_collection_id, std::int64_t limit) {
  auto job = [tc = std::move(things_collection_id), limit](Connection& c) {
    if (!tc) {
      // SQLite treats a negative limit as no limit, and zero lists nothing.
      return list_rows(c, "ORDER BY rowid DESC LIMIT ?1", [&](sqlite::Statement& st) { return st.bind(1, limit); });
    }
    return list_rows(c, "WHERE things_collection_id = ?1 ORDER BY rowid DESC LIMIT ?2",
                     [&](sqlite::Statement& st) -> sqlite::SqlResult<void> {
                       if (auto b = st.bind(1, *tc); !b) return b;
                       return st.bind(2, limit);
                     });
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::vector<std::string>>> ImportInbox::imported_among_recent(std::string things_collection_id,
                                                                                std::int64_t limit) {
  auto job = [tc = std::move(things_collection_id), limit](Connection& c) {
    // The limit applies before the state filter. With limit 3 and states, newest first, imported,
    // pending, imported, imported, the answer is the first and third ids; the fourth is outside
    // the window. The inner query passes rowid out as `r` so that the outer one can sort by it.
    return store_worker::list_rows(
        c,
        "SELECT envelope_id FROM (SELECT envelope_id, state, rowid AS r FROM sync_import_inbox "
        "WHERE things_collection_id = ?1 ORDER BY rowid DESC LIMIT ?2) WHERE state = 'imported' ORDER BY r DESC",
        [&](sqlite::Statement& st) -> sqlite::SqlResult<void> {
          if (auto b = st.bind(1, tc); !b) return b;
          return st.bind(2, limit);
        },
        [](const sqlite::Statement& st) { return store_worker::text_column(st, 0); });
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::vector<ImportInboxRow>>> ImportInbox::list_rejected(std::int64_t limit) {
  auto job = [limit](Connection& c) {
    // Ascending order means the limit keeps the oldest rejected rows.
    return list_rows(c, "WHERE state = 'rejected' ORDER BY rowid ASC LIMIT ?1",
                     [&](sqlite::Statement& st) { return st.bind(1, limit); });
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<ImportInboxStats>> ImportInbox::queue_stats() {
  auto job = [](Connection& c) -> Result<ImportInboxStats> {
    ImportInboxStats stats;
    // A state without rows produces no group, so its count stays at the initial 0. Rows with other
    // state text are not counted.
    auto r = store_worker::count_by_state(c, "SELECT state, COUNT(*) FROM sync_import_inbox GROUP BY state",
                                          [&](std::string_view state, std::int64_t n) {
                                            if (state == "pending") stats.pending = n;
                                            else if (state == "imported") stats.imported = n;
                                            else if (state == "rejected") stats.rejected = n;
                                          });
    if (!r) return fail(std::move(r.error()));
    return stats;
  };
  return store_worker::run(*worker_, std::move(job));
}

// Also forgets that the envelope was seen: a later delivery with the same id is inserted as a new
// pending row.
async::Task<Result<void>> ImportInbox::delete_envelope(std::string envelope_id) {
  auto job = [envelope_id = std::move(envelope_id)](Connection& c) {
    return store_worker::exec(c, "DELETE FROM sync_import_inbox WHERE envelope_id = ?1", envelope_id);
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<void>> ImportInbox::delete_things_collection(std::string things_collection_id) {
  auto job = [tc = std::move(things_collection_id)](Connection& c) {
    return store_worker::exec(c, "DELETE FROM sync_import_inbox WHERE things_collection_id = ?1", tc);
  };
  return store_worker::run(*worker_, std::move(job));
}

// Removes the rows but keeps the table and its index, so the inbox stays usable without another
// migration.
async::Task<Result<void>> ImportInbox::wipe_all() {
  auto job = [](Connection& c) { return store_worker::exec(c, "DELETE FROM sync_import_inbox"); };
  return store_worker::run(*worker_, std::move(job));
}

}  // namespace orvane::sync
