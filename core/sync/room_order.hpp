#pragma once
// The relay's room order is a Things collection's order. The thing index
// lets the later event in store order win, so devices agree on a collection
// only once their stores hold its events in the order of the relay's room
// stream. Each device keeps that order as far as its room stream cursor is
// validated: the events it holds of the room's positions up to the cursor
// lie in the store in room order, and its own events that the relay has not
// acknowledged yet (and those that never travel) wait among them, outside
// that order, until the relay gives them a position.
//
// An event that takes the position after the cursor keeps the order when it
// lies in the store above the event at the cursor's position (the anchor):
// one stored now always does; one already there (an own push the relay
// acknowledged, a push delivered before) does only if it was stored after
// the anchor. Otherwise it has to be moved to the end of the store, which
// the catch-up's room pull does (catch_up_engine.hpp), taking along the own
// events stored after it that never left the device: each stays after what
// the store held when it was made.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/sync/stream_cursor.hpp"

namespace orvane {
class EventStore;
}

namespace orvane::sync {

// Where the event at room position `position` lies in the store, for an
// event that is to follow it: 0 at the start of the stream (nothing
// precedes), the store seq of the cursor's validated event when `position`
// is that event's, and none when it is not known (the validated event is not
// stored, or the cursor's tuple names another position): then no event that
// was already stored can be shown to keep the order.
async::Task<Result<std::optional<std::int64_t>>> room_order_anchor(std::shared_ptr<EventStore> store, CursorState room,
                                                                   std::uint64_t position);

// Whether an event already stored at `seq` may take the position after the
// anchor's as it lies.
inline bool keeps_room_order(const std::optional<std::int64_t>& anchor, std::int64_t seq) {
  return anchor && seq > *anchor;
}

}  // namespace orvane::sync
