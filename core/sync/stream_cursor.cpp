/*
 * Keeps the stream cursors in SQLite, with run and read_state as the shared paths for writing and
 * reading one row. Operations that touch the database hold mu_ throughout, and a fenced write asks
 * reset_since under that same lock, so no reset can slip in between the check and the statement.
 * delete_things_collection and wipe_all raise the count that reset_since compares with the fence.
 * Sequence ids are unsigned in memory but signed in the file, so both directions check the range
 * and fail instead of wrapping.
 */
#include "core/sync/stream_cursor.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "core/sqlite/sqlite_pragmas.hpp"

namespace orvane::sync {

namespace {

using sqlite::Connection;
using sqlite::Statement;

// The primary keys are also the conflict targets of the upserts below: without them SQLite would
// reject those ON CONFLICT clauses. The defaults describe a stream not yet read, matching a
// default CursorState.
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS sync_inbox_cursors ("
    " things_collection_id TEXT NOT NULL,"
    " install_id TEXT NOT NULL,"
    " last_sequence_id INTEGER NOT NULL DEFAULT 0,"
    " is_validated INTEGER NOT NULL DEFAULT 0,"
    " last_validated_sequence INTEGER NOT NULL DEFAULT 0,"
    " last_validated_event_id TEXT,"
    " PRIMARY KEY (things_collection_id, install_id));"
    "CREATE TABLE IF NOT EXISTS sync_device_inbox_cursors ("
    " install_id TEXT NOT NULL PRIMARY KEY,"
    " last_sequence_id INTEGER NOT NULL DEFAULT 0,"
    " is_validated INTEGER NOT NULL DEFAULT 0,"
    " last_validated_sequence INTEGER NOT NULL DEFAULT 0,"
    " last_validated_event_id TEXT);";

// Creating comes first so that the later steps find a table even in a new file. For an older file
// the CREATE changes nothing, so its room_id column is renamed and its lacking columns are added
// one by one. Each step tests what is there, which lets this run at every open.
sqlite::SqlResult<void> migrate(Connection& c) {
  if (auto r = c.exec(kCreate); !r) return r;
  if (auto r = sqlite_pragmas::rename_column_if_present(c, "sync_inbox_cursors", "room_id", "things_collection_id");
      !r) {
    return r;
  }
  struct Added {
    std::string_view column, sql;
  };
  // SQLite adds a NOT NULL column to a table only with a non-null default. Rows from before the
  // tuple columns thus get sequence 0 and no event id, the shape that get_cursor_state and
  // invalidate_legacy_validated_without_tuple look for.
  constexpr Added kAdded[] = {
      {"is_validated", "ALTER TABLE sync_inbox_cursors ADD COLUMN is_validated INTEGER NOT NULL DEFAULT 0"},
      {"last_validated_sequence",
       "ALTER TABLE sync_inbox_cursors ADD COLUMN last_validated_sequence INTEGER NOT NULL DEFAULT 0"},
      {"last_validated_event_id", "ALTER TABLE sync_inbox_cursors ADD COLUMN last_validated_event_id TEXT"},
  };
  for (const auto& a : kAdded) {
    auto has = sqlite_pragmas::column_exists(c, "sync_inbox_cursors", a.column);
    if (!has) return std::unexpected(has.error());
    if (!*has) {
      if (auto r = c.exec(a.sql); !r) return r;
    }
  }
  return {};
}

Error db(const sqlite::SqliteError& e) { return Error{"db: " + e.display()}; }

// Binds the arguments in order: texts and sequence ids (which must fit the
// signed column type).
struct Binder {
  // SQLite numbers parameters from 1, hence the increment before each bind. Arguments must come in
  // the order of ?1, ?2 and so on; a parameter used twice in the SQL is passed once.
  Statement& st;
  int i = 0;
  Result<void> operator()(std::string_view t) {
    if (auto b = st.bind(++i, t); !b) return fail(db(b.error()));
    return {};
  }
  Result<void> operator()(std::uint64_t v) {
    // 9223372036854775807 is the largest id that passes; one more would turn negative in the cast
    // and sort below every real position.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("db: sequence id out of range for SQLite integer: " + std::to_string(v));
    }
    if (auto b = st.bind(++i, static_cast<std::int64_t>(v)); !b) return fail(db(b.error()));
    return {};
  }
};

// Answers the number of rows the statement changed. Zero is a success, so an UPDATE that matches
// no row is not an error.
template <class... Args>
Result<std::int64_t> run(Connection& c, std::string_view sql, Args... args) {
  auto st = c.cached(sql);
  if (!st) return fail(db(st.error()));
  [[maybe_unused]] Binder bind{**st};
  // The fold binds from left to right and stops binding at the first failure, whose error is kept.
  // With no arguments it does nothing, which is why bind may go unused.
  Result<void> bound;
  ((bound = bound ? bind(args) : bound), ...);
  if (!bound) return fail(std::move(bound.error()));
  if (auto r = (*st)->run(); !r) return fail(db(r.error()));
  return c.changes();
}

template <class... Args>
Result<void> exec(Connection& c, std::string_view sql, Args... args) {
  auto n = run(c, sql, args...);
  if (!n) return fail(std::move(n.error()));
  return {};
}

// NULL and empty text both become none, so callers have one test for a missing event id.
std::optional<std::string> event_id_column(const Statement& st, int col) {
  if (st.column_is_null(col) || st.column_text(col).empty()) return std::nullopt;
  return std::string(st.column_text(col));
}

// Reads one state row (position, flag, tuple) from columns 0..3; none when
// a stored integer does not fit.
std::optional<CursorState> state_from(const Statement& st, int first) {
  const std::int64_t last = st.column_int64(first);
  const std::int64_t validated_seq = st.column_int64(first + 2);
  // A negative number cast to unsigned would become a huge position (-1 gives
  // 18446744073709551615), and the stream would seem read far past its end.
  if (last < 0 || validated_seq < 0) return std::nullopt;
  return CursorState{static_cast<std::uint64_t>(last), st.column_int64(first + 1) != 0,
                     static_cast<std::uint64_t>(validated_seq), event_id_column(st, first + 3)};
}

// A missing row is the empty state; a failed read is an error, never an
// empty state, so a caller does not rewind a stream to its start.
template <class... Args>
Result<CursorState> read_state(Connection& c, std::string_view sql, Args... args) {
  auto st = c.cached(sql);
  if (!st) return fail(db(st.error()));
  [[maybe_unused]] Binder bind{**st};
  Result<void> bound;
  ((bound = bound ? bind(args) : bound), ...);
  if (!bound) return fail(std::move(bound.error()));
  auto row = (*st)->step();
  if (!row) return fail(db(row.error()));
  if (!*row) return CursorState{};
  auto state = state_from(**st, 0);
  if (!state) return fail("db: stored sequence id out of range");
  return std::move(*state);
}

// Shared by both upserts; the right-hand sides all see the row as it was before the update.
// Position and tuple are compared separately: with position 10 and tuple 7, a mark at 8 leaves
// position and flag alone but moves the tuple to 8. A mark at 10 replaces everything, since equal
// counts as forward. After a rewind to 0 that kept tuple 7, a mark at 1 moves the position and
// sets the flag while the tuple stays at 7.
constexpr std::string_view kForwardOnly =
    " last_sequence_id = CASE WHEN excluded.last_sequence_id >= last_sequence_id"
    "   THEN excluded.last_sequence_id ELSE last_sequence_id END,"
    " is_validated = CASE WHEN excluded.last_sequence_id >= last_sequence_id THEN 1 ELSE is_validated END,"
    " last_validated_sequence = CASE WHEN excluded.last_sequence_id >= last_validated_sequence"
    "   THEN excluded.last_sequence_id ELSE last_validated_sequence END,"
    " last_validated_event_id = CASE WHEN excluded.last_sequence_id >= last_validated_sequence"
    "   THEN excluded.last_validated_event_id ELSE last_validated_event_id END";

Result<void> refused() { return fail(std::string(kCursorsResetError)); }

}  // namespace

// Compares the whole text, so an error that was given a prefix on its way up is no longer
// recognised. refused() therefore passes the constant on without the "db: " of other errors.
bool is_cursors_reset(const Error& error) { return error.message == kCursorsResetError; }

Result<std::shared_ptr<StreamCursorStore>> StreamCursorStore::open(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent, and there is then no folder to create. An existing folder is
  // no error either.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail("create db dir: " + ec.message());
  }
  auto conn = sqlite_pragmas::open_and_migrate(path, migrate);
  if (!conn) return fail(db(conn.error()));
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<StreamCursorStore>(new StreamCursorStore(std::move(*conn)));
}

