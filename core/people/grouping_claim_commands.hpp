#pragma once
// SubmitInstallGroupingClaim: after a device joined a collection through
// pairing, the person says whether the inviting device is one of their own
// or someone else's. The statement is appended as an `installGroupingClaimed`
// event (it replicates), together with the local people events it implies
// for this device's people tree (the grouping-claim planner's), as one
// batch under the people lock, so a refused plan leaves nothing behind.
//
// Refusals, in order: "things_collection_id is required",
// "subject_install_id is required", "Cannot classify your own install as the
// pair-join subject", "Device label is required when the sharing device
// belongs to someone else", then the planner's texts ("Me identity not
// bootstrapped — set up your identity first", ...). Answers null.

#include <memory>

#include "core/state/app_state.hpp"

namespace orvane::people {

class PeopleEngine;

class GroupingClaimCommands final : public CommandEngine {
 public:
  explicit GroupingClaimCommands(std::shared_ptr<const PeopleEngine> people) : people_(std::move(people)) {}
  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;

 private:
  std::shared_ptr<const PeopleEngine> people_;
};

}  // namespace orvane::people
