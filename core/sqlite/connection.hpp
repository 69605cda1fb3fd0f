#pragma once
// A thin owner of one SQLite connection and its prepared statements.
//
// A Connection belongs to one thread at a time (it is opened without SQLite's
// own mutex). Errors carry SQLite's codes and message unchanged.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::sqlite {

// A SQLite failure: primary and extended result code, and SQLite's message.
struct SqliteError {
  int code = 0;
  int extended_code = 0;
  std::string message;

  // SQLite's message, or the generic text of the code when there is none.
  std::string display() const;
  // SQLITE_BUSY or SQLITE_LOCKED, extended codes included.
  bool is_busy_or_locked() const;
};

template <class T>
using SqlResult = std::expected<T, SqliteError>;

// The error SQLite reports for a query that returned no row.
SqliteError no_row_error();

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in the statement text (?1, ?2, ...). Text is
  // copied by SQLite only when the statement is stepped after the source dies,
  // so callers keep it alive until reset().
  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, std::int64_t value);
  SqlResult<void> bind_null(int index);

  // True when a row is available, false when the statement is done.
  SqlResult<bool> step();
  // Runs to completion, ignoring rows.
  SqlResult<void> run();
  // Ready for new bindings and steps.
  void reset();

  std::int64_t column_int64(int col) const;
  // Valid until the next step or reset.
  std::string_view column_text(int col) const;
  bool column_is_null(int col) const;

 private:
  SqliteError error(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement kept prepared by its connection, lent for one use: it is
// reset (bindings cleared) when the lease ends, so no read stays open.
class StatementLease {
 public:
  explicit StatementLease(Statement* s) : s_(s) {}
  StatementLease(StatementLease&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  StatementLease& operator=(StatementLease&&) = delete;
  ~StatementLease() {
    if (s_) s_->reset();
  }
  Statement* operator->() const { return s_; }
  Statement& operator*() const { return *s_; }

 private:
  Statement* s_;
};

class Connection {
 public:
  Connection();
  explicit Connection(sqlite3* db);
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` read-write, creating the file when missing, with URI file
  // names allowed and no per-connection mutex; a new connection waits
  // `busy_timeout_ms` for another connection's lock. Only absolute paths are
  // accepted: a relative one would depend on the process's working folder.
  static SqlResult<Connection> open(const std::string& path, int busy_timeout_ms = 5000);

  // Runs one or more statements separated by semicolons.
  SqlResult<void> exec(std::string_view sql);
  SqlResult<Statement> prepare(std::string_view sql);
  // The statement for `sql`, prepared on first use and kept with the
  // connection.
  SqlResult<StatementLease> cached(std::string_view sql);

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The rowid of the most recent successful INSERT on this connection.
  std::int64_t last_insert_rowid() const;
  // Whether a transaction is open.
  bool in_transaction() const;
  // BEGIN DEFERRED.
  SqlResult<void> begin_deferred();
  // COMMIT; rolls back (ignoring the outcome) when the commit left the
  // transaction open.
  SqlResult<void> commit();
  // ROLLBACK when a transaction is open; its outcome is ignored.
  void rollback_if_open();

  // Takes WAL checkpoints out of the commits. SQLite checkpoints the log
  // inside the COMMIT that takes it past 1000 pages (syncing the log and the
  // database file while the committing caller waits); after this call the
  // connection only notes the log's size after each commit, and its owner
  // runs checkpoint_wal() when it has time (or has another connection do it).
  void defer_wal_checkpoints();
  enum class WalCheckpoint {
    NotDue,    // nothing to do (or checkpoints are not deferred)
    WhenIdle,  // past SQLite's own threshold: before the owner waits for work
    Overdue,   // the log grew far past it: before the next request
    AtLimit,   // checkpoints beside the writes did not let the log start over:
               // the next request waits for one
  };
  WalCheckpoint wal_checkpoint_due() const;
  // A passive checkpoint (it never waits for other connections). It is not
  // due again before the next commit.
  SqlResult<void> checkpoint_wal();
  // For an owner that has another connection checkpoint the log: not due
  // again before the next commit.
  void wal_checkpoint_handed_over();
  // The path of the main database file; empty for an in-memory or temporary one.
  std::string database_file() const;

  // The last error on this connection.
  SqliteError last_error(int rc) const;

  sqlite3* raw() const { return db_; }

 private:
  struct Cache;
  struct WalLog;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<WalLog> wal_;  // set while checkpoints are deferred
};

}  // namespace orvane::sqlite
