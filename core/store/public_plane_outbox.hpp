#pragma once
// The public plane outbox: one `public_plane_outbox` row per operation on a
// public listing, in "public_plane_outbox.sqlite3", owned by the thread
// "sqlite-public-plane-outbox".

#include "core/sqlite/connection.hpp"

namespace orvane::public_plane_outbox {

// Creates `public_plane_outbox` with its state and revocation indexes.
sqlite::SqlResult<void> migrate(sqlite::Connection& conn);

}  // namespace orvane::public_plane_outbox
