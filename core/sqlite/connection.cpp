#include "core/sqlite/connection.hpp"

#include <sqlite3.h>

#include <unordered_map>
#include <utility>

namespace orvane::sqlite {

std::string SqliteError::display() const {
  if (!message.empty()) return message;
  return sqlite3_errstr(extended_code != 0 ? extended_code : code);
}

bool SqliteError::is_busy_or_locked() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

SqliteError no_row_error() { return SqliteError{SQLITE_DONE, SQLITE_DONE, "Query returned no rows"}; }

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

SqliteError Statement::error(int rc) const {
  return SqliteError{rc & 0xff, db_ ? sqlite3_extended_errcode(db_) : rc, db_ ? sqlite3_errmsg(db_) : ""};
}

SqlResult<void> Statement::bind(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty text is still a text.
  const char* data = text.data() != nullptr ? text.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqlResult<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

SqlResult<void> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string_view Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

namespace {
// Looks statements up by their text without copying it into a key first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
}  // namespace

struct Connection::Cache {
  std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> statements;
};

// The WAL size reported after the latest commit; SQLite's hook writes it on
// the connection's own thread.
struct Connection::WalLog {
  int frames = 0;
};

namespace {
// SQLite's own auto-checkpoint threshold, in pages.
constexpr int kWalCheckpointFrames = 1000;
// Past this a checkpoint no longer waits for an idle moment.
constexpr int kWalOverdueFrames = 8 * kWalCheckpointFrames;
// Past this the owner waits for a checkpoint before its next request. The
// log starts over only at a write that begins once a checkpoint has copied
// all of it; a checkpoint run beside steady writes always finds a newer
// commit, so without a wait the log (and its file) would grow with every
// write for as long as the writes keep coming.
constexpr int kWalLimitFrames = 4 * kWalOverdueFrames;

int note_wal_size(void* frames_out, sqlite3*, const char*, int frames) {
  *static_cast<int*>(frames_out) = frames;
  return SQLITE_OK;
}
}  // namespace

Connection::Connection() = default;
Connection::Connection(sqlite3* db) : db_(db) {}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), wal_(std::move(o.wal_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    cache_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    wal_ = std::move(o.wal_);
  }
  return *this;
}

Connection::~Connection() {
  cache_.reset();  // statements are finalized before their connection closes
  if (db_) sqlite3_close_v2(db_);
}

void Connection::defer_wal_checkpoints() {
  if (!wal_) wal_ = std::make_unique<WalLog>();
  // The hook takes the place of SQLite's auto-checkpoint, which is one too.
  sqlite3_wal_hook(db_, note_wal_size, &wal_->frames);
}

Connection::WalCheckpoint Connection::wal_checkpoint_due() const {
  if (!wal_ || wal_->frames < kWalCheckpointFrames) return WalCheckpoint::NotDue;
  if (wal_->frames < kWalOverdueFrames) return WalCheckpoint::WhenIdle;
  return wal_->frames < kWalLimitFrames ? WalCheckpoint::Overdue : WalCheckpoint::AtLimit;
}

SqlResult<void> Connection::checkpoint_wal() {
  if (wal_) wal_->frames = 0;
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

void Connection::wal_checkpoint_handed_over() {
  if (wal_) wal_->frames = 0;
}

std::string Connection::database_file() const {
  const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  return file ? std::string(file) : std::string();
}

SqlResult<StatementLease> Connection::cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_unique<Cache>();
  auto it = cache_->statements.find(sql);
  if (it == cache_->statements.end()) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    it = cache_->statements.emplace(std::string(sql), std::move(*st)).first;
  }
  return StatementLease(&it->second);
}

SqlResult<Connection> Connection::open(const std::string& path, int busy_timeout_ms) {
  if (path.empty() || path.front() != '/') {
    return std::unexpected(
        SqliteError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file: path is not absolute: " + path});
  }
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(SqliteError{SQLITE_MISUSE, SQLITE_MISUSE, "database path contains a NUL byte"});
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError e{rc & 0xff, db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    if (db) sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return Connection(db);
}

SqliteError Connection::last_error(int rc) const {
  return SqliteError{rc & 0xff, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

SqlResult<void> Connection::exec(std::string_view sql) {
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return Statement(db_, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

namespace {
// Transaction control runs often enough that its statements stay prepared.
SqlResult<void> run_kept(Connection& c, std::string_view sql) {
  auto st = c.cached(sql);
  if (!st) return std::unexpected(st.error());
  return (*st)->run();
}
}  // namespace

SqlResult<void> Connection::begin_deferred() { return run_kept(*this, "BEGIN DEFERRED"); }

SqlResult<void> Connection::commit() {
  auto r = run_kept(*this, "COMMIT");
  if (in_transaction()) (void)run_kept(*this, "ROLLBACK");
  return r;
}

void Connection::rollback_if_open() {
  if (in_transaction()) (void)run_kept(*this, "ROLLBACK");
}

}  // namespace orvane::sqlite