Result<std::vector<InboxCursorRow>> StreamCursorStore::list_cursors(
    std::optional<std::string_view> things_collection_id, std::uint32_t limit) {
  // Keeps the limit within 1 to 200: 0 gives 1 and 500 gives 200. The bound also matters because
  // SQLite takes a negative LIMIT as no limit.
  const std::int64_t effective = limit == 0 ? 1 : std::min<std::uint32_t>(limit, 200);
  std::lock_guard lock(mu_);
  constexpr std::string_view kCols =
      "SELECT things_collection_id, install_id, last_sequence_id, is_validated, last_validated_sequence, "
      "last_validated_event_id FROM sync_inbox_cursors ";
  // Ties in position are ordered by the remaining key columns, so equal data lists the same way
  // each time. The limit is ?2 with a filter and ?1 without, which the running index below
  // follows.
  const std::string sql =
      things_collection_id
          ? std::string(kCols) + "WHERE things_collection_id = ?1 ORDER BY last_sequence_id DESC, install_id ASC "
                                 "LIMIT ?2"
          : std::string(kCols) + "ORDER BY last_sequence_id DESC, things_collection_id ASC, install_id ASC LIMIT ?1";
  auto st = conn_.cached(sql);
  if (!st) return fail(db(st.error()));
  int i = 0;
  if (things_collection_id) {
    if (auto b = (*st)->bind(++i, *things_collection_id); !b) return fail(db(b.error()));
  }
  if (auto b = (*st)->bind(++i, effective); !b) return fail(db(b.error()));
  std::vector<InboxCursorRow> out;
  while (true) {
    auto row = (*st)->step();
    if (!row) return fail(db(row.error()));
    if (!*row) break;
    auto state = state_from(**st, 2);
    // One unreadable row fails the whole list, so a caller never takes a shortened list for a full
    // one.
    if (!state) return fail("db: stored sequence id out of range");
    out.push_back(InboxCursorRow{std::string((*st)->column_text(0)), std::string((*st)->column_text(1)),
                                 state->last_sequence_id, state->is_validated, state->last_validated_sequence,
                                 std::move(state->last_validated_event_id)});
  }
  return out;
}

