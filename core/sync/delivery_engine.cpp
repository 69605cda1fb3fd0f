/*
 * Turns stored chat events into UI notices that carry just a thing id. start subscribes to the
 * store and spawns follow, which passes each event to on_event; that picks out the thing id and
 * hands it to emit. The export acknowledgement path joins at emit, with no event behind it.
 */
#include "core/sync/delivery_engine.hpp"

#include <variant>

#include "core/json/tree.hpp"
#include "core/store/event_store.hpp"
#include "core/async/wait.hpp"

namespace orvane::sync {

namespace {

// The coroutine frame owns the engine and the unnamed member, so both last until this loop
// returns.
async::Task<void> follow(std::shared_ptr<DeliveryEngine> engine, async::BroadcastReceiver<SharedStoredEvent> rx,
                         SyncTasks::StopSource stop, SyncTasks::Member) {
  while (true) {
    auto next = async::select(stop, rx);
    auto either = co_await std::move(next);
    // Index 0 is the stop source, the first argument of select.
    if (either.index() == 0) co_return;
    auto got = std::get<1>(std::move(either));
    // A result that is neither an event nor a close matches no branch, and the loop waits again.
    if (auto* stored = std::get_if<SharedStoredEvent>(&got)) {
      engine->on_event((*stored)->event);
    } else if (std::holds_alternative<async::Closed>(got)) {
      co_return;
    }
  }
}

}  // namespace

void DeliveryEngine::start(std::shared_ptr<DeliveryEngine> engine, std::shared_ptr<EventStore> store,
                           async::Runtime* runtime, std::shared_ptr<SyncTasks> tasks) {
  if (!runtime) runtime = async::Runtime::current();
  if (!tasks) tasks = std::make_shared<SyncTasks>();
  // The subscription is taken here, not inside the task, so it does not depend on when the task
  // first runs.
  runtime->spawn(follow(std::move(engine), store->subscribe(), tasks->stop_source(), tasks->enter()));
}

void DeliveryEngine::on_event(const DomainEvent& event) {
  if (const auto* m = event.get_if<ChatMessageSent>()) emit(sink_.get(), m->thing_id);
  else if (const auto* d = event.get_if<MessageDelivered>()) emit(sink_.get(), d->thing_id);
  else if (const auto* r = event.get_if<ChatReadMarked>()) emit(sink_.get(), r->thing_id);
}

void DeliveryEngine::emit_for_export_ack(std::string_view thing_id) { emit(sink_.get(), thing_id); }

void DeliveryEngine::emit(host::EventSink* sink, std::string_view thing_id) {
  if (!sink) return;
  json::Tree payload = json::Tree::object();
  payload["thingId"] = std::string(thing_id);
  sink->emit_json("sync:delivery-updated", payload);
}

}  // namespace orvane::sync
