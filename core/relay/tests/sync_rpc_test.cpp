/*
 * Exercises SyncRpcState, which pairs requests sent over a session's channel with the results that
 * come back. A test installs the channel with set_request_tx, starts a call on the runtime, takes
 * the request from the receiving end and plays the relay by calling complete or fail_pending. One
 * call at a time can wait in the pending slot, and results that do not match it are buffered for
 * later calls. Timeouts and retry pauses run on a manual clock, so a test has to see the timer
 * armed before it advances time.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/relay/sync_rpc.hpp"
#include "core/relay/tests/relay_test_support.hpp"

using namespace orvane;
using namespace orvane::relay;
using namespace std::chrono_literals;
using K = SyncExpect::Kind;
using S = RelaySyncToClient;
using C = ClientSyncToRelay;
using Reply = Result<RelaySyncToClient>;

namespace {

RelaySyncToClient head(std::string collection, std::uint64_t last) {
  return {S::ThingsCollectionStreamHeadResult{std::move(collection), last}};
}
SyncExpect expect_head(std::string collection) { return {K::ThingsCollectionStreamHead, std::move(collection)}; }
C ask_head(std::string collection) { return {C::ThingsCollectionStreamHead{std::move(collection)}}; }

// Only for a successful reply that holds a stream head: std::get throws on any other kind.
std::uint64_t last_of(const Reply& r) { return std::get<S::ThingsCollectionStreamHeadResult>(r->value).last_sequence_id; }

class SyncRpcTest : public ::testing::Test {
 protected:
  // The fixture keeps session_tx and hands out copies, so one channel can stand for several
  // sessions in a row and stays open when the rpc state lets go of its copy.
  SyncRpcTest() {
    auto [tx, r] = async::bounded_channel<ClientSyncToRelay>(32);
    session_tx = std::move(tx);
    rx = std::move(r);
  }

  // Returns before the call has necessarily run, so tests wait for its request or for the pending
  // slot before they act on it.
  std::future<Reply> start(SyncExpect e, ClientSyncToRelay r) {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    // The lambda captures nothing and takes everything as parameters. Parameters are moved into
    // the coroutine's frame, whereas captures would stay in the temporary lambda, which is gone
    // once this statement ends.
    rt.spawn([](std::shared_ptr<SyncRpcState> rpc, SyncExpect e, ClientSyncToRelay r,
                std::shared_ptr<std::promise<Reply>> p) -> async::Task<void> {
      auto call = rpc->call(std::move(e), std::move(r));
      p->set_value(co_await std::move(call));
    }(rpc, std::move(e), std::move(r), p));
    return f;
  }

  // The next request the session got, waiting for it.
  std::optional<ClientSyncToRelay> next_request() {
    std::optional<ClientSyncToRelay> out;
    // Polls until a request arrives. If the wait times out, out stays empty and the caller's
    // ASSERT_TRUE fails.
    testkit::wait_until([&] {
      if (auto v = rx.try_take()) {
        out = std::move(*v);
        return true;
      }
      return false;
    });
    return out;
  }

  // Waits until a call occupies the pending slot.
  void wait_pending() { ASSERT_TRUE(testkit::wait_until([&] { return rpc->has_pending(); })); }

  async::Runtime rt{2};
  std::shared_ptr<ManualRelayClock> clock = std::make_shared<ManualRelayClock>();
  // Default timings, from which come the 30 s timeout and the 250 ms retry pause the tests below
  // expect.
  std::shared_ptr<SyncRpcState> rpc = SyncRpcState::create(clock, RelayTimings{});
  std::optional<SyncRequestSender> session_tx;
  async::BoundedReceiver<ClientSyncToRelay> rx;
};

TEST(SyncRpcMatch, CollectionResultsMatchTheExactIdAndDeviceInboxResultsAnyInstall) {
  struct Case {
    SyncExpect expect;
    RelaySyncToClient result;
    bool matches;
  };
  // Collection ids are compared exactly, without folding case or trimming spaces, and the result
  // must also be of the expected kind. Device inbox expectations carry an empty id and accept a
  // result for any install.
  const std::vector<Case> cases = {
      {expect_head("c1"), head("c1", 1), true},
      {expect_head("c1"), head("C1", 1), false},
      {expect_head("c1"), head(" c1", 1), false},
      {{K::GetThingsCollectionStreamEvents, "c1"}, head("c1", 1), false},
      {{K::GetThingsCollectionStreamEvents, "c1"}, {S::GetThingsCollectionStreamEventsResult{"c1", {}, false}}, true},
      {{K::GetInboxStreamEvents, "c1"}, {S::GetInboxStreamEventsResult{"c1", {}}}, true},
      {{K::InboxStreamHeads, "c1"}, {S::InboxStreamHeadsResult{"c2", {}}}, false},
      {{K::DeviceInboxHead, ""}, {S::DeviceInboxHeadResult{"any-install", 4}}, true},
      {{K::GetDeviceInboxEvents, ""}, {S::GetDeviceInboxEventsResult{"other", {}, false}}, true},
      {{K::GetDeviceInboxEvents, ""}, {S::DeviceInboxHeadResult{"other", 4}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(response_matches(c.expect, c.result), c.matches) << sync_expect_label(c.expect);
  // Labels name the collection after "room=", and device inbox kinds have no such part. The
  // timeout message and its log line contain this label.
  EXPECT_EQ(sync_expect_label({K::GetInboxStreamEvents, "c"}), "getInboxStreamEvents room=c");
  EXPECT_EQ(sync_expect_label({K::DeviceInboxHead, ""}), "deviceInboxHead");
}

TEST_F(SyncRpcTest, WithoutASessionACallFailsAtOnce) {
  EXPECT_EQ(start(expect_head("c1"), ask_head("c1")).get().error().message, "websocket not ready for sync");
}

TEST_F(SyncRpcTest, AClosedRequestChannelFailsTheCall) {
  // The block below destroys the receiver while the sender is still installed. The call therefore
  // finds a channel but cannot send on it, and its error differs from the one for having no
  // session.
  rpc->set_request_tx(session_tx);
  { auto gone = std::move(rx); }
  EXPECT_EQ(start(expect_head("c1"), ask_head("c1")).get().error().message, "websocket task closed");
}

TEST_F(SyncRpcTest, ABufferedResultIsReturnedWithoutWritingTheRequest) {
  rpc->set_request_tx(session_tx);
  // No call is waiting, so the result goes to the buffer, where the next matching call finds it.
  rpc->complete(head("c1", 5));
  EXPECT_EQ(last_of(start(expect_head("c1"), ask_head("c1")).get()), 5u);
  EXPECT_FALSE(rx.try_take());
}

TEST_F(SyncRpcTest, AResultForAnotherCollectionIsBufferedForALaterCallOldestFirst) {
  rpc->set_request_tx(session_tx);
  auto waiting = start(expect_head("c1"), ask_head("c1"));
  ASSERT_TRUE(next_request());
  rpc->complete(head("c2", 1));
  rpc->complete(head("c2", 2));
  EXPECT_EQ(rpc->buffered_count(), 2u);
  // Neither c2 result may wake the call for c1; the short real wait gives a wrong wake-up time to
  // show.
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  rpc->complete(head("c1", 9));
  EXPECT_EQ(last_of(waiting.get()), 9u);
  EXPECT_EQ(last_of(start(expect_head("c2"), ask_head("c2")).get()), 1u);
  EXPECT_EQ(last_of(start(expect_head("c2"), ask_head("c2")).get()), 2u);
}

TEST_F(SyncRpcTest, ASecondCallDisplacesTheFirst) {
  rpc->set_request_tx(session_tx);
  auto first = start(expect_head("c1"), ask_head("c1"));
  ASSERT_TRUE(next_request());
  auto second = start(expect_head("c2"), ask_head("c2"));
  // The second call takes over the single slot, which ends the first one without any answer from
  // the relay.
  EXPECT_EQ(first.get().error().message, "sync rpc channel closed");
  ASSERT_TRUE(next_request());
  rpc->complete(head("c2", 3));
  EXPECT_EQ(last_of(second.get()), 3u);
}

TEST_F(SyncRpcTest, EndingTheSessionFailsTheWaitingCallAndEmptiesTheBuffer) {
  rpc->set_request_tx(session_tx);
  auto waiting = start(expect_head("c1"), ask_head("c1"));
  ASSERT_TRUE(next_request());
  rpc->complete(head("c2", 1));
  // An empty sender means there is no session any more. Buffered results go as well, so a later
  // session cannot be answered with them.
  rpc->set_request_tx(std::nullopt);
  EXPECT_EQ(waiting.get().error().message, "sync channel closed");
  EXPECT_EQ(rpc->buffered_count(), 0u);
}

TEST_F(SyncRpcTest, StartingASessionEmptiesTheBufferButLeavesTheWaitingCall) {
  rpc->set_request_tx(session_tx);
  auto waiting = start(expect_head("c1"), ask_head("c1"));
  ASSERT_TRUE(next_request());
  rpc->complete(head("c2", 1));
  // Unlike the empty sender above, a new channel keeps the waiting call, and a result that arrives
  // afterwards still completes it.
  rpc->set_request_tx(session_tx);
  EXPECT_EQ(rpc->buffered_count(), 0u);
  EXPECT_TRUE(rpc->has_pending());
  rpc->complete(head("c1", 4));
  EXPECT_EQ(last_of(waiting.get()), 4u);
}

// Each set_request_tx returns a larger number that identifies that installation.
// end_request_channel fails the waiting call only if the call was sent under the number given, and
// an outdated number does not remove a newer channel.
TEST_F(SyncRpcTest, ASessionThatEndsFailsTheCallSentThroughItsChannelOnly) {
  // Its own channel: the call fails and no channel is left.
  const std::uint64_t first = rpc->set_request_tx(session_tx);
  auto waiting = start(expect_head("c1"), ask_head("c1"));
  ASSERT_TRUE(next_request());
  rpc->end_request_channel(first, "disconnected");
  EXPECT_EQ(waiting.get().error().message, "disconnected");
  EXPECT_EQ(start(expect_head("c1"), ask_head("c1")).get().error().message, "websocket not ready for sync");

  // A replaced session ending late leaves the newer channel and its call.
  const std::uint64_t old = rpc->set_request_tx(session_tx);
  const std::uint64_t current = rpc->set_request_tx(session_tx);
  EXPECT_GT(current, old);
  auto later = start(expect_head("c2"), ask_head("c2"));
  ASSERT_TRUE(next_request());
  rpc->end_request_channel(old, "connection lost");
  EXPECT_TRUE(rpc->has_pending());
  rpc->complete(head("c2", 7));
  EXPECT_EQ(last_of(later.get()), 7u);

  // A call sent through the older channel fails once that session ends,
  // though a newer one started meanwhile.
  auto stale = start(expect_head("c3"), ask_head("c3"));
  ASSERT_TRUE(next_request());
  rpc->set_request_tx(session_tx);
  rpc->end_request_channel(current, "connection lost");
  EXPECT_EQ(stale.get().error().message, "connection lost");
  // c4 matches no waiting call, so its result is buffered before the call starts and no request
  // has to be taken from rx.
  EXPECT_EQ(last_of([&] {
              rpc->complete(head("c4", 1));
              return start(expect_head("c4"), ask_head("c4")).get();
            }()),
            1u);
}

TEST_F(SyncRpcTest, NoAnswerInThirtySecondsTimesOutAndALateResultIsConsumedByTheStaleEntry) {
  rpc->set_request_tx(session_tx);
  // Taken before the call starts, so the timeout line is sure to fall after the mark.
  testkit::DeviceLogMark mark;
  auto waiting = start(expect_head("c1"), ask_head("c1"));
  ASSERT_TRUE(next_request());
  // Advancing before the timer is armed would let the time pass unnoticed, and the call would then
  // wait a full 30 s more.
  ASSERT_TRUE(clock->wait_for_timer_in(30s));
  clock->advance(29999ms);
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  clock->advance(1ms);
  EXPECT_EQ(waiting.get().error().message, "sync rpc timeout after 30s waiting for thingsCollectionStreamHead room=c1");
  EXPECT_EQ(mark.matching("[sync-rpc] timeout waiting for thingsCollectionStreamHead room=c1").size(), 1u);
  // The entry stays in the slot: a matching late result is dropped there,
  // another is buffered.
  rpc->complete(head("c1", 1));
  EXPECT_EQ(rpc->buffered_count(), 0u);
  // The first late result freed the slot, so this one, though for the same collection, finds
  // nobody waiting.
  rpc->complete(head("c1", 2));
  EXPECT_EQ(rpc->buffered_count(), 1u);
}

// Every retry writes its request again, so three refusals and one success take four requests. The
// mixed case in the message shows that the rate limit is recognised regardless of case.
TEST_F(SyncRpcTest, RateLimitedAttemptsAreRetriedAfterAPauseUntilOneSucceeds) {
  rpc->set_request_tx(session_tx);
  auto waiting = start(expect_head("c1"), ask_head("c1"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(next_request());
    // fail_pending acts on the call in the slot, so the slot must be occupied first.
    wait_pending();
    rpc->fail_pending("relay error: Rate Limit exceeded");
    ASSERT_TRUE(clock->wait_for_timer_in(250ms)) << i;
    clock->advance(250ms);
  }
  ASSERT_TRUE(next_request());
  wait_pending();
  rpc->complete(head("c1", 8));
  EXPECT_EQ(last_of(waiting.get()), 8u);
}

// 61 attempts are the first one plus 60 retries. The final error puts its own prefix before the
// relay's last message.
TEST_F(SyncRpcTest, SixtyOneRateLimitedAttemptsInARowGiveUp) {
  rpc->set_request_tx(session_tx);
  auto waiting = start(expect_head("c1"), ask_head("c1"));
  int requests = 0;
  for (int i = 0; i < 61; ++i) {
    ASSERT_TRUE(next_request()) << i;
    ++requests;
    wait_pending();
    rpc->fail_pending("relay error: rate limit exceeded: at most 60 frames per 5000 ms");
    // After the last refusal (i = 60) no pause follows, so waiting for a timer there would fail.
    if (i < 60) {
      ASSERT_TRUE(clock->wait_for_timer_in(250ms)) << i;
      clock->advance(250ms);
    }
  }
  EXPECT_EQ(waiting.get().error().message,
            "sync rpc rate limit retries exhausted: relay error: rate limit exceeded: at most 60 frames per 5000 ms");
  EXPECT_EQ(requests, 61);
  EXPECT_FALSE(rx.try_take());
}

// An error that is not about the rate limit is neither retried nor given a prefix.
TEST_F(SyncRpcTest, OtherErrorsEndTheCallUnchanged) {
  rpc->set_request_tx(session_tx);
  auto waiting = start(expect_head("c1"), ask_head("c1"));
  ASSERT_TRUE(next_request());
  wait_pending();
  rpc->fail_pending("relay error: invalid json");
  EXPECT_EQ(waiting.get().error().message, "relay error: invalid json");
}

}  // namespace
