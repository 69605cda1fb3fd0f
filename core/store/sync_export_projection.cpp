#include "core/store/sync_export_projection.hpp"

#include "core/sqlite/sqlite_pragmas.hpp"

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
