#include "core/store/public_plane_outbox.hpp"

namespace orvane::public_plane_outbox {

sqlite::SqlResult<void> migrate(sqlite::Connection& conn) {
  return conn.exec(
      "CREATE TABLE IF NOT EXISTS public_plane_outbox("
      " op_id TEXT PRIMARY KEY,"
      " op_kind TEXT NOT NULL,"
      " listing_id TEXT NOT NULL,"
      " source_thing_id TEXT NOT NULL,"
      " payload_json TEXT NOT NULL,"
      " state TEXT NOT NULL DEFAULT 'pending',"
      " plane_acked_at TEXT,"
      " capability_id TEXT,"
      " revoke_acked INTEGER NOT NULL DEFAULT 0,"
      " revoke_acked_at TEXT,"
      " last_attempt_at TEXT,"
      " attempt_count INTEGER NOT NULL DEFAULT 0,"
      " last_error TEXT"
      ");"
      "CREATE INDEX IF NOT EXISTS public_plane_outbox_state ON public_plane_outbox(state);"
      "CREATE INDEX IF NOT EXISTS public_plane_outbox_revoke ON public_plane_outbox(op_kind, state, revoke_acked);");
}

}  // namespace orvane::public_plane_outbox
