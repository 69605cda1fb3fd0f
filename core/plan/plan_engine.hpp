#pragma once
// PlanEngine: time budgets, the plan, the scheduled plan and documents. It
// plugs into AppState as a CommandEngine (CreateTimeBudget, UpdateTimeBudget,
// ArchiveTimeBudget, CreateDocument, SetDocumentSpec, CreateDocumentSnapshot)
// and a QueryEngine (ListTimeBudgets, GetTimeBudget, GetMyPlan,
// GetScheduledPlan, GetDocumentSpec, GetDocumentRender).
//
// It keeps one PlanLog, the budgets, status and do-date changes and document
// specs of the whole log folded as the log grows; things come from the thing
// index projection. A call therefore reads neither the whole log nor the
// thing's events; only a snapshot document, which renders the log as it
// stood, folds the part of the cached log before its cut. GetMyPlan and
// GetScheduledPlan keep their last reply and answer with it while the fold,
// the thing index snapshot, the Me installs and the window stand still,
// shared with the caller (answer_shared) rather than copied.
//
// Thread-safe; shared by every command and query task for the life of the
// state.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/async/env.hpp"
#include "core/plan/plan_log.hpp"
#include "core/plan/scheduler_adapter.hpp"
#include "core/queries/query_engine.hpp"
#include "core/state/app_state.hpp"

namespace orvane {
class EventStore;
}

namespace orvane::plan {

// Who "me" is: the installs of the Me person in the people tree, with this
// installation's own id always among them.
struct MeInstalls {
  // For the whole log as it stands; the store's text when it cannot be read.
  std::function<async::Task<Result<InstallSet>>(std::string local_install_id)> current;
  // For the log up to a cut (a snapshot document).
  std::function<InstallSet(std::span<const StoredDomainEvent> events, std::string_view local_install_id)> of_events;
};

// This installation alone: what the people tree gives while it holds no
// person.
MeInstalls this_install_only();

class PlanReplyCache;
class SnapshotRenders;

class PlanEngine final : public CommandEngine, public QueryEngine {
 public:
  PlanEngine(std::shared_ptr<EventStore> store, std::shared_ptr<Env> env, MeInstalls me);

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;

  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;
  // GetMyPlan and GetScheduledPlan hand out their kept reply itself.
  async::Task<Result<std::shared_ptr<const QueryAnswer>>> answer_shared(std::shared_ptr<QueryContext> ctx,
                                                                        Query query) override;

  // The fold shared by the commands and queries (benchmarks warm it).
  const std::shared_ptr<PlanLog>& log() const { return log_; }

 private:
  std::shared_ptr<PlanLog> log_;
  std::shared_ptr<Env> env_;
  MeInstalls me_;
  // The last GetMyPlan and GetScheduledPlan replies and what they were
  // built from.
  std::shared_ptr<PlanReplyCache> replies_;
  std::shared_ptr<SnapshotRenders> snapshot_renders_;
};

// Adds a PlanEngine over the state's store and clock to its command and
// query engines.
void install_plan_engine(AppState& state, MeInstalls me);

}  // namespace orvane::plan
