#pragma once
// The checkpoint state of the thing index projection: its writer and its
// readers. A state comes back from a file, so it is read as outside input: a
// corrupt one is refused with an error, never trusted.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/projection/thing_index_fold.hpp"
#include "core/things/thing_index.hpp"


namespace orvane::projection {

// The checkpoint state: {"index":…,"events":[…]} written compactly; read
// back also from a bare ThingIndex (empty event list). A state that is
// neither fails with "data did not match any variant of untagged enum
// ThingIndexCheckpointStateWire".
struct ThingIndexCheckpointState {
  ThingIndex index;
  std::vector<StoredDomainEvent> events;
};
// Each form also over shared events (the projection's cache), written the same.
Result<std::string> write_checkpoint_state_of(const ThingIndex& index, std::span<const StoredDomainEvent> events);
Result<std::string> write_checkpoint_state_of(const ThingIndex& index,
                                              std::span<const std::shared_ptr<const StoredDomainEvent>> events);
// The same text cut into pieces of at most `max_piece` bytes (at any byte),
// for a state larger than one stored value may be.
Result<std::vector<std::string>> write_checkpoint_state_pieces(const ThingIndex& index,
                                                               std::span<const StoredDomainEvent> events,
                                                               std::size_t max_piece);
Result<std::vector<std::string>> write_checkpoint_state_pieces(
    const ThingIndex& index, std::span<const std::shared_ptr<const StoredDomainEvent>> events,
    std::size_t max_piece);
// The text of write_checkpoint_state_pieces handed to `put` a piece at a
// time as it is made, every piece `max_piece` bytes long but the last:
// beside the index and its events only a piece and a share of the text are
// held. A failed `put` ends it with its error.
Result<void> stream_checkpoint_state_pieces(const ThingIndex& index,
                                            std::span<const std::shared_ptr<const StoredDomainEvent>> events,
                                            std::size_t max_piece,
                                            const std::function<Result<void>(std::string)>& put);
// The same with the events handed over a run at a time by `next_run`, each
// run held only until the next is asked for, and an empty run after the
// last: `events` of them in all (which sets how many threads write a run).
using CheckpointEventRun = std::span<const std::shared_ptr<const StoredDomainEvent>>;
Result<void> stream_checkpoint_state_pieces(const ThingIndex& index, std::size_t events,
                                            const std::function<Result<CheckpointEventRun>()>& next_run,
                                            std::size_t max_piece,
                                            const std::function<Result<void>(std::string)>& put);
// A length the state's text surely reaches, found without writing it: a
// state at least one piece long is known to be cut before it is written.
std::size_t checkpoint_state_lower_bound(const ThingIndex& index,
                                         std::span<const std::shared_ptr<const StoredDomainEvent>> events);
inline Result<std::string> write_checkpoint_state(const ThingIndex& index,
                                                  const std::vector<StoredDomainEvent>& events) {
  return write_checkpoint_state_of(index, events);
}
// Reads the usual state in parts on several threads and anything else by
// the exact reading, with the same result (the exact reading's error too).
Result<ThingIndexCheckpointState> read_checkpoint_state(std::string_view state_json);
// The exact reading: one tree of the whole text, every error as the JSON
// reader and the record readers word it.
Result<ThingIndexCheckpointState> read_checkpoint_state_exact(std::string_view state_json);
// The events of a state whose index would read, without building the index:
// what a start-up that folds the events again needs. Nullopt for a state
// without events, or one it cannot vouch for; read_checkpoint_state decides
// those. With `fold` (fresh), pass 1 of the fold runs over the events in
// their order while they are read (ThingIndexFold::add); after a nullopt it
// is of no use.
std::optional<std::vector<StoredDomainEvent>> read_checkpoint_events(std::string_view state_json,
                                                                     ThingIndexFold* fold = nullptr);
// The same, each event made a shared one as it is read: the list is not held
// twice on its way into the projection's cache.
std::optional<std::vector<std::shared_ptr<const StoredDomainEvent>>> read_checkpoint_shared_events(
    std::string_view state_json, ThingIndexFold* fold = nullptr);

// The events of a state text handed over in consecutive parts, as the
// writer puts it ({"index":…,"events":[…]}, nothing between): the index is
// stepped over unread and only a share of the events' text is held at once.
// A text of any other form is refused (add returns false, finish none): the
// caller reads it whole. Nothing checks the index; a caller that relies on
// the text being one it wrote checks its digest.
class CheckpointEventsReader {
 public:
  CheckpointEventsReader();
  ~CheckpointEventsReader();
  // False once the text is not of the writer's form.
  bool add(std::string_view part);
  // The events, once the text ended where the writer's does.
  std::optional<std::vector<std::shared_ptr<const StoredDomainEvent>>> finish();