Result<CursorState> StreamCursorStore::get_cursor_state(std::string_view tc, std::string_view install) {
  std::lock_guard lock(mu_);
  auto read = read_state(conn_,
                         "SELECT last_sequence_id, is_validated, last_validated_sequence, last_validated_event_id "
                         "FROM sync_inbox_cursors WHERE things_collection_id = ?1 AND install_id = ?2",
                         tc, install);
  if (!read) return read;
  CursorState& s = *read;
  // Older files marked rows validated without proving a tuple.
  if (s.is_validated && s.last_sequence_id != 0 && s.last_validated_sequence == 0 && !s.last_validated_event_id) {
    s.is_validated = false;
  }
  return read;
}

CursorFence StreamCursorStore::fence() {
  std::lock_guard lock(mu_);
  return CursorFence{resets_};
}

// The caller holds mu_. Counts are compared strictly: a fence taken at 3 is refused once a reset
// of its collection raises the count to 4, while a fence taken at 4 passes. A reset of another
// collection raises resets_ too but not this collection's entry, so its writers carry on. Without
// a fence nothing is refused.
bool StreamCursorStore::reset_since(std::string_view tc, const std::optional<CursorFence>& fence) const {
  if (!fence) return false;
  if (wiped_at_ > fence->resets) return true;
  auto it = reset_at_.find(tc);
  return it != reset_at_.end() && it->second > fence->resets;
}

// Clears the flag and keeps position and tuple, so reading can go on from where it was. A missing
// row is created at 0, unlike in the rewinds, which leave it missing.
Result<void> StreamCursorStore::mark_unvalidated(std::string_view tc, std::string_view install,
                                                 std::optional<CursorFence> fence) {
  std::lock_guard lock(mu_);
  if (reset_since(tc, fence)) return refused();
  return exec(conn_,
              "INSERT INTO sync_inbox_cursors (things_collection_id, install_id, last_sequence_id, is_validated, "
              "last_validated_sequence, last_validated_event_id) VALUES (?1, ?2, 0, 0, 0, NULL) "
              "ON CONFLICT(things_collection_id, install_id) DO UPDATE SET is_validated = 0",
              tc, install);
}

