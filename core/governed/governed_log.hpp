#pragma once
// GovernedLog: the governed-thing state, the definition availability and the
// collection attention of the whole stored log, kept current by reading only
// what was stored since the last call and folding it in. Commands and
// queries take immutable snapshots of it instead of reading and folding the
// whole log on every call.
//
// A snapshot reflects every event stored before `current()` was called, so
// a command sees what the commands before it appended: the store publishes
// each stored event before its append returns, and `current()` folds what
// the stored-events broadcast brought since the last call. Only the first
// call, and a call after the broadcast lagged behind, read the store (from
// where the fold ends). Wipes and purges, announced on the store's
// invalidation broadcast, make it fold again from the start.
//
// Thread-safe: any number of tasks may call `current()` at once; they take
// turns on an async lock, so the store is read by one at a time. Snapshots
// stay valid and unchanged for as long as they are held.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/broadcast.hpp"
#include "core/async/keyed_lock.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/projection/governed_thing_projection.hpp"
#include "core/views/collection_settings.hpp"
#include "core/views/collection_stock.hpp"

namespace orvane {

class EventStore;
struct EventStoreInvalidation;

namespace projection {
template <class Fold>
class LiveLogFold;
}

namespace governed {

// Thing id -> the ids of the governed things whose stored "@formProgress"
// has a FormBox waiting on it, ascending.
using WaitIndex = std::unordered_map<std::string, std::vector<std::string>>;

// The thing ids a stored "@formProgress" value waits on: the
// "waitingForThingId" texts of its "waiting" entries, ascending, no two equal.
std::vector<std::string> form_progress_wait_targets(const json::Tree& progress);

// What the governed engine reads of the log, folded up to `last_seq`.
struct GovernedSnapshot {
  GovernedState state;
  std::shared_ptr<const views::AvailabilityMap> availability;
  std::shared_ptr<const views::AttentionMap> attention;
  // The collections' stock lines; the inner maps must not be changed.
  std::shared_ptr<const views::StockLedger> stock;
  // Who waits on whom, kept with the fold so that a completion does not
  // walk every governed thing.
  std::shared_ptr<const WaitIndex> waits;
  std::int64_t last_seq = 0;
  std::uint64_t events_folded = 0;
};

// The incremental fold behind GovernedLog, also usable on its own: events go
// in one at a time (ascending seq), snapshots come out.
class GovernedFold {
 public:
  GovernedFold();
  // Folds one stored event; events at or below the last folded seq are
  // skipped.
  void apply(const StoredDomainEvent& stored);
  void apply_all(std::span<const StoredDomainEvent> events);
  // Marks the log read up to `seq` (rows that could not be read included).
  void advance_to(std::int64_t seq);
  std::int64_t last_seq() const { return last_seq_; }
  // A snapshot sharing structure with the fold; later events do not show in
  // it.
  std::shared_ptr<const GovernedSnapshot> snapshot();

 private:
  GovernedState state_;
  DocumentInterner docs_;
  std::shared_ptr<views::AvailabilityMap> availability_;
  std::shared_ptr<views::AttentionMap> attention_;
  std::shared_ptr<views::StockLedger> stock_;
  std::shared_ptr<WaitIndex> waits_;
  // Each waiting thing's targets, to take it out of `waits_` again.
  std::unordered_map<std::string, std::vector<std::string>> waiting_on_;
  std::int64_t last_seq_ = 0;
  std::uint64_t events_folded_ = 0;
  bool started_ = false;
  std::shared_ptr<const GovernedSnapshot> published_;

  void note_waits(const std::string& thing_id);
};

class GovernedLog {
 public:
  explicit GovernedLog(std::shared_ptr<EventStore> store);
  ~GovernedLog();
  GovernedLog(const GovernedLog&) = delete;
  GovernedLog& operator=(const GovernedLog&) = delete;

  // The fold of every event stored so far; the store's display text when it
  // cannot be read.
  async::Task<Result<std::shared_ptr<const GovernedSnapshot>>> current();
  // The snapshot the last current() answered, without reading or waiting
  // (none before the first): for a check that may lag a few events behind.
  std::shared_ptr<const GovernedSnapshot> latest() const;

 private:
  std::unique_ptr<projection::LiveLogFold<GovernedFold>> live_;
  mutable std::mutex latest_mu_;
  std::shared_ptr<const GovernedSnapshot> latest_;
};

}  // namespace governed
}  // namespace orvane
