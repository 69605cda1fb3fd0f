/*
 * Exercises the client's own bookkeeping without opening a socket. The fixture plants a command
 * channel and connection parameters in the client's inner state, so the client behaves as if a
 * session task were running while the test holds the receiving end. Tests then call the public
 * methods and compare the queued commands and the debug snapshot with what a real task would have
 * been told. A case that needs a session must plant it first, since a fresh client has none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/relay/ws_client.hpp"

using namespace orvane;
using namespace orvane::relay;

namespace {

class WsClientTest : public ::testing::Test {
 protected:
  // Puts the client in the state of a running session: a command channel
  // the test reads, connection parameters, joined or not.
  void pretend_session(bool joined) {
    // The capacity of 32 matters to the full-channel test, which queues exactly that many commands
    // before disconnecting.
    auto [tx, rx] = async::bounded_channel<WsCommand>(32);
    commands = std::move(rx);
    client->with_inner([&](WsClientInner& in) {
      in.command_tx = std::move(tx);
      in.connect_params = ConnectParams{"ws://127.0.0.1:1/ws", "join", "me"};
      in.relay_joined = joined;
    });
  }

  // Drains what is waiting without blocking. The outer optional is empty when nothing is queued;
  // an empty inner one means the channel has ended. A command without a collection keeps its
  // trailing space, as in "disconnect ".
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    while (auto c = commands.try_take()) {
      if (!*c) break;
      // Indexed by the numeric value of the command kind, so the names must stay in the order of
      // that enumeration.
      const char* kinds[] = {"disconnect", "subscribe", "unsubscribe", "catch-up"};
      out.push_back(std::string(kinds[static_cast<int>((*c)->kind)]) + " " + (*c)->things_collection_id);
    }
    return out;
  }

  Result<void> run(async::Task<Result<void>> t) { return rt.block_on(std::move(t)); }

  async::Runtime rt{1};
  std::shared_ptr<WsClient> client = WsClient::create(std::make_shared<WsRelayTransport>());
  WsCommandReceiver commands;
};

TEST_F(WsClientTest, BeforeAnyConnectNothingIsRunning) {
  EXPECT_FALSE(client->is_connected());
  EXPECT_FALSE(client->current_relay_url());
  auto snap = client->debug_snapshot();
  EXPECT_FALSE(snap.relay_url);
  EXPECT_FALSE(snap.join_things_collection_id);
  EXPECT_FALSE(snap.ws_task_running);
  EXPECT_EQ(snap.session_generation, 0u);
  // With no session the call fails at once with its own message, distinct from the one for a task
  // that has gone.
  EXPECT_EQ(run(client->request_catch_up("c")).error().message, "websocket not connected");
}

TEST_F(WsClientTest, DisconnectRaisesTheGenerationAndKeepsTheLastUrl) {
  // Even with nothing to stop, a disconnect moves the generation from 0 to 1.
  client->disconnect();
  EXPECT_EQ(client->debug_snapshot().session_generation, 1u);
  pretend_session(true);
  // Read before the second disconnect, so that the same number can be shown active first and stale
  // afterwards.
  const std::uint64_t generation = client->debug_snapshot().session_generation;
  EXPECT_TRUE(client->is_session_active(generation));
  EXPECT_TRUE(client->is_connected());
  client->disconnect();
  EXPECT_FALSE(client->is_session_active(generation));
  EXPECT_FALSE(client->is_connected());
  EXPECT_EQ(client->current_relay_url(), "ws://127.0.0.1:1/ws");
  EXPECT_EQ(queued(), (std::vector<std::string>{"disconnect "}));
  EXPECT_FALSE(client->debug_snapshot().ws_task_running);
}

// Before the join the wanted ids are only recorded and no command is queued. The snapshot lists
// them sorted: b is added before a, yet a comes first.
TEST_F(WsClientTest, SubscriptionsBeforeTheJoinWaitInTheSet) {
  pretend_session(false);
  EXPECT_TRUE(run(client->subscribe_things_collection("b")));
  EXPECT_TRUE(run(client->subscribe_things_collection("a")));
  EXPECT_EQ(client->debug_snapshot().subscribed_things_collection_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(run(client->unsubscribe_things_collection("b")));
  EXPECT_EQ(client->debug_snapshot().subscribed_things_collection_ids, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(queued().empty());
}

// Of the three subscribe calls only the first queues a command: the second repeats a known id, and
// the third names the collection the session already joined.
TEST_F(WsClientTest, WhileJoinedOnlyNewCollectionsOtherThanTheJoinAreSubscribed) {
  pretend_session(true);
  EXPECT_TRUE(run(client->subscribe_things_collection("c1")));
  EXPECT_TRUE(run(client->subscribe_things_collection("c1")));
  EXPECT_TRUE(run(client->subscribe_things_collection("join")));
  // Unsubscribing is sent whenever joined, known or not, the join too.
  EXPECT_TRUE(run(client->unsubscribe_things_collection("never-seen")));
  EXPECT_TRUE(run(client->unsubscribe_things_collection("join")));
  EXPECT_TRUE(run(client->request_catch_up("c1")));
  EXPECT_EQ(queued(), (std::vector<std::string>{"subscribe c1", "unsubscribe never-seen", "unsubscribe join",
                                                "catch-up c1"}));
}

TEST_F(WsClientTest, ATaskGoneWithoutTeardownIsReportedClosed) {
  // Destroying the receiver while the client still holds the sender imitates a task that ended
  // without clearing the client's state.
  pretend_session(true);
  { auto gone = std::move(commands); }
  EXPECT_EQ(run(client->request_catch_up("c")).error().message, "websocket task closed");
  EXPECT_EQ(run(client->subscribe_things_collection("c2")).error().message, "websocket task closed");
  // The id stays recorded for the next session.
  EXPECT_EQ(client->debug_snapshot().subscribed_things_collection_ids, (std::vector<std::string>{"c2"}));
}

TEST_F(WsClientTest, ADisconnectNeverWaitsForRoomInAFullCommandChannel) {
  pretend_session(true);
  // Fills all 32 places, c0 to c31; with no task reading, one more waiting send could not finish.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(run(client->request_catch_up("c" + std::to_string(i))));
  client->disconnect();  // returns although the channel is full
  // The task still sees the channel end once it has drained it.
  EXPECT_EQ(queued().size(), 32u);
  // A present outer value with an empty inner one is the end of the channel. The drain above has
  // already met that end once, so it can be read again.
  auto end = commands.try_take();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

}  // namespace