// Inserts seq as both position and tuple sequence; on an existing row kForwardOnly decides each
// column, so a late, lower mark cannot pull the cursor back.
Result<void> StreamCursorStore::mark_validated_tuple(std::string_view tc, std::string_view install,
                                                     std::uint64_t seq, std::string_view event_id,
                                                     std::optional<CursorFence> fence) {
  std::lock_guard lock(mu_);
  if (reset_since(tc, fence)) return refused();
  static const std::string sql =
      "INSERT INTO sync_inbox_cursors (things_collection_id, install_id, last_sequence_id, is_validated, "
      "last_validated_sequence, last_validated_event_id) VALUES (?1, ?2, ?3, 1, ?3, ?4) "
      "ON CONFLICT(things_collection_id, install_id) DO UPDATE SET" +
      std::string(kForwardOnly);
  return exec(conn_, sql, tc, install, seq, event_id);
}

// Sets the flag without proving a tuple. If the row has a position but no tuple, get_cursor_state
// still reads it as unvalidated.
Result<void> StreamCursorStore::mark_validated_current(std::string_view tc, std::string_view install,
                                                       std::optional<CursorFence> fence) {
  std::lock_guard lock(mu_);
  if (reset_since(tc, fence)) return refused();
  return exec(conn_,
              "INSERT INTO sync_inbox_cursors (things_collection_id, install_id, last_sequence_id, is_validated, "
              "last_validated_sequence, last_validated_event_id) VALUES (?1, ?2, 0, 1, 0, NULL) "
              "ON CONFLICT(things_collection_id, install_id) DO UPDATE SET is_validated = 1",
              tc, install);
}

// Restores the flag only where a tuple exists and the position has reached both it and the head.
// With position 9 and tuple 7, head 9 sets the flag, while head 10 changes nothing and still
// answers success. No row is created.
Result<void> StreamCursorStore::affirm_validated_at_head(std::string_view tc, std::string_view install,
                                                         std::uint64_t head, std::optional<CursorFence> fence) {
  std::lock_guard lock(mu_);
  if (reset_since(tc, fence)) return refused();
  return exec(conn_,
              "UPDATE sync_inbox_cursors SET is_validated = 1 WHERE things_collection_id = ?1 AND install_id = ?2 "
              "AND is_validated = 0 AND last_sequence_id >= ?3 AND last_validated_sequence > 0 "
              "AND last_sequence_id >= last_validated_sequence",
              tc, install, head);
}

// Gives up what was read past the last proven event: position 10 with tuple 7 goes back to 7. With
// no tuple the sequence is 0, so the stream starts again.
Result<void> StreamCursorStore::rewind_to_validated_boundary(std::string_view tc, std::string_view install,
                                                             std::optional<CursorFence> fence) {
  std::lock_guard lock(mu_);
  if (reset_since(tc, fence)) return refused();
  return exec(conn_,
              "UPDATE sync_inbox_cursors SET last_sequence_id = last_validated_sequence, is_validated = 0 "
              "WHERE things_collection_id = ?1 AND install_id = ?2",
              tc, install);
}

// The tuple stays in place, so room_order_anchor finds no match for the low positions read next
// until the cursor is at the tuple's sequence again.
Result<void> StreamCursorStore::rewind_room_stream_to_beginning(std::string_view tc,
                                                                std::optional<CursorFence> fence) {
  std::lock_guard lock(mu_);
  if (reset_since(tc, fence)) return refused();
  return exec(conn_,
              "UPDATE sync_inbox_cursors SET last_sequence_id = 0, is_validated = 0 "
              "WHERE things_collection_id = ?1 AND install_id = ?2",
              tc, ROOM_STREAM_INSTALL_ID);
}

// A tuple above the head names a position the relay does not have, so it cannot serve as a
// starting point. With head 9, tuple 7 resumes at 7 and tuple 12 starts again from 0.
Result<void> StreamCursorStore::rewind_room_stream_for_relay_head(std::string_view tc, std::uint64_t head,
                                                                  std::optional<CursorFence> fence) {
  std::lock_guard lock(mu_);
  if (reset_since(tc, fence)) return refused();
  return exec(conn_,
              "UPDATE sync_inbox_cursors SET last_sequence_id = CASE WHEN last_validated_sequence <= ?3 "
              "THEN last_validated_sequence ELSE 0 END, is_validated = 0 "
              "WHERE things_collection_id = ?1 AND install_id = ?2",
              tc, ROOM_STREAM_INSTALL_ID, head);
}

