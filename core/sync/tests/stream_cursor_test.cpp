// The stream cursor store over a real file: forward-only validation,
// rewinds, resets and the writes they refuse, listing limits, the legacy
// read rule and the upgrade of an older file.

#include <gtest/gtest.h>

#include <functional>

#include "core/sqlite/connection.hpp"
#include "core/sync/stream_cursor.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::sync;

namespace {

// The columns of a cursor row after its key: the position reached, the validated flag, and the
// sequence and event id of the last validated event. They are set independently here, so tests can
// write combinations such as a validated flag without a tuple.
struct Row {
  std::uint64_t last;
  int validated;
  std::uint64_t tuple_seq;
  const char* tuple_event;  // nullptr: NULL
};

class StreamCursorTest : public ::testing::Test {
 protected:
  // Opening the store creates the table in the new file, which has to exist before `put` can
  // insert into it.
  StreamCursorTest() {
    auto s = StreamCursorStore::open(dir.file("sync_inbox_cursors.sqlite3"));
    EXPECT_TRUE(s.has_value());
    store = *s;
  }
  // Writes a row directly, as an earlier writer would have left it.
  void put(const std::string& tc, const std::string& install, Row r) {
    // Uses its own connection, so the write goes around the rules of the store and does not count
    // as a reset for its fences.
    auto c = sqlite::Connection::open(dir.file("sync_inbox_cursors.sqlite3"));
    ASSERT_TRUE(c);
    // Replacing on a key conflict lets a test set the same stream again and again. No columns are
    // named, so the six values must follow the order of the table.
    auto st = c->prepare(
        "INSERT OR REPLACE INTO sync_inbox_cursors VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ASSERT_TRUE(st);
    (void)st->bind(1, tc);
    (void)st->bind(2, install);
    (void)st->bind(3, static_cast<std::int64_t>(r.last));
    (void)st->bind(4, static_cast<std::int64_t>(r.validated));
    (void)st->bind(5, static_cast<std::int64_t>(r.tuple_seq));
    // NULL and empty text are kept apart here, because the listing test checks that stored empty
    // text reads as no event.
    if (r.tuple_event) (void)st->bind(6, std::string_view(r.tuple_event));
    else (void)st->bind_null(6);
    ASSERT_TRUE(st->run());
  }
  // For reads that must succeed. Tests of failing reads call `get_cursor_state` themselves and
  // look at the result.
  CursorState state(const std::string& tc = "c", const std::string& install = "i") {
    return *store->get_cursor_state(tc, install);
  }
  // Short form for an expected state, in the order position, validated flag, tuple sequence, tuple
  // event.
  static CursorState cs(std::uint64_t last, bool v, std::uint64_t seq, std::optional<std::string> e) {
    return CursorState{last, v, seq, std::move(e)};
  }

  orvane::testing::TempDir dir;
  std::shared_ptr<StreamCursorStore> store;
};

TEST_F(StreamCursorTest, ValidatedTuplesOnlyMoveForward) {
  struct Case {
    const char* what;
    Row before;
    std::uint64_t seq;
    CursorState after;
  };
  // Position and tuple advance separately. From position 10 and tuple 5, sequence 7 moves only the
  // tuple, 12 moves both and validates, 3 changes nothing, and 10 validates because reaching the
  // position is enough.
  const std::vector<Case> cases = {
      {"below the position, above the tuple: tuple only", {10, 0, 5, "E5"}, 7, cs(10, false, 7, "E7")},
      {"ahead of the position: validated", {10, 0, 5, "E5"}, 12, cs(12, true, 12, "E12")},
      {"below both: nothing", {10, 0, 5, "E5"}, 3, cs(10, false, 5, "E5")},
      {"at the position: validated", {10, 0, 5, "E5"}, 10, cs(10, true, 10, "E10")},
  };
  for (const auto& c : cases) {
    // Replaces the row each time, so no case starts from the result of the one before.
    put("c", "i", c.before);
    ASSERT_TRUE(store->mark_validated_tuple("c", "i", c.seq, "E" + std::to_string(c.seq))) << c.what;
    EXPECT_EQ(state(), c.after) << c.what;
  }
  // An absent stream gets a validated row.
  ASSERT_TRUE(store->mark_validated_tuple("c", "new", 4, "E4"));
  EXPECT_EQ(state("c", "new"), cs(4, true, 4, "E4"));
  // Two to the power of 63 is one more than a signed 64-bit SQLite integer can hold, so it must
  // come back as an error and not wrap to a negative position.
  EXPECT_EQ(store->mark_validated_tuple("c", "i", std::uint64_t{1} << 63, "E").error().message.substr(0, 4), "db: ");
}

TEST_F(StreamCursorTest, MarksAndRewinds) {
  // A stream with no row reads as the default state, not as an error.
  EXPECT_EQ(state("c", "none"), CursorState{});
  EXPECT_TRUE(store->list_cursors(std::nullopt, 10)->empty());  // reading created no row

  put("c", "i", {9, 1, 6, "E6"});
  ASSERT_TRUE(store->mark_unvalidated("c", "i"));
  EXPECT_EQ(state(), cs(9, false, 6, "E6"));
  // Sets only the flag: the position stays at 9 and the tuple at 6, although they differ.
  ASSERT_TRUE(store->mark_validated_current("c", "i"));
  EXPECT_EQ(state(), cs(9, true, 6, "E6"));
  // Goes back to the last validated event: the position drops from 9 to the tuple's 6 and the flag
  // is cleared, so what follows 6 has to be validated again.
  ASSERT_TRUE(store->rewind_to_validated_boundary("c", "i"));
  EXPECT_EQ(state(), cs(6, false, 6, "E6"));

  put("c", "i", {10, 0, 0, nullptr});
  // The call succeeds but changes nothing, since without a tuple there is no validated event to
  // vouch for the position.
  ASSERT_TRUE(store->affirm_validated_at_head("c", "i", 10));
  EXPECT_EQ(state(), cs(10, false, 0, std::nullopt));  // no tuple: stays
  put("c", "i", {10, 0, 8, "E8"});
  ASSERT_TRUE(store->affirm_validated_at_head("c", "i", 10));
  EXPECT_EQ(state(), cs(10, true, 8, "E8"));

  const std::string room(ROOM_STREAM_INSTALL_ID);
  put("c", room, {9, 1, 6, "E6"});
  // Head 4 lies below the validated tuple at 6, so the position falls to 0. With head 6, as in the
  // next case, the tuple is still within the relay's range and the position returns only to 6. The
  // tuple itself is kept both times.
  ASSERT_TRUE(store->rewind_room_stream_for_relay_head("c", 4));
  EXPECT_EQ(state("c", room), cs(0, false, 6, "E6"));
  put("c", room, {9, 1, 6, "E6"});
  ASSERT_TRUE(store->rewind_room_stream_for_relay_head("c", 6));
  EXPECT_EQ(state("c", room), cs(6, false, 6, "E6"));
  ASSERT_TRUE(store->rewind_room_stream_to_beginning("c"));
  EXPECT_EQ(state("c", room), cs(0, false, 6, "E6"));

  ASSERT_TRUE(store->rewind_device_inbox_cursor("d", 0));
  EXPECT_EQ(*store->get_device_inbox_cursor_state("d"), cs(0, false, 0, std::nullopt));
  ASSERT_TRUE(store->mark_device_inbox_validated("d", 5, "E5"));
  // Device inbox marks also move only forward: 3 after 5 succeeds but leaves the state at 5.
  ASSERT_TRUE(store->mark_device_inbox_validated("d", 3, "E3"));
  EXPECT_EQ(*store->get_device_inbox_cursor_state("d"), cs(5, true, 5, "E5"));
  EXPECT_EQ(*store->get_device_inbox_cursor("d"), 5u);

  put("other", "i", {1, 0, 0, nullptr});
  // Removes both rows of "c", the plain stream and the room stream, so just "other" remains.
  // Device inbox cursors do not belong to a collection and survive this, but not `wipe_all`.
  ASSERT_TRUE(store->delete_things_collection("c"));
  EXPECT_EQ(store->list_cursors(std::nullopt, 10)->size(), 1u);
  EXPECT_EQ(*store->get_device_inbox_cursor("d"), 5u);
  ASSERT_TRUE(store->wipe_all());
  EXPECT_TRUE(store->list_cursors(std::nullopt, 10)->empty());
  EXPECT_EQ(*store->get_device_inbox_cursor("d"), 0u);
}

// A writer that read before a reset of its collection must not write back
// where that read had come to: each fenced write is refused (and writes
// nothing) once the collection was reset after its fence; other
// collections, later fences and unfenced writes are not touched.
TEST_F(StreamCursorTest, AResetRefusesTheWritesOfFencesTakenBeforeIt) {
  using Write = std::function<Result<void>(StreamCursorStore&, const std::string&, std::optional<CursorFence>)>;
  const std::string room(ROOM_STREAM_INSTALL_ID);
  // Each entry wraps one store method that accepts a fence, so the same checks run for all of
  // them. A new fenced method needs an entry here to be covered.
  const std::vector<std::pair<const char*, Write>> writes = {
      {"mark_validated_tuple", [&](auto& s, auto& tc, auto f) { return s.mark_validated_tuple(tc, room, 40, "E40", f); }},
      {"mark_unvalidated", [&](auto& s, auto& tc, auto f) { return s.mark_unvalidated(tc, room, f); }},
      {"mark_validated_current", [&](auto& s, auto& tc, auto f) { return s.mark_validated_current(tc, room, f); }},
      {"affirm_validated_at_head", [&](auto& s, auto& tc, auto f) { return s.affirm_validated_at_head(tc, room, 9, f); }},
      {"rewind_to_validated_boundary",
       [&](auto& s, auto& tc, auto f) { return s.rewind_to_validated_boundary(tc, room, f); }},
      {"rewind_room_stream_to_beginning",
       [&](auto& s, auto& tc, auto f) { return s.rewind_room_stream_to_beginning(tc, f); }},
      {"rewind_room_stream_for_relay_head",
       [&](auto& s, auto& tc, auto f) { return s.rewind_room_stream_for_relay_head(tc, 3, f); }},
  };
  enum class Reset { Collection, Wipe };
  for (const Reset reset : {Reset::Collection, Reset::Wipe}) {
    for (const auto& [what, write] : writes) {
      SCOPED_TRACE(std::string(what) + (reset == Reset::Wipe ? " after a wipe" : " after a collection reset"));
      // Taken before the reset on purpose: this is the fence of a writer that read the old rows.
      const CursorFence before = store->fence();
      put("c", room, {9, 0, 6, "E6"});
      put("other", room, {9, 0, 6, "E6"});
      if (reset == Reset::Collection) {
        ASSERT_TRUE(store->delete_things_collection("c"));
      } else {
        ASSERT_TRUE(store->wipe_all());
        // The wipe removed this row too. It is put back so that the old fence is the only thing
        // left to refuse the write to "other" below.
        put("other", room, {9, 0, 6, "E6"});
      }
      // Refused, and no row comes back for the reset collection.
      const auto refused = write(*store, "c", before);
      ASSERT_FALSE(refused);
      EXPECT_TRUE(is_cursors_reset(refused.error())) << refused.error().message;
      // A refusal must leave no trace, otherwise the stale writer would have recreated a row for
      // the reset collection.
      EXPECT_TRUE(store->list_cursors("c", 10)->empty());
      // A fence taken after the reset, and no fence at all, write.
      const CursorFence after = store->fence();
      EXPECT_TRUE(write(*store, "c", after));
      // Clears "c" once more so the unfenced write starts from nothing. This makes `after` stale
      // for "c" but not for "other", which still accepts it at the end of the round.
      ASSERT_TRUE(store->delete_things_collection("c"));
      EXPECT_TRUE(write(*store, "c", std::nullopt));
      // Another collection: refused only by a wipe.
      const auto other = write(*store, "other", before);
      // A collection reset affects only its own fences, so the old fence still works for "other";
      // a wipe makes it stale for every collection.
      EXPECT_EQ(other.has_value(), reset == Reset::Collection) << (other ? "" : other.error().message);
      EXPECT_TRUE(write(*store, "other", after));
    }
  }
}

TEST_F(StreamCursorTest, ListingLimitsAndOrder) {
  put("b", "y", {5, 0, 0, nullptr});
  put("a", "z", {5, 0, 0, nullptr});
  put("a", "x", {5, 0, 0, nullptr});
  put("a", "w", {9, 0, 0, ""});
  auto all = *store->list_cursors(std::nullopt, 500);
  std::vector<std::string> keys;
  for (const auto& r : all) keys.push_back(r.things_collection_id + "/" + r.install_id);
  // Highest position first, so a/w with 9 leads. The three rows at 5 are then ordered by
  // collection and by install.
  EXPECT_EQ(keys, (std::vector<std::string>{"a/w", "a/x", "a/z", "b/y"}));
  EXPECT_EQ(all.front().last_validated_event_id, std::nullopt);  // empty text reads as none
  // The limit is held between 1 and 200: asking for 0 still returns one row, and asking for 500
  // with 214 rows stored returns 200.
  EXPECT_EQ(store->list_cursors(std::nullopt, 0)->size(), 1u);
  EXPECT_EQ(store->list_cursors(std::string_view("a"), 2)->size(), 2u);
  for (int i = 0; i < 210; ++i) put("m", "i" + std::to_string(i), {1, 0, 0, nullptr});
  EXPECT_EQ(store->list_cursors(std::nullopt, 500)->size(), 200u);
}

TEST_F(StreamCursorTest, LegacyValidatedRowsWithoutATuple) {
  put("c", "i", {5, 1, 0, nullptr});
  // Reading a single state treats a validated flag without a tuple as not validated, while the
  // listing shows the flag as stored. The invalidation then clears the stored flag and returns how
  // many rows it changed, so a second run gives 0.
  EXPECT_FALSE(state().is_validated);
  EXPECT_TRUE(store->list_cursors(std::nullopt, 10)->front().is_validated);
  EXPECT_EQ(*store->invalidate_legacy_validated_without_tuple(), 1u);
  EXPECT_FALSE(store->list_cursors(std::nullopt, 10)->front().is_validated);
  EXPECT_EQ(*store->invalidate_legacy_validated_without_tuple(), 0u);
}

// A read that fails is an error, not a cursor at the stream's start (which
// would have the stream fetched again from its first event).
TEST_F(StreamCursorTest, AFailedReadIsAnErrorNotAnEmptyCursor) {
  put("c", "i", {5, 1, 5, "E5"});
  EXPECT_EQ(state(), cs(5, true, 5, "E5"));
  auto c = sqlite::Connection::open(dir.file("sync_inbox_cursors.sqlite3"));
  ASSERT_TRUE(c);
  // A negative position can't be turned into an unsigned sequence, so the read has to fail and not
  // return a huge number.
  ASSERT_TRUE(c->exec("UPDATE sync_inbox_cursors SET last_sequence_id = -1"));
  EXPECT_FALSE(store->get_cursor_state("c", "i").has_value());
  // Takes the table away under the open store, so the device reads fail in the database itself and
  // not on a bad value.
  ASSERT_TRUE(c->exec("DROP TABLE sync_device_inbox_cursors"));
  auto device = store->get_device_inbox_cursor_state("d");
  ASSERT_FALSE(device.has_value());
  EXPECT_NE(device.error().message.find("db:"), std::string::npos) << device.error().message;
  EXPECT_FALSE(store->get_device_inbox_cursor("d").has_value());
  // No row at all is still the empty state.
  EXPECT_EQ(state("other", "i"), cs(0, false, 0, std::nullopt));
}

TEST(StreamCursorOpen, AnOlderFileGetsTheNewColumnName) {
  orvane::testing::TempDir dir;
  const std::string path = dir.file("sync_inbox_cursors.sqlite3");
  {
    auto c = sqlite::Connection::open(path);
    // The old layout has `room_id` as the key column and no validated or tuple columns.
    ASSERT_TRUE(c->exec("CREATE TABLE sync_inbox_cursors (room_id TEXT NOT NULL, install_id TEXT NOT NULL, "
                        "last_sequence_id INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (room_id, install_id));"
                        "INSERT INTO sync_inbox_cursors VALUES ('c', 'i', 7);"));
  }
  auto store = StreamCursorStore::open(path);
  ASSERT_TRUE(store) << store.error().message;
  // The position 7 survives the upgrade, but with no validated event on record the stream starts
  // as not validated.
  EXPECT_EQ(*(*store)->get_cursor_state("c", "i"), (CursorState{7, false, 0, std::nullopt}));
  // Writing as well as reading shows that the added columns are really usable in the upgraded
  // file.
  ASSERT_TRUE((*store)->mark_validated_tuple("c", "i", 8, "E8"));
  EXPECT_EQ(*(*store)->get_cursor_state("c", "i"), (CursorState{8, true, 8, "E8"}));
  // Drops the store so that the next open meets a file that is already upgraded, which must be
  // accepted as it is.
  store->reset();
  EXPECT_TRUE(StreamCursorStore::open(path));
}

}  // namespace
