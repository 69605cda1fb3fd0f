#pragma once
// SyncRpcState: how callers anywhere send one sync request over the current
// relay session and wait for its answer, while the session task owns the
// socket. The protocol carries no request id: a result is matched to the
// waiting call by its kind and Things collection id. There is one pending
// slot; a second call displaces the first ("sync rpc channel closed").
// Results nobody waits for are buffered (oldest first, at most
// kMaxBufferedResults; the oldest gives way) until a call asks for them or
// the session starts or ends.
//
// Error texts a caller sees: "websocket not ready for sync" (no session),
// "websocket task closed", "sync rpc channel closed", "sync rpc timeout after
// 30s waiting for {label}", "sync channel closed", "connection lost",
// "disconnected", "relay error: {message}" and, after 61 rate-limited
// attempts, "sync rpc rate limit retries exhausted: {last error}".
//
// Each request channel a session installs has its own number; a session
// that ends closes its own channel (end_request_channel), which fails the
// waiting call sent through it, so no call outlives the connection it was
// written to.
//
// Thread-safe. Its locks are held only for short steps that never wait;
// they are taken in the order `tx`, `pending`, `buffered`.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async/bounded.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/relay/relay_clock.hpp"
#include "core/relay/sync_wire.hpp"

namespace orvane::relay {

// The result a call waits for.
struct SyncExpect {
  enum class Kind {
    GetInboxStreamEvents,
    InboxStreamHeads,
    GetThingsCollectionStreamEvents,
    ThingsCollectionStreamHead,
    GetDeviceInboxEvents,
    DeviceInboxHead,
  };
  Kind kind = Kind::DeviceInboxHead;
  // Compared byte for byte with the result's; unused by the device-inbox kinds.
  std::string things_collection_id;
};

// Whether `result` answers `expect`: the same kind and, for the collection
// kinds, exactly the same Things collection id.
bool response_matches(const SyncExpect& expect, const RelaySyncToClient& result);
// "getInboxStreamEvents room={}", ..., "deviceInboxHead".
std::string sync_expect_label(const SyncExpect& expect);

using SyncRequestSender = async::BoundedSender<ClientSyncToRelay>;

class SyncRpcState : public std::enable_shared_from_this<SyncRpcState> {
 public:
  static constexpr std::size_t kMaxBufferedResults = 64;

  static std::shared_ptr<SyncRpcState> create(std::shared_ptr<RelayClock> clock, RelayTimings timings);

  // The matching result, a buffered one without writing the request, or an
  // error text; rate-limited attempts are retried after a pause.
  async::Task<Result<RelaySyncToClient>> call(SyncExpect expect, ClientSyncToRelay request);
  // One attempt of call().
  async::Task<Result<RelaySyncToClient>> call_once(SyncExpect expect, ClientSyncToRelay request);

  // The oldest buffered result that matches, taken out of the buffer.
  std::optional<RelaySyncToClient> take_buffered(const SyncExpect& expect);
  // Hands a result read by the session to the waiting call, or buffers it.
  void complete(RelaySyncToClient result);
  // Delivers buffered results to the waiting call while one matches.
  void try_fill_pending();
  // Ends the waiting call, if any, with `error`.
  void fail_pending(std::string error);
  // A session starts (a sender) or ends (none): the buffer is emptied, and
  // at the end a waiting call fails with "sync channel closed". Answers the
  // number of the channel installed.
  std::uint64_t set_request_tx(std::optional<SyncRequestSender> tx);
  // The session of channel `channel` ended: that channel is taken away
  // when it is still the current one, and a waiting call sent through it
  // (or an older one) fails with `error`.
  void end_request_channel(std::uint64_t channel, std::string error);

  std::size_t buffered_count() const;
  bool has_pending() const;

 private:
  struct PendingRequest {
    SyncExpect expect;
    async::OneshotSender<Result<RelaySyncToClient>> reply;
    std::uint64_t channel = 0;  // the request channel it was sent through
  };
  SyncRpcState(std::shared_ptr<RelayClock> clock, RelayTimings timings)
      : clock_(std::move(clock)), timings_(timings) {}
  static async::Task<Result<RelaySyncToClient>> call_on(std::shared_ptr<SyncRpcState> self, SyncExpect expect,
                                                        ClientSyncToRelay request);
  static async::Task<Result<RelaySyncToClient>> call_once_on(std::shared_ptr<SyncRpcState> self, SyncExpect expect,
                                                             ClientSyncToRelay request);

  const std::shared_ptr<RelayClock> clock_;
  const RelayTimings timings_;
  mutable std::mutex pending_mu_;
  std::optional<PendingRequest> pending_;
  std::mutex tx_mu_;
  std::optional<SyncRequestSender> request_tx_;
  std::uint64_t channel_ = 0;  // the number of the last channel installed
  mutable std::mutex buffered_mu_;
  std::deque<RelaySyncToClient> buffered_;
};

}  // namespace orvane::relay
