#pragma once
// The shell's handler of the two application calls: each call becomes one
// task on the runtime running the IPC entry against the shared state.

#include <memory>

#include "core/async/runtime.hpp"
#include "core/state/app_state.hpp"
#include "desktop/shell/shell.hpp"

namespace orvane::desktop {

// With ORVANE_STARTUP_TIMING set, the first answered handle_query and the
// handler time of every call are reported on standard error as
// "[startup] first_answer_unix_ns N" and "[ipc] handler_ns TYPE N" lines
// (for the start-up benchmark).
std::shared_ptr<AppCallHandler> make_app_call_handler(async::Runtime& runtime, std::shared_ptr<AppState> state);

}  // namespace orvane::desktop