 private:
  struct Scan;
  std::unique_ptr<Scan> scan_;
};

// The fold's own state, saved beside the checkpoint so that a start-up need
// not fold every event again. Its stamp ties it to a log: the seq it
// reaches, the number of events folded into it up to there and the id of
// the event at that seq, which the store must still agree with.
// A form is written in the current version; one of the version before
// (whose chunks are not cut by the maps' slots) is still read.
inline constexpr std::uint64_t kFoldStateVersion = 4;
inline constexpr bool fold_state_version_read(std::int64_t version) {
  return version == static_cast<std::int64_t>(kFoldStateVersion) ||
         version == static_cast<std::int64_t>(kFoldStateVersion) - 1;
}
struct FoldStateStamp {
  std::int64_t seq = 0;
  std::uint64_t events = 0;
  std::string last_event_id;  // empty without events
  std::int64_t last_event_seq = 0;
};
// A digest of a text handed over in consecutive parts, the same however it
// is cut: ties the saved fold to the checkpoint's whole state text.
class TextDigest {
 public:
  void add(std::string_view part);
  std::uint64_t value() const;

 private:
  std::uint64_t h_ = 0x9e3779b97f4a7c15ull;
  std::uint64_t bytes_ = 0;
  char pending_[8] = {};
  std::size_t held_ = 0;
};
// The row it is saved in (in pieces like the checkpoint's state).
inline constexpr const char* kThingIndexFoldRow = "thing_index.fold";
// A finished fold (its state and its index) with the stamp, written on
// several threads. None for a fold whose index is not what its state builds
// (not one a fold of events made).
std::optional<std::string> write_fold_state(const ThingIndexFold& fold, const FoldStateStamp& stamp);
// The same bytes handed to `put` in order, a part at a time, so that the
// whole form is never held (the fold must stay unchanged until it returns).
// False for a fold without a form, or when `put` returned false.
bool stream_fold_state(const ThingIndexFold& fold, const FoldStateStamp& stamp,
                       const std::function<bool(std::string_view)>& put);
// The fold back, finished: `apply` goes on from it. None for another
// version or a text that fails its checksums or structure.
struct ReadFoldState {
  ThingIndexFold fold;
  FoldStateStamp stamp;
};
std::optional<ReadFoldState> read_fold_state(std::string_view bytes);
// The same, letting go of `bytes` as soon as they are parsed.
std::optional<ReadFoldState> read_fold_state(std::string&& bytes);
// read_fold_state of a form whose bytes are still being written in order:
// once its head is in, each chunk is parsed on a worker thread as soon as
// its bytes are, while the later ones are still read. A form much larger
// than its chunks goes on through a ring of memory, each part of it
// written again once the chunks in it are parsed.
class FoldFormReader {
 public:
  // The least ring a form goes through.
  static constexpr std::size_t kRingFloor = std::size_t{64} << 20;
  explicit FoldFormReader(std::size_t ring_floor = kRingFloor);
  ~FoldFormReader();  // stops its workers
  FoldFormReader(const FoldFormReader&) = delete;
  FoldFormReader& operator=(const FoldFormReader&) = delete;
  // A form of `total` bytes, written in order in pieces of at most
  // `largest_piece` bytes.
  void reserve(std::size_t total, std::size_t largest_piece);
  // Where the form's bytes [at, at + n) are to be written (contiguous, and
  // valid until the next `filled`). In a ring, once the bytes that were
  // there are parsed: without `wait`, none until then. None as well for a
  // piece larger than reserved, or once the form is refused or the reader
  // stops.
  char* room(std::size_t at, std::size_t n, bool wait);
  // What keeps the memory `room` hands out in place (a write that outlives
  // the reader holds it).
  std::shared_ptr<const void> memory() const;
  // Its first `bytes` bytes are written (and stay as they are until parsed).
  void filled(std::size_t bytes);
  // `fn` is called once with the form's stamp when its head is read (within
  // `filled`, before any chunk is parsed); never for a form refused first.
  void on_stamp(std::function<void(const FoldStateStamp&)> fn);
  // Whether the form goes on through a ring.
  bool in_ring() const;
  // No more bytes come: the fold, or none for a form that is cut short or
  // refused as read_fold_state refuses it. The memory is let go.
  std::optional<ReadFoldState> finish();

  struct Feed;

 private:
  std::unique_ptr<Feed> feed_;
};

}  // namespace orvane::projection
