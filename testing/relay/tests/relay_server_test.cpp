/*
 * Runs a relay inside the test process, connects real WebSocket clients to it and checks both the
 * frames they get and what the relay has filed. Most tests join a few clients to a room, push, and
 * take the answers by type. An ack or a joined answer is also the signal that the relay has
 * handled the step before it, so tests wait for those before they look at the server's state. That
 * something doesn't arrive is shown by a short wait that has to time out. A server with other
 * settings replaces the default one before any client connects.
 */
#include "testing/relay/relay_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <thread>

#include "testing/relay/relay_test_client.hpp"

namespace orvane::testing::relay {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Stands in `inboxInstallId` when a push has no recipients and was filed in the room stream.
constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";

// Turns a missing frame into null JSON, so comparing it with an expected value fails the check
// instead of reading an empty optional.
json frame_json(const std::optional<ReceivedFrame>& f) {
  if (!f) return json();
  return json::parse(f->text);
}

// The next frame of `type`, as JSON (null when none came in time).
json next(RelayTestClient& c, std::string_view type, std::chrono::milliseconds timeout = kPatience) {
  return frame_json(c.next_of_type(type, timeout));
}

class RelayServerTest : public ::testing::Test {
 protected:
  // Called again by a test that needs its own configuration; the assignment then destroys the
  // server made in SetUp. That has to happen before clients connect, since they take their port
  // from the current server.
  void start(Config config = {}) { server = std::make_unique<RelayServer>(std::move(config)); }

  // A client joined to `room` as `install`, its welcome and joined taken.
  std::unique_ptr<RelayTestClient> joined(const std::string& room, const std::string& install) {
    auto c = std::make_unique<RelayTestClient>(server->port());
    // Both greetings are taken off the queue here, so a later untyped next() returns the first
    // frame that the test itself caused.
    EXPECT_FALSE(next(*c, "welcome").is_null());
    c->join(room, install);
    EXPECT_EQ(next(*c, "joined"), json({{"type", "joined"}, {"thingsCollectionId", room}}));
    return c;
  }

  // Gives each test a server with the default configuration.
  void SetUp() override { start(); }

  std::unique_ptr<RelayServer> server;
};

TEST_F(RelayServerTest, TwoClientsExchangePushesWithAcksAndSequenceNumbers) {
  // Built by hand because joined() would take the welcome that is checked here.
  auto a = std::make_unique<RelayTestClient>(server->port());
  json welcome = next(*a, "welcome");
  EXPECT_EQ(welcome["buildId"], "orvane-test-relay");
  EXPECT_EQ(welcome["wireProto"], 5);
  a->join("room", "ia");
  next(*a, "joined");
  // Joined before the first push, so b receives both live instead of having to catch up.
  auto b = joined("room", "ib");

  a->push("room", "e1", "t1", R"({"envelopeId":"e1","text":"hé \"there\""})");
  a->push("room", "e2", "t2", "p2");
  json ack1 = next(*a, "pushAck");
  EXPECT_EQ(ack1["thingsCollectionId"], "room");
  EXPECT_EQ(ack1["envelopeId"], "e1");
  EXPECT_EQ(ack1["inboxInstallId"], kNil);
  EXPECT_EQ(ack1["sequenceId"], 1);
  EXPECT_TRUE(ack1["relayTs"].is_string());
  EXPECT_EQ(next(*a, "pushAck")["sequenceId"], 2);

  json p1 = next(*b, "push");
  // Comparing the whole object also rules out extra fields. `relayTs` is taken from the ack: the
  // sender and the receiver are given the same timestamp.
  EXPECT_EQ(p1, json({{"type", "push"},
                      {"thingsCollectionId", "room"},
                      {"from", "ia"},
                      {"envelopeId", "e1"},
                      {"thingId", "t1"},
                      {"payload", R"({"envelopeId":"e1","text":"hé \"there\""})"},
                      {"inboxInstallId", kNil},
                      {"sequenceId", 1},
                      {"relayTs", ack1["relayTs"]}}));
  EXPECT_EQ(next(*b, "push")["sequenceId"], 2);

  b->push("room", "e3", "t3", "p3");
  // Senders share the room's numbering, so b's first push follows a's two and gets 3.
  EXPECT_EQ(next(*b, "pushAck")["sequenceId"], 3);
  json p3 = next(*a, "push");
  EXPECT_EQ(p3["from"], "ib");
  EXPECT_EQ(p3["sequenceId"], 3);

  // A sender never gets its own pushes back.
  EXPECT_FALSE(a->next_of_type("push", 200ms));
  // No further wait is needed, since the 200ms spent on a also gave b's own push time to come
  // back.
  EXPECT_FALSE(b->next_of_type("push", 0ms));
  EXPECT_EQ(server->room_stream("room").size(), 3u);
}

