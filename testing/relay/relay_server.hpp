#pragma once
// RelayServer: the relay devices sync through, for tests. It listens on
// 127.0.0.1 (an ephemeral port unless the config names one) and serves, on
// the one port, the WebSocket at "/ws" (see relay_hub.hpp for what it does
// with frames) and HTTP routes: "/api/healthz" and "/healthz" (the relay's
// capabilities), "/debug/logs" and "/api/debug/logs" (its recent log lines,
// "?limit=N", 300 by default), the pairing API ("/v1/pair/...", see
// relay_pairing.hpp), the contact API ("/v1/contact/...", see
// relay_contacts.hpp), and whatever a test or a later API adds.
//
// Fault knobs (relay_types.hpp, RouteFault in relay_http.hpp) may be changed
// while the server runs and apply from the next frame or request on. Every
// frame in and out is recorded (unless the config turns that off) and can be
// read or waited for.
//
// Thread-safe: every method may be called from any thread while the server
// runs. The server runs one network thread of its own; route handlers run
// on it and may call the server's methods. The destructor stops the server:
// connections are cut without a Close frame, as when a relay goes away.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/relay/relay_blobs.hpp"
#include "testing/relay/relay_http.hpp"
#include "testing/relay/relay_contacts.hpp"
#include "testing/relay/relay_pairing.hpp"
#include "testing/relay/relay_types.hpp"

namespace orvane::testing::relay {

// One HTTP request the relay answered.
struct HttpRecord {
  std::string method;
  std::string target;
  int status = 0;
};

class RelayServer {
 public:
  // Listens and serves at once; throws std::runtime_error when the port
  // cannot be bound.
  explicit RelayServer(Config config = {});
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Stops serving and cuts every connection; idempotent. Not from a route
  // handler (it waits for the network thread).
  void stop();

  // Goes away as a relay does while it restarts: stops listening (a connect
  // is refused) and cuts every connection without a Close frame; the streams
  // it keeps stay. `set_offline(false)` listens on the same port again and
  // answers false when the port cannot be had. Idempotent; not from a route
  // handler.
  bool set_offline(bool offline);
  bool offline() const;

  int port() const;
  std::string ws_url() const;     // "ws://127.0.0.1:{port}/ws"
  std::string http_base() const;  // "http://127.0.0.1:{port}"

  // --- fault knobs ---
  void set_faults(Faults faults);
  void set_install_faults(const std::string& install_id, Faults faults);
  void clear_install_faults();
  void set_rate_limit(RateLimit limit);
  // Faults are tried in the order added; the first that matches applies.
  void add_route_fault(RouteFault fault);
  void clear_route_faults();

  // The photo blob API ("/things-collections/{id}/blobs/{hash}", see
  // relay_blobs.hpp): what it holds and its fault knobs.
  BlobShelf& blobs();

  // The pairing API's limit on failed redemptions (the count starts anew).
  void set_pairing_limits(PairingLimits limits);
  std::vector<PairingInvite> pairing_invites() const;
  // What the contact API holds (relay_contacts.hpp), oldest first.
  std::vector<ContactCapability> contact_capabilities() const;
  std::vector<ContactRelationship> contact_relationships() const;
  std::vector<PendingContact> pending_contacts() const;

  // Adds or replaces an HTTP route (method and path pattern, relay_http.hpp).
  void add_route(std::string method, std::string pattern, HttpHandler handler);

  // --- streams and connections ---
  // Files a push as if `push.from` had sent it, fanning it out to every
  // connection in the room (the sender's too).
  FiledPush inject_push(InjectedPush push);
  // Files an entry in an install's device inbox and pushes it live
  // ("deviceInboxPush") to that install's connections. An event id already
  // in the inbox keeps its position and is not pushed again.
  FiledPush enqueue_device_inbox(const std::string& install_id, const std::string& event_id,
                                 const std::string& payload);
  std::vector<StreamEntry> room_stream(const std::string& things_collection_id) const;
  std::vector<StreamEntry> inbox_stream(const std::string& things_collection_id, const std::string& install_id) const;
  std::vector<StreamEntry> device_inbox(const std::string& install_id) const;
  std::vector<ConnectionInfo> connections() const;
  // Sends `text` as one text frame, unchecked, to the connections joined as
  // `install_id` (frames no relay would send, for a client's reader);
  // answers how many connections got it.
  std::size_t send_raw(const std::string& install_id, const std::string& text);
  // Closes every connection, or those of one install.
  void close_connections(const std::optional<std::string>& install_id = std::nullopt,
                         CloseMode mode = CloseMode::CloseFrame);
  // Ends the closes held open (CloseMode::CloseFrameHeld) as CloseFrame ends them.
  void release_held_closes();
  // Close frames read from devices so far.
  std::size_t closes_read() const;

  // --- recorded frames and requests ---
  std::vector<FrameRecord> frames() const;
  void clear_frames();
  // The first recorded frame (oldest first) that `match` accepts, waiting up
  // to `timeout` for it; none when none came.
  std::optional<FrameRecord> wait_for_frame(const std::function<bool(const FrameRecord&)>& match,
                                            std::chrono::milliseconds timeout) const;
  // Waits until `done` holds over the recorded frames. Both predicates run
  // under the server's lock and must not call the server.
  bool wait_for_frames(const std::function<bool(const std::vector<FrameRecord>&)>& done,
                       std::chrono::milliseconds timeout) const;
  std::vector<HttpRecord> http_requests() const;
  // The relay's own log lines, oldest first (the last `limit`).
  std::vector<std::string> log_lines(std::size_t limit = 300) const;

  // CPU time the network thread has used so far (for benchmarks: what the
  // relay costs, apart from how busy the machine is).
  std::chrono::nanoseconds network_cpu_time() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing::relay
