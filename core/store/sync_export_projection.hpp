#pragma once
// The export outbox: one `sync_export` row per outgoing sync envelope, in the
// event store's file, owned by the thread "sqlite-export-projection".

#include "core/sqlite/connection.hpp"

namespace orvane::sync::export_projection {

// Creates `sync_export` and its state index, and renames the column
// `room_id` of older files to `things_collection_id`.
sqlite::SqlResult<void> migrate(sqlite::Connection& conn);

}  // namespace orvane::sync::export_projection
