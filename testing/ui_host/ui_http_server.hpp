#pragma once
// The HTTP side of the browser test host: serves the UI's build output on
// 127.0.0.1, answers POST "/rpc/query" and "/rpc/command" through a handler,
// and pushes events to every client of the WebSocket "/events" as
// {"event", "payload"} text frames. A client of "/events" that offers the
// subprotocol "orvane.calls" may send its calls on that socket too, as
// {"call": id, "kind": "query" | "command", "record": {...}}, and gets
// {"reply": id, "ok": true, "value": ...} or {"reply": id, "ok": false,
// "error": text} back on it: one connection that stays open, without a
// request's headers and checks per call. Every request passes the checks of
// host_policy.hpp. Knows nothing of the core: the caller wires the handlers.
//
// Thread-safe: one I/O thread serves every connection; `broadcast` may be
// called from any thread. The destructor closes the listener and every
// connection and joins the thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::testing::ui_host {

// Test: a call to a test endpoint other than "/test/emit", handed over as
// {"path", "body"} (only with `test_endpoints`).
enum class RpcKind { Query, Command, Test };

struct ServerOptions {
  std::filesystem::path ui_dir;  // the UI's build output
  int port = 0;                  // 0: any free port
  std::string token;             // asked of every call that reaches the core
  // POST "/test/emit" {"event", "payload"} pushes an event through the
  // caller's emit handler, the way the core emits one; a POST to any other
  // "/test/..." path goes to the RPC handler as a Test call, whose error
  // "No such call" answers 404.
  bool test_endpoints = false;
  // A JSON object of deployment settings for the page (its default relay,
  // say): served as the script "/orvane-host-deployment.js", which the
  // page's index.html loads before its own scripts. Empty: none.
  std::string page_deployment_json;
};

// The reply of one call: the JSON text of the value, or the error message.
struct RpcReply {
  bool ok = false;
  std::string text;
};

using RpcDone = std::move_only_function<void(RpcReply)>;
// Called on the I/O thread; `done` may be called from any thread, once.
using RpcHandler = std::function<void(RpcKind kind, std::string record_json, RpcDone done)>;
// An event to emit (name and payload JSON text), from "/test/emit".
using EmitHandler = std::function<void(std::string name, std::string payload_json)>;

class UiHttpServer {
 public:
  // Listens at once; throws std::runtime_error when the port cannot be bound.
  UiHttpServer(ServerOptions options, RpcHandler rpc, EmitHandler emit = {});
  ~UiHttpServer();
  UiHttpServer(const UiHttpServer&) = delete;
  UiHttpServer& operator=(const UiHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:{port}/"
  std::string base_url() const;

  // Sends {"event": name, "payload": payload_json} to every events client.
  void broadcast(std::string_view name, std::string_view payload_json);
  // Clients connected to "/events" right now.
  std::size_t event_clients() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// {"event": name, "payload": payload} with the name written as a JSON string.
std::string event_frame(std::string_view name, std::string_view payload_json);

}  // namespace orvane::testing::ui_host
