#pragma once
// WsRelayTransport: the slot through which the sync engine hands pushes to
// whichever relay session runs. It holds the sending end of the session's
// push channel, or nothing while no session runs; the relay client fills
// and clears it. One per process, shared by the sync engine and WsClient.
//
// Thread-safe; its lock is held only to copy or replace the sender.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/bounded.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"

namespace orvane::relay {

// One push for the session task.
struct PushWireMsg {
  std::string things_collection_id;
  std::string envelope_id;
  std::string thing_id;
  std::string payload;  // the envelope's JSON text
  std::vector<std::string> recipient_install_ids;
  // Told once the push frame was written (success) or why it was not.
  std::optional<async::OneshotSender<Result<void>>> reply;
};

inline constexpr std::size_t kSessionChannelCapacity = 32;
using PushSender = async::BoundedSender<PushWireMsg>;
using PushReceiver = async::BoundedReceiver<PushWireMsg>;

class WsRelayTransport {
 public:
  // Replaces the sender; the one replaced is let go, which closes its
  // channel once no other copy is left.
  void set_push_sender(std::optional<PushSender> sender);
  bool has_push_sender() const;

  // Hands `message` (its reply is set here) to the session and waits for the
  // session's answer: "not connected to relay" with no session, "websocket
  // task closed" when its channel is closed, "websocket task closed before
  // push frame sent" when the session went away with the push unanswered,
  // else what the session answered.
  async::Task<Result<void>> send_push_wire(PushWireMsg message);
  // Queues `message` at once when the session's channel has room, behind
  // those queued before it: the receiver of the session's answer. None when
  // the channel is full (`message` is left as it was); "not connected to
  // relay" or "websocket task closed" as send_push_wire.
  Result<std::optional<async::OneshotReceiver<Result<void>>>> try_queue_push_wire(PushWireMsg& message);

 private:
  mutable std::mutex mu_;
  std::optional<PushSender> sender_;
};

}  // namespace orvane::relay
