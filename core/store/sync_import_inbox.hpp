#pragma once
// The import inbox: one `sync_import_inbox` row per received envelope, in the
// event store's file, owned by the thread "sqlite-import-inbox".

#include "core/sqlite/connection.hpp"

namespace orvane::sync::import_inbox {

// Creates `sync_import_inbox` and its state index, and renames the column
// `room_id` of older files to `things_collection_id`.
sqlite::SqlResult<void> migrate(sqlite::Connection& conn);

}  // namespace orvane::sync::import_inbox