TEST_F(RelayServerTest, SubscribersOfARoomGetItsPushesUntilTheyUnsubscribe) {
  auto a = joined("room", "ia");
  // Joined to another room, so what it receives from `room` comes from the subscription alone.
  auto s = joined("other", "is");
  s->subscribe("room");
  EXPECT_EQ(next(*s, "subscribed"), json({{"type", "subscribed"}, {"thingsCollectionId", "room"}}));
  a->push("room", "e1", "t", "p");
  EXPECT_EQ(next(*s, "push")["envelopeId"], "e1");

  s->unsubscribe("room");
  EXPECT_EQ(next(*s, "unsubscribed"), json({{"type", "unsubscribed"}, {"thingsCollectionId", "room"}}));
  a->push("room", "e2", "t", "p");
  // Takes the acks of e1 and e2. After the second one the relay has handled e2, and the wait below
  // covers just its possible delivery.
  next(*a, "pushAck");
  next(*a, "pushAck");
  EXPECT_FALSE(s->next_of_type("push", 200ms));

  // Each room numbers its own stream from 1.
  s->push("other", "x1", "t", "p");
  EXPECT_EQ(next(*s, "pushAck")["sequenceId"], 1);
}

TEST_F(RelayServerTest, AnEnvelopeFiledOnceIsAckedAtItsPositionAndNotFannedOutAgain) {
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  a->push("room", "e1", "t", "p");
  a->push("room", "e2", "t", "p");
  // The same envelope again, with e2 filed in between. Its ack names position 1, the place of the
  // first filing, and the stream stays at two entries.
  a->push("room", "e1", "t", "p");
  next(*a, "pushAck");
  next(*a, "pushAck");
  json again = next(*a, "pushAck");
  EXPECT_EQ(again["envelopeId"], "e1");
  EXPECT_EQ(again["sequenceId"], 1);
  EXPECT_TRUE(b->wait_for_count("push", 2));
  // The total has to stay at two, so a third push arriving within 200ms would fail the test.
  EXPECT_FALSE(b->wait_for_count("push", 3, 200ms));
  EXPECT_EQ(server->room_stream("room").size(), 2u);
}

TEST_F(RelayServerTest, PushesWithRecipientsGoToTheirInboxStreams) {
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  auto c = joined("room", "ic");
  a->push("room", "e1", "t", "p", {"ib"});
  json ack = next(*a, "pushAck");
  // With a recipient the ack names that install's inbox, and the sequence belongs to this inbox
  // stream.
  EXPECT_EQ(ack["inboxInstallId"], "ib");
  EXPECT_EQ(ack["sequenceId"], 1);
  json p = next(*b, "push");
  EXPECT_EQ(p["inboxInstallId"], "ib");
  EXPECT_EQ(p["sequenceId"], 1);
  EXPECT_FALSE(c->next_of_type("push", 200ms));
  // A directed push isn't copied to the room stream, so an install that reads the room later won't
  // find it there.
  EXPECT_TRUE(server->room_stream("room").empty());
  ASSERT_EQ(server->inbox_stream("room", "ib").size(), 1u);
  EXPECT_EQ(server->inbox_stream("room", "ib")[0].from, "ia");

  // The room stream keeps its own numbering beside the inbox streams.
  a->push("room", "e2", "t", "p");
  // Still 1: the push to ib's inbox used no number of the room.
  EXPECT_EQ(next(*a, "pushAck")["sequenceId"], 1);
}

