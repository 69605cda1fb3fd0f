#pragma once
// What every SQLite file of the core has in common: the connection settings,
// in-place schema upgrades, and the retrying opener of worker-thread stores.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/sqlite/connection.hpp"

namespace orvane::sqlite_pragmas {

using sqlite::Connection;
using sqlite::SqliteError;
using sqlite::SqlResult;

// Sets journal_mode WAL, synchronous NORMAL, foreign_keys ON and
// busy_timeout 10000 ms, in that order; stops at the first failure, leaving
// the ones before it set.
SqlResult<void> apply(Connection& conn);

// Whether `table` has a column named exactly `column` (case-sensitive). A
// missing table has no columns. Table names are fixed texts, never input.
SqlResult<bool> column_exists(Connection& conn, std::string_view table, std::string_view column);

// Renames `from` to `to` when `from` exists and `to` does not.
SqlResult<void> rename_column_if_present(Connection& conn, std::string_view table, std::string_view from,
                                         std::string_view to);

using Migrate = std::function<SqlResult<void>(Connection&)>;

// How open_and_migrate retries a busy or locked database. The defaults are
// the production schedule; tests inject a sleeper and a short busy wait.
struct RetryPolicy {
  int max_attempts = 100;
  std::chrono::milliseconds step{25};  // attempt k waits k * step
  int open_busy_timeout_ms = 5000;      // before apply() raises it
  std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
};

// Opens `path`, applies the settings and runs `migrate`, each attempt on a
// fresh connection. Busy or locked failures are retried with waits of
// 25, 50, 75 ... ms (blocking the calling thread, a store's own worker);
// any other failure, or the last attempt's, is returned. Never creates
// folders; a missing file is created readable and writable by the user alone
// (mode 0600, as its journal and WAL files then are).
SqlResult<Connection> open_and_migrate(const std::string& path, const Migrate& migrate,
                                       const RetryPolicy& policy = {});

}  // namespace orvane::sqlite_pragmas
