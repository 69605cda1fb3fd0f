#pragma once
// Catch-up of one Things collection from the relay's streams: the room
// stream (every envelope of the collection) and this install's inbox stream.
// One run reconciles the stream cursors with the relay's heads (a cursor
// that is not validated and lies behind goes back to its validated tuple),
// forgets inbox rows that claim an import the event store lost, pulls both
// streams page by page through the import pipeline, advancing each cursor
// page by page so that an interrupted run resumes where it stopped, and
// announces the result to the UI.
//
// The room pull keeps the room's order in the store (room_order.hpp): a
// pulled event that was stored before, out of that order (an own event the
// relay placed after others, a push delivered out of turn), is moved to the
// end of the store together with the events pulled after it. Nothing is
// deleted: this device's events that the relay has not acknowledged, and
// every other stored event, stay.
//
// A run that could not pull a stream fails as a whole: it does not record
// the relay-validated snapshot and emits no "sync:catch-up-done". So does a
// run whose collection's cursors were reset while it ran (its cursor writes
// are refused, kCursorsResetError): whoever reset them asks for the
// catch-up that starts over, and the task does not retry the run. A page
// that holds no event past the position asked for, or whose events do not
// ascend, ends the pull with an error, so that a relay answering the same
// page forever cannot keep the client looping.
//
// CatchUpTaskSpawner is what the relay session starts catch-ups with: one
// detached task per request, at most one per collection queued or running
// (a request while it runs makes it go round once more), and one run at a
// time per session (CatchUpShared). A run that fails is tried again while
// its session lasts, after a growing wait (catch_up_retry_delay), a few
// times at most: a refused, cut or rate-limited request would otherwise
// leave the collection behind until the next push or join asks again.
//
// Log lines go to the device log under "catch-up".

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/async/env.hpp"
#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/host/host.hpp"
#include "core/json/tree.hpp"
#include "core/relay/catch_up_transport.hpp"
#include "core/relay/relay_services.hpp"
#include "core/sync/import_pipeline.hpp"
#include "core/sync/room_order.hpp"
#include "core/sync/stream_cursor.hpp"
#include "core/sync/sync_tasks.hpp"

namespace orvane::projection {
class ThingIndexProjection;
}

namespace orvane::sync {

struct CatchUpProgressPayload {
  std::string things_collection_id;
  std::string phase;  // "inbox-fetch" or "done"
  std::uint32_t streams_checked = 0;
  std::uint32_t events_fetched = 0;
};
json::Tree to_json_tree(const CatchUpProgressPayload& p);

struct CatchUpDonePayload {
  std::string things_collection_id;
  std::uint32_t imported = 0;
  bool skipped = true;
  bool operator==(const CatchUpDonePayload&) const = default;
};
json::Tree to_json_tree(const CatchUpDonePayload& p);

// The validated event to rewrite the room's history from: of the streams
// not validated, the one with the smaller validated sequence (the room's on
// a tie); none when both are validated.
std::optional<std::string> select_reconcile_boundary_event_id(const CursorState& room, const CursorState& inbox);

class CatchUpEngine {
 public:
  static constexpr std::uint32_t kPageLimit = 100;
  // Pages imported in one batch of the thing index projection: its index is
  // brought up to date (and saved) after these many pages, and at the end
  // of each stream's pull; the relay-validated snapshot is marked after
  // each. Each batch's end copies the index, so a large import spends much
  // of its time there with batches of fewer pages.
  static constexpr int kPagesPerBatch = 50;
  // Events of a room pull waiting to be moved into the room's order before
  // they are moved (and the cursor written) without waiting for the pull's
  // end: what a pull cut off later reads again.
  static constexpr std::size_t kMovesPerFlush = 5000;