TEST_F(RelayServerTest, PushesTheRelayRefusesNameTheirEnvelope) {
  auto lone = std::make_unique<RelayTestClient>(server->port());
  // A push needs a join first. The error carries the envelope id, so the sender can tell which
  // push failed.
  lone->push("room", "e0", "t", "p");
  EXPECT_EQ(next(*lone, "error"), json({{"type", "error"}, {"message", "push before join"}, {"envelopeId", "e0"}}));

  auto a = joined("room", "ia");
  struct Case {
    std::string payload;
    const char* message;  // null: accepted
  };
  // The limit is inclusive: 65536 characters pass and one more is refused. The same envelope id
  // serves for each case, and since refused pushes get errors rather than acks, the ack at the end
  // belongs to the last one.
  const Case cases[] = {
      {"", "push payload empty"},
      {std::string(65537, 'x'), "push payload too long"},
      {std::string(65536, 'x'), nullptr},
  };
  for (const auto& c : cases) {
    a->push("room", "e", "t", c.payload);
    if (c.message) {
      json e = next(*a, "error");
      EXPECT_EQ(e["message"], c.message);
      EXPECT_EQ(e["envelopeId"], "e");
    } else {
      EXPECT_EQ(next(*a, "pushAck")["envelopeId"], "e");
    }
  }
}

TEST_F(RelayServerTest, UnreadableFramesAreAnsweredInvalidJsonAndTheConnectionGoesOn) {
  auto a = std::make_unique<RelayTestClient>(server->port());
  next(*a, "welcome");
  for (const char* text : {"not json", "[1]", R"({"type":"Join","thingsCollectionId":"c","installId":"i"})",
                           R"({"type":"join"})", R"({"type":"hello"})"}) {
    a->send(text);
    EXPECT_EQ(next(*a, "error"), json({{"type", "error"}, {"message", "invalid json"}})) << text;
  }
  // The text is a valid join, but it comes as a binary message and is refused for that.
  a->send_binary(R"({"type":"join","thingsCollectionId":"c","installId":"i"})");
  EXPECT_EQ(next(*a, "error")["message"], "invalid json");
  // After the errors above the same connection can still join, so a bad frame costs the client no
  // more than an error.
  a->join("c", "i");
  EXPECT_FALSE(next(*a, "joined").is_null());
}

TEST_F(RelayServerTest, CatchUpPagesThroughWhatWasPushed) {
  auto a = joined("room", "ia");
  // Switched off so that a burst of 250 pushes can't run into the limit.
  server->set_rate_limit(RateLimit{false});
  for (int i = 1; i <= 250; ++i) a->push("room", "e" + std::to_string(i), "t", "payload " + std::to_string(i));
  // The acks show that the stream is complete before the reader asks for its head.
  ASSERT_TRUE(a->wait_for_count("pushAck", 250));

  auto b = joined("room", "ib");
  b->send(R"({"type":"thingsCollectionStreamHead","thingsCollectionId":"room"})");
  EXPECT_EQ(next(*b, "thingsCollectionStreamHeadResult"),
            json({{"type", "thingsCollectionStreamHeadResult"}, {"thingsCollectionId", "room"}, {"lastSequenceId", 250}}));

  // Both the cursor for the next request and the expected number of the next event, since
  // sequences start at 1 and have no gaps.
  std::uint64_t after = 0;
  std::vector<bool> more;
  while (true) {
    b->send(R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"room","afterSequence":)" +
            std::to_string(after) + R"(,"limit":100})");
    json page = next(*b, "getThingsCollectionStreamEventsResult");
    // Ends the test on a timeout; the code below needs a real page to read `hasMore` from.
    ASSERT_FALSE(page.is_null());
    EXPECT_EQ(page["thingsCollectionId"], "room");
    for (const auto& e : page["events"]) {
      ++after;
      EXPECT_EQ(e["sequenceId"], after);
      EXPECT_EQ(e["eventId"], "e" + std::to_string(after));
      EXPECT_EQ(e["payload"], "payload " + std::to_string(after));
      EXPECT_TRUE(e["relayTs"].is_string());
    }
    more.push_back(page["hasMore"]);
    if (!page["hasMore"]) break;
  }
  EXPECT_EQ(after, 250u);
  // 250 events at 100 a page give 100, 100 and 50, and only the last page says that nothing
  // follows.
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));

  struct Page {
    const char* request;
    std::size_t events;
    bool has_more;
  };
  // Without a limit a page holds 100 events. After 245 there are 5 left. A cursor at the end or
  // past it, and a room nobody has used, give an empty page and not an error.
  const Page pages[] = {
      {R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"room","afterSequence":0})", 100, true},
      {R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"room","afterSequence":245,"limit":100})", 5, false},
      {R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"room","afterSequence":250,"limit":100})", 0, false},
      {R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"room","afterSequence":900,"limit":100})", 0, false},
      {R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"nowhere","afterSequence":0,"limit":100})", 0, false},
  };
  for (const auto& p : pages) {
    b->send(p.request);
    json page = next(*b, "getThingsCollectionStreamEventsResult");
    EXPECT_EQ(page["events"].size(), p.events) << p.request;
    EXPECT_EQ(page["hasMore"], p.has_more) << p.request;
  }
}

