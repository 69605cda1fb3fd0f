// Each fault knob of the test relay's WebSocket side does what it says, for
// the whole server and for one install.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>

#include "testing/relay/relay_server.hpp"
#include "testing/relay/relay_test_client.hpp"

namespace orvane::testing::relay {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Waits up to `timeout` for a frame of `type` and parses its text. A timeout gives null JSON, so
// callers test is_null() both for an expected frame that is missing and for one that must stay
// away.
json next(RelayTestClient& c, std::string_view type, std::chrono::milliseconds timeout = kPatience) {
  auto f = c.next_of_type(type, timeout);
  return f ? json::parse(f->text) : json();
}

class RelayFaultsTest : public ::testing::Test {
 protected:
  // Connects a client and waits for the relay's answer to the join, so a push sent afterwards by
  // another client already finds this one in the room. A test whose fault must hold from the join
  // on sets it before calling this. The check is an EXPECT because a gtest ASSERT can't be used in
  // a function that returns a value.
  std::unique_ptr<RelayTestClient> joined(const std::string& room, const std::string& install) {
    auto c = std::make_unique<RelayTestClient>(server.port());
    c->join(room, install);
    EXPECT_FALSE(next(*c, "joined").is_null());
    return c;
  }

  // gtest builds a new fixture for each test, so streams and faults don't carry over. The clients
  // are locals of the test body and are therefore gone before this server is destroyed.
  RelayServer server;
};

TEST_F(RelayFaultsTest, DelayedAcksComeLaterThanTheFanOut) {
  Faults f;
  f.ack_delay = 300ms;
  server.set_faults(f);
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  // Taken before the push is sent, so the time until the ack covers the whole delay and the 300ms
  // bound holds on a slow machine too.
  auto sent = std::chrono::steady_clock::now();
  a->push("room", "e1", "t", "p");
  auto pushed = b->next_of_type("push");
  auto ack = a->next_of_type("pushAck");
  ASSERT_TRUE(pushed && ack);
  EXPECT_GE(ack->at - sent, 300ms);
  EXPECT_LT(pushed->at, ack->at);
  // The log is waited on rather than read once, so the test doesn't depend on the record being
  // marked Sent by the time the client has the ack.
  EXPECT_TRUE(server.wait_for_frame(
      [](const FrameRecord& r) { return r.type == "pushAck" && r.fate == Fate::Sent; }, kPatience));
}

TEST_F(RelayFaultsTest, DroppedAcksAreWithheldButThePushIsFiledAndFannedOut) {
  Faults f;
  // The fault is a count: the ack of e1 uses it up and the ack of e2 goes out.
  f.drop_acks = 1;
  server.set_faults(f);
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  a->push("room", "e1", "t", "p");
  a->push("room", "e2", "t", "p");
  EXPECT_EQ(next(*a, "pushAck")["envelopeId"], "e2");
  // The extra wait shows that the ack of e1 was withheld and not just overtaken by that of e2.
  EXPECT_FALSE(a->next_of_type("pushAck", 200ms));
  EXPECT_EQ(next(*b, "push")["envelopeId"], "e1");
  EXPECT_EQ(server.room_stream("room").size(), 2u);
  auto dropped = server.wait_for_frame([](const FrameRecord& r) { return r.fate == Fate::Dropped; }, kPatience);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->type, "pushAck");
  // A dropped frame is logged with the text it would have carried, which is how the test tells
  // whose ack was lost.
  EXPECT_EQ(json::parse(dropped->text)["envelopeId"], "e1");

  // Re-pushing the unacknowledged envelope gets its ack at the same position.
  a->push("room", "e1", "t", "p");
  json ack = next(*a, "pushAck");
  EXPECT_EQ(ack["envelopeId"], "e1");
  // e1 was filed first and e2 took position 2, so filing e1 a second time would have given 3 here.
  EXPECT_EQ(ack["sequenceId"], 1);
}

TEST_F(RelayFaultsTest, DroppedPushesSkipOneInstallOnly) {
  Faults f;
  f.drop_pushes = 1;
  // Set for ib alone, so the count of one is spent on e1 at ib while ic still gets both pushes.
  server.set_install_faults("ib", f);
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  auto c = joined("room", "ic");
  a->push("room", "e1", "t", "p");
  a->push("room", "e2", "t", "p");
  EXPECT_EQ(next(*b, "push")["envelopeId"], "e2");
  EXPECT_EQ(next(*c, "push")["envelopeId"], "e1");
  EXPECT_EQ(next(*c, "push")["envelopeId"], "e2");
  // The sender can't tell that a push was dropped on its way to ib: it gets both acks and no
  // error.
  EXPECT_EQ(a->received_count("error"), 0u);
  EXPECT_TRUE(a->wait_for_count("pushAck", 2));
}

