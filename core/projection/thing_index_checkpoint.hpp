#pragma once
// The checkpoint state of the thing index projection: its writer and its
// readers. A state comes back from a file, so it is read as outside input: a
// corrupt one is refused with an error, never trusted.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/things/thing_index.hpp"

namespace orvane {
class ThingIndexFold;
}  // namespace orvane

namespace orvane::projection {

// The checkpoint state: {"index":…,"events":[…]} written compactly; read
// back also from a bare ThingIndex (empty event list). A state that is
// neither fails with "data did not match any variant of untagged enum
// ThingIndexCheckpointStateWire".
struct ThingIndexCheckpointState {
  ThingIndex index;
  std::vector<StoredDomainEvent> events;
};
Result<std::string> write_checkpoint_state_of(const ThingIndex& index, std::span<const StoredDomainEvent> events);
// The same text cut into pieces of at most `max_piece` bytes (at any byte),
// for a state larger than one stored value may be.
Result<std::vector<std::string>> write_checkpoint_state_pieces(const ThingIndex& index,
                                                               std::span<const StoredDomainEvent> events,
                                                               std::size_t max_piece);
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

}  // namespace orvane::projection
