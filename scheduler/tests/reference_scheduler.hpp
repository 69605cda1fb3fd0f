#pragma once
// The straightforward scheduler the tests hold the library against.

#include <expected>

#include "scheduler/run_scheduler.hpp"

namespace orvane::scheduler::reference {

std::expected<Output, SchedulerError> run_scheduler(const Input& input);

}  // namespace orvane::scheduler::reference