TEST_F(RelayServerTest, InboxStreamsAreReadByTheirOwnInstall) {
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  for (const char* e : {"e1", "e2", "e3"}) a->push("room", e, "t", std::string("p-") + e, {"ib"});
  ASSERT_TRUE(a->wait_for_count("pushAck", 3));

  b->send(R"({"type":"inboxStreamHeads","thingsCollectionId":"room","installIds":["ib"]})");
  EXPECT_EQ(next(*b, "inboxStreamHeadsResult")["heads"], json::parse(R"([{"installId":"ib","lastSequenceId":3}])"));
  // Asks for one event after position 1 in a stream of three: it gets event 2, and `hasMore` is
  // true because of event 3.
  b->send(R"({"type":"getInboxStreamEvents","thingsCollectionId":"room","streams":[{"installId":"ib","afterSequence":1}],"limit":1})");
  json r = next(*b, "getInboxStreamEventsResult");
  ASSERT_EQ(r["streams"].size(), 1u);
  EXPECT_EQ(r["streams"][0]["installId"], "ib");
  EXPECT_EQ(r["streams"][0]["hasMore"], true);
  ASSERT_EQ(r["streams"][0]["events"].size(), 1u);
  EXPECT_EQ(r["streams"][0]["events"][0]["sequenceId"], 2);
  EXPECT_EQ(r["streams"][0]["events"][0]["payload"], "p-e2");

  b->send(R"({"type":"inboxStreamHeads","thingsCollectionId":"room","installIds":[]})");
  // An empty list of installs is a valid question with an empty answer.
  EXPECT_EQ(next(*b, "inboxStreamHeadsResult")["heads"], json::array());

  // Another install's inbox is not the reader's to see.
  a->send(R"({"type":"getInboxStreamEvents","thingsCollectionId":"room","streams":[{"installId":"ib","afterSequence":0}]})");
  json refused = next(*a, "error");
  // The refusal concerns a read and not a push, so there is no envelope to name.
  EXPECT_FALSE(refused.contains("envelopeId"));
  EXPECT_NE(refused["message"].get<std::string>().find("another install"), std::string::npos);
}

TEST_F(RelayServerTest, DeviceInboxesAreFilledPushedLiveAndCaughtUp) {
  // A device inbox belongs to an install, and a connection without a join has none, so the request
  // is refused.
  auto lone = std::make_unique<RelayTestClient>(server->port());
  lone->send(R"({"type":"deviceInboxHead"})");
  EXPECT_FALSE(next(*lone, "error").is_null());

  auto b = joined("room", "ib");
  auto other = joined("room", "ix");
  EXPECT_EQ(server->enqueue_device_inbox("ib", "ev1", "ping 1").sequence_id, 1u);
  EXPECT_EQ(server->enqueue_device_inbox("ib", "ev2", "ping 2").sequence_id, 2u);
  // The event id identifies the entry. Adding it again files nothing, reports a duplicate and
  // returns the position of the first filing.
  FiledPush again = server->enqueue_device_inbox("ib", "ev1", "ping 1");
  EXPECT_TRUE(again.duplicate);
  EXPECT_EQ(again.sequence_id, 1u);

  json live = next(*b, "deviceInboxPush");
  EXPECT_EQ(live["installId"], "ib");
  EXPECT_EQ(live["sequenceId"], 1);
  EXPECT_EQ(live["eventId"], "ev1");
  EXPECT_EQ(live["payload"], "ping 1");
  EXPECT_EQ(next(*b, "deviceInboxPush")["sequenceId"], 2);
  // The repeated ev1 isn't pushed a second time. By the time this wait is over, the other install
  // would have had its frame as well, so 0ms is enough for it.
  EXPECT_FALSE(b->next_of_type("deviceInboxPush", 200ms));
  EXPECT_FALSE(other->next_of_type("deviceInboxPush", 0ms));

  b->send(R"({"type":"deviceInboxHead"})");
  EXPECT_EQ(next(*b, "deviceInboxHeadResult"),
            json({{"type", "deviceInboxHeadResult"}, {"installId", "ib"}, {"lastSequenceId", 2}}));
  // The cursor is exclusive: after position 1 the page starts with ev2.
  b->send(R"({"type":"getDeviceInboxEvents","afterSequence":1,"limit":100})");
  json page = next(*b, "getDeviceInboxEventsResult");
  EXPECT_EQ(page["installId"], "ib");
  EXPECT_EQ(page["hasMore"], false);
  ASSERT_EQ(page["events"].size(), 1u);
  EXPECT_EQ(page["events"][0]["eventId"], "ev2");
}

