#pragma once
// The IPC entry of the two application calls: the argument object in, the
// record read, `handle_command` or `handle_query` awaited, one reply out.
// The entry adds nothing to the answer (no tracing, wrapping or retries: the
// handlers trace). Shared by the desktop shell, the browser test host and the
// command-line tool, so every host answers alike.
//
// Thread-safe: any number of calls run at once; answers come in the order
// their handlers finish.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/dto/ipc_args.hpp"
#include "core/json/tree.hpp"
#include "core/state/app_state.hpp"

namespace orvane::ipc {

enum class AppCallKind { Command, Query };

// "handle_command" and "handle_query", exactly (case and all); anything else
// is not an application call.
std::optional<AppCallKind> app_call_kind(std::string_view name);

// One call whose argument object is `body` ({"command": record} or
// {"query": record}). An unreadable argument answers
// "invalid args `{key}` for command `{name}`: {reason}" without reaching the
// handler; otherwise the handler's value or message. `state` must hold a
// query context for queries.
async::Task<Result<json::Tree>> run_app_call(std::shared_ptr<AppState> state, AppCallKind kind, IpcBody body);

// The same for the bare record text, as an HTTP host receives it.
async::Task<Result<json::Tree>> run_record(std::shared_ptr<AppState> state, AppCallKind kind,
                                           std::string_view record_json);

// The reply of run_app_call / run_record as its compact JSON text, or the
// message. A query's answer is written from the value its handler shares (an
// engine's kept reply is not copied first).
async::Task<Result<std::string>> run_app_call_text(std::shared_ptr<AppState> state, AppCallKind kind, IpcBody body);
async::Task<Result<std::string>> run_record_text(std::shared_ptr<AppState> state, AppCallKind kind,
                                                 std::string_view record_json);

// Starts one call on `runtime` and returns at once; `done` receives the
// reply's compact JSON text or the message, on a runtime thread.
void dispatch_app_call(async::Runtime& runtime, std::shared_ptr<AppState> state, AppCallKind kind, std::string body,
                       bool bytes, std::move_only_function<void(Result<std::string>)> done);

}  // namespace orvane::ipc
