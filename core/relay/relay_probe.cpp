/*
 * Races the opening of a WebSocket against a timer and reports which came first.
 */
#include "core/relay/relay_probe.hpp"

#include "core/relay/relay_url.hpp"
#include "core/relay/ws_connection.hpp"

namespace orvane::relay {

async::Task<Result<void>> check_relay_reachable(std::shared_ptr<RelayNetwork> network, std::string url,
                                                Clock::duration timeout, std::shared_ptr<RelayClock> clock) {
  const std::string trimmed(trim_space(url));
  if (trimmed.empty()) co_return fail("relay URL is empty");
  if (!clock) clock = steady_relay_clock();
  WsOpening opening = open_ws(std::move(network), trimmed);
  Timer timer = clock->timer_after(timeout);
  // Each wake checks both sources anew, the result before the timer, so an opening that finishes
  // together with the time-out still counts as reachable.
  while (true) {
    if (auto r = opening.result.try_take()) {
      // Two layers are unwrapped: an empty `*r` means the sending side went away without an
      // answer, an error in `**r` is the opening's own failure.
      if (!*r) co_return fail("relay unreachable: connection attempt dropped");
      if (!**r) co_return fail("relay unreachable: " + (**r).error().message);
      // The connection goes here, cut without a Close frame.
      co_return Result<void>{};
    }
    if (timer.try_take()) {
      opening.cancel();
      co_return fail("relay connection timed out");
    }
    co_await async::WaitAny<async::OneshotReceiver<Result<std::unique_ptr<WsConnection>>>, Timer>(opening.result,
                                                                                                  timer);
  }
}

}  // namespace orvane::relay
