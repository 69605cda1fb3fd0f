/*
 * Turns a room position into the store seq that the next event has to lie above, trusting the
 * cursor's validated tuple only when it names that very position.
 */
#include "core/sync/room_order.hpp"

#include "core/store/event_store.hpp"

namespace orvane::sync {

async::Task<Result<std::optional<std::int64_t>>> room_order_anchor(std::shared_ptr<EventStore> store, CursorState room,
                                                                   std::uint64_t position) {
  if (position == 0) co_return std::optional<std::int64_t>(0);
  // With a tuple at 7, asking for position 8 gives none, not the seq of event 7.
  if (room.last_validated_sequence != position || !room.last_validated_event_id) {
    co_return std::optional<std::int64_t>();
  }
  auto lookup = store->local_seq_for_event_id(*room.last_validated_event_id);
  auto seq = co_await std::move(lookup);
  if (!seq) co_return fail(seq.error().message());
  co_return *seq;
}

}  // namespace orvane::sync
