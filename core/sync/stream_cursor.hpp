#pragma once
// StreamCursorStore: how far this device has read each relay stream, and
// whether that read position is validated (known to agree with the relay)
// with the validated tuple (sequence, event id) that proved it. The file
// "sync_inbox_cursors.sqlite3" holds `sync_inbox_cursors` (per Things
// collection: its room stream under ROOM_STREAM_INSTALL_ID and one inbox
// stream per install) and `sync_device_inbox_cursors` (per install).
//
// One connection behind a mutex; every operation is one statement (two for
// wipe_all) and blocks its caller briefly. Validated marks only move
// forward (mark_validated_tuple, mark_device_inbox_validated), so several
// writers may advance one cursor in any order; only the rewinds, deletes
// and wipe_all move a position back. Errors: "db: {}" with SQLite's text,
// "create db dir: {}", kCursorsResetError. Thread-safe.
//
// Resets: delete_things_collection and wipe_all make a collection's streams
// start again from their beginning. A writer that read a cursor before a
// reset (a catch-up run, a batch of pushes) would write a position of the
// forgotten read back over it, so it takes a fence (fence()) before its
// first read and gives it to its writes: each write of the collection is
// refused once the collection was reset after the fence was taken. The
// resets are counted in memory; a fence does not outlive the process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::sync {

inline constexpr std::string_view ROOM_STREAM_INSTALL_ID = "00000000-0000-0000-0000-000000000001";

struct CursorState {
  std::uint64_t last_sequence_id = 0;
  bool is_validated = false;
  std::uint64_t last_validated_sequence = 0;
  std::optional<std::string> last_validated_event_id;  // an empty text reads as none
  bool operator==(const CursorState&) const = default;
};

// A write's fence, refused: the collection's cursors were reset after it was taken.
inline constexpr std::string_view kCursorsResetError = "stream cursors were reset since they were read";
bool is_cursors_reset(const Error& error);

// The resets counted when a writer took it (StreamCursorStore::fence).
struct CursorFence {
  std::uint64_t resets = 0;
};

struct InboxCursorRow {
  std::string things_collection_id;
  std::string install_id;
  std::uint64_t last_sequence_id = 0;
  bool is_validated = false;
  std::uint64_t last_validated_sequence = 0;
  std::optional<std::string> last_validated_event_id;
  bool operator==(const InboxCursorRow&) const = default;
};

class StreamCursorStore {
 public:
  // Creates the folder, opens and migrates the file (busy files retried).
  static Result<std::shared_ptr<StreamCursorStore>> open(const std::string& path);

  // At most min(limit, 200) rows (1 for 0), highest position first.
  Result<std::vector<InboxCursorRow>> list_cursors(std::optional<std::string_view> things_collection_id,
                                                   std::uint32_t limit);
  // The default state for a missing row or a read failure. A validated row
  // without a tuple (an older file's) reads as unvalidated.
  Result<CursorState> get_cursor_state(std::string_view things_collection_id, std::string_view install_id);
  // The resets so far, for a writer's fence.
  CursorFence fence();
  // The writes of a collection's cursors; with a fence, refused
  // (kCursorsResetError, nothing written) when the collection was reset
  // after it was taken.
  Result<void> mark_unvalidated(std::string_view things_collection_id, std::string_view install_id,
                                std::optional<CursorFence> fence = std::nullopt);
  Result<void> mark_validated_tuple(std::string_view things_collection_id, std::string_view install_id,
                                    std::uint64_t seq, std::string_view event_id,
                                    std::optional<CursorFence> fence = std::nullopt);
  Result<void> mark_validated_current(std::string_view things_collection_id, std::string_view install_id,
                                      std::optional<CursorFence> fence = std::nullopt);
  Result<void> affirm_validated_at_head(std::string_view things_collection_id, std::string_view install_id,
                                        std::uint64_t head, std::optional<CursorFence> fence = std::nullopt);
  Result<void> rewind_to_validated_boundary(std::string_view things_collection_id, std::string_view install_id,
                                            std::optional<CursorFence> fence = std::nullopt);
  Result<void> rewind_room_stream_to_beginning(std::string_view things_collection_id,
                                               std::optional<CursorFence> fence = std::nullopt);
  Result<void> rewind_room_stream_for_relay_head(std::string_view things_collection_id, std::uint64_t head,
                                                 std::optional<CursorFence> fence = std::nullopt);
  // Resets: every cursor of the collection goes, and every fence taken
  // before refuses its writes of the collection from now on.
  Result<void> delete_things_collection(std::string_view things_collection_id);
  Result<CursorState> get_device_inbox_cursor_state(std::string_view install_id);
  Result<std::uint64_t> get_device_inbox_cursor(std::string_view install_id);
  Result<void> rewind_device_inbox_cursor(std::string_view install_id, std::uint64_t seq);
  Result<void> mark_device_inbox_validated(std::string_view install_id, std::uint64_t seq, std::string_view event_id);
  // Start-up repair of older files: validated rows with a position but no
  // tuple become unvalidated. Answers how many changed.
  Result<std::uint64_t> invalidate_legacy_validated_without_tuple();
  // Resets every collection (and forgets the device inbox cursors).
  Result<void> wipe_all();

 private:
  explicit StreamCursorStore(sqlite::Connection conn) : conn_(std::move(conn)) {}
  // Under mu_: whether a write of the collection behind `fence` is refused.
  bool reset_since(std::string_view things_collection_id, const std::optional<CursorFence>& fence) const;
  std::mutex mu_;
  sqlite::Connection conn_;
  // The reset count, and the count at each collection's last reset and at
  // the last wipe: a fence below one of them is stale.
  std::uint64_t resets_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> reset_at_;
  std::uint64_t wiped_at_ = 0;
};

}  // namespace orvane::sync
