#include "core/store/sync_import_inbox.hpp"

#include "core/sqlite/sqlite_pragmas.hpp"

namespace orvane::sync::import_inbox {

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
  if (!r) return r;
  return sqlite_pragmas::rename_column_if_present(conn, "sync_import_inbox", "room_id", "things_collection_id");
}

}  // namespace orvane::sync::import_inbox