TEST_F(RelayServerTest, InjectedPushesAreFiledAndFannedOutAsAPeersWould) {
  auto a = joined("room", "ia");
  // No client named `peer` is connected. The push is filed under that sender and delivered to the
  // room, and the empty last field means that it has no recipients.
  FiledPush filed = server->inject_push(InjectedPush{"room", "peer", "e1", "t1", "p", {}});
  EXPECT_EQ(filed.sequence_id, 1u);
  EXPECT_EQ(filed.inbox_install_id, kNil);
  json p = next(*a, "push");
  EXPECT_EQ(p["from"], "peer");
  EXPECT_EQ(p["sequenceId"], 1);
}

TEST_F(RelayServerTest, RawFramesGoAsTheyStandToTheConnectionsOfOneInstall) {
  auto a = joined("room", "ia");
  auto b = joined("room", "ib");
  // The text isn't valid JSON because of what trails it, which shows that the relay neither parses
  // nor rewrites it. The result is the number of connections it was sent to.
  EXPECT_EQ(server->send_raw("ia", R"({"type":"pushAck","envelopeId":"e1"} trailing)"), 1u);
  // Taken without a type and compared as text, since the frame can't be parsed. This relies on
  // joined() having emptied the queue.
  auto got = a->next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, R"({"type":"pushAck","envelopeId":"e1"} trailing)");
  EXPECT_FALSE(b->next(100ms));
  EXPECT_EQ(server->send_raw("nobody", "x"), 0u);
}

TEST_F(RelayServerTest, PingsAreAnsweredWithPongs) {
  auto a = joined("room", "ia");
  a->ping("hello");
  a->ping();
  // Waits for at least two and then checks for exactly two, so a surplus pong that has already
  // arrived fails the test.
  EXPECT_TRUE(wait_until([&] { return a->pongs() >= 2; }));
  EXPECT_EQ(a->pongs(), 2u);
}

TEST_F(RelayServerTest, RateLimitAnswersFramesOverTheWindowAndRecoversAfterIt) {
  // A window far longer than the test, so the join and the pushes fall in
  // one window however slowly they arrive.
  Config config;
  // Five frames in a window.
  config.rate_limit = RateLimit{true, 5, 600s};
  start(config);
  auto a = joined("room", "ia");  // the join is the window's first frame
  // The join and e0 to e3 fill the window of five, so e4 and e5 are over it and get an error each
  // in place of an ack.
  for (int i = 0; i < 6; ++i) a->push("room", "e" + std::to_string(i), "t", "p");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(next(*a, "pushAck")["envelopeId"], "e" + std::to_string(i));
  json limited = next(*a, "error");
  EXPECT_NE(limited["message"].get<std::string>().find("rate limit"), std::string::npos);
  // The limit applies to frames of whatever kind, and the error doesn't say which push was lost. A
  // sender has to work that out from the missing ack.
  EXPECT_FALSE(limited.contains("envelopeId"));
  EXPECT_TRUE(next(*a, "error").is_object());
  EXPECT_EQ(a->received_count("pushAck"), 4u);
  auto limited_frames = server->frames();
  // The refused frames stay in the log with a fate of their own, so a test can count them.
  EXPECT_EQ(std::count_if(limited_frames.begin(), limited_frames.end(),
                          [](const FrameRecord& f) { return f.fate == Fate::RateLimited; }),
            2);

  // A short window instead: once it has passed (time only has to pass, so
  // this sleep is a bound from below), the next frame starts a new one.
  server->set_rate_limit(RateLimit{true, 5, 100ms});
  std::this_thread::sleep_for(150ms);
  a->push("room", "late", "t", "p");
  EXPECT_EQ(next(*a, "pushAck")["envelopeId"], "late");

  server->set_rate_limit(RateLimit{false});
  for (int i = 0; i < 100; ++i) a->push("room", "f" + std::to_string(i), "t", "p");
  // The count covers the whole connection: 4 acks from the first window, 1 for `late` and 100 from
  // this loop.
  EXPECT_TRUE(a->wait_for_count("pushAck", 105));
  EXPECT_EQ(a->received_count("error"), 2u);
}

