#pragma once
// SyncEngine: moves this device's envelopes from the export outbox to the
// relay. One drain loop (start) repeats a pass: it expires pushes whose
// acknowledgement never came (45 s), lists the pending rows oldest first,
// and pushes each row that is due (backoff, 50 attempts at most) through
// the push transport, at most 10 per pass and 30 per 5 s window. Delivery
// is at least once: a row stays pending until the relay's pushAck marks it
// relay_acked (the relay transport runs push_ack.hpp over this engine) or
// the pass marks it failed ("sync:export-failed").
//
// It is also what the relay session tells about subscriptions, rate limits,
// rejected pushes and disconnects (relay::RelaySyncEngine), and the wake
// channel every appender signals (SyncEngineWake).
//
// Time comes from the Env: the monotonic clock for acknowledgement waits
// and pacing, the wall clock for the outbox's attempt times. Thread-safe;
// its locks are held only for copies and small updates, never across an
// await.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/broadcast.hpp"
#include "core/async/env.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/host/host.hpp"
#include "core/relay/relay_services.hpp"
#include "core/relay/ws_relay_transport.hpp"
#include "core/state/app_state.hpp"
#include "core/store/sync_export_projection.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/stream_cursor.hpp"
#include "core/sync/sync_tasks.hpp"

namespace orvane::projection {
class ThingIndexProjection;
}

namespace orvane::sync {

class DeliveryEngine;

// Hands one envelope to the relay session and answers once its push frame
// was written, or why not.
class RelayTransport {
 public:
  virtual ~RelayTransport() = default;
  virtual async::Task<Result<void>> send_push(const SyncEnvelope& envelope) = 0;
  // Queues the push behind those queued before it (frames are written in
  // that order) and answers the wait for its outcome, to be awaited later,
  // so that several pushes can be on their way at once. The default sends
  // at once and answers the outcome.
  virtual async::Task<async::Task<Result<void>>> queue_push(const SyncEnvelope& envelope);
};

// The push transport over the relay client's push slot. The session's reply
// is awaited at most `reply_timeout`: a stalled session answers "websocket
// push reply timed out" (a connection error), so the drain loop and its
// acknowledgement expiry are never blocked by it.
class WsPushTransport final : public RelayTransport {
 public:
  WsPushTransport(std::shared_ptr<relay::WsRelayTransport> slot, std::shared_ptr<Env> env,
                  std::chrono::milliseconds reply_timeout = std::chrono::seconds(15))
      : slot_(std::move(slot)), env_(std::move(env)), reply_timeout_(reply_timeout) {}
  async::Task<Result<void>> send_push(const SyncEnvelope& envelope) override;
  async::Task<async::Task<Result<void>>> queue_push(const SyncEnvelope& envelope) override;

 private:
  // The wire push of an envelope; an error when it does not encode or no
  // session is connected.
  Result<relay::PushWireMsg> push_message(const SyncEnvelope& envelope) const;