TEST_F(RelayFaultsTest, ReorderedPushesArriveInSwappedPairsAndALoneOneAfterTheHold) {
  Faults f;
  f.reorder_pushes = true;
  // The hold has to outlast the gap between the two pushes. e1 waits, e2 arrives within the 3s and
  // goes out first, then e1 follows, so ib reads positions 2, 1.
  f.reorder_hold = 3s;
  server.set_install_faults("ib", f);
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  a->push("room", "e1", "t", "p");
  a->push("room", "e2", "t", "p");
  json first = next(*b, "push");
  json second = next(*b, "push");
  EXPECT_EQ(first["envelopeId"], "e2");
  EXPECT_EQ(first["sequenceId"], 2);
  EXPECT_EQ(second["envelopeId"], "e1");

  // No partner follows e3, so it goes out when the hold ends. The shorter hold keeps that wait
  // brief.
  f.reorder_hold = 100ms;
  server.set_install_faults("ib", f);
  a->push("room", "e3", "t", "p");
  EXPECT_EQ(next(*b, "push")["envelopeId"], "e3");
}

TEST_F(RelayFaultsTest, ClosesAfterTheNthFrameInEitherMode) {
  struct Case {
    CloseMode mode;
    bool close_frame;
  };
  // One server serves both rounds. In the second round e1 is already in the room stream, but a
  // repeated push is acked too, so the check on the ack holds in either round.
  for (const Case& c : {Case{CloseMode::CloseFrame, true}, Case{CloseMode::Abrupt, false}}) {
    Faults f;
    // Counts the frames the client sends: the join is the first and the push the second.
    f.close_after_frames = 2;
    f.close_mode = c.mode;
    server.set_faults(f);
    auto a = joined("room", "ia");
    a->push("room", "e1", "t", "p");
    // The second frame is still answered before the relay closes.
    EXPECT_FALSE(next(*a, "pushAck").is_null());
    auto end = a->wait_closed();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->close_frame, c.close_frame);
    // An abrupt end carries no Close frame and so no code. 1001 is the WebSocket code for an
    // endpoint that is going away.
    if (c.close_frame) {
      EXPECT_EQ(end->code, 1001);
    }
  }
}

TEST_F(RelayFaultsTest, RefusedSyncApiAnswersInvalidJsonWhilePushesGoOn) {
  Faults f;
  f.refuse_sync_api = true;
  server.set_faults(f);
  auto a = joined("room", "ia");
  // One request for a device inbox and one for a room stream, both well formed. They get the same
  // answer as text that can't be read, so a device can't tell the two apart by the error.
  for (const char* req : {R"({"type":"deviceInboxHead"})",
                          R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"room","afterSequence":0,"limit":100})"}) {
    a->send(req);
    EXPECT_EQ(next(*a, "error"), json({{"type", "error"}, {"message", "invalid json"}})) << req;
  }
  a->push("room", "e1", "t", "p");
  EXPECT_FALSE(next(*a, "pushAck").is_null());
  auto health = http_request(server.port(), "GET", "/api/healthz");
  EXPECT_EQ(json::parse(health.body)["syncApi"], false);
}

TEST_F(RelayFaultsTest, HeldRoomPagesGoOutAsTheyWereReadAtTheNextChangeOfTheFaults) {
  auto a = joined("room", "ia");
  for (const char* e : {"e1", "e2"}) a->push("room", e, "t", "p");
  // Both envelopes must be filed before the first page is asked for, or the pages would depend on
  // timing.
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(next(*a, "pushAck").is_null());
  // One page passes and the next one is held: page(0) brings e1 at once, page(1) reads e2 and
  // waits.
  server.set_install_faults("ia", Faults{.pages_before_hold = 1});
  auto page = [&](int after) {
    a->send(fmt::format(R"({{"type":"getThingsCollectionStreamEvents","thingsCollectionId":"room","afterSequence":{},"limit":1}})",
                        after));
  };
  const char* kResult = "getThingsCollectionStreamEventsResult";
  page(0);
  EXPECT_EQ(next(*a, kResult)["events"].size(), 1u);
  page(1);
  a->send(R"({"type":"thingsCollectionStreamHead","thingsCollectionId":"room"})");
  EXPECT_FALSE(next(*a, "thingsCollectionStreamHeadResult").is_null());  // other sync answers go on
  EXPECT_TRUE(next(*a, kResult, 300ms).is_null());
  a->push("room", "e3", "t", "p");  // filed after the page was read
  // e3 has to be in the stream before the page is released, otherwise the hasMore check below
  // would prove nothing.
  ASSERT_FALSE(next(*a, "pushAck").is_null());
  server.clear_install_faults();
  const json held = next(*a, kResult);
  ASSERT_EQ(held["events"].size(), 1u);
  EXPECT_EQ(held["events"][0]["eventId"], "e2");
  // When the page was read, e2 was the last event. Had it been read on release, e3 would have made
  // this true.
  EXPECT_EQ(held["hasMore"], false);
}

