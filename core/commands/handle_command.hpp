#pragma once
// handle_command: the one entry through which a command of the UI changes
// the system. Traces the command, runs the handler of its kind and answers
// one JSON value (objects with their keys in ascending byte order, at every
// depth) or one message.
//
// Kinds whose handler needs an engine that is not part of this build (and
// that no CommandEngine of the state handles) answer "{Kind} is not
// available in this build".
//
// Each call is a task of its own; calls are not serialised against each
// other. Handlers that check and then append hold the state's per-key lock
// around the check and the append.

#include <memory>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/dto/command.hpp"
#include "core/json/tree.hpp"
#include "core/state/app_state.hpp"

namespace orvane::commands {

async::Task<Result<json::Tree>> handle_command(std::shared_ptr<AppState> state, Command command);

}  // namespace orvane::commands
