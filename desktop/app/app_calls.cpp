/*
 * Turns a named application call into work on the runtime and hands the outcome to the call's
 * reply. A name that maps to no kind is answered at once with an error, before anything is
 * scheduled. Otherwise the call goes straight to the IPC dispatcher or, when timing is on, through
 * a coroutine that runs the same kind of call and measures it.
 */
#include "desktop/app/app_calls.hpp"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "desktop/ipc/ipc_entry.hpp"

namespace orvane::desktop {
namespace {

std::int64_t unix_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The record's "type" as the page wrote it, for the timing lines only.
std::string record_type(std::string_view body) {
  // A plain text search, not a JSON parse: the first match counts, and a space after the colon
  // gives "unknown".
  constexpr std::string_view kTag = "\"type\":\"";
  const std::size_t at = body.find(kTag);
  if (at == std::string_view::npos) return "unknown";
  const std::size_t start = at + kTag.size();
  const std::size_t end = body.find('"', start);
  // A value with no closing quote gives an empty string.
  return std::string(body.substr(start, end == std::string_view::npos ? 0 : end - start));
}

class IpcCallHandler final : public AppCallHandler {
 public:
  // The variable is read once, here; being set is enough, even to an empty value.
  IpcCallHandler(async::Runtime& runtime, std::shared_ptr<AppState> state)
      : runtime_(runtime), state_(std::move(state)), timing_(std::getenv("ORVANE_STARTUP_TIMING") != nullptr) {}

  void call(AppCall call, CallReply reply) override {
    const auto kind = ipc::app_call_kind(call.name);
    if (!kind) {
      reply(fail("Command " + call.name + " not found"));
      return;
    }
    if (!timing_) {
      ipc::dispatch_app_call(runtime_, state_, *kind, std::move(call.args_json), call.bytes, std::move(reply));
      return;
    }
    runtime_.spawn(timed(state_, *kind, std::move(call.args_json), call.bytes, std::move(reply), this));
  }

 private:
  // The handler's own time: from the task's start on the runtime to its
  // answer, so that queueing and the trip to the page count as the bridge's.
  static async::Task<void> timed(std::shared_ptr<AppState> state, ipc::AppCallKind kind, std::string body, bool bytes,
                                 CallReply reply, IpcCallHandler* self) {
    const std::string type = record_type(body);
    const auto started = std::chrono::steady_clock::now();
    // The view points into body, which is a by-value parameter and so lives in the coroutine frame
    // across the co_await.
    const IpcBody view{bytes ? IpcBody::Kind::Bytes : IpcBody::Kind::Json, body};
    auto task = ipc::run_app_call_text(std::move(state), kind, view);
    Result<std::string> text = co_await std::move(task);
    // Taken before the reply, so neither delivering the answer nor writing the lines below counts.
    const auto took = std::chrono::steady_clock::now() - started;
    reply(std::move(text));
    const bool query = kind == ipc::AppCallKind::Query;
    // The exchange lets one query through even when several finish together on different threads.
    // Other kinds never reach it, and a failed query counts as an answer too.
    if (query && !self->first_answer_.exchange(true)) {
      std::fprintf(stderr, "[startup] first_answer_unix_ns %" PRId64 "\n", unix_ns());
    }
    std::fprintf(stderr, "[ipc] handler_ns %s %" PRId64 "\n", type.c_str(),
                 static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
  }

  async::Runtime& runtime_;
  std::shared_ptr<AppState> state_;
  bool timing_;
  std::atomic<bool> first_answer_{false};
};

}  // namespace

std::shared_ptr<AppCallHandler> make_app_call_handler(async::Runtime& runtime, std::shared_ptr<AppState> state) {
  return std::make_shared<IpcCallHandler>(runtime, std::move(state));
}

}  // namespace orvane::desktop