TEST_F(RelayFaultsTest, ASilentRelayLeavesPingsUnansweredButStillAnswersFrames) {
  Faults f;
  f.answer_pings = false;
  server.set_install_faults("quiet", f);
  auto quiet = joined("room", "quiet");
  auto chatty = joined("room", "chatty");
  quiet->ping("are you there");
  chatty->ping("are you there");
  // Sent on the same connection after the ping, so once its ack is back the relay has already read
  // the ping. That makes the count of zero pongs below more than a matter of timing.
  quiet->push("room", "e1", "t", "p");
  EXPECT_FALSE(next(*quiet, "pushAck").is_null());
  EXPECT_TRUE(wait_until([&] { return chatty->pongs() > 0; }));
  EXPECT_EQ(chatty->pongs(), 1u);
  EXPECT_EQ(quiet->pongs(), 0u);
}

TEST_F(RelayFaultsTest, InstallFaultsApplyFromTheJoinAndReplaceTheServersOwn) {
  Faults server_wide;
  server_wide.drop_acks = kAlways;
  server.set_faults(server_wide);
  // Default faults for an install take the place of the server's and aren't merged with them, so
  // `good` gets its ack while `plain` loses its own.
  server.set_install_faults("good", Faults{});
  auto plain = joined("room", "plain");
  auto good = joined("room", "good");
  plain->push("room", "e1", "t", "p");
  good->push("room", "e2", "t", "p");
  EXPECT_FALSE(next(*good, "pushAck").is_null());
  EXPECT_FALSE(plain->next_of_type("pushAck", 200ms));

  // The open connection of `good` falls back to the server's faults at once, without a new join,
  // so the ack of e3 is dropped.
  server.clear_install_faults();
  good->push("room", "e3", "t", "p");
  EXPECT_FALSE(good->next_of_type("pushAck", 200ms));
}

TEST_F(RelayFaultsTest, ClosingOneInstallsConnectionsLeavesTheOthers) {
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  server.close_connections(std::string("ia"), CloseMode::CloseFrame);
  auto end = a->wait_closed();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->close_frame);
  b->push("room", "e1", "t", "p");
  EXPECT_FALSE(next(*b, "pushAck").is_null());
  // The relay may forget the connection a little after the client has seen it end, so the list is
  // polled before it is read.
  EXPECT_TRUE(wait_until([&] { return server.connections().size() == 1; }));
  auto left = server.connections();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].install_id, "ib");
}

TEST_F(RelayFaultsTest, UnansweredJoinsStillTakeEffect) {
  Faults f;
  f.answer_joins = false;
  server.set_install_faults("waiting", f);
  // Made by hand because joined() expects the very answer that is withheld here.
  RelayTestClient waiting(server.port());
  waiting.join("room", "waiting");
  EXPECT_FALSE(waiting.next_of_type("joined", 200ms));
  // The join took effect: a push of another device in the room reaches it.
  auto other = joined("room", "other");
  other->push("room", "e1", "t", "p");
  EXPECT_TRUE(waiting.next_of_type("push"));
}

TEST_F(RelayFaultsTest, OfflineCutsConnectionsRefusesNewOnesAndComesBackWithItsStreams) {
  auto a = joined("room", "ia");
  a->push("room", "e1", "t", "p");
  ASSERT_FALSE(next(*a, "pushAck").is_null());
  // Kept from before the outage, both to try a connection while the relay is away and to check
  // that it returns on the same port, so devices can keep their URL.
  const int port = server.port();

  server.set_offline(true);
  EXPECT_TRUE(server.offline());
  auto closed = a->wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->close_frame) << "a relay that goes away sends no Close frame";
  EXPECT_THROW(RelayTestClient refused(port), std::runtime_error);

  ASSERT_TRUE(server.set_offline(false));
  EXPECT_FALSE(server.offline());
  EXPECT_EQ(server.port(), port);
  auto b = joined("room", "ib");
  b->push("room", "e2", "t", "p");
  // e1 holds position 1 from before the outage. A stream started afresh would give 1 here.
  EXPECT_EQ(next(*b, "pushAck")["sequenceId"], 2) << "the room stream outlived the outage";
  EXPECT_EQ(server.room_stream("room").size(), 2u);
}

}  // namespace
}  // namespace orvane::testing::relay
