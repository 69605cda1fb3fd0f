#include "core/sqlite/sqlite_pragmas.hpp"

#include <fmt/format.h>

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

SqlResult<Connection> open_and_migrate(const std::string& path, const Migrate& migrate, const RetryPolicy& policy) {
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
