#pragma once
// DeliveryEngine: tells the UI ("sync:delivery-updated" {"thingId"}) that the
// delivery state of a thing's chat may have changed: on every stored chat
// message, delivery receipt and read mark, whatever their origin, and when
// the relay acknowledged one of this device's outbox rows. It computes
// nothing; the UI asks GetChatDeliveryState. Stateless and thread-safe.

#include <memory>
#include <string_view>

#include "core/async/runtime.hpp"
#include "core/events/domain.hpp"
#include "core/host/host.hpp"
#include "core/sync/sync_tasks.hpp"

namespace orvane {
class EventStore;
}

namespace orvane::sync {

class DeliveryEngine {
 public:
  explicit DeliveryEngine(std::shared_ptr<host::EventSink> sink) : sink_(std::move(sink)) {}

  // Spawns the task that follows every stored event until `tasks` stops
  // (or the store's broadcast closes); events skipped by a lagging
  // subscription emit nothing.
  static void start(std::shared_ptr<DeliveryEngine> engine, std::shared_ptr<EventStore> store,
                    async::Runtime* runtime = nullptr, std::shared_ptr<SyncTasks> tasks = nullptr);
  void on_event(const DomainEvent& event);
  void emit_for_export_ack(std::string_view thing_id);
  static void emit(host::EventSink* sink, std::string_view thing_id);

 private:
  std::shared_ptr<host::EventSink> sink_;
};

}  // namespace orvane::sync
