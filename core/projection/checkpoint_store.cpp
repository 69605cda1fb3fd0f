#include "core/projection/checkpoint_store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "core/host/host.hpp"
#include "core/sqlite/sqlite_pragmas.hpp"
#include "core/sqlite/worker.hpp"

namespace orvane::projection {

// The trimming of a large log, one step per request (trim_log_step, below).
struct CheckpointLogTrim {
  explicit CheckpointLogTrim(std::int64_t step) : step_bytes(step) {}
  const std::int64_t step_bytes;
  std::mutex mu;
  bool closing = false;  // the store is closing: no further step is queued
  bool queued = false;   // a step is queued or running
  // Touched only on the worker's thread: journal_size_limit is lowered
  // while the log is cut down.
  bool limit_lowered = false;
};

namespace {

using sqlite::Connection;
using sqlite::SqlResult;

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS projection_checkpoints(\n"
    "  projection_name TEXT PRIMARY KEY,\n"
    "  logic_version INTEGER NOT NULL,\n"
    "  stream_schema_version INTEGER NOT NULL,\n"
    "  last_applied_seq INTEGER NOT NULL,\n"
    "  head_seq_at_write INTEGER NOT NULL,\n"
    "  state_json TEXT NOT NULL\n"
    ");";

SqlResult<void> checkpoint_migrate(Connection& conn) { return conn.exec(kCreateTable); }

Error db_error(const sqlite::SqliteError& e) { return Error{"db error: " + e.display()}; }

Error worker_closed() { return Error{std::string(sqlite::kWorkerClosed)}; }

// A full save is one transaction, so the write-ahead log grows to the size of
// the save while it is written (SQLite copies only committed pages into the
// file). The commit's checkpoint copies them all, but SQLite keeps the log
// file at its size for reuse: as large as the checkpoint file itself, for as
// long as the app runs. A log left past this size is cut down after the write
// has replied (trim_log_step), and the first commit after a log restart trims
// the file to this size (journal_size_limit).
constexpr std::int64_t kLogKeptBytes = std::int64_t{16} << 20;

std::optional<std::int64_t> log_file_bytes(Connection& conn) {
  const char* db_file = sqlite3_db_filename(conn.raw(), "main");
  if (db_file == nullptr || *db_file == '\0') return std::nullopt;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(sqlite3_filename_wal(db_file), ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(bytes);
}

bool set_log_limit(Connection& conn, std::int64_t bytes) {
  return conn.exec(fmt::format("PRAGMA journal_size_limit = {}", bytes)).has_value();
}

// Cuts up to trim.step_bytes off a log file left past kLogKeptBytes; true
// when a further step is due. SQLite cuts the log file to journal_size_limit
// only at the first commit after the log starts over, which it does once the
// whole log is copied into the file and no reader of another connection
// holds it: a step copies the log, lowers the limit and commits a write that
// changes nothing. The limit stays at the size reached between steps, so a
// save that comes between them does not cut the rest at once. A reader that
// holds the log stops the steps, and the first commit after it ends trims the
// log to kLogKeptBytes. Not kept waiting by other connections: the store's
// own requests wait at most for this step.
bool trim_log_step(Connection& conn, CheckpointLogTrim& trim) {
  const auto done = [&] {
    if (std::exchange(trim.limit_lowered, false)) (void)set_log_limit(conn, kLogKeptBytes);
    return false;
  };
  const auto bytes = log_file_bytes(conn);
  if (!bytes || *bytes <= kLogKeptBytes) return done();
  int busy_ms = 0;
  if (auto st = conn.prepare("PRAGMA busy_timeout"); st && st->step().value_or(false)) {
    busy_ms = static_cast<int>(st->column_int64(0));
  }
  sqlite3_busy_timeout(conn.raw(), 0);
  const auto step = [&] {
    int logged = 0, copied = 0;
    if (sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied) != SQLITE_OK ||
        copied < logged) {
      return false;
    }
    if (!set_log_limit(conn, std::max(kLogKeptBytes, *bytes - trim.step_bytes))) return false;
    trim.limit_lowered = true;
    // The file's user_version is not used: writing its 0 again changes nothing.
    if (!conn.exec("BEGIN IMMEDIATE; PRAGMA user_version = 0; COMMIT")) {
      (void)conn.exec("ROLLBACK");
      return false;
    }
    // The write copied back too, so that the next step's starts the log over.
    (void)sqlite3_wal_checkpoint_v2(conn.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    const auto after = log_file_bytes(conn);
    return after && *after < *bytes && *after > kLogKeptBytes;
  };
  const bool more = step();
  sqlite3_busy_timeout(conn.raw(), busy_ms);
  return more || done();
}

// Queues trim steps one after another, while the log is past kLogKeptBytes;
// one series at a time.
void trim_in_steps(sqlite::Worker& worker, const std::shared_ptr<CheckpointLogTrim>& trim) {
  struct Step {
    sqlite::Worker* worker;
    std::shared_ptr<CheckpointLogTrim> trim;
    void operator()(Connection& conn) const {
      const bool more = trim_log_step(conn, *trim);
      std::lock_guard lock(trim->mu);
      // Queued under the lock, which the store's destructor takes before the
      // worker goes.
      trim->queued = more && !trim->closing && worker->post(Step{worker, trim});
    }
  };
  std::lock_guard lock(trim->mu);
  if (trim->closing || trim->queued) return;
  trim->queued = worker.post(Step{&worker, trim});
}

// The state text straight into the row's string through incremental blob
// I/O: reading the column would have SQLite assemble the whole text in a
// buffer of its own first and copy it again, which makes a large state the
// slowest part of a start-up. Nullopt when that is not possible; the caller
// then reads the column.
std::optional<std::string> read_state_text(Connection& conn, std::int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(conn.raw(), "main", "projection_checkpoints", "state_json", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return std::nullopt;
  }
  const int bytes = sqlite3_blob_bytes(blob);
  std::string text;
  int rc = SQLITE_OK;
  text.resize_and_overwrite(static_cast<std::size_t>(bytes), [&](char* out, std::size_t) {
    rc = bytes > 0 ? sqlite3_blob_read(blob, out, bytes, 0) : SQLITE_OK;
    return rc == SQLITE_OK ? static_cast<std::size_t>(bytes) : 0;
  });
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) return std::nullopt;
  return text;
}

// Blob bytes are the column's text only in a UTF-8 database.
bool utf8_database(Connection& conn) {
  auto st = conn.prepare("PRAGMA encoding");
  if (!st) return false;
  auto row = st->step();
  return row && *row && st->column_text(0) == "UTF-8";
}

// While a row is loaded the file is read through a memory map: a large
// state spans thousands of overflow pages, and SQLite would otherwise make
// one read call for each. The map is given up again after the load.
class MappedForLoad {
 public:
  explicit MappedForLoad(Connection& conn) : conn_(conn) { (void)conn_.exec("PRAGMA mmap_size=1073741824"); }
  ~MappedForLoad() { (void)conn_.exec("PRAGMA mmap_size=0"); }
  MappedForLoad(const MappedForLoad&) = delete;
  MappedForLoad& operator=(const MappedForLoad&) = delete;

 private:
  Connection& conn_;
};

// A row's columns but its state, read by a statement that stays open, so
// that its state read next comes from the same snapshot; with whether the
// state is stored as text or bytes, and its rowid.
struct SelectedRow {
  sqlite::Statement st;
  ProjectionCheckpointRow row;  // state_json left empty
  bool stored_as_bytes = false;
  std::int64_t rowid = 0;
};

Result<std::optional<SelectedRow>> select_row(Connection& conn, const std::string& name) {
  auto st = conn.prepare(
      "SELECT projection_name, logic_version, stream_schema_version, last_applied_seq, head_seq_at_write, "
      "typeof(state_json) IN ('text', 'blob'), rowid FROM projection_checkpoints WHERE projection_name = ?1");
  if (!st) return fail(db_error(st.error()));
  if (auto b = st->bind(1, name); !b) return fail(db_error(b.error()));
  auto row = st->step();
  if (!row) return fail(db_error(row.error()));
  if (!*row) return std::optional<SelectedRow>();
  ProjectionCheckpointRow out{std::string(st->column_text(0)), st->column_int64(1), st->column_int64(2),
                              st->column_int64(3), st->column_int64(4), {}};
  const bool stored_as_bytes = st->column_int64(5) != 0;
  const std::int64_t rowid = st->column_int64(6);
  return std::optional<SelectedRow>(SelectedRow{std::move(*st), std::move(out), stored_as_bytes, rowid});
}

Result<std::optional<ProjectionCheckpointRow>> load_row(Connection& conn, const std::string& name) {
  MappedForLoad mapped(conn);
  auto selected = select_row(conn, name);
  if (!selected) return fail(selected.error());
  if (!*selected) return std::optional<ProjectionCheckpointRow>();
  ProjectionCheckpointRow& out = (*selected)->row;
  if ((*selected)->stored_as_bytes && utf8_database(conn)) {
    if (auto text = read_state_text(conn, (*selected)->rowid)) {
      out.state_json = std::move(*text);
      return std::optional<ProjectionCheckpointRow>(std::move(out));
    }
  }
  auto text_st = conn.prepare("SELECT state_json FROM projection_checkpoints WHERE rowid = ?1");
  if (!text_st) return fail(db_error(text_st.error()));
  if (auto b = text_st->bind(1, (*selected)->rowid); !b) return fail(db_error(b.error()));
  auto text_row = text_st->step();
  if (!text_row) return fail(db_error(text_row.error()));
  if (!*text_row) return std::optional<ProjectionCheckpointRow>();
  out.state_json = std::string(text_st->column_text(0));
  return std::optional<ProjectionCheckpointRow>(std::move(out));
}

Result<std::optional<ProjectionCheckpointStore::RowHead>> load_row_head(Connection& conn, const std::string& name) {
  using Head = ProjectionCheckpointStore::RowHead;
  auto st = conn.prepare(
      "SELECT projection_name, logic_version, stream_schema_version, last_applied_seq, head_seq_at_write, "
      "rowid FROM projection_checkpoints WHERE projection_name = ?1");
  if (!st) return fail(db_error(st.error()));
  if (auto b = st->bind(1, name); !b) return fail(db_error(b.error()));
  auto row = st->step();
  if (!row) return fail(db_error(row.error()));
  if (!*row) return std::optional<Head>();
  Head out{{std::string(st->column_text(0)), st->column_int64(1), st->column_int64(2), st->column_int64(3),
            st->column_int64(4), {}},
           0};
  // The value's size from its record header, without reading it.
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(conn.raw(), "main", "projection_checkpoints", "state_json", st->column_int64(5), 0, &blob) ==
      SQLITE_OK) {
    out.state_bytes = static_cast<std::uint64_t>(sqlite3_blob_bytes(blob));
    sqlite3_blob_close(blob);
    return std::optional<Head>(std::move(out));
  }
  sqlite3_blob_close(blob);
  auto whole = load_row(conn, name);
  if (!whole) return fail(whole.error());
  if (!*whole) return std::optional<Head>();
  out.state_bytes = (*whole)->state_json.size();
  return std::optional<Head>(std::move(out));
}

Result<std::optional<ProjectionCheckpointStore::RowHead>> load_row_into(Connection& conn, const std::string& name,
                                                                        char* to, std::size_t bytes) {
  using Head = ProjectionCheckpointStore::RowHead;
  {
    MappedForLoad mapped(conn);
    auto selected = select_row(conn, name);
    if (!selected) return fail(selected.error());
    if (!*selected) return std::optional<Head>();
    ProjectionCheckpointRow& r = (*selected)->row;
    Head head{{std::move(r.projection_name), r.logic_version, r.stream_schema_version, r.last_applied_seq,
               r.head_seq_at_write, {}},
              0};
    // As read_state_text, while the statement holds the snapshot open.
    sqlite3_blob* blob = nullptr;
    if ((*selected)->stored_as_bytes && utf8_database(conn) &&
        sqlite3_blob_open(conn.raw(), "main", "projection_checkpoints", "state_json", (*selected)->rowid, 0,
                          &blob) == SQLITE_OK) {
      const int stored = sqlite3_blob_bytes(blob);
      head.state_bytes = static_cast<std::uint64_t>(stored);
      const bool read = head.state_bytes != bytes || stored == 0 ||
                        sqlite3_blob_read(blob, to, stored, 0) == SQLITE_OK;
      sqlite3_blob_close(blob);
      if (read) return std::optional<Head>(std::move(head));
    } else {
      sqlite3_blob_close(blob);
    }
  }
  // The column itself, as load_row falls back to it.
  auto whole = load_row(conn, name);
  if (!whole) return fail(whole.error());
  if (!*whole) return std::optional<Head>();
  ProjectionCheckpointRow& r = **whole;
  Head head{{std::move(r.projection_name), r.logic_version, r.stream_schema_version, r.last_applied_seq,
             r.head_seq_at_write, {}},
            r.state_json.size()};
  if (head.state_bytes == bytes) std::copy(r.state_json.begin(), r.state_json.end(), to);
  return std::optional<Head>(std::move(head));
}

Result<std::optional<ProjectionCheckpointStore::RowHead>> load_row_into(Connection& conn, const std::string& name,
                                                                        std::string& out, std::size_t offset,
                                                                        std::size_t bytes) {
  if (offset > out.size() || bytes > out.size() - offset) {
    return fail(Error{"db error: a checkpoint state does not fit the buffer it is read into"});
  }
  return load_row_into(conn, name, out.data() + offset, bytes);
}

Result<void> upsert_row(Connection& conn, const ProjectionCheckpointRow& r) {
  auto st = conn.prepare(
      "INSERT INTO projection_checkpoints(projection_name, logic_version, stream_schema_version, "
      "last_applied_seq, head_seq_at_write, state_json) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(projection_name) DO UPDATE SET logic_version = excluded.logic_version, "
      "stream_schema_version = excluded.stream_schema_version, last_applied_seq = excluded.last_applied_seq, "
      "head_seq_at_write = excluded.head_seq_at_write, state_json = excluded.state_json");
  if (!st) return fail(db_error(st.error()));
  SqlResult<void> b = st->bind(1, r.projection_name);
  if (b) b = st->bind(2, r.logic_version);
  if (b) b = st->bind(3, r.stream_schema_version);
  if (b) b = st->bind(4, r.last_applied_seq);
  if (b) b = st->bind(5, r.head_seq_at_write);
  if (b) b = st->bind(6, r.state_json);
  if (!b) return fail(db_error(b.error()));
  if (auto run = st->run(); !run) return fail(db_error(run.error()));
  return {};
}

Result<void> run_statement(Connection& conn, std::string_view sql, const std::string* name) {
  auto st = conn.prepare(sql);
  if (!st) return fail(db_error(st.error()));
  if (name) {
    if (auto b = st->bind(1, *name); !b) return fail(db_error(b.error()));
  }
  if (auto run = st->run(); !run) return fail(db_error(run.error()));
  return {};
}

Result<void> seq_update(Connection& conn, const CheckpointBatch::SeqUpdate& u) {
  auto st = conn.prepare("UPDATE projection_checkpoints SET last_applied_seq = ?1 WHERE projection_name = ?2");
  if (!st) return fail(db_error(st.error()));
  SqlResult<void> b = st->bind(1, u.last_applied_seq);
  if (b) b = st->bind(2, u.projection_name);
  if (!b) return fail(db_error(b.error()));
  if (auto run = st->run(); !run) return fail(db_error(run.error()));
  return {};
}

Result<void> write_batch_rows(Connection& conn, const CheckpointBatch& batch, std::uint64_t& streamed_bytes) {
  if (auto begin = conn.exec("BEGIN IMMEDIATE"); !begin) return fail(db_error(begin.error()));
  auto steps = [&]() -> Result<void> {
    for (const auto& prefix : batch.prefix_removals) {
      auto r = run_statement(
          conn, "DELETE FROM projection_checkpoints WHERE substr(projection_name, 1, length(?1)) = ?1", &prefix);
      if (!r) return r;
    }
    if (batch.stream) {
      const CheckpointRowSink sink = [&](ProjectionCheckpointRow row) -> Result<void> {
        if (auto r = upsert_row(conn, row); !r) return r;
        streamed_bytes += row.state_json.size();
        return {};
      };
      if (auto r = batch.stream(sink); !r) return r;
    }
    for (const auto& row : batch.upserts) {
      if (auto r = upsert_row(conn, row); !r) return r;
    }
    for (const auto& u : batch.seq_updates) {
      if (auto r = seq_update(conn, u); !r) return r;
    }
    for (const auto& name : batch.removals) {
      if (auto r = run_statement(conn, "DELETE FROM projection_checkpoints WHERE projection_name = ?1", &name); !r) {
        return r;
      }
    }
    return {};
  };
  auto r = steps();
  if (r) {
    if (auto commit = conn.exec("COMMIT"); commit) return r;
    else r = fail(db_error(commit.error()));
  }
  (void)conn.exec("ROLLBACK");
  return r;
}

template <class T>
Result<T> or_closed(std::optional<Result<T>>&& reply) {
  if (!reply) return fail(worker_closed());
  return std::move(*reply);
}

}  // namespace

ProjectionCheckpointStore::ProjectionCheckpointStore(std::unique_ptr<sqlite::Worker> worker,
                                                     std::int64_t trim_step_bytes)
    : worker_(std::move(worker)),
      trim_(std::make_shared<CheckpointLogTrim>(std::max<std::int64_t>(trim_step_bytes, 1))) {}

ProjectionCheckpointStore::~ProjectionCheckpointStore() {
  std::lock_guard lock(trim_->mu);
  trim_->closing = true;
}

Result<std::shared_ptr<ProjectionCheckpointStore>> ProjectionCheckpointStore::open(std::string path) {
  return open(std::move(path), kLogTrimStepBytes);
}

Result<std::shared_ptr<ProjectionCheckpointStore>> ProjectionCheckpointStore::open(std::string path,
                                                                                   std::int64_t trim_step_bytes) {
  auto opener = [path = std::move(path)]() -> Result<Connection> {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // The checkpoints hold the whole history: private, like the event store.
    if (!parent.empty()) {
      if (auto r = host::create_private_directories(parent); !r) return fail("db open error: " + r.error().message);
    }
    auto conn = sqlite_pragmas::open_and_migrate(path, checkpoint_migrate);
    if (!conn) return fail("db open error: " + conn.error().display());
    if (auto r = conn->exec(fmt::format("PRAGMA journal_size_limit = {}", kLogKeptBytes)); !r) {
      return fail("db open error: " + r.error().display());
    }
    return std::move(*conn);
  };
  auto worker = sqlite::Worker::start("sqlite-projection-checkpoints", "ProjectionCheckpointStore", std::move(opener));
  if (!worker) return fail("db open error: " + worker.error().message);
  return std::shared_ptr<ProjectionCheckpointStore>(
      new ProjectionCheckpointStore(std::move(*worker), trim_step_bytes));
}

// Each request is built as a named local before it is awaited: g++ 12
// destroys temporaries inside a co_await expression twice.

async::Task<Result<std::optional<ProjectionCheckpointRow>>> ProjectionCheckpointStore::load(std::string name) {
  auto held = std::make_shared<const std::string>(std::move(name));
  auto job = [held](Connection& c) { return load_row(c, *held); };
  auto task = worker_->run(std::move(job));
  auto reply = co_await std::move(task);
  co_return or_closed(std::move(reply));
}

async::Task<Result<std::optional<ProjectionCheckpointStore::RowHead>>> ProjectionCheckpointStore::load_head(
    std::string name) {
  auto held = std::make_shared<const std::string>(std::move(name));
  auto job = [held](Connection& c) { return load_row_head(c, *held); };
  auto task = worker_->run(std::move(job));
  auto reply = co_await std::move(task);
  co_return or_closed(std::move(reply));
}

async::Task<Result<std::optional<ProjectionCheckpointStore::RowHead>>> ProjectionCheckpointStore::load_into(
    std::string name, std::shared_ptr<std::string> out, std::size_t offset, std::size_t bytes) {
  auto held = std::make_shared<const std::string>(std::move(name));
  auto job = [held, out, offset, bytes](Connection& c) { return load_row_into(c, *held, *out, offset, bytes); };
  auto task = worker_->run(std::move(job));
  auto reply = co_await std::move(task);
  co_return or_closed(std::move(reply));
}

async::Task<Result<std::optional<ProjectionCheckpointStore::RowHead>>> ProjectionCheckpointStore::load_into(
    std::string name, std::shared_ptr<const void> owner, char* to, std::size_t bytes) {
  auto held = std::make_shared<const std::string>(std::move(name));
  auto job = [held, owner = std::move(owner), to, bytes](Connection& c) { return load_row_into(c, *held, to, bytes); };
  auto task = worker_->run(std::move(job));
  auto reply = co_await std::move(task);
  co_return or_closed(std::move(reply));
}

async::Task<Result<void>> ProjectionCheckpointStore::upsert(ProjectionCheckpointRow row) {
  auto held = std::make_shared<const ProjectionCheckpointRow>(std::move(row));
  auto job = [held, counter = bytes_written_](Connection& c) {
    auto r = upsert_row(c, *held);
    if (r) counter->fetch_add(held->state_json.size());
    return r;
  };
  auto task = worker_->run(std::move(job));
  auto reply = co_await std::move(task);
  if (reply && *reply) trim_in_steps(*worker_, trim_);
  co_return or_closed(std::move(reply));
}

async::Task<Result<void>> ProjectionCheckpointStore::remove(std::string name) {
  auto held = std::make_shared<const std::string>(std::move(name));
  auto job = [held](Connection& c) {
    return run_statement(c, "DELETE FROM projection_checkpoints WHERE projection_name = ?1", held.get());
  };
  auto task = worker_->run(std::move(job));
  auto reply = co_await std::move(task);
  co_return or_closed(std::move(reply));
}

async::Task<Result<void>> ProjectionCheckpointStore::write_batch(CheckpointBatch batch) {
  auto held = std::make_shared<const CheckpointBatch>(std::move(batch));
  auto job = [held, counter = bytes_written_](Connection& c) {
    std::uint64_t streamed = 0;
    auto r = write_batch_rows(c, *held, streamed);
    if (r) {
      counter->fetch_add(streamed);
      for (const auto& row : held->upserts) counter->fetch_add(row.state_json.size());
    }
    return r;
  };
  auto task = worker_->run(std::move(job));
  auto reply = co_await std::move(task);
  // After the reply: the save's caller does not wait for the trim.
  if (reply && *reply) trim_in_steps(*worker_, trim_);
  co_return or_closed(std::move(reply));
}

async::Task<Result<void>> ProjectionCheckpointStore::wipe_all() {
  auto job = [](Connection& c) { return run_statement(c, "DELETE FROM projection_checkpoints", nullptr); };
  auto task = worker_->run(std::move(job));
  auto reply = co_await std::move(task);
  co_return or_closed(std::move(reply));
}

}  // namespace orvane::projection
