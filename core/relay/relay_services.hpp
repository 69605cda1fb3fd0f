#pragma once
// What the relay session hands on to the engines around it, as small
// interfaces: the sync engine's subscription and acknowledgement
// bookkeeping, the import of live pushes and device-inbox pushes, the
// catch-up tasks and the photo blob hydration. The composition root gives a
// WsClient the real engines; each slot left empty is filled with a
// placeholder (make_placeholder_services) that says what it dropped.
//
// Implementations are shared and called from the session task, one frame at
// a time; they must not wait on the session itself.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/keyed_lock.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/relay/relay_wire.hpp"

namespace orvane::relay {

class WsClient;

// The outbox row a push acknowledgement marks, as far as its follow-ups read it.
struct AckedExportRow {
  std::string thing_id;
  std::string things_collection_id;
  std::string payload_json;  // the pushed envelope's JSON text
};

// The sync engine as the relay transport drives it.
class RelaySyncEngine {
 public:
  virtual ~RelaySyncEngine() = default;

  // Adds or (false: after forgetting every push awaiting its acknowledgement)
  // removes a subscribed collection, then wakes the drain loop.
  virtual async::Task<void> set_things_collection_subscribed(std::string things_collection_id, bool subscribed) = 0;
  // Forgets the awaited acknowledgements and the subscribed collections; wakes.
  virtual async::Task<void> clear_subscribed_things_collections() = 0;
  // The relay refused the push of `envelope_id` with `message`.
  virtual async::Task<void> on_push_error(std::string envelope_id, std::string message) = 0;
  // The relay limited this connection, saying so in `message`: the awaited
  // pushes go out again later.
  virtual async::Task<void> on_relay_rate_limited(std::string message) = 0;
  // A session ended and another is about to be tried.
  virtual async::Task<void> on_transport_disconnected() = 0;
  // Wakes the outbox drain loop.
  virtual void wake() = 0;

  // --- the steps of a push acknowledgement (push_ack.hpp runs them) ---
  // Forgets the push awaiting the acknowledgement of this (normalised) id.
  virtual async::Task<void> forget_awaiting_ack(std::string normalized_envelope_id) = 0;
  // Marks the outbox row relay-acknowledged; fails when no row has exactly
  // this id ("no export row for envelope {}") or the outbox fails.
  virtual async::Task<Result<void>> mark_relay_acked(std::string envelope_id, std::string relay_ts) = 0;
  virtual async::Task<Result<std::optional<AckedExportRow>>> get_by_envelope_id(std::string envelope_id) = 0;
  // "chat:ack" when the row is a chat message and an event sink is set.
  virtual void maybe_emit_chat_ack(const AckedExportRow& row, std::string_view relay_ts) = 0;
  // Starts the upload of the photo blob a PhotoBlobLinked row names.
  virtual void maybe_spawn_photo_blob_upload(const AckedExportRow& row) = 0;
  // "sync:delivery-updated" for the thing, when there is a delivery engine.
  virtual void emit_for_export_ack(std::string_view thing_id) = 0;
  // Where the relay filed one of this device's pushes (the pushAck's
  // inboxInstallId and sequenceId): the room stream's cursor may cover it,
  // since the relay never sends a device its own pushes. Answers the
  // collections whose room stream needs a catch-up now (the push was filed
  // past others this device has not read, or out of its store's order).
  virtual async::Task<std::vector<std::string>> on_own_push_filed(std::string /*things_collection_id*/,
                                                                  std::string /*inbox_install_id*/,
                                                                  std::uint64_t /*sequence_id*/,
                                                                  std::string /*envelope_id*/) {
    co_return std::vector<std::string>{};
  }

  // --- acknowledgements that arrived together (one at a time unless the
  // engine does better) ---
  // mark_relay_acked of each (envelope id, relay_ts), in order.
  virtual async::Task<std::vector<Result<void>>> mark_relay_acked_batch(
      std::vector<std::pair<std::string, std::string>> acks);
  // on_own_push_filed of each, in order; the collections of all of them.
  virtual async::Task<std::vector<std::string>> on_own_pushes_filed(std::vector<RelayToClient::PushAck> acks);
};

// What the session tells the importers and catch-ups it starts.
struct RelaySessionRef {
  std::shared_ptr<WsClient> client;
  std::uint64_t session_generation = 0;
  std::string install_id;
  std::string things_collection_id;  // the session's join collection
};

// Live pushes of other devices ("push").
class LivePushImport {
 public:
  virtual ~LivePushImport() = default;
  // Imports one push of the current session; answers the Things collections
  // that now need a catch-up (a gap in their stream).
  virtual async::Task<std::vector<std::string>> on_live_push(RelaySessionRef session, RelayToClient::Push push) = 0;
  // Pushes that arrived together, in arrival order, with the outcome of
  // handling each in turn; one at a time unless the importer does better.
  virtual async::Task<std::vector<std::string>> on_live_pushes(RelaySessionRef session,
                                                               std::vector<RelayToClient::Push> pushes);
};

// Live entries of this device's inbox ("deviceInboxPush").
class DeviceInboxImport {
 public:
  virtual ~DeviceInboxImport() = default;
  virtual async::Task<std::vector<std::string>> on_device_inbox_push(RelaySessionRef session,
                                                                     RelayToClient::DeviceInboxPush entry) = 0;
};

// The collections whose catch-up is queued or running in one session. A
// catch-up asked for while one of the same collection runs is not lost: the
// collection is noted in `again` and the run goes round once more.
struct CatchUpInProgress {
  std::mutex mu;
  std::set<std::string> ids;
  std::set<std::string> running;
  std::set<std::string> again;
};

// What one session shares with the catch-ups it starts: at most one runs at
// a time (they hold `lock` under the key ""), and a collection is not queued
// twice (`in_progress`).
struct CatchUpShared {
  std::shared_ptr<async::KeyedLock> lock = std::make_shared<async::KeyedLock>();
  std::shared_ptr<CatchUpInProgress> in_progress = std::make_shared<CatchUpInProgress>();
};

class CatchUpSpawner {
 public:
  virtual ~CatchUpSpawner() = default;
  // Both return at once; the catch-up runs in a task of its own and stops
  // by itself when the session is no longer current.
  virtual void spawn_device_inbox_catch_up(RelaySessionRef session, CatchUpShared shared) = 0;
  virtual void spawn_things_collection_catch_up(std::string things_collection_id, RelaySessionRef session,
                                                CatchUpShared shared) = 0;
};

class PhotoBlobHydration {
 public:
  virtual ~PhotoBlobHydration() = default;
  // Starts syncing the photo blobs of a collection with the relay; returns at once.
  virtual void spawn_hydrate_collection_photo_blobs(std::string things_collection_id) = 0;
};

struct RelayServices {
  std::shared_ptr<RelaySyncEngine> sync_engine;
  std::shared_ptr<LivePushImport> live_push_import;
  std::shared_ptr<DeviceInboxImport> device_inbox_import;
  std::shared_ptr<CatchUpSpawner> catch_up;
  std::shared_ptr<PhotoBlobHydration> photo_blobs;
};

// `services` with every empty slot filled by its placeholder: a sync engine
// without an outbox (acknowledgements find no row), imports that drop what
// they are given with a device-log line, catch-ups and hydration that only
// trace.
RelayServices with_placeholders(RelayServices services);

}  // namespace orvane::relay
