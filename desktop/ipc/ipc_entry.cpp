/*
 * Reads one application call, runs its handler and hands back the answer as a JSON tree or as
 * text. Bare records are first wrapped into an argument object, so they take the same path as
 * calls that arrive with one. Commands always go through run_app_call, while queries split: the
 * tree route ends in answer_query and the text route calls handle_query_shared directly.
 * dispatch_app_call puts the text route on a runtime and ends in a callback. The calls share
 * nothing here but the AppState, which each holds through a shared_ptr.
 */
#include "desktop/ipc/ipc_entry.hpp"

#include "core/commands/handle_command.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/queries/handle_query.hpp"

namespace orvane::ipc {
namespace {

// Takes the shared_ptr by value because handle_query gets only a reference into the state: this
// frame keeps the context alive until the answer is in.
async::Task<Result<json::Tree>> answer_query(std::shared_ptr<AppState> state, Query query) {
  if (!state->query_context) co_return fail("application state is not registered for command handle_query");
  auto task = handle_query(*state->query_context, std::move(query));
  co_return co_await std::move(task);
}

// Owns the body in its own frame for the whole await, so an IpcBody that refers to the text stays
// valid until `done` has run.
async::Task<void> run_detached(std::shared_ptr<AppState> state, AppCallKind kind, std::string body, bool bytes,
                               std::move_only_function<void(Result<std::string>)> done) {
  const IpcBody view{bytes ? IpcBody::Kind::Bytes : IpcBody::Kind::Json, body};
  auto task = run_app_call_text(std::move(state), kind, view);
  done(co_await std::move(task));
}

// Splices text without parsing it: for a Command, {"a":1} becomes {"command":{"a":1}}. A malformed
// record is therefore noticed only when the argument is read.
std::string record_body(AppCallKind kind, std::string_view record_json) {
  std::string body = kind == AppCallKind::Command ? "{\"command\":" : "{\"query\":";
  body.append(record_json);
  body.push_back('}');
  return body;
}

}  // namespace

std::optional<AppCallKind> app_call_kind(std::string_view name) {
  if (name == "handle_command") return AppCallKind::Command;
  if (name == "handle_query") return AppCallKind::Query;
  return std::nullopt;
}

async::Task<Result<json::Tree>> run_app_call(std::shared_ptr<AppState> state, AppCallKind kind, IpcBody body) {
  if (kind == AppCallKind::Command) {
    Result<Command> command = read_command_arg(body);
    if (!command) co_return fail(std::move(command.error()));
    auto task = commands::handle_command(std::move(state), std::move(*command));
    co_return co_await std::move(task);
  }
  // The argument is read before the query context is checked, so an unreadable query reports its
  // own error even when no context is registered.
  Result<Query> query = read_query_arg(body);
  if (!query) co_return fail(std::move(query.error()));
  auto task = answer_query(std::move(state), std::move(*query));
  co_return co_await std::move(task);
}

async::Task<Result<json::Tree>> run_record(std::shared_ptr<AppState> state, AppCallKind kind,
                                           std::string_view record_json) {
  // Must be a local of this coroutine, not a temporary, as the call below works on it across the
  // await.
  const std::string body = record_body(kind, record_json);
  auto task = run_app_call(std::move(state), kind, IpcBody{IpcBody::Kind::Json, body});
  co_return co_await std::move(task);
}

async::Task<Result<std::string>> run_app_call_text(std::shared_ptr<AppState> state, AppCallKind kind, IpcBody body) {
  if (kind == AppCallKind::Command) {
    auto task = run_app_call(std::move(state), kind, body);
    auto reply = co_await std::move(task);
    if (!reply) co_return fail(std::move(reply.error()));
    co_return json::write_tree(*reply);
  }
  Result<Query> query = read_query_arg(body);
  if (!query) co_return fail(std::move(query.error()));
  if (!state->query_context) co_return fail("application state is not registered for command handle_query");
  // `state` is not moved away on this branch: the handler works through a reference into it, so
  // this frame has to keep its share.
  auto task = handle_query_shared(*state->query_context, std::move(*query));
  auto reply = co_await std::move(task);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return (*reply)->text();
}

async::Task<Result<std::string>> run_record_text(std::shared_ptr<AppState> state, AppCallKind kind,
                                                 std::string_view record_json) {
  const std::string body = record_body(kind, record_json);
  auto task = run_app_call_text(std::move(state), kind, IpcBody{IpcBody::Kind::Json, body});
  co_return co_await std::move(task);
}

void dispatch_app_call(async::Runtime& runtime, std::shared_ptr<AppState> state, AppCallKind kind, std::string body,
                       bool bytes, std::move_only_function<void(Result<std::string>)> done) {
  // Body, state and callback are moved into the coroutine, so the caller may drop its own copies
  // as soon as this returns.
  runtime.spawn(run_detached(std::move(state), kind, std::move(body), bytes, std::move(done)));
}

}  // namespace orvane::ipc
