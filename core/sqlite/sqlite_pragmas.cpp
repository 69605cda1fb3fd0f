#include "core/sqlite/sqlite_pragmas.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <thread>

namespace orvane::sqlite_pragmas {

SqlResult<void> apply(Connection& conn) {
  for (const char* sql : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON",
                          "PRAGMA busy_timeout = 10000"}) {
    if (auto r = conn.exec(sql); !r) return r;
  }
  return {};
}

SqlResult<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  auto stmt = conn.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!stmt) return std::unexpected(stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    if (stmt->column_text(1) == column) return true;
  }
}

SqlResult<void> rename_column_if_present(Connection& conn, std::string_view table, std::string_view from,
                                         std::string_view to) {
  auto has_from = column_exists(conn, table, from);
  if (!has_from) return std::unexpected(has_from.error());
  if (!*has_from) return {};
  auto has_to = column_exists(conn, table, to);
  if (!has_to) return std::unexpected(has_to.error());
  if (*has_to) return {};
  return conn.exec(fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {}", table, from, to));
}

namespace {

// A missing database file is made for the user alone; SQLite gives its
// journal and WAL files the database file's permissions. Only absolute paths
// (the only ones a connection opens); a failure (a missing folder) is left
// for the open to report.
void create_private_file_if_missing(const std::string& path) {
  if (!path.starts_with('/')) return;
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

SqlResult<Connection> open_and_migrate(const std::string& path, const Migrate& migrate, const RetryPolicy& policy) {
  create_private_file_if_missing(path);
  for (int attempt = 1;; ++attempt) {
    SqliteError failure;
    auto conn = Connection::open(path, policy.open_busy_timeout_ms);
    if (conn) {
      auto r = apply(*conn);
      if (r) r = migrate(*conn);
      if (r) return conn;
      failure = std::move(r.error());
    } else {
      failure = std::move(conn.error());
    }
    if (!failure.is_busy_or_locked() || attempt >= policy.max_attempts) return std::unexpected(std::move(failure));
    // The failed attempt's connection closes here, before the wait.
    conn = std::unexpected(SqliteError{});
    auto wait = policy.step * attempt;
    if (policy.sleep) {
      policy.sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}

}  // namespace orvane::sqlite_pragmas
