/*
 * Opens a store's database file and turns folder and database failures alike into SideStoreError,
 * and carries optional texts into and out of NULL columns.
 */
#include "core/contacts/side_store.hpp"

#include <system_error>

#include "core/sqlite/sqlite_pragmas.hpp"

namespace orvane::contacts {

SideResult<sqlite::Connection> open_side_store(
    const std::filesystem::path& path, const std::function<sqlite::SqlResult<void>(sqlite::Connection&)>& migrate) {
  // A bare file name has no parent, so there is no folder to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(SideStoreError::message("create dir: " + ec.message()));
  }
  auto conn = sqlite_pragmas::open_and_migrate(path.string(), migrate);
  if (!conn) return std::unexpected(SideStoreError::db(conn.error()));
  return std::move(*conn);
}

sqlite::SqlResult<void> bind_opt(sqlite::Statement& st, int index, const std::optional<std::string>& value) {
  if (value) return st.bind(index, *value);
  return st.bind_null(index);
}

// NULL is tested first, so a stored empty text comes back as an empty string, not as nullopt.
std::optional<std::string> opt_column(const sqlite::Statement& st, int col) {
  if (st.column_is_null(col)) return std::nullopt;
  return std::string(st.column_text(col));
}

}  // namespace orvane::contacts
