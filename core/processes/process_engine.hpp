#pragma once
// ProcessEngine: processes and deals. It plugs into AppState as a
// CommandEngine for ApplySubjectChange, MintProcessSuccessor,
// ProposeEconomicDeal, SetFlowGuideRoleBindings and ClaimFormBox, over the
// governed engine's definitions and log (no command reads or folds the
// whole log of its own).
//
// The listing plane reaches it through ListingLookups and
// FormBoxProgressSink; install_process_engine with none given uses the
// "not found" lookups and drops the progress.
//
// Thread-safe; shared by every command task for the life of the state.

#include <memory>

#include "core/processes/process_deps.hpp"
#include "core/state/app_state.hpp"

namespace orvane::processes {

class ProcessEngine final : public CommandEngine {
 public:
  explicit ProcessEngine(ProcessDeps deps) : deps_(std::move(deps)) {}

  const ProcessDeps& deps() const { return deps_; }

  // What the first command would otherwise do on its own time: the one-time
  // refresh of the built-in definitions in the definition cache (a write,
  // run off the caller's thread), the lineage relation's definition
  // resolved, the governed fold of the log built and the cached definitions
  // of its pinned things resolved. For the composition to run once after
  // start-up.
  async::Task<Result<void>> warm();

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;

 private:
  ProcessDeps deps_;
};

// Builds the engine and adds it to the state's command engines.
std::shared_ptr<ProcessEngine> install_process_engine(AppState& state, governed::GovernedDeps governed,
                                                      std::shared_ptr<const ListingLookups> listings = nullptr,
                                                      std::shared_ptr<FormBoxProgressSink> progress_sink = nullptr);

}  // namespace orvane::processes
