/*
 * Pairs sync requests with results that carry no request id, by comparing result type and, for
 * most kinds, collection. One call waits at a time in `pending_`; a result that nobody waits for
 * is kept in `buffered_`, where a later call looks before sending. Each request channel has a
 * number, so the end of an old session can't fail a call made on a newer one. Where locks nest,
 * the order is tx_mu_, pending_mu_, buffered_mu_, and replies are sent with none of them held.
 */
#include "core/relay/sync_rpc.hpp"

#include <fmt/format.h>

#include "core/async/wait.hpp"
#include "core/base/device_log.hpp"
#include "core/relay/outbound_pace.hpp"

namespace orvane::relay {

namespace {

using K = SyncExpect::Kind;
using S = RelaySyncToClient;

// False both when the result is of another type and when it belongs to another collection.
template <class T>
bool same_collection(const SyncExpect& e, const RelaySyncToClient& r) {
  const auto* v = std::get_if<T>(&r.value);
  return v && v->things_collection_id == e.things_collection_id;
}

}  // namespace

bool response_matches(const SyncExpect& expect, const RelaySyncToClient& result) {
  switch (expect.kind) {
    case K::GetInboxStreamEvents: return same_collection<S::GetInboxStreamEventsResult>(expect, result);
    case K::InboxStreamHeads: return same_collection<S::InboxStreamHeadsResult>(expect, result);
    case K::GetThingsCollectionStreamEvents:
      return same_collection<S::GetThingsCollectionStreamEventsResult>(expect, result);
    case K::ThingsCollectionStreamHead: return same_collection<S::ThingsCollectionStreamHeadResult>(expect, result);
    // The device inbox kinds compare the result type alone; the expectation's collection id is
    // ignored.
    case K::GetDeviceInboxEvents: return std::holds_alternative<S::GetDeviceInboxEventsResult>(result.value);
    case K::DeviceInboxHead: return std::holds_alternative<S::DeviceInboxHeadResult>(result.value);
  }
  return false;
}

std::string sync_expect_label(const SyncExpect& expect) {
  switch (expect.kind) {
    case K::GetInboxStreamEvents: return fmt::format("getInboxStreamEvents room={}", expect.things_collection_id);
    case K::InboxStreamHeads: return fmt::format("inboxStreamHeads room={}", expect.things_collection_id);
    case K::GetThingsCollectionStreamEvents:
      return fmt::format("getThingsCollectionStreamEvents room={}", expect.things_collection_id);
    case K::ThingsCollectionStreamHead:
      return fmt::format("thingsCollectionStreamHead room={}", expect.things_collection_id);
    case K::GetDeviceInboxEvents: return "getDeviceInboxEvents";
    case K::DeviceInboxHead: return "deviceInboxHead";
  }
  return {};
}

std::shared_ptr<SyncRpcState> SyncRpcState::create(std::shared_ptr<RelayClock> clock, RelayTimings timings) {
  return std::shared_ptr<SyncRpcState>(new SyncRpcState(std::move(clock), timings));
}

// The coroutine receives a shared_ptr to this state, which keeps it alive while the call is
// suspended. shared_from_this needs the object to be owned by a shared_ptr already, as create()
// arranges.
async::Task<Result<RelaySyncToClient>> SyncRpcState::call(SyncExpect expect, ClientSyncToRelay request) {
  return call_on(shared_from_this(), std::move(expect), std::move(request));
}

async::Task<Result<RelaySyncToClient>> SyncRpcState::call_once(SyncExpect expect, ClientSyncToRelay request) {
  return call_once_on(shared_from_this(), std::move(expect), std::move(request));
}

async::Task<Result<RelaySyncToClient>> SyncRpcState::call_on(std::shared_ptr<SyncRpcState> self, SyncExpect expect,
                                                             ClientSyncToRelay request) {
  if (auto buffered = self->take_buffered(expect)) co_return std::move(*buffered);
  std::uint32_t rate_limited = 0;
  while (true) {
    // `expect` and `request` are copied for each attempt, since a retry needs them again.
    auto attempt = call_once_on(self, expect, request);
    Result<RelaySyncToClient> r = co_await std::move(attempt);
    if (r || !is_rate_limit_message(r.error().message)) co_return r;
    // Counts refusals, not attempts: with rate_limit_retries at 2, the third refusal ends the
    // call, after two pauses. Errors other than a rate limit return at once.
    if (++rate_limited > self->timings_.rate_limit_retries) {
      co_return fail(fmt::format("sync rpc rate limit retries exhausted: {}", r.error().message));
    }
    auto pause = self->clock_->sleep_for(self->timings_.rate_limit_pause);
    co_await std::move(pause);
  }
}

async::Task<Result<RelaySyncToClient>> SyncRpcState::call_once_on(std::shared_ptr<SyncRpcState> self,
                                                                  SyncExpect expect, ClientSyncToRelay request) {
  if (auto buffered = self->take_buffered(expect)) co_return std::move(*buffered);
  // Built now because `expect` is moved into the pending entry below, while the timeout texts
  // still need it.
  const std::string label = sync_expect_label(expect);
  auto [reply_tx, reply_rx] = async::oneshot<Result<RelaySyncToClient>>();
  std::optional<SyncRequestSender> tx;
  std::optional<PendingRequest> displaced;
  {
    // Taken together with the channel, so that a session ending meanwhile
    // either finds this call waiting (and fails it) or left no channel.
    std::lock_guard lock(self->tx_mu_);
    tx = self->request_tx_;
    if (tx) {
      std::lock_guard pending_lock(self->pending_mu_);
      displaced =
          std::exchange(self->pending_, PendingRequest{std::move(expect), std::move(reply_tx), self->channel_});
    }
  }
  if (!tx) co_return fail("websocket not ready for sync");
  // Dropping the displaced entry closes its reply: that call ends with
  // "sync rpc channel closed".
  displaced.reset();
  auto send = tx->send(std::move(request));
  const bool queued = co_await std::move(send);
  // The wait below needs only the reply, so this call's copy of the sender is released first.
  tx.reset();
  if (!queued) co_return fail("websocket task closed");
  Timer timeout = self->clock_->timer_after(self->timings_.sync_timeout);
  while (true) {
    // The reply is tested before the timer, so a result that is ready when the time runs out still
    // wins.
    if (auto reply = reply_rx.try_take()) {
      if (!*reply) co_return fail("sync rpc channel closed");
      co_return std::move(**reply);
    }
    if (timeout.try_take()) {
      device_log::push("sync-rpc", fmt::format("timeout waiting for {}", label));
      co_return fail(fmt::format("sync rpc timeout after 30s waiting for {}", label));
    }
    // Waking only says that one of the two may be ready; the loop goes round to find out which.
    co_await async::WaitAny<async::OneshotReceiver<Result<RelaySyncToClient>>, Timer>(reply_rx, timeout);
  }
}

// Takes the oldest match and removes it, so one buffered result answers one call.
std::optional<RelaySyncToClient> SyncRpcState::take_buffered(const SyncExpect& expect) {
  std::lock_guard lock(buffered_mu_);
  for (auto it = buffered_.begin(); it != buffered_.end(); ++it) {
    if (response_matches(expect, *it)) {
      RelaySyncToClient out = std::move(*it);
      buffered_.erase(it);
      return out;
    }
  }
  return std::nullopt;
}

void SyncRpcState::complete(RelaySyncToClient result) {
  std::optional<PendingRequest> matched;
  {
    std::lock_guard lock(pending_mu_);
    if (pending_ && response_matches(pending_->expect, result)) matched = std::exchange(pending_, std::nullopt);
  }
  if (matched) {
    matched->reply.send(std::move(result));
  } else {
    std::lock_guard lock(buffered_mu_);
    buffered_.push_back(std::move(result));
    // When the buffer is over its limit the oldest result is dropped.
    if (buffered_.size() > kMaxBufferedResults) buffered_.pop_front();
  }
  // A call may have looked in the buffer before this result was stored and registered after
  // `pending_` was checked. Without this second look it would wait although its result is already
  // here.
  try_fill_pending();
}

void SyncRpcState::try_fill_pending() {
  while (true) {
    std::optional<PendingRequest> matched;
    std::optional<RelaySyncToClient> result;
    {
      // Both locks are held while matching, so the entry and its result leave together and no
      // other thread can take either one.
      std::lock_guard lock(pending_mu_);
      if (!pending_) return;
      std::lock_guard lock2(buffered_mu_);
      for (auto it = buffered_.begin(); it != buffered_.end(); ++it) {
        if (response_matches(pending_->expect, *it)) {
          result = std::move(*it);
          buffered_.erase(it);
          matched = std::exchange(pending_, std::nullopt);
          break;
        }
      }
    }
    if (!matched) return;
    matched->reply.send(std::move(*result));
  }
}

// Ends whichever call is waiting, whatever it expects. The error becomes that attempt's result, so
// a rate limit text given here leads call_on to pause and retry.
void SyncRpcState::fail_pending(std::string error) {
  std::optional<PendingRequest> waiting;
  {
    std::lock_guard lock(pending_mu_);
    waiting = std::exchange(pending_, std::nullopt);
  }
  if (waiting) waiting->reply.send(fail(std::move(error)));
}

std::uint64_t SyncRpcState::set_request_tx(std::optional<SyncRequestSender> tx) {
  {
    std::lock_guard lock(buffered_mu_);
    // Results from the previous channel must not answer calls made on the next one.
    buffered_.clear();
  }
  // Read before the move below: a moved-from optional still counts as holding a value.
  const bool closing = !tx;
  std::optional<SyncRequestSender> old;
  std::optional<PendingRequest> waiting;
  std::uint64_t channel = 0;
  {
    std::lock_guard lock(tx_mu_);
    old = std::exchange(request_tx_, std::move(tx));
    // Each change of channel takes a new number, closing included. The caller keeps the returned
    // number to pass to end_request_channel.
    channel = ++channel_;
    if (closing) {
      std::lock_guard pending_lock(pending_mu_);
      waiting = std::exchange(pending_, std::nullopt);
    }
  }
  // The reply and `old` are let go outside the locks.
  if (waiting) waiting->reply.send(fail("sync channel closed"));
  return channel;
}

// Ends a session by number, and may arrive after a newer one has begun. If channel 4 is open when
// 3 ends, the sender and the buffer stay, a call registered under 3 fails with `error`, and one
// registered under 4 goes on waiting.
void SyncRpcState::end_request_channel(std::uint64_t channel, std::string error) {
  std::optional<SyncRequestSender> old;
  std::optional<PendingRequest> waiting;
  {
    std::lock_guard lock(tx_mu_);
    if (channel_ == channel && request_tx_) {
      old = std::exchange(request_tx_, std::nullopt);
      ++channel_;
    }
    std::lock_guard pending_lock(pending_mu_);
    if (pending_ && pending_->channel <= channel) waiting = std::exchange(pending_, std::nullopt);
  }
  // The buffer is cleared only if this call closed the current channel; otherwise its contents may
  // belong to the newer session.
  if (old) {
    std::lock_guard lock(buffered_mu_);
    buffered_.clear();
  }
  if (waiting) waiting->reply.send(fail(std::move(error)));
}

std::size_t SyncRpcState::buffered_count() const {
  std::lock_guard lock(buffered_mu_);
  return buffered_.size();
}

bool SyncRpcState::has_pending() const {
  std::lock_guard lock(pending_mu_);
  return pending_.has_value();
}

}  // namespace orvane::relay