  CatchUpEngine(std::shared_ptr<ImportPipeline> pipeline, std::shared_ptr<relay::CatchUpTransport> transport,
                std::shared_ptr<StreamCursorStore> cursors,
                std::shared_ptr<projection::ThingIndexProjection> projection,  // may be null
                std::shared_ptr<host::EventSink> event_sink)                   // may be null
      : pipeline_(std::move(pipeline)),
        transport_(std::move(transport)),
        cursors_(std::move(cursors)),
        projection_(std::move(projection)),
        event_sink_(std::move(event_sink)) {}

  // Asked before the run writes its owed receipts: a run whose relay session
  // ended (a wipe, a leave) must not append to the store after it.
  void set_still_current(std::function<bool()> still_current) { still_current_ = std::move(still_current); }
  // Pages per projection batch (kPagesPerBatch unless set; at least 1).
  void set_pages_per_batch(int pages) { pages_per_batch_ = std::max(1, pages); }

  // Marks the stream validated once its cursor has reached the relay head.
  Result<void> try_finalize_stream_at_head(const std::string& things_collection_id, const std::string& install_id,
                                           std::uint64_t head);
  // A stream cursor that is not validated and lies behind the relay's head
  // goes back to its validated tuple, from where its pull starts.
  async::Task<Result<void>> reconcile_if_unvalidated(std::string things_collection_id, std::string install_id);
  async::Task<Result<void>> repair_store(std::string things_collection_id);
  // The room stream pull: envelopes imported.
  async::Task<Result<std::uint32_t>> catch_up_things_collection_stream(std::string things_collection_id);
  // The inbox stream pull of at most one install.
  async::Task<Result<CatchUpDonePayload>> run_catch_up(std::string things_collection_id,
                                                       std::vector<std::string> install_ids);
  async::Task<Result<CatchUpDonePayload>> run_catch_up_things_collection_inner(std::string things_collection_id,
                                                                               std::string install_id);
  // The run in the pipeline's bulk mode, with the receipts it still owes.
  async::Task<Result<CatchUpDonePayload>> run_catch_up_things_collection(std::string things_collection_id,
                                                                         std::string install_id);

 private:
  std::function<bool()> still_current_;
  // The run's fence for its cursor writes (none outside a run).
  std::optional<CursorFence> fence_;
  struct PageCounts {
    std::uint32_t imported = 0;
    std::uint32_t fetched = 0;
    std::uint64_t cursor = 0;
  };
  // The room pull's place in the store: the seq its next event must lie
  // above (room_order_anchor). Inbox pulls keep no order. From the first
  // event found out of order on, the pull's events wait in `to_move` and go
  // to the end of the store together, in one move per flush rather than one
  // per page: each move makes every fold of the log start again. The cursor
  // is held back with them (`held_cursor`) and written once they have moved,
  // so that it never stands past events still out of the room's order.
  // `first_moved` is the lowest seq among them before they move; `kept`
  // the events already stored that the pull left in place.
  struct RoomOrder {
    std::optional<std::int64_t> anchor;
    std::vector<std::string> to_move;
    std::optional<std::pair<std::uint64_t, std::string>> held_cursor;
    std::optional<std::int64_t> first_moved;
    std::unordered_set<std::string> kept;
  };
  // This device's own events that the moved events must not end up after:
  // those stored after the lowest of them that never left the device (not
  // pulled, no outbox row). Each was made with what the store held before
  // it and keeps its place after that: a move into a thing whose creation
  // went past it would fold before the creation, and another device's move
  // could then close a loop with it, which holds it back from the outbox.
  async::Task<Result<std::vector<std::string>>> own_events_to_follow(const std::string& things_collection_id,
                                                                     const RoomOrder& order,
                                                                     const std::vector<std::string>& moved);
  // Moves the waiting events to the end of the store, then writes the cursor
  // held back; on failure the cursor stays where it was written last.
  async::Task<Result<void>> flush_room_order(const std::string& things_collection_id, RoomOrder& order);
  // Imports the events past counts.cursor and writes the stream's cursor
  // once, at the last event handled.
  async::Task<Result<void>> import_page(const std::string& things_collection_id, const std::string& stream,
                                        std::vector<relay::InboxStreamEventForImport> events, PageCounts& counts,
                                        bool count_fetched, RoomOrder* order);
  // Ends the projection batch the pages opened, if any.
  async::Task<void> close_batch();
  void emit_progress(const std::string& things_collection_id, std::string phase, std::uint32_t checked,
                     std::uint32_t fetched);
  void emit_done(const CatchUpDonePayload& payload);

