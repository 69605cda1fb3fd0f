#pragma once
// DuckDbSession: one DuckDB database (in memory, or in a file) and its one
// connection, as the marketplace queries and the kept listings table use
// them: extension auto-install and auto-load off, and no file access but to
// the store's query directory (external access off, `allowed_directories`
// set to that directory, configuration locked). A database file is the
// session's own; the queries cannot name another.
//
// Internal to the dataset layer: it includes DuckDB's header, which no other
// layer sees. Not thread-safe: one caller at a time.

#define DUCKDB_API_NO_DEPRECATED
#include <duckdb.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/hit.hpp"
#include "core/dataset/query_error.hpp"

namespace orvane::dataset::detail {

// A text in single quotes, each quote doubled.
void append_sql_string(std::string& out, std::string_view s);

class DuckDbSession {
 public:
  DuckDbSession() = default;
  DuckDbSession(const DuckDbSession&) = delete;
  DuckDbSession& operator=(const DuckDbSession&) = delete;
  ~DuckDbSession();

  // Opens `file` (created when missing), or a new in-memory database without
  // one, that may read files below `query_root` only.
  QueryResult<void> open(const std::optional<std::filesystem::path>& file, const std::filesystem::path& query_root);

  // Runs `sql` (one statement or several), discarding any result.
  QueryResult<void> run(const std::string& sql);

  // The rows of `sql` as texts (NULL as none), at most `columns` each.
  QueryResult<std::vector<std::vector<std::optional<std::string>>>> texts(const std::string& sql, std::size_t columns);

  // Prepares `sql`, binds its parameters with `bind` (false: a binding
  // failed) and maps at most `at_most` rows into hits (the result columns of
  // hit.hpp's order). The first row that does not map fails the call.
  template <class Bind>
  QueryResult<std::vector<MarketplaceHit>> hits(const std::string& sql, Bind bind, std::size_t at_most) {
    duckdb_prepared_statement statement = nullptr;
    if (auto prepared = prepare(sql, statement); !prepared) return std::unexpected(std::move(prepared.error()));
    if (!bind(statement)) return std::unexpected(bind_failed(statement));
    return execute(statement, at_most);
  }

 private:
  QueryResult<void> prepare(const std::string& sql, duckdb_prepared_statement& statement);
  static QueryError bind_failed(duckdb_prepared_statement& statement);
  // Runs and destroys the statement.
  QueryResult<std::vector<MarketplaceHit>> execute(duckdb_prepared_statement& statement, std::size_t at_most);

  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

inline bool bind_text(duckdb_prepared_statement s, idx_t index, std::string_view text) {
  return duckdb_bind_varchar_length(s, index, text.data(), text.size()) == DuckDBSuccess;
}

}  // namespace orvane::dataset::detail
