#include "core/relay/ws_relay_transport.hpp"

namespace orvane::relay {

void WsRelayTransport::set_push_sender(std::optional<PushSender> sender) {
  std::optional<PushSender> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(sender_, std::move(sender));
  }
}

bool WsRelayTransport::has_push_sender() const {
  std::lock_guard lock(mu_);
  return sender_.has_value();
}

Result<std::optional<async::OneshotReceiver<Result<void>>>> WsRelayTransport::try_queue_push_wire(
    PushWireMsg& message) {
  std::optional<PushSender> sender;
  {
    std::lock_guard lock(mu_);
    sender = sender_;
  }
  if (!sender) return fail("not connected to relay");
  auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
  message.reply = std::move(reply_tx);
  switch (sender->try_send(message)) {
    case async::TrySend::Sent: return std::optional<async::OneshotReceiver<Result<void>>>(std::move(reply_rx));
    case async::TrySend::Full: message.reply.reset(); return std::optional<async::OneshotReceiver<Result<void>>>();
    case async::TrySend::Closed: break;
  }
  return fail("websocket task closed");
}

async::Task<Result<void>> WsRelayTransport::send_push_wire(PushWireMsg message) {
  std::optional<PushSender> sender;
  {
    std::lock_guard lock(mu_);
    sender = sender_;
  }
  if (!sender) co_return fail("not connected to relay");
  auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
  message.reply = std::move(reply_tx);
  auto send = sender->send(std::move(message));
  const bool queued = co_await std::move(send);
  sender.reset();
  if (!queued) co_return fail("websocket task closed");
  auto wait = reply_rx.recv();
  std::optional<Result<void>> reply = co_await std::move(wait);
  if (!reply) co_return fail("websocket task closed before push frame sent");
  co_return std::move(*reply);
}

}  // namespace orvane::relay
