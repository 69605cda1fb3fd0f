#pragma once
// The goal scheduler: a pure, synchronous computation that places the time
// goals need, and the time weekly budgets ask for, on a grid of 5-minute
// slots inside a window, and reports the window day by day together with the
// demands it could not meet. It knows nothing of things, events or JSON: the
// caller builds an `Input` in memory.
//
// Units. Amounts (goal durations, budget minimums and maximums, budget window
// times of day) are hours when `schema_version` is 1 and minutes when it is 2;
// minutes must then be multiples of 5. Date-times are zone-less local times.
//
// The calendar reaches one margin day before and after the window: date-times
// of the input may lie there (a goal without deadline and outside every
// budget may even be placed in the margin after the window), but the output
// covers the window's days only.
//
// Order of work: goals are keyed by id (a later duplicate replaces an earlier
// one); completed tasks are placed first exactly where they were spent; then
// goals with a deadline or a budget, budget period minimums, budget week
// minimums and top-ups up to the maximums, each placed in turn; goals without
// a deadline outside every budget come last, as best effort. Every tie is
// broken by input order, so a run is deterministic.
//
// Errors: the first failing check in stage order ends the run and its
// SchedulerError is returned; its `message()` is the text to show. A run never
// throws on input that `run_scheduler` accepts; std::logic_error would mean a
// bug in the scheduler itself. Thread-safe: no state is kept between calls.

#include <expected>

#include "scheduler/technical/error.hpp"
#include "scheduler/technical/input_output.hpp"

namespace orvane::scheduler {

std::expected<Output, SchedulerError> run_scheduler(const Input& input);

}  // namespace orvane::scheduler