  std::shared_ptr<ImportPipeline> pipeline_;
  std::shared_ptr<relay::CatchUpTransport> transport_;
  std::shared_ptr<StreamCursorStore> cursors_;
  std::shared_ptr<projection::ThingIndexProjection> projection_;
  std::shared_ptr<host::EventSink> event_sink_;
  int batch_pages_ = 0;  // pages in the open projection batch
  int pages_per_batch_ = kPagesPerBatch;
};

// Imports one stream event through the pipeline as a catch-up import;
// answers its envelope id. A refused envelope (kept as rejected in the
// inbox for a later replay) counts as handled.
async::Task<Result<std::string>> import_inbox_event(std::shared_ptr<ImportPipeline> pipeline,
                                                    std::string things_collection_id,
                                                    relay::InboxStreamEventForImport event);

struct CatchUpTaskOptions {
  std::shared_ptr<ImportPipeline> pipeline;
  std::shared_ptr<StreamCursorStore> cursors;
  std::shared_ptr<projection::ThingIndexProjection> projection;  // may be null
  std::shared_ptr<host::EventSink> event_sink;                   // may be null
  std::shared_ptr<Env> env;                                      // the system's when null
  async::Runtime* runtime = nullptr;                             // the current one when null
  // Makes the transport of a run; the relay session's sync requests when null.
  std::function<std::shared_ptr<relay::CatchUpTransport>(const relay::RelaySessionRef&)> transport;
  std::chrono::milliseconds settle_delay{400};
  // The group the runs belong to: none starts once it stops, and a run ends
  // at its next step (a group of its own when null).
  std::shared_ptr<SyncTasks> tasks = nullptr;
  // Whether the session that asked is still the current one; the relay
  // client's answer when null.
  std::function<bool(const relay::RelaySessionRef&)> session_active;
  // The waits before the retries of a failed run (catch_up_retry_delay) and
  // how many retries follow one another at most.
  std::chrono::milliseconds retry_first{1000};
  std::chrono::milliseconds retry_most{30000};
  int retries = 6;
};

// The wait before the `retry`-th retry (from 1) of a run that failed with
// `error`: `first`, doubled at each retry, at most `most`; never shorter than
// the window a relay's rate-limit refusal names, so that the retry does not
// meet the same limit again.
std::chrono::milliseconds catch_up_retry_delay(int retry, std::string_view error, std::chrono::milliseconds first,
                                               std::chrono::milliseconds most);

// The catch-up tasks of the relay session. The device inbox catch-up
// belongs to the contact requests and only traces here.
struct CatchUpSucceededRuns;
class CatchUpTaskSpawner final : public relay::CatchUpSpawner {
 public:
  explicit CatchUpTaskSpawner(CatchUpTaskOptions options);
  void spawn_device_inbox_catch_up(relay::RelaySessionRef session, relay::CatchUpShared shared) override;
  void spawn_things_collection_catch_up(std::string things_collection_id, relay::RelaySessionRef session,
                                        relay::CatchUpShared shared) override;

  // Runs finished so far (diagnostics; tests wait on it).
  std::uint64_t runs_finished() const { return runs_finished_->load(); }

 private:
  CatchUpTaskOptions o_;
  std::shared_ptr<std::atomic<std::uint64_t>> runs_finished_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The runs that succeeded, per collection: a retry that finds one since
  // its run failed has nothing left to do.
  std::shared_ptr<CatchUpSucceededRuns> succeeded_;
};

}  // namespace orvane::sync
