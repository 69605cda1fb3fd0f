#pragma once
// ApplySubjectChange: the one command that edits a definition-governed thing
// and moves its guided flow on, and the follow-up work after its batch is
// stored (colours, the UI notification, the stock settlement of minted deal
// legs, the release of waits on a completed run, the FormBox progress
// hand-over).
//
// The role check runs before anything is applied; a refused, violating or
// unplannable change answers "applied" false with its findings and stores
// nothing (a legacy text thing's adoption excepted). The read of the thing,
// the decision and the append run under the thing's flow key, so two
// changes of one thing cannot both apply to the same progress.
//
// Answer: {"applied", "blocking" (ValidationViolationDto list),
// "runCompleted", "thingId"}. Follow-up failures go to standard error and
// never change the answer.

#include "core/commands/command_support.hpp"
#include "core/dto/command.hpp"
#include "core/processes/process_deps.hpp"

namespace orvane::processes {

async::Task<commands::Reply> run_apply_subject_change(commands::CommandEnv env, ProcessDeps deps,
                                                      cmd::ApplySubjectChange c);

// Posts the stock of a deal leg minted by a change and records its run as
// complete (one batch), then releases the waits on it. Nothing for a thing
// that is not a leg or whose run is complete already. Errors: "deal-leg has
// no pinned definition", "deal-leg has no FlowGuide", the stock plan's,
// the store's and the clock's texts.
async::Task<Result<void>> settle_minted_deal_leg_stock(commands::CommandEnv env, ProcessDeps deps,
                                                       std::string leg_id);

}  // namespace orvane::processes
