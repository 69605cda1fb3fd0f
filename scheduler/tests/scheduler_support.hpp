#pragma once
// Shared helpers of the scheduler tests: date-times from text and a compact
// text form of outputs that golden cases compare against.

#include <ostream>
#include <string>
#include <string_view>

#include "scheduler/models/interval.hpp"
#include "scheduler/run_scheduler.hpp"

namespace orvane::scheduler {
inline void PrintTo(const Interval& i, std::ostream* os) { *os << "[" << i.start << "," << i.end << ")"; }
}  // namespace orvane::scheduler

namespace orvane::scheduler::testing {

// "2024-05-06T09:00" or "2024-05-06T09:00:30"; throws on other text.
DateTime dt(std::string_view text);

// One line per day ("2024-05-06"), then one line per task
// ("  #1 09:00-10:00 60 g1 'Title'"), then one line per impossible entry
// ("impossible g1 30 2024-05-06T00:00:00 2024-05-07T00:00:00").
std::string render(const Output& out);

// render() of a result, or "error: <message>".
std::string render(const std::expected<Output, SchedulerError>& result);

// A period over whole minutes (schemaVersion 2 units).
BudgetPeriod period(std::string id, std::vector<Weekday> days, Amount after, Amount before, Amount min, Amount max);

}  // namespace orvane::scheduler::testing