TEST_F(RelayServerTest, TheFrameLogRecordsEveryFrameInAndOut) {
  auto a = joined("room", "ia");
  a->push("room", "e1", "t", "p");
  next(*a, "pushAck");
  auto frames = server->frames();
  struct Seen {
    Direction direction;
    std::string type;
    std::string install;
  };
  std::vector<Seen> seen;
  // Copies just the fields compared below. The order is that of the log: welcome, join, joined,
  // push, pushAck.
  for (const auto& f : frames) seen.push_back({f.direction, f.type, f.install_id});
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].type, "welcome");
  // The welcome goes out before the join, when the relay doesn't know the install yet.
  EXPECT_EQ(seen[0].install, "");
  EXPECT_EQ(seen[1].direction, Direction::In);
  EXPECT_EQ(seen[1].type, "join");
  EXPECT_EQ(seen[2].type, "joined");
  EXPECT_EQ(seen[2].install, "ia");
  EXPECT_EQ(seen[3].direction, Direction::In);
  EXPECT_EQ(seen[3].type, "push");
  EXPECT_EQ(seen[4].direction, Direction::Out);
  EXPECT_EQ(seen[4].type, "pushAck");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].connection_id, frames[0].connection_id);
    if (i) {
      // Indexes have to grow, but the test doesn't ask for them to be consecutive.
      EXPECT_GT(frames[i].index, frames[i - 1].index);
    }
  }
  EXPECT_EQ(json::parse(frames[3].text)["envelopeId"], "e1");

  auto found = server->wait_for_frame([](const FrameRecord& f) { return f.type == "pushAck"; }, kPatience);
  ASSERT_TRUE(found);
  server->clear_frames();
  EXPECT_TRUE(server->frames().empty());
  // After clearing, the earlier ack no longer counts, so a wait finds only frames logged from then
  // on.
  EXPECT_FALSE(server->wait_for_frame([](const FrameRecord& f) { return f.type == "pushAck"; }, 50ms));
}

TEST_F(RelayServerTest, ConnectionsListTheirInstallAndRooms) {
  auto a = joined("room", "ia");
  a->subscribe("zeta");
  a->subscribe("alpha");
  // Both answers are awaited, so the two rooms are on the relay's list before it is read.
  next(*a, "subscribed");
  next(*a, "subscribed");
  auto lone = std::make_unique<RelayTestClient>(server->port());
  next(*lone, "welcome");
  auto conns = server->connections();
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns[0].install_id, "ia");
  EXPECT_EQ(conns[0].joined_things_collection_id, "room");
  // Sorted by name and not by the order of subscribing, with the joined room among the others.
  EXPECT_EQ(conns[0].rooms, (std::vector<std::string>{"alpha", "room", "zeta"}));
  // A connection is listed from the moment it is open; its install stays empty until a join.
  EXPECT_EQ(conns[1].install_id, "");
}

TEST_F(RelayServerTest, AClientsCloseIsAnsweredAndTheConnectionForgotten) {
  auto a = joined("room", "ia");
  a->close();
  auto end = a->wait_closed();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->close_frame) << end->error;
  // The client can see the answer to its Close before the relay has removed the connection, so the
  // list is polled.
  EXPECT_TRUE(wait_until([&] { return server->connections().empty(); }));
  EXPECT_TRUE(server->connections().empty());
}

TEST_F(RelayServerTest, StoppingCutsEveryConnectionWithoutACloseFrame) {
  auto a = joined("room", "ia");
  server->stop();
  auto end = a->wait_closed();
  ASSERT_TRUE(end);
  // Stopping looks to a client like a lost connection, unlike a close that the relay announces.
  EXPECT_FALSE(end->close_frame);
  server->stop();  // idempotent
}

}  // namespace
}  // namespace orvane::testing::relay
