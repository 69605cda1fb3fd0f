#include "core/store/sync_export_projection.hpp"

#include <fmt/format.h>

#include <functional>

#include "core/base/trace.hpp"
#include "core/sqlite/sqlite_pragmas.hpp"
#include "core/store/sync_store_worker.hpp"

namespace orvane::sync::export_projection {

sqlite::SqlResult<void> migrate(sqlite::Connection& conn) {
  auto r = conn.exec(
      "CREATE TABLE IF NOT EXISTS sync_export("
      " envelope_id TEXT PRIMARY KEY,"
      " thing_id TEXT NOT NULL,"
      " things_collection_id TEXT NOT NULL,"
      " payload_json TEXT NOT NULL,"
      " state TEXT NOT NULL DEFAULT 'pending',"
      " relay_acked_at TEXT,"
      " last_attempt_at TEXT,"
      " attempt_count INTEGER NOT NULL DEFAULT 0,"
      " last_error TEXT"
      ");"
      "CREATE INDEX IF NOT EXISTS sync_export_state ON sync_export(state);");
  if (!r) return r;
  return sqlite_pragmas::rename_column_if_present(conn, "sync_export", "room_id", "things_collection_id");
}

}  // namespace orvane::sync::export_projection

namespace orvane::sync {

namespace {

using sqlite::Connection;
using store_worker::db_error;
using store_worker::opt_column;
using store_worker::text_column;

constexpr std::string_view kColumns =
    "envelope_id, thing_id, things_collection_id, payload_json, state, relay_acked_at, last_attempt_at, "
    "attempt_count, last_error";

ExportState state_of(std::string_view text) {
  if (text == "relay_acked") return ExportState::RelayAcked;
  if (text == "failed") return ExportState::Failed;
  return ExportState::Pending;
}

Result<ExportRow> row_from_query(const sqlite::Statement& st) {
  ExportRow row;
  std::string* texts[] = {&row.envelope_id, &row.thing_id, &row.things_collection_id, &row.payload_json};
  for (int i = 0; i < 4; ++i) {
    auto t = text_column(st, i);
    if (!t) return fail(std::move(t.error()));
    *texts[i] = std::move(*t);
  }
  auto state = text_column(st, 4);
  if (!state) return fail(std::move(state.error()));
  row.state = state_of(*state);
  row.relay_acked_at = opt_column(st, 5);
  row.last_attempt_at = opt_column(st, 6);
  if (st.column_is_null(7)) return fail("db error: Invalid column type Null at index: 7");
  row.attempt_count = st.column_int64(7);
  row.last_error = opt_column(st, 8);
  return row;
}

Result<std::vector<ExportRow>> list_rows(Connection& c, const std::string& sql,
                                         std::function<sqlite::SqlResult<void>(sqlite::Statement&)> bind) {
  return store_worker::list_rows(c, sql, std::move(bind), row_from_query);
}

std::string select(std::string_view tail) { return fmt::format("SELECT {} FROM sync_export {}", kColumns, tail); }

// A store job answering those of `ids` that have a row matching `also`
// (a fixed condition appended to the id's).
auto ids_with_a_row(std::vector<std::string> ids, std::string_view also) {
  // Only the id is read: a payload per id made a large batch slow.
  return [ids = std::move(ids), sql = fmt::format("SELECT envelope_id FROM sync_export WHERE envelope_id = ?1{}", also)](
             Connection& c) -> Result<std::set<std::string>> {
    std::set<std::string> out;
    for (const auto& id : ids) {
      auto rows = store_worker::list_rows(
          c, sql, [&](sqlite::Statement& st) { return st.bind(1, id); },
          [](const sqlite::Statement& st) { return text_column(st, 0); });
      if (!rows) return fail(std::move(rows.error()));
      if (!rows->empty()) out.insert(id);
    }
    return out;
  };
}

}  // namespace

ExportProjection::ExportProjection(std::unique_ptr<sqlite::Worker> worker) : worker_(std::move(worker)) {}
ExportProjection::~ExportProjection() = default;

Result<std::shared_ptr<ExportProjection>> ExportProjection::open(std::string path) {
  auto worker = store_worker::start("sqlite-export-projection", "ExportProjection", std::move(path),
                                    &export_projection::migrate);
  if (!worker) return fail(std::move(worker.error()));
  return std::shared_ptr<ExportProjection>(new ExportProjection(std::move(*worker)));
}

// A row already queued under its envelope id stays as it is.
constexpr std::string_view kInsertPending =
    "INSERT OR IGNORE INTO sync_export (envelope_id, thing_id, things_collection_id, payload_json, state) "
    "VALUES (?1, ?2, ?3, ?4, 'pending')";

async::Task<Result<InsertPendingResult>> ExportProjection::insert_pending(std::string envelope_id,
                                                                          std::string thing_id,
                                                                          std::string things_collection_id,
                                                                          std::string payload_json) {
  auto job = [envelope_id = std::move(envelope_id), thing_id = std::move(thing_id),
              tc = std::move(things_collection_id),
              payload = std::move(payload_json)](Connection& c) -> Result<InsertPendingResult> {
    auto n = store_worker::exec_changes(c, kInsertPending, envelope_id, thing_id, tc, payload);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return InsertPendingResult::AlreadyPresent;
    trace::event(trace::Level::Debug, "orvane_core::trace", "sync_export inserted",
                 {{"projection", "export"}, {"envelope_id", envelope_id}, {"thing_id", thing_id},
                  {"things_collection_id", tc}});
    return InsertPendingResult::Inserted;
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::vector<InsertPendingResult>>> ExportProjection::insert_pending_batch(
    std::vector<PendingExport> rows) {
  auto job = [rows = std::move(rows)](Connection& c) -> Result<std::vector<InsertPendingResult>> {
    if (auto r = c.begin_deferred(); !r) return fail(db_error(r.error()));
    std::vector<InsertPendingResult> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
      auto n = store_worker::exec_changes(c, kInsertPending, row.envelope_id, row.thing_id,
                                          row.things_collection_id, row.payload_json);
      if (!n) {
        c.rollback_if_open();
        return fail(std::move(n.error()));
      }
      out.push_back(*n == 0 ? InsertPendingResult::AlreadyPresent : InsertPendingResult::Inserted);
    }
    if (auto r = c.commit(); !r) {
      c.rollback_if_open();
      return fail(db_error(r.error()));
    }
    return out;
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<void>> ExportProjection::mark_relay_acked(std::string envelope_id, std::string relay_acked_at) {
  auto job = [envelope_id = std::move(envelope_id), at = std::move(relay_acked_at)](Connection& c) -> Result<void> {
    auto n = store_worker::exec_changes(
        c, "UPDATE sync_export SET state = 'relay_acked', relay_acked_at = ?2 WHERE envelope_id = ?1", envelope_id,
        at);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return fail(fmt::format("db open error: no export row for envelope {}", envelope_id));
    return {};
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::vector<bool>>> ExportProjection::mark_relay_acked_batch(
    std::vector<std::pair<std::string, std::string>> acks) {
  auto job = [acks = std::move(acks)](Connection& c) -> Result<std::vector<bool>> {
    if (auto r = c.begin_deferred(); !r) return fail(db_error(r.error()));
    std::vector<bool> found;
    found.reserve(acks.size());
    for (const auto& [envelope_id, at] : acks) {
      auto n = store_worker::exec_changes(
          c, "UPDATE sync_export SET state = 'relay_acked', relay_acked_at = ?2 WHERE envelope_id = ?1", envelope_id,
          at);
      if (!n) {
        c.rollback_if_open();
        return fail(std::move(n.error()));
      }
      found.push_back(*n > 0);
    }
    if (auto r = c.commit(); !r) {
      c.rollback_if_open();
      return fail(db_error(r.error()));
    }
    return found;
  };
  return store_worker::run(*worker_, std::move(job));
}

namespace {
// Notes a send of a pending row: its error text and time, with the update
// `sql` makes of them (?1 the envelope id, ?2 the error, ?3 the time).
async::Task<Result<void>> note_send(sqlite::Worker& worker, std::string_view sql, std::string envelope_id,
                                    std::string error, std::string attempted_at) {
  auto job = [sql, envelope_id = std::move(envelope_id), error = std::move(error),
              at = std::move(attempted_at)](Connection& c) -> Result<void> {
    return store_worker::exec(c, sql, envelope_id, error, at);
  };
  return store_worker::run(worker, std::move(job));
}
}  // namespace

async::Task<Result<void>> ExportProjection::record_attempt(std::string envelope_id, std::string error,
                                                           std::string attempted_at) {
  return note_send(*worker_,
                   "UPDATE sync_export SET last_error = ?2, last_attempt_at = ?3, "
                   "attempt_count = attempt_count + 1 WHERE envelope_id = ?1 AND state = 'pending'",
                   std::move(envelope_id), std::move(error), std::move(attempted_at));
}

async::Task<Result<void>> ExportProjection::record_unsent(std::string envelope_id, std::string error,
                                                          std::string attempted_at) {
  return note_send(*worker_,
                   "UPDATE sync_export SET last_error = ?2, last_attempt_at = ?3 "
                   "WHERE envelope_id = ?1 AND state = 'pending'",
                   std::move(envelope_id), std::move(error), std::move(attempted_at));
}

async::Task<Result<void>> ExportProjection::mark_failed(std::string envelope_id, std::string error,
                                                        std::string failed_at) {
  auto job = [envelope_id = std::move(envelope_id), error = std::move(error),
              at = std::move(failed_at)](Connection& c) -> Result<void> {
    auto n = store_worker::exec_changes(
        c, "UPDATE sync_export SET state = 'failed', last_error = ?2, last_attempt_at = ?3 WHERE envelope_id = ?1",
        envelope_id, error, at);
    if (!n) return fail(std::move(n.error()));
    return {};
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::vector<ExportRow>>> ExportProjection::list_pending(std::int64_t limit) {
  auto job = [limit](Connection& c) {
    return list_rows(c, select("WHERE state = 'pending' ORDER BY rowid ASC LIMIT ?1"),
                     [&](sqlite::Statement& st) { return st.bind(1, limit); });
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::vector<ExportRow>>> ExportProjection::list_pending_for_things_collection(
    std::string things_collection_id, std::int64_t limit) {
  auto job = [tc = std::move(things_collection_id), limit](Connection& c) {
    return list_rows(c,
                     select("WHERE state = 'pending' AND things_collection_id = ?1 ORDER BY rowid ASC LIMIT ?2"),
                     [&](sqlite::Statement& st) -> sqlite::SqlResult<void> {
                       if (auto b = st.bind(1, tc); !b) return b;
                       return st.bind(2, limit);
                     });
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::vector<ExportRow>>> ExportProjection::list_recent(
    std::optional<std::string> things_collection_id, std::int64_t limit) {
  auto job = [tc = std::move(things_collection_id), limit](Connection& c) {
    if (!tc) {
      return list_rows(c, select("ORDER BY rowid DESC LIMIT ?1"),
                       [&](sqlite::Statement& st) { return st.bind(1, limit); });
    }
    return list_rows(c, select("WHERE things_collection_id = ?1 ORDER BY rowid DESC LIMIT ?2"),
                     [&](sqlite::Statement& st) -> sqlite::SqlResult<void> {
                       if (auto b = st.bind(1, *tc); !b) return b;
                       return st.bind(2, limit);
                     });
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::optional<ExportRow>>> ExportProjection::get_by_envelope_id(std::string envelope_id) {
  auto job = [envelope_id = std::move(envelope_id)](Connection& c) -> Result<std::optional<ExportRow>> {
    auto rows = list_rows(c, select("WHERE envelope_id = ?1"),
                          [&](sqlite::Statement& st) { return st.bind(1, envelope_id); });
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<ExportRow>();
    return std::optional<ExportRow>(std::move(rows->front()));
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::set<std::string>>> ExportProjection::relay_acked_among(std::vector<std::string> envelope_ids) {
  return store_worker::run(*worker_, ids_with_a_row(std::move(envelope_ids), " AND state = 'relay_acked'"));
}

async::Task<Result<std::set<std::string>>> ExportProjection::with_rows_among(std::vector<std::string> envelope_ids) {
  return store_worker::run(*worker_, ids_with_a_row(std::move(envelope_ids), ""));
}

async::Task<Result<ExportQueueStats>> ExportProjection::queue_stats() {
  auto job = [](Connection& c) -> Result<ExportQueueStats> {
    ExportQueueStats stats;
    auto r = store_worker::count_by_state(c, "SELECT state, COUNT(*) FROM sync_export GROUP BY state",
                                          [&](std::string_view state, std::int64_t n) {
                                            if (state == "pending") stats.pending = n;
                                            else if (state == "relay_acked") stats.relay_acked = n;
                                            else if (state == "failed") stats.failed = n;
                                          });
    if (!r) return fail(std::move(r.error()));
    return stats;
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::uint32_t>> ExportProjection::reset_pending_attempts(
    std::optional<std::string> things_collection_id) {
  auto job = [tc = std::move(things_collection_id)](Connection& c) -> Result<std::uint32_t> {
    auto n = tc ? store_worker::exec_changes(c,
                                             "UPDATE sync_export SET attempt_count = 0, last_attempt_at = NULL, "
                                             "last_error = NULL WHERE state = 'pending' AND things_collection_id = ?1",
                                             *tc)
                : store_worker::exec_changes(c,
                                             "UPDATE sync_export SET attempt_count = 0, last_attempt_at = NULL, "
                                             "last_error = NULL WHERE state = 'pending'");
    if (!n) return fail(std::move(n.error()));
    return static_cast<std::uint32_t>(*n);
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::uint32_t>> ExportProjection::requeue_failed(std::optional<std::string> things_collection_id) {
  auto job = [tc = std::move(things_collection_id)](Connection& c) -> Result<std::uint32_t> {
    auto n = tc ? store_worker::exec_changes(c,
                                             "UPDATE sync_export SET state = 'pending', attempt_count = 0, "
                                             "last_attempt_at = NULL, last_error = NULL "
                                             "WHERE state = 'failed' AND things_collection_id = ?1",
                                             *tc)
                : store_worker::exec_changes(c,
                                             "UPDATE sync_export SET state = 'pending', attempt_count = 0, "
                                             "last_attempt_at = NULL, last_error = NULL WHERE state = 'failed'");
    if (!n) return fail(std::move(n.error()));
    return static_cast<std::uint32_t>(*n);
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<std::int64_t>> ExportProjection::count_pending_unsubscribed(std::vector<std::string> subscribed) {
  auto job = [subscribed = std::move(subscribed)](Connection& c) -> Result<std::int64_t> {
    std::string sql = "SELECT COUNT(*) FROM sync_export WHERE state = 'pending'";
    if (!subscribed.empty()) {
      sql += " AND things_collection_id NOT IN (";
      for (std::size_t i = 0; i < subscribed.size(); ++i) sql += i == 0 ? "?" : ", ?";
      sql += ")";
    }
    // Its text depends on the list's length: prepared afresh each time.
    auto st = c.prepare(sql);
    if (!st) return fail(db_error(st.error()));
    for (std::size_t i = 0; i < subscribed.size(); ++i) {
      if (auto b = st->bind(static_cast<int>(i + 1), subscribed[i]); !b) return fail(db_error(b.error()));
    }
    auto row = st->step();
    if (!row) return fail(db_error(row.error()));
    return *row ? st->column_int64(0) : 0;
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<void>> ExportProjection::delete_things_collection(std::string things_collection_id) {
  auto job = [tc = std::move(things_collection_id)](Connection& c) -> Result<void> {
    return store_worker::exec(c, "DELETE FROM sync_export WHERE things_collection_id = ?1", tc);
  };
  return store_worker::run(*worker_, std::move(job));
}

async::Task<Result<void>> ExportProjection::wipe_all() {
  auto job = [](Connection& c) -> Result<void> {
    return store_worker::exec(c, "DELETE FROM sync_export");
  };
  return store_worker::run(*worker_, std::move(job));
}

}  // namespace orvane::sync
