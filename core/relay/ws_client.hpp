#pragma once
// WsClient: the application's one handle on the relay WebSocket session.
// It owns no socket: the session task (ws_session.hpp) does, one task per
// connect. The handle keeps what the task and everybody else share (the
// connection parameters, the welcome fields, the subscribed collections,
// the session generation, whether the relay confirmed the join) and a
// command channel into the running task.
//
// The session generation identifies the current session: it grows by one on
// every connect and every disconnect, and a task whose generation is no
// longer the client's stops at its next check without touching the newer
// session's state.
//
// Error texts: "websocket not connected" (no session task runs) and
// "websocket task closed" (the task's end of the command channel is gone).
//
// Thread-safe. One lock guards the shared state; it is held only for short
// steps that never wait (a disconnect queues its command without waiting
// for room), and before the push transport's own lock when both are taken.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/bounded.hpp"
#include "core/async/keyed_lock.hpp"
#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/relay/relay_clock.hpp"
#include "core/relay/relay_network.hpp"
#include "core/relay/relay_services.hpp"
#include "core/relay/sync_rpc.hpp"
#include "core/relay/ws_relay_transport.hpp"
#include "core/state/app_state.hpp"

namespace orvane::relay {

struct ConnectParams {
  std::string relay_url;
  std::string things_collection_id;  // joined at session start
  std::string install_id;
};

// A command for the session task.
struct WsCommand {
  enum class Kind { Disconnect, Subscribe, Unsubscribe, RequestCatchUp };
  Kind kind = Kind::Disconnect;
  std::string things_collection_id;
};
using WsCommandSender = async::BoundedSender<WsCommand>;
using WsCommandReceiver = async::BoundedReceiver<WsCommand>;

struct WsClientInner {
  std::optional<ConnectParams> connect_params;  // never cleared
  std::optional<std::string> connection_id;
  std::optional<std::string> relay_build_id;
  std::optional<std::uint32_t> wire_proto;
  std::set<std::string> subscribed_things_collection_ids;
  std::optional<WsCommandSender> command_tx;  // while a session task runs
  std::uint64_t session_generation = 0;
  bool relay_joined = false;
};

// A copy of the client state for diagnostics.
struct WsDebugSnapshot {
  std::vector<std::string> subscribed_things_collection_ids;  // sorted by bytes
  std::optional<std::string> relay_url;
  std::optional<std::string> join_things_collection_id;
  std::optional<std::string> connection_id;
  std::optional<std::string> relay_build_id;
  std::optional<std::uint32_t> wire_proto;
  std::uint64_t session_generation = 0;
  bool ws_task_running = false;
};

struct WsClientOptions {
  // Empty slots get placeholders (relay_services.hpp).
  RelayServices services;
  std::shared_ptr<RelayClock> clock;  // the steady clock when empty
  RelayTimings timings;
  std::shared_ptr<RelayNetwork> network;  // the shared network thread when empty
  // Where session tasks run; the connecting caller's runtime when null.
  async::Runtime* runtime = nullptr;
};

class WsClient final : public RelayClient, public std::enable_shared_from_this<WsClient> {
 public:
  static std::shared_ptr<WsClient> create(std::shared_ptr<WsRelayTransport> transport, WsClientOptions options = {});

  // --- RelayClient ---
  // Records the id; queues Subscribe only when joined, the id is new and is
  // not the join collection.
  async::Task<Result<void>> subscribe_things_collection(std::string things_collection_id) override;
  // Forgets the id; queues Unsubscribe whenever joined (also for an id not
  // recorded, and for the join collection).
  async::Task<Result<void>> unsubscribe_things_collection(std::string things_collection_id) override;
  async::Task<Result<void>> request_catch_up(std::string things_collection_id) override;
  bool is_connected() override;
  std::optional<std::string> current_relay_url() override;
  // Writes "disconnect" to the device log, then disconnect_inner().
  void disconnect() override;
  async::Task<void> connect_relay_session(std::shared_ptr<AppState> state, std::string relay_url,
                                          std::string things_collection_id) override;

  // Ends the current session from this side: a new generation, not joined,
  // no subscriptions, Disconnect sent to the task (dropped with a trace when
  // its channel is full: the task ends anyway once the channel closes), no
  // push sender. The connection parameters and welcome fields stay.
  void disconnect_inner();
  bool is_session_active(std::uint64_t generation) const;
  WsDebugSnapshot debug_snapshot() const;
  void set_relay_joined(bool joined);

  // Runs `f(inner)` under the client's lock; `f` must not wait.
  template <class F>
  auto with_inner(F f) const -> decltype(f(std::declval<WsClientInner&>())) {
    std::lock_guard lock(mu_);
    return f(inner_);
  }

  const std::shared_ptr<WsRelayTransport>& transport() const { return transport_; }
  const std::shared_ptr<SyncRpcState>& sync_rpc() const { return sync_rpc_; }
  const RelayServices& services() const { return services_; }
  const std::shared_ptr<RelayClock>& clock() const { return clock_; }
  const RelayTimings& timings() const { return timings_; }
  const std::shared_ptr<RelayNetwork>& network() const { return network_; }
  async::Runtime* runtime() const { return runtime_; }
  // Serialises connects: a second one starts once the first spawned its task.
  async::KeyedLock& connect_lock() { return connect_lock_; }

  // Session tasks and capability probes of this client still running; a
  // test waits for none before it lets go of the runtime.
  std::size_t tasks_in_flight() const { return tasks_in_flight_.load(); }
  // Frames the sessions of this client have read and handled, pings and
  // pongs included (diagnostics; a test waits on it instead of on time).
  std::uint64_t frames_read() const { return frames_read_.load(); }
  void count_frame_read() { ++frames_read_; }
  // Counts one task in flight while it lives. A task takes it as a by-value
  // parameter, made where the task is created: a spawned task waits in the
  // runtime's queue before its body runs, and it must count from the spawn
  // on, or a test could see none in flight and drop the runtime with the
  // task still queued.
  class TaskInFlight {
   public:
    explicit TaskInFlight(std::shared_ptr<WsClient> client) : client_(std::move(client)) { ++client_->tasks_in_flight_; }
    ~TaskInFlight() {
      if (client_) --client_->tasks_in_flight_;
    }
    TaskInFlight(TaskInFlight&& o) noexcept : client_(std::move(o.client_)) {}
    TaskInFlight& operator=(TaskInFlight&&) = delete;

   private:
    std::shared_ptr<WsClient> client_;
  };

 private:
  WsClient(std::shared_ptr<WsRelayTransport> transport, WsClientOptions options);
  async::Task<Result<void>> queue(WsCommandSender tx, WsCommand command);

  const std::shared_ptr<WsRelayTransport> transport_;
  const RelayServices services_;
  const std::shared_ptr<RelayClock> clock_;
  const RelayTimings timings_;
  const std::shared_ptr<RelayNetwork> network_;
  async::Runtime* const runtime_;
  const std::shared_ptr<SyncRpcState> sync_rpc_;
  mutable std::mutex mu_;
  mutable WsClientInner inner_;
  async::KeyedLock connect_lock_;
  std::atomic<std::size_t> tasks_in_flight_{0};
  std::atomic<std::uint64_t> frames_read_{0};
};

}  // namespace orvane::relay