  std::shared_ptr<relay::WsRelayTransport> slot_;
  std::shared_ptr<Env> env_;
  std::chrono::milliseconds reply_timeout_;
};

// Starts the upload of a photo blob that an acknowledged PhotoBlobLinked
// names. The photo blob transfer brings the real one; until then a
// placeholder traces what it skipped.
class PhotoBlobUploads {
 public:
  virtual ~PhotoBlobUploads() = default;
  virtual void spawn_upload_photo_blob_with_retries(std::shared_ptr<AppState> state, std::string things_collection_id,
                                                    std::string content_hash, std::string thing_id) = 0;
};
std::shared_ptr<PhotoBlobUploads> placeholder_photo_blob_uploads();

// The replication tasks of this process still running, of every engine's
// group (SyncTasks) together.
std::size_t sync_tasks_in_flight();
// Counts one replication task while it lives.
class SyncTaskInFlight {
 public:
  SyncTaskInFlight();
  ~SyncTaskInFlight();
  SyncTaskInFlight(const SyncTaskInFlight&) = delete;
  SyncTaskInFlight& operator=(const SyncTaskInFlight&) = delete;
};

// --- pure helpers of the drain ---

// "not connected", "websocket", "connection" or "closed", in any ASCII case.
bool is_connection_error(std::string_view text);
// 0 s after a connection error, 1 s after a rate limit, else 2^min(max(n,0),8) s.
std::uint64_t backoff_secs(std::int64_t attempt_count, const std::optional<std::string>& last_error);
// What a relay's rate-limit error says of its limit ("... at most 60 frames
// per 5000 ms"): the window, 1 s when the text names none, kept within
// [100 ms, 60 s]; the frames per window when named (at least 1).
struct RelayRateLimit {
  std::chrono::milliseconds window{1000};
  std::optional<std::uint32_t> frames;
  bool operator==(const RelayRateLimit&) const = default;
};
RelayRateLimit read_relay_rate_limit(std::string_view message);
// Whether the row's backoff has passed at `now` (true without a readable
// last attempt time).
bool should_attempt_now(const ExportRow& row, const Timestamp& now);
// The wall time as RFC 3339, "1970-01-01T00:00:00Z" when it cannot be written.
std::string now_rfc3339(Env& env);

struct SyncEngineDebugSnapshot {
  std::vector<std::string> subscribed_things_collection_ids;  // sorted by bytes
  std::optional<std::string> joined_things_collection_id;     // the smallest of them
  std::vector<std::string> awaiting_push_ack_keys;
};

struct SyncEngineOptions {
  std::shared_ptr<ExportProjection> outbox;
  std::shared_ptr<RelayTransport> transport;
  std::shared_ptr<Env> env;
  std::shared_ptr<host::EventSink> event_sink;                    // may be null
  std::shared_ptr<DeliveryEngine> delivery_engine;                // may be null
  std::shared_ptr<projection::ThingIndexProjection> thing_index;  // may be null
  std::shared_ptr<PhotoBlobUploads> photo_uploads;                // a placeholder when null
  std::shared_ptr<StreamCursorStore> stream_cursors = nullptr;    // may be null: own pushes move no cursor
  std::shared_ptr<SyncTasks> tasks = nullptr;                     // a group of its own when null
  // Where own pushes lie, for the room's order (room_order.hpp); without it
  // an own push the relay filed next moves the cursor on as it lies.
  std::shared_ptr<EventStore> event_store = nullptr;
};

class SyncEngine final : public relay::RelaySyncEngine,
                         public SyncEngineWake,
                         public std::enable_shared_from_this<SyncEngine> {
 public:
  static constexpr auto kPassPeriod = std::chrono::seconds(1);
  static constexpr auto kAckTimeout = std::chrono::seconds(45);
  static constexpr std::int64_t kListLimit = 10000;
  // Rows read first beyond a pass's pushes and those in flight.
  static constexpr std::int64_t kListSlack = 54;
  static constexpr std::uint32_t kPushesPerPass = 10;
  static constexpr std::int64_t kAttemptLimit = 50;
  static constexpr auto kPaceWindow = std::chrono::seconds(5);
  static constexpr std::uint32_t kPaceLimit = 30;
  static constexpr auto kPaceLogInterval = std::chrono::seconds(5);
  // After a rate limit the pushes wait out the relay's window, twice as long
  // for each limit that follows a wait too soon, at most kRateHoldMax; then,
  // until kRateCalmWindows windows passed without a limit, a window carries
  // half the frames the relay allows (one when it does not say), leaving the
  // rest to the session's sync requests. A new connection starts afresh:
  // the relay counts frames per connection.
  static constexpr auto kRateHoldMax = std::chrono::seconds(30);
  static constexpr int kRateCalmWindows = 4;

  static std::shared_ptr<SyncEngine> create(SyncEngineOptions options);

  // Spawns the drain loop on `runtime` (the current one when null); it runs
  // until shutdown (in the application: until the process ends).
  void start(async::Runtime* runtime = nullptr);
  // Stops the group of replication tasks the engine belongs to (the drain
  // loop ends after its current pass); returns at once. tasks()->wait_ended
  // waits for their end.
  void shutdown();
  const std::shared_ptr<SyncTasks>& tasks() const { return tasks_; }
  void bind_app_state(std::weak_ptr<AppState> state);

  // One drain pass (the loop runs these); never fails.
  async::Task<void> drain_once();

  // --- SyncEngineWake and relay::RelaySyncEngine ---
  void wake() override;
  async::Task<void> set_things_collection_subscribed(std::string things_collection_id, bool subscribed) override;
  async::Task<void> clear_subscribed_things_collections() override;
  async::Task<void> on_push_error(std::string envelope_id, std::string message) override;
  // Forgets the awaited pushes (they go out again) and holds the next ones
  // back as the relay's answer asks (kRateHoldMax).
  async::Task<void> on_relay_rate_limited(std::string message) override;
  async::Task<void> on_transport_disconnected() override;
  async::Task<void> forget_awaiting_ack(std::string normalized_envelope_id) override;
  async::Task<Result<void>> mark_relay_acked(std::string envelope_id, std::string relay_ts) override;
  async::Task<Result<std::optional<relay::AckedExportRow>>> get_by_envelope_id(std::string envelope_id) override;
  void maybe_emit_chat_ack(const relay::AckedExportRow& row, std::string_view relay_ts) override;
  void maybe_spawn_photo_blob_upload(const relay::AckedExportRow& row) override;
  void emit_for_export_ack(std::string_view thing_id) override;
  // Moves the room stream's validated cursor onto an own push the relay
  // filed directly after it, when the push lies in the store after the
  // cursor's event. A push filed past a position not read yet, or one that
  // lies before the cursor's event (others' events came in while it waited
  // for its turn), asks for a catch-up of the collection, whose room pull
  // puts it in its place; so does one filed while the cursor is not
  // validated.
  async::Task<std::vector<std::string>> on_own_push_filed(std::string things_collection_id,
                                                          std::string inbox_install_id, std::uint64_t sequence_id,
                                                          std::string envelope_id) override;
  // One outbox transaction for the run.
  async::Task<std::vector<Result<void>>> mark_relay_acked_batch(
      std::vector<std::pair<std::string, std::string>> acks) override;
  // The cursor of each collection read once and written once, with the
  // highest position the run continued it to.
  async::Task<std::vector<std::string>> on_own_pushes_filed(std::vector<relay::RelayToClient::PushAck> acks) override;

  // One member of the subscribed set, or none.
  std::optional<std::string> joined_things_collection_id();
  // Resets the attempts of pending rows and makes failed rows pending again
  // (of one collection when given), forgets the awaited pushes and wakes;
  // answers how many rows it reset, or the outbox's text on failure.
  async::Task<Result<std::uint32_t>> retry_pending_for_things_collection(
      std::optional<std::string> things_collection_id);
  void emit_export_failed(std::string_view envelope_id, std::string_view message);
  SyncEngineDebugSnapshot debug_snapshot();

  const std::shared_ptr<ExportProjection>& outbox() const { return outbox_; }
  // Wake messages sent so far (diagnostics and tests).
  std::uint64_t wakes_sent() const { return wakes_.load(); }

 private:
  explicit SyncEngine(SyncEngineOptions options);
  async::Task<void> run_loop(SyncTasks::Member member);
  // A push of the running pass whose outcome is still to come.
  struct QueuedPush {
    std::string envelope_id;
    std::string key;
    std::string event_type;
    std::string thing_id;
    std::string things_collection_id;
    async::Task<Result<void>> outcome;
  };
  // Awaits the outcomes in the order queued; answers how many were written.
  async::Task<std::uint32_t> settle_pushes(std::vector<QueuedPush> queued);
  async::Task<void> expire_awaiting_push_acks();
  async::Task<void> log_outbox_pace_deferred(std::uint32_t sent, const std::vector<ExportRow>& rows);
  // Forgets every awaited push; answers whether there was any.
  bool clear_awaiting();

  std::shared_ptr<ExportProjection> outbox_;
  std::shared_ptr<RelayTransport> transport_;
  std::shared_ptr<Env> env_;
  std::shared_ptr<host::EventSink> event_sink_;
  std::shared_ptr<DeliveryEngine> delivery_engine_;
  std::shared_ptr<projection::ThingIndexProjection> thing_index_;
  std::shared_ptr<PhotoBlobUploads> photo_uploads_;
  std::shared_ptr<StreamCursorStore> stream_cursors_;
  std::shared_ptr<EventStore> event_store_;
  std::shared_ptr<SyncTasks> tasks_;
  async::BroadcastSender<std::monostate> wake_tx_;
  std::atomic<std::uint64_t> wakes_{0};
  std::atomic<bool> stopping_{false};

  std::mutex app_state_mu_;
  std::weak_ptr<AppState> app_state_;
  std::mutex subscribed_mu_;
  std::set<std::string> subscribed_;
  std::mutex awaiting_mu_;
  std::map<std::string, async::Clock::time_point> awaiting_;
  // Pushes whose pushAck came and whose outbox row is still being marked,
  // and rows marked since the running pass listed the outbox: both are
  // still "pending" in the list the pass holds and must not go out again.
  std::set<std::string> acking_;
  std::set<std::string> acked_since_list_;
  // The outbox rows of pushes in flight, by key: an acknowledgement's
  // read-back of its row is answered from here instead of the outbox.
  struct InFlightRow {
    std::string envelope_id;  // as the row holds it; the key is its normal form
    relay::AckedExportRow row;
  };
  std::map<std::string, InFlightRow> in_flight_rows_;
  static constexpr std::size_t kInFlightRowsMax = 4096;
  std::mutex pace_mu_;  // the drain task's alone
  async::Clock::time_point window_start_;
  std::uint32_t window_count_ = 0;
  std::optional<async::Clock::time_point> pace_log_at_;
  std::optional<async::Clock::time_point> reopen_at_;  // when a deferred pass may go on
  // The relay's last rate limit: no push before `hold_until`, and the
  // careful pace until `calm_at`.
  struct RateHold {
    async::Clock::time_point hold_until;
    async::Clock::time_point calm_at;
    std::chrono::milliseconds window;
    std::uint32_t frames = 1;
    std::uint32_t streak = 0;
  };
  std::optional<RateHold> rate_hold_;  // under pace_mu_
};

}  // namespace orvane::sync