Result<void> StreamCursorStore::delete_things_collection(std::string_view tc) {
  std::lock_guard lock(mu_);
  // Counted under the delete's lock, so no write behind an older fence
  // lands after the delete; a failed delete still refuses them (its rows
  // are then only read again).
  const std::uint64_t at = ++resets_;
  // emplace would leave an existing entry at its older count, so a repeated delete has to assign.
  // The map's std::less<> lets find take the string_view without building a string.
  if (auto it = reset_at_.find(tc); it != reset_at_.end()) {
    it->second = at;
  } else {
    reset_at_.emplace(std::string(tc), at);
  }
  return exec(conn_, "DELETE FROM sync_inbox_cursors WHERE things_collection_id = ?1", tc);
}

Result<CursorState> StreamCursorStore::get_device_inbox_cursor_state(std::string_view install) {
  std::lock_guard lock(mu_);
  return read_state(conn_,
                    "SELECT last_sequence_id, is_validated, last_validated_sequence, last_validated_event_id "
                    "FROM sync_device_inbox_cursors WHERE install_id = ?1",
                    install);
}

// Takes no lock itself: get_device_inbox_cursor_state locks mu_, and a std::mutex must not be
// locked twice by one thread. An install without a row answers 0.
Result<std::uint64_t> StreamCursorStore::get_device_inbox_cursor(std::string_view install) {
  auto s = get_device_inbox_cursor_state(install);
  if (!s) return fail(std::move(s.error()));
  return s->last_sequence_id;
}

// Sets the position outright and lowers the tuple sequence with it. Going from 50 to 20, a kept
// tuple of 50 would stay through the marks at 21 and on, as kForwardOnly only replaces it from 50
// upwards. The event id goes because it belonged to the old sequence.
Result<void> StreamCursorStore::rewind_device_inbox_cursor(std::string_view install, std::uint64_t seq) {
  std::lock_guard lock(mu_);
  return exec(conn_,
              "INSERT INTO sync_device_inbox_cursors (install_id, last_sequence_id, is_validated, "
              "last_validated_sequence, last_validated_event_id) VALUES (?1, ?2, 0, ?2, NULL) "
              "ON CONFLICT(install_id) DO UPDATE SET last_sequence_id = excluded.last_sequence_id, is_validated = 0, "
              "last_validated_sequence = excluded.last_sequence_id, last_validated_event_id = NULL",
              install, seq);
}

Result<void> StreamCursorStore::mark_device_inbox_validated(std::string_view install, std::uint64_t seq,
                                                            std::string_view event_id) {
  std::lock_guard lock(mu_);
  static const std::string sql =
      "INSERT INTO sync_device_inbox_cursors (install_id, last_sequence_id, is_validated, last_validated_sequence, "
      "last_validated_event_id) VALUES (?1, ?2, 1, ?2, ?3) ON CONFLICT(install_id) DO UPDATE SET" +
      std::string(kForwardOnly);
  return exec(conn_, sql, install, seq, event_id);
}

// Writes to the file what get_cursor_state only corrects in its answer. Repaired rows no longer
// match the condition, so a second run answers 0.
Result<std::uint64_t> StreamCursorStore::invalidate_legacy_validated_without_tuple() {
  std::lock_guard lock(mu_);
  auto n = run(conn_,
               "UPDATE sync_inbox_cursors SET is_validated = 0 WHERE is_validated = 1 AND last_sequence_id > 0 "
               "AND (last_validated_sequence = 0 OR last_validated_sequence IS NULL) "
               "AND (last_validated_event_id IS NULL OR last_validated_event_id = '')");
  if (!n) return fail(std::move(n.error()));
  return static_cast<std::uint64_t>(*n);
}

Result<void> StreamCursorStore::wipe_all() {
  std::lock_guard lock(mu_);
  // Entries in reset_at_ are all below the new count, so wiped_at_ alone refuses every fence they
  // would have refused and the map can be emptied. Counting comes before the deletes, so older
  // fences are refused even if a delete fails.
  wiped_at_ = ++resets_;
  reset_at_.clear();
  if (auto r = exec(conn_, "DELETE FROM sync_inbox_cursors"); !r) return r;
  return exec(conn_, "DELETE FROM sync_device_inbox_cursors");
}

}  // namespace orvane::sync
