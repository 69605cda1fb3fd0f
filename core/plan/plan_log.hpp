#pragma once
// PlanFold: what the plan, the scheduled plan and the documents read of the
// log beyond the thing index, folded once as the log grows: the time
// budgets, each thing's status changes and do-date settings in log order,
// and each document's latest spec text. PlanLog keeps one current from the
// store's broadcast (LiveLogFold), so no command or query reads the whole log.
//
// Snapshots share the fold's maps and stay unchanged; a map still held by a
// snapshot is copied before the fold changes it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/events/domain.hpp"
#include "core/plan/time_budgets.hpp"
#include "core/projection/live_log_fold.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::plan {

// A thingStatusSet: its "timestamp" and "status".
struct StatusMark {
  std::string timestamp;
  std::string status;
};
// A doDateAdded or doDateModified: its "do_date" and "timestamp".
struct DoDateMark {
  std::string do_date;
  std::string timestamp;
};

using StatusMarks = ThingMap<std::vector<StatusMark>>;
using DoDateMarks = ThingMap<std::vector<DoDateMark>>;
using DocumentState = ThingMap<std::string>;

struct PlanSnapshot {
  std::shared_ptr<const TimeBudgetFold> budgets;
  std::shared_ptr<const StatusMarks> statuses;
  std::shared_ptr<const DoDateMarks> do_dates;
  // The things one of whose do-dates was set less than a day from the
  // instant it names: only they can have a same-day try, at any offset
  // (none: every thing may).
  std::shared_ptr<const ThingSet> same_day_candidates;
  // Document thing id to the spec text of its last DocumentSpecSet.
  std::shared_ptr<const DocumentState> documents;
  std::int64_t last_seq = 0;
  // Which fold made it: a fold begun anew (after a wipe or a purge) has
  // another id, so what was derived from an older one is not reused.
  std::uint64_t fold_id = 0;
};

class PlanFold {
 public:
  PlanFold();
  // Folds one stored event; events at or below the last folded seq are
  // skipped.
  void apply(const StoredDomainEvent& stored);
  void apply_all(std::span<const StoredDomainEvent> events);
  void advance_to(std::int64_t seq);
  std::int64_t last_seq() const { return last_seq_; }
  std::shared_ptr<const PlanSnapshot> snapshot();

 private:
  std::uint64_t fold_id_;
  std::shared_ptr<TimeBudgetFold> budgets_;
  std::shared_ptr<StatusMarks> statuses_;
  std::shared_ptr<DoDateMarks> do_dates_;
  std::shared_ptr<ThingSet> same_day_candidates_;
  void note_do_date(const std::string& thing_id, const DoDateMark& mark);
  std::shared_ptr<DocumentState> documents_;
  std::int64_t last_seq_ = 0;
  bool started_ = false;
  std::shared_ptr<const PlanSnapshot> published_;
};

// The fold of a slice of the log (a snapshot document's prefix).
std::shared_ptr<const PlanSnapshot> fold_plan(std::span<const StoredDomainEvent> events);

using PlanLog = projection::LiveLogFold<PlanFold>;

}  // namespace orvane::plan
