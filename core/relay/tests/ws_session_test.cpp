// The relay session task against the test relay on loopback.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/relay/catch_up_transport.hpp"
#include "core/relay/relay_config.hpp"
#include "core/relay/tests/relay_test_support.hpp"
#include "core/relay/ws_client.hpp"
#include "core/relay/ws_session.hpp"
#include "testing/relay/relay_server.hpp"
#include "testing/temp_dir.hpp"

using namespace orvane;
using namespace orvane::relay;
using namespace std::chrono_literals;
using orvane::relay::testkit::DeviceLogMark;
using orvane::relay::testkit::UiEvent;
namespace tr = orvane::testing::relay;

namespace {

// The UI events of the relay transport, as "name payload" lines.
std::vector<std::string> lines_of(const std::vector<UiEvent>& events) {
  std::vector<std::string> out;
  // Writing the payload back as JSON lets a test compare an event's name, key order and values in
  // one string.
  for (const auto& e : events) out.push_back(e.name + " " + json::write_tree(e.payload));
  return out;
}

// Limiting is off by default so that bursts of frames are not refused; the one test about limits
// switches it on for itself.
tr::Config relay_config() {
  tr::Config c;
  c.rate_limit.enabled = false;
  return c;
}

class SessionTest : public ::testing::Test {
 protected:
  // The members' own initialisers have run by the time the body does, so make_client can hand out
  // the engine, catch-up and transport objects. It comes last because it also stores the client in
  // the state.
  SessionTest() : relay(relay_config()) {
    state->install_id = "me";
    state->runtime_paths = std::make_shared<testkit::TestPaths>(dir.path());
    state->event_sink = sink;
    make_client(fast());
  }

  // Runs before any member is destroyed, so no session task is left using the relay, the runtime
  // or the state while they go away.
  ~SessionTest() override { end_client(); }

  // Ends the client's session; a task asleep on a manual clock is woken by
  // moving the clock on.
  void end_client() {
    // Asking for the end comes first; the wait then covers every task the client still counts,
    // including one from a replaced session.
    client->disconnect();
    EXPECT_TRUE(testkit::wait_until([&] {
      // Repeated on each poll, because a task may only fall asleep after an earlier advance. One
      // hour exceeds the longest backoff of 15 minutes.
      if (manual) manual->advance(1h);
      return client->tasks_in_flight() == 0;
    }));
  }

  static RelayTimings fast() {
    RelayTimings t;
    // Scales the backoff only: a delay of 2 units lasts about 4 ms here, while the UI event still
    // reports 2 seconds.
    t.backoff_second = 2ms;
    t.close_wait = 1s;
    t.sync_timeout = 10s;
    return t;
  }

  // Replaces the client and its clock. The services are copied into the options here, so
  // live_pushes has to be set before this call to have an effect.
  void make_client(RelayTimings timings, std::shared_ptr<ManualRelayClock> clock = nullptr) {
    // The old client must end while manual still names its own clock; swapping the clock first
    // could leave its sleeping task unwoken.
    if (client) end_client();
    manual = clock;
    WsClientOptions options;
    options.clock = clock;
    options.services.sync_engine = engine;
    options.services.catch_up = catch_up;
    options.services.live_push_import = live_pushes;
    options.timings = timings;
    options.runtime = &rt;
    client = WsClient::create(transport, options);
    // Without this the state would go on pointing at the client that was just ended.
    state->relay_client = client;
  }

  void connect(std::string url, std::string collection = "c1") {
    // Returns once the connect call is done, which may be before the relay has answered the join;
    // tests therefore wait for ws:connected next.
    rt.block_on(client->connect_relay_session(state, std::move(url), std::move(collection)));
  }
  void connect() { connect(relay.ws_url()); }

  std::vector<std::string> ws_events() const { return lines_of(sink->events_of("ws:")); }
  // The count is a running total since the sink was last cleared, so a test waiting for a
  // reconnect asks for 2, not 1.
  bool wait_connected(std::size_t count = 1) { return sink->wait_for_count("ws:connected", count); }

  // The frames the relay read from the device, as "type" per connection.
  std::vector<std::vector<std::string>> frames_in_by_connection() const {
    // The two lists grow together, so a connection's position in ids is also its position in out.
    // Connections appear in the order of their first inbound frame.
    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> out;
    for (const auto& f : relay.frames()) {
      if (f.direction != tr::Direction::In) continue;
      auto it = std::find(ids.begin(), ids.end(), f.connection_id);
      if (it == ids.end()) {
        ids.push_back(f.connection_id);
        out.emplace_back();
        // Adding an id may move the vector's storage, which would leave the iterator from the
        // search dangling.
        it = ids.end() - 1;
      }
      // Only subscribe frames carry their full text, since for them the collection matters; the
      // others are compared by type alone.
      out[static_cast<std::size_t>(it - ids.begin())].push_back(f.type + (f.type == "subscribe" ? " " + f.text : ""));
    }
    return out;
  }

  template <class T>
  T run(async::Task<T> task) {
    return rt.block_on(std::move(task));
  }

  // Declared first, the relay and the runtime are built before the client and state that use them
  // and are destroyed after them.
  tr::RelayServer relay;
  // Two threads, because one test blocks a thread inside a push handler and needs the other to
  // keep serving the connection.
  async::Runtime rt{2};
  orvane::testing::TempDir dir;
  std::shared_ptr<testkit::RecordingSink> sink = std::make_shared<testkit::RecordingSink>();
  std::shared_ptr<testkit::RecordingSyncEngine> engine = std::make_shared<testkit::RecordingSyncEngine>();
  std::shared_ptr<testkit::RecordingCatchUp> catch_up = std::make_shared<testkit::RecordingCatchUp>();
  std::shared_ptr<LivePushImport> live_pushes;  // the client's own when null
  std::shared_ptr<WsRelayTransport> transport = std::make_shared<WsRelayTransport>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<WsClient> client;
  std::shared_ptr<ManualRelayClock> manual;
};

TEST(ReconnectBackoff, GrowsFromTwoSecondsToFifteenMinutes) {
  // The steps are 2, 4, 300 and 900 seconds. Attempts 0 and 1 share the first, 9 and 10 sit on
  // either side of the last change, and the largest 32-bit value checks that a huge count neither
  // overflows nor wraps to a short delay.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 2}, {1, 2}, {2, 4}, {3, 300}, {9, 300}, {10, 900}, {11, 900}, {4294967295u, 900}};
  for (auto [attempt, secs] : cases) EXPECT_EQ(reconnect_backoff_secs(attempt), secs) << attempt;
}

TEST_F(SessionTest, ConnectsJoinsAndReportsConnected) {
  // Taken before connecting so that the lines the connect logs fall after the mark.
  DeviceLogMark mark;
  connect();
  ASSERT_TRUE(wait_connected());
  EXPECT_TRUE(client->is_connected());
  const auto conns = relay.connections();
  ASSERT_EQ(conns.size(), 1u);
  // The relay picks the connection id, so the expected line is built from what the relay itself
  // reports.
  EXPECT_EQ(ws_events(), (std::vector<std::string>{
                             R"(ws:connecting {"attempt":0})",
                             R"(ws:connected {"connectionId":")" + conns[0].connection_id +
                                 R"(","installId":"me","thingsCollectionId":"c1"})"}));
  EXPECT_EQ(conns[0].install_id, "me");
  // One connection and a single join: the joined collection must not be subscribed a second time.
  EXPECT_EQ(frames_in_by_connection(), (std::vector<std::vector<std::string>>{{"join"}}));
  auto snap = client->debug_snapshot();
  EXPECT_EQ(snap.connection_id, conns[0].connection_id);
  EXPECT_EQ(snap.relay_build_id, "orvane-test-relay");
  EXPECT_EQ(snap.wire_proto, 5u);
  EXPECT_EQ(snap.subscribed_things_collection_ids, (std::vector<std::string>{"c1"}));
  // The catch-up runs and the engine's notice may come after the connected event, so they are
  // waited for rather than checked at once.
  EXPECT_TRUE(catch_up->wait_for_call("device-inbox me"));
  EXPECT_TRUE(catch_up->wait_for_call("collection c1"));
  EXPECT_TRUE(engine->wait_for_call("subscribed c1 true"));
  EXPECT_EQ(mark.matching("[ws] connect url=" + relay.ws_url() + " room=c1 install=me").size(), 1u);
  EXPECT_EQ(mark.matching("[ws] joined relay room=c1 local_join_room=c1").size(), 1u);
  EXPECT_TRUE(mark.wait_for("[relay-cap] version=0.1.0-test buildId=orvane-test-relay wireProto=5 syncApi=true"));
  EXPECT_TRUE(mark.matching("[relay-cap] relay missing sync API").empty());
  // The connect remembered the relay for the next start, and its HTTP base.
  EXPECT_EQ(load_last_relay_url(relay_config_path(dir.path())), relay.ws_url());
  EXPECT_EQ(state->relay_http_base.get(), relay.http_base());
}

TEST_F(SessionTest, AnInsecureUrlIsNeitherSavedNorTriedAndTheSessionRetries) {
  // A base set beforehand makes it visible that a refused address leaves the previous one in
  // place.
  state->relay_http_base.set("https://before.example");
  DeviceLogMark mark;
  connect("ws://relay.example/ws");
  ASSERT_TRUE(sink->wait_for_count("ws:reconnecting", 1));
  EXPECT_FALSE(load_last_relay_url(relay_config_path(dir.path())));
  EXPECT_EQ(state->relay_http_base.get(), "https://before.example");
  // Every attempt (the loop may have made more by now) fails the same way.
  const auto errors = mark.matching("[ws] connection error: ");
  // The comparison below would also hold for two empty lists, so at least one error has to be
  // shown first.
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(mark.matching("[ws] connection error: connect failed: relay url must use wss:// (ws:// only for a "
                          "loopback host): ws://relay.example/ws"),
            errors);
  EXPECT_EQ(lines_of(sink->events_of("ws:")).at(1), R"(ws:reconnecting {"attempt":1,"nextRetryInSecs":2})");
}

TEST_F(SessionTest, ARefusedRelayIsRetriedWithGrowingDelays) {
  RelayTimings t = fast();
  // The third delay is 300 units, about 300 ms at this scale instead of 600.
  t.backoff_second = 1ms;
  make_client(t);
  // Stopping the relay afterwards frees the port, so connecting to this address is refused at
  // once.
  const std::string url = relay.ws_url();
  relay.stop();
  DeviceLogMark mark;
  connect(url);
  ASSERT_TRUE(sink->wait_for_count("ws:connecting", 4));
  client->disconnect();
  const auto events = ws_events();
  // Four connecting events with three reconnecting ones between them make seven. The disconnect
  // may add more, so only the first seven are compared.
  ASSERT_GE(events.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 7),
            (std::vector<std::string>{R"(ws:connecting {"attempt":0})",
                                      R"(ws:reconnecting {"attempt":1,"nextRetryInSecs":2})",
                                      R"(ws:connecting {"attempt":1})",
                                      R"(ws:reconnecting {"attempt":2,"nextRetryInSecs":4})",
                                      R"(ws:connecting {"attempt":2})",
                                      R"(ws:reconnecting {"attempt":3,"nextRetryInSecs":300})",
                                      R"(ws:connecting {"attempt":3})"}));
  EXPECT_FALSE(mark.matching("[ws] connection error: connect failed: ").empty());
  // Each of the three failed attempts before the fourth connecting event must have told the engine
  // that the transport was lost.
  EXPECT_GE(engine->count("transport_disconnected"), 3u);
}

TEST_F(SessionTest, ASessionReplacedWhileItWaitsToRetryLeavesTheNewSessionsSubscriptions) {
  // The engine's subscriptions are the newer session's once it has joined:
  // the session it replaced, when its wait ends, must not tell the engine
  // of its own lost connection (that clears them, and the outbox stops).
  make_client(RelayTimings{}, std::make_shared<ManualRelayClock>());
  std::string gone_url;
  {
    // Lives only for this block: it yields a loopback address that was valid a moment ago and now
    // has nobody listening.
    tr::RelayServer gone(relay_config());
    gone_url = gone.ws_url();
  }
  connect(gone_url);
  ASSERT_TRUE(sink->wait_for_count("ws:reconnecting", 1));
  ASSERT_TRUE(manual->wait_for_timer_in(2s));  // the refused session waits to retry
  // Replaces the session that is still asleep in its backoff; its task stays in flight until the
  // clock moves.
  connect();
  ASSERT_TRUE(wait_connected());
  ASSERT_TRUE(engine->wait_for_call("subscribed c1 true"));
  // Counted after the new session has joined, so any later rise could only come from the old one
  // waking up.
  const std::size_t told = engine->count("transport_disconnected");
  manual->advance(2s);
  // One task left means the replaced session has run to its end, so the unchanged count below is
  // final and not just early.
  ASSERT_TRUE(testkit::wait_until([&] { return client->tasks_in_flight() == 1; }));
  EXPECT_EQ(engine->count("transport_disconnected"), told);
  EXPECT_TRUE(client->is_connected());
}

TEST_F(SessionTest, ARelayThatNeverAnswersTheJoinTimesOutAndTheCountGoesOn) {
  RelayTimings t = fast();
  t.join_timeout = 150ms;
  // Pings fall due every 10 ms while the join may take 150 ms, so the join has to time out even
  // though pings are due during the wait.
  t.ping_interval = 10ms;
  make_client(t);
  tr::Faults f;
  f.answer_joins = false;
  relay.set_faults(f);
  DeviceLogMark mark;
  connect();
  ASSERT_TRUE(sink->wait_for_count("ws:reconnecting", 2));
  const auto errors = mark.matching("[ws] connection error: ");
  EXPECT_GE(errors.size(), 2u);
  // The logged text says 10s whatever timeout is configured; here the wait is really 150 ms.
  EXPECT_EQ(mark.matching("[ws] connection error: join timeout after 10s"), errors);
  const auto events = ws_events();
  EXPECT_EQ(events.at(1), R"(ws:reconnecting {"attempt":1,"nextRetryInSecs":2})");
  // No join succeeded in between, so the count goes on from 1 to 2 and the delay from 2 to 4
  // seconds.
  EXPECT_EQ(events.at(3), R"(ws:reconnecting {"attempt":2,"nextRetryInSecs":4})");
  EXPECT_FALSE(client->is_connected());
}

TEST_F(SessionTest, PingsKeepAJoinedSessionAliveWhileASilentRelayIsLeft) {
  // The protocol's own durations (20 s ping, 45 s idle, 2 s backoff) on a
  // clock that moves only when told.
  make_client(RelayTimings{}, std::make_shared<ManualRelayClock>());
  connect();
  ASSERT_TRUE(wait_connected());
  // Five ping periods, twice the idle time: each ping is answered by a pong,
  // which counts as traffic and pushes the idle time-out back.
  for (int i = 0; i < 5; ++i) {
    // Read before the clock moves, so that the pong to this very ping is what raises the count.
    // Five rounds of 20 s make 100 s, more than twice the 45 s idle limit.
    const auto read = client->frames_read();
    manual->advance(20s);
    ASSERT_TRUE(testkit::wait_until([&] { return client->frames_read() > read; })) << "ping " << i;
  }
  EXPECT_TRUE(sink->events_of("ws:reconnecting").empty());
  EXPECT_TRUE(client->is_connected());

  tr::Faults silent;
  silent.answer_pings = false;
  relay.set_install_faults("me", silent);
  relay.close_connections();  // the next connection is under the silent faults
  // Waits until the backoff sleep is registered on the manual clock. Advancing earlier would move
  // the time before the timer exists, and the session would then sleep on.
  ASSERT_TRUE(manual->wait_for_timer_in(2s));
  manual->advance(2s);
  ASSERT_TRUE(wait_connected(2));
  ASSERT_TRUE(manual->wait_for_timer_in(45s));
  DeviceLogMark mark;
  // One step of 45 s also passes the ping due at 20 s, but this relay sends no pong, so nothing
  // pushes the idle limit back.
  manual->advance(45s);
  ASSERT_TRUE(mark.wait_for("[ws] connection error: no relay traffic for 45s"));
  // Both dropped sessions had been joined: each reconnect starts the count again.
  ASSERT_TRUE(sink->wait_for_count("ws:reconnecting", 2));
  for (const auto& e : sink->events_of("ws:reconnecting")) {
    EXPECT_EQ(json::write_tree(e.payload), R"({"attempt":1,"nextRetryInSecs":2})");
  }
}

TEST_F(SessionTest, AfterTheRelayClosesTheSocketTheSessionReconnectsAndResubscribes) {
  struct Case {
    tr::CloseMode mode;
    // A cut socket may first show as a failed ping or read rather than the
    // stream's end, whichever the session meets first.
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {tr::CloseMode::CloseFrame, {"server closed connection"}},
      {tr::CloseMode::Abrupt, {"ws stream closed by server", "ws ping failed: ", "ws read error: "}}};
  connect();
  ASSERT_TRUE(wait_connected());
  // A collection besides the joined one is needed, since the join alone restores c1 and would
  // leave nothing to subscribe again.
  ASSERT_TRUE(run(client->subscribe_things_collection("c2")));
  ASSERT_TRUE(engine->wait_for_call("subscribed c2 true"));
  std::size_t connected = 1;
  for (const auto& c : cases) {
    DeviceLogMark mark;
    // Empties the record so that the list compared below holds only the new connection's frames.
    relay.clear_frames();
    relay.close_connections(std::nullopt, c.mode);
    ASSERT_TRUE(wait_connected(++connected)) << c.reasons[0];
    auto errors = mark.matching("[ws] connection error: ");
    // Exactly one error per cut, even when a failed ping and a failed read could both have noticed
    // it.
    ASSERT_EQ(errors.size(), 1u) << c.reasons[0];
    EXPECT_TRUE(std::any_of(c.reasons.begin(), c.reasons.end(),
                            [&](const std::string& r) { return errors[0].find("connection error: " + r) != std::string::npos; }))
        << errors[0];
    // The connected event may come before the subscribe frame is read by the relay, so the frame
    // itself is waited for.
    ASSERT_TRUE(relay.wait_for_frame([](const tr::FrameRecord& f) { return f.type == "subscribe"; }, 5s));
    EXPECT_EQ(frames_in_by_connection(),
              (std::vector<std::vector<std::string>>{
                  {"join", R"(subscribe {"type":"subscribe","thingsCollectionId":"c2"})"}}));
    EXPECT_EQ(mark.matching("[ws] re-subscribe room=c2").size(), 1u);
  }
  // Positions 0 and 1 are the first connecting and connected events; 2 and 3 belong to the first
  // cut. Attempt 1 shows that the count started afresh after a join.
  auto events = ws_events();
  EXPECT_EQ(events.at(2), R"(ws:reconnecting {"attempt":1,"nextRetryInSecs":2})");
  EXPECT_EQ(events.at(3), R"(ws:connecting {"attempt":1})");
  // Every connection's catch-ups take turns on one lock: a run an earlier
  // connection started must not share the sync channel with the next one's
  // at once.
  ASSERT_TRUE(testkit::wait_until([&] { return catch_up->locks().size() >= 3; }));
  // Three connections give at least three recorded runs; if as many entries equal the first as
  // there are entries, all runs used the same lock.
  const auto locks = catch_up->locks();
  EXPECT_EQ(std::count(locks.begin(), locks.end(), locks.front()), static_cast<std::ptrdiff_t>(locks.size()));
}

TEST_F(SessionTest, APingCaughtInTheRelaysCloseEndsTheSessionForTheClose) {
  // The connection answers the relay's Close holding its writes until the
  // relay ends the socket; a ping due meanwhile waits behind the answer and
  // fails once the socket is down, when the Close has been read.
  make_client(RelayTimings{}, std::make_shared<ManualRelayClock>());
  connect();
  ASSERT_TRUE(wait_connected());
  // The first ping answered, the next one due in 20 s.
  ASSERT_TRUE(manual->wait_for_timer_in(20s));
  // The baseline for the wait below, which ends when the relay has read the device's answer to its
  // Close.
  const std::size_t closes = relay.closes_read();
  DeviceLogMark mark;
  relay.close_connections(std::nullopt, tr::CloseMode::CloseFrameHeld);
  ASSERT_TRUE(testkit::wait_until([&] { return relay.closes_read() > closes; }));
  manual->advance(20s);
  // Nothing shows when the ping has reached the connection, so a fixed wait
  // gives it the time: released before it has, the session reads the Close
  // first and the case holds trivially.
  std::this_thread::sleep_for(300ms);
  relay.release_held_closes();
  ASSERT_TRUE(mark.wait_for("[ws] connection error: "));
  const auto errors = mark.matching("[ws] connection error: ");
  ASSERT_EQ(errors.size(), 1u);
  // The failed ping is a consequence of the close, so the reason given must be the close and not
  // the ping.
  EXPECT_NE(errors[0].find("connection error: server closed connection"), std::string::npos) << errors[0];
}

// A disconnect that was asked for is no error: the task ends and the relay sees the connection go,
// but no reconnecting or disconnected event follows.
TEST_F(SessionTest, ADisconnectClosesCleanlyWithoutAUiEvent) {
  connect();
  ASSERT_TRUE(wait_connected());
  DeviceLogMark mark;
  client->disconnect();
  EXPECT_TRUE(testkit::wait_until([&] { return client->tasks_in_flight() == 0; }));
  EXPECT_TRUE(testkit::wait_until([&] { return relay.connections().empty(); }));
  EXPECT_EQ(mark.matching("[ws] disconnect").size(), 1u);
  EXPECT_TRUE(mark.matching("[ws] connection error").empty());
  EXPECT_EQ(sink->events_of("ws:").size(), 2u);  // connecting, connected
  EXPECT_FALSE(client->is_connected());
  // With the sender withdrawn, later pushes are refused at once instead of being queued for a
  // session that has ended.
  EXPECT_FALSE(transport->has_push_sender());
  EXPECT_EQ(client->current_relay_url(), relay.ws_url());
}

TEST_F(SessionTest, ASecondConnectReplacesTheFirstSession) {
  connect();
  ASSERT_TRUE(wait_connected());
  connect(relay.ws_url(), "c9");
  ASSERT_TRUE(wait_connected(2));
  // The old connection may outlast the new join for a moment, so the relay is polled until only
  // one is left.
  EXPECT_TRUE(testkit::wait_until([&] { return relay.connections().size() == 1; }));
  EXPECT_EQ(relay.connections().at(0).joined_things_collection_id, "c9");
  const auto events = ws_events();
  // Connecting and connected, twice over: the replaced session adds no event of its own.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], R"(ws:connecting {"attempt":0})");
  EXPECT_TRUE(sink->events_of("ws:disconnected").empty());
  EXPECT_TRUE(testkit::wait_until([&] { return client->tasks_in_flight() == 1; }));
}

TEST_F(SessionTest, ADisconnectDuringTheOpeningReportsTheAttemptsFailure) {
  // A socket that accepts connections and never answers the upgrade.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads it back for
  // the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls accept, yet the kernel completes the TCP connection from the backlog, so the
  // client gets as far as waiting for the upgrade reply.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  RelayTimings t = fast();
  t.connect_timeout = 300ms;
  make_client(t);
  connect("ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/ws");
  ASSERT_TRUE(sink->wait_for_count("ws:connecting", 1));
  // The opening is not cut short: the attempt runs to its own 300 ms timeout. Since no retry will
  // follow, its failure is reported as disconnected rather than reconnecting.
  client->disconnect();
  ASSERT_TRUE(sink->wait_for_count("ws:disconnected", 1));
  EXPECT_EQ(ws_events().back(), R"(ws:disconnected {"reason":"connect timeout after 10s"})");
  ::close(fd);
}

TEST_F(SessionTest, PushesAreWrittenAndAnsweredAndARefusedPayloadLeavesTheSessionUp) {
  connect();
  ASSERT_TRUE(wait_connected());
  DeviceLogMark mark;
  // The result answers the send; the relay's acknowledgement arrives separately and shows up as
  // the engine's mark call, which is why that is waited for afterwards.
  auto ok = run(transport->send_push_wire(PushWireMsg{"c1", "e1", "t1", R"({"envelopeId":"e1"})", {}, {}}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(mark.matching("[push-out] envelope=e1 thing=t1 room=c1").size(), 1u);
  ASSERT_TRUE(engine->wait_for_call("mark e1 "));
  EXPECT_EQ(mark.matching("[push-out] pushAck envelope=e1").size(), 1u);
  EXPECT_EQ(relay.room_stream("c1").size(), 1u);
  // Refused on the device, so the relay's stream stays at one entry and the socket is left alone.
  auto empty = run(transport->send_push_wire(PushWireMsg{"c1", "e2", "t1", "", {}, {}}));
  EXPECT_EQ(empty.error().message, "push payload empty");
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(relay.room_stream("c1").size(), 1u);
}

TEST_F(SessionTest, PushesQueuedTogetherAreWrittenTogetherAndEachAnswered) {
  connect();
  ASSERT_TRUE(wait_connected());
  constexpr int kPushes = 12;
  // Sized in advance so that tasks on both runtime threads write to separate elements and the
  // vector never moves.
  std::vector<std::optional<Result<void>>> answers(kPushes);
  std::atomic<int> answered{0};
  // The captures live in the lambda object and not in the coroutine, so the lambda must outlive
  // all the tasks started from it; the index is a parameter and is copied into each task.
  auto one = [&](int i) -> async::Task<void> {
    const std::string id = "q" + std::to_string(i);
    // The sixth is refused before it is written; the rest go out.
    std::string payload = i == 5 ? "" : R"({"envelopeId":")" + id + R"("})";
    auto send = transport->send_push_wire(PushWireMsg{"c1", id, "t1", std::move(payload), {}, {}});
    answers[i] = co_await std::move(send);
    // Raised only after the answer is stored, so once the test reads 12 from the atomic it can
    // also see all the answers.
    ++answered;
  };
  for (int i = 0; i < kPushes; ++i) rt.spawn(one(i));
  ASSERT_TRUE(testkit::wait_until([&] { return answered.load() == kPushes; }));
  for (int i = 0; i < kPushes; ++i) {
    ASSERT_TRUE(answers[i]) << i;
    if (i == 5) EXPECT_EQ(answers[i]->error().message, "push payload empty");
    else EXPECT_TRUE(*answers[i]) << i;
  }
  // The relay may store a push after its sender has been answered, so the count of 11 is polled.
  ASSERT_TRUE(testkit::wait_until([&] { return relay.room_stream("c1").size() == kPushes - 1; }));
  std::set<std::string> stored;
  for (const auto& e : relay.room_stream("c1")) stored.insert(e.event_id);
  // Eleven different ids rule out one push stored twice in place of a lost one.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kPushes - 1));
  EXPECT_FALSE(stored.contains("q5"));
  EXPECT_TRUE(client->is_connected());
}

// Nothing connects here, so each call must return its error rather than wait for a session or for
// the sync timeout.
TEST_F(SessionTest, WithoutASessionPushesAndSyncCallsFailAtOnce) {
  WsCatchUpTransport catch_up_transport(client->sync_rpc());
  EXPECT_EQ(run(catch_up_transport.things_collection_stream_head("c1")).error().message,
            "websocket not ready for sync");
  EXPECT_EQ(run(catch_up_transport.device_inbox_head()).error().message, "websocket not ready for sync");
  EXPECT_EQ(run(transport->send_push_wire(PushWireMsg{"c1", "e1", "t", "p", {}, {}})).error().message,
            "not connected to relay");
}

TEST_F(SessionTest, TheCatchUpTransportReadsStreamHeadsAndPages) {
  // Gives the collection stream sequences 1 to 3, one more than the page limit of 2 used below.
  for (int i = 1; i <= 3; ++i) {
    relay.inject_push({"c1", "peer", "r" + std::to_string(i), "t", "room-" + std::to_string(i), {}});
  }
  // Addressed to one device, this push goes to its inbox stream, so the collection's head stays at
  // 3 and the inbox stream has its own sequence 1.
  relay.inject_push({"c1", "peer", "x1", "t", "for-me", {"me"}});
  relay.enqueue_device_inbox("me", "d1", "inbox-1");
  connect();
  ASSERT_TRUE(wait_connected());
  WsCatchUpTransport t(client->sync_rpc());

  EXPECT_EQ(run(t.things_collection_stream_head("c1")).value(), 3u);
  // After 0 with a limit of 2 returns sequences 1 and 2 and says there is more; continuing after 2
  // without a limit returns only r3 and says there is none.
  auto page = run(t.get_things_collection_stream_events("c1", 0, 2)).value();
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(page.events[0].payload, "room-1");
  EXPECT_EQ(page.events[1].sequence_id, 2u);
  EXPECT_TRUE(page.has_more);
  auto rest = run(t.get_things_collection_stream_events("c1", 2, std::nullopt)).value();
  ASSERT_EQ(rest.events.size(), 1u);
  EXPECT_EQ(rest.events[0].event_id, "r3");
  EXPECT_FALSE(rest.has_more);

  auto heads = run(t.inbox_stream_heads("c1", {"me"})).value();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].install_id, "me");
  EXPECT_EQ(heads[0].last_sequence_id, 1u);
  auto batches = run(t.get_inbox_stream_events("c1", {{"me", 0}}, 100)).value();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].events.size(), 1u);
  EXPECT_EQ(batches[0].events[0].payload, "for-me");

  auto inbox_head = run(t.device_inbox_head()).value();
  EXPECT_EQ(inbox_head.install_id, "me");
  EXPECT_EQ(inbox_head.last_sequence_id, 1u);
  auto inbox = run(t.get_device_inbox_events(0, 100)).value();
  ASSERT_EQ(inbox.events.size(), 1u);
  EXPECT_EQ(inbox.events[0].payload, "inbox-1");

  // Each request went out paced and logged, with its label.
  std::size_t sync_frames = 0;
  // Seven is one frame for each call above: the collection head, two pages, the inbox heads, the
  // inbox events, the device inbox head and its events. The recording catch-up adds none of its
  // own.
  for (const auto& f : relay.frames()) sync_frames += f.direction == tr::Direction::In && f.type != "join";
  EXPECT_EQ(sync_frames, 7u);
}

TEST_F(SessionTest, ARelayWithoutTheSyncApiFailsSyncCallsWithItsError) {
  tr::Faults f;
  f.refuse_sync_api = true;
  relay.set_faults(f);
  DeviceLogMark mark;
  connect();
  ASSERT_TRUE(wait_connected());
  WsCatchUpTransport t(client->sync_rpc());
  // The relay's error names no request, so the sync call waiting at that moment takes it as its
  // answer and fails with the relay's text.
  EXPECT_EQ(run(t.things_collection_stream_head("c1")).error().message, "relay error: invalid json");
  EXPECT_EQ(mark.matching("[relay] error: invalid json (bare)").size(), 1u);
  ASSERT_TRUE(sink->wait_for_count("chat:error", 1));
  EXPECT_TRUE(mark.wait_for("[relay-cap] relay missing sync API"));
}

TEST_F(SessionTest, RateLimitedSyncCallsAreRetriedUntilTheWindowIsOver) {
  RelayTimings t = fast();
  // The pause is far shorter than the 400 ms window, so a refused call may be refused several
  // times before it gets through.
  t.rate_limit_pause = 20ms;
  make_client(t);
  relay.set_rate_limit(tr::RateLimit{true, 3, 400ms});
  connect();
  ASSERT_TRUE(wait_connected());
  WsCatchUpTransport transport_(client->sync_rpc());
  // Four calls against an allowance of three per window: at least one is refused, yet the caller
  // sees only successes.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run(transport_.things_collection_stream_head("c1"))) << i;
  EXPECT_GE(engine->count("rate_limited"), 1u);
  EXPECT_GE(sink->events_of("chat:error").size(), 1u);
}

TEST_F(SessionTest, InboundFramesAreOfferedToTheReadersInTheirOrder) {
  connect();
  ASSERT_TRUE(wait_connected());
  // Removes what connecting recorded, so that the calls and events seen below come from the raw
  // frames.
  engine->clear();
  sink->clear();
  struct Case {
    std::string frame;
    std::string effect;  // a device-log line, or "engine:" + a call
  };
  // The opening takes 20 bytes, the 300 three-byte characters 900 and the ending 2, which gives
  // the 922 bytes in the expected line. Counting characters instead would give 322.
  std::string long_frame = "{\"type\":\"nope\",\"x\":\"";
  for (int i = 0; i < 300; ++i) long_frame += "\xe2\x82\xac";
  long_frame += "\"}";
  // An acknowledgement nobody waits for still reaches the engine, and an error frame is honoured
  // even when its envelope id is a number or its sequence is text. Broken JSON and a tag in the
  // wrong case get no such leniency and are only logged as parse errors.
  const std::vector<Case> cases = {
      {R"({"type":"pushAck","envelopeId":"loose1"})", "engine:mark loose1 "},
      {R"({"type":"error","message":"Rate limit exceeded","envelopeId":7})", "engine:rate_limited"},
      {R"({"type":"error","message":"bad push","envelopeId":"e5","extra":[})", "[ws] inbound parse error: "},
      {R"({"type":"error","message":"bad push","envelopeId":"e5","sequenceId":"x"})", "engine:push_error e5 bad push"},
      {R"({"type":"Push"})", "[ws] inbound parse error: unknown variant `Push`, expected one of `welcome`"},
      {long_frame, "[ws] inbound parse error: unknown variant `nope`, expected one of `welcome`, `joined`, "
                   "`subscribed`, `unsubscribed`, `pushAck`, `push`, `error`, `deviceInboxPush` at line 1 column 14 | "
                   "922 bytes"},
      // What a frame that does not read carries is not repeated.
      {R"({"type":"push","thingsCollectionId":"c","envelopeId":"e","thingId":"t","from":"x","payload":"p","sequenceId":"meet at the old mill"})",
       "[ws] inbound parse error: invalid type: a string of 20 bytes, expected u64"},
  };
  for (const auto& c : cases) {
    DeviceLogMark mark;
    // The return value is the number of connections reached, so 1 shows that the frame went to
    // this session.
    ASSERT_EQ(relay.send_raw("me", c.frame), 1u);
    if (c.effect.rfind("engine:", 0) == 0) {
      EXPECT_TRUE(engine->wait_for_call(c.effect.substr(7))) << c.frame;
    } else {
      EXPECT_TRUE(mark.wait_for(c.effect)) << c.frame;
    }
  }
  // Loose errors reach the UI; the session is still up.
  EXPECT_EQ(sink->events_of("chat:error").size(), 2u);
  EXPECT_TRUE(client->is_connected());
  // A sync result nobody waits for is buffered.
  ASSERT_EQ(relay.send_raw("me", R"({"type":"deviceInboxHeadResult","installId":"me","lastSequenceId":42})"), 1u);
  // Waiting for the buffer first makes sure the call below finds the result already there. Nothing
  // was put in this relay's device inbox, so 42 can only come from the buffered frame.
  ASSERT_TRUE(testkit::wait_until([&] { return client->sync_rpc()->buffered_count() == 1; }));
  WsCatchUpTransport t(client->sync_rpc());
  EXPECT_EQ(run(t.device_inbox_head()).value().last_sequence_id, 42u);
}

// Live pushes whose first run is held until the test lets it go; the runs
// after it note whether this device's push was written before them.
class HeldLivePushes final : public LivePushImport {
 public:
  async::Task<std::vector<std::string>> on_live_push(RelaySessionRef, RelayToClient::Push) override {
    co_return std::vector<std::string>{};
  }
  async::Task<std::vector<std::string>> on_live_pushes(RelaySessionRef, std::vector<RelayToClient::Push>) override {
    // The previous value is returned, so only the first run sees 0 and blocks. That also keeps the
    // promise from being set twice, which would throw.
    if (runs.fetch_add(1) == 0) {
      reached.set_value();
      // Holds this runtime thread; the other one serves the rest meanwhile.
      (void)released.get_future().wait_for(std::chrono::seconds(10));
    } else if (next_run == 0) {
      // Looks in the device log for the line written when the own push goes out; later runs leave
      // the first verdict untouched.
      next_run = mark.matching("[push-out] envelope=own").empty() ? 1 : 2;
    }
    co_return std::vector<std::string>{};
  }
  DeviceLogMark mark;
  std::promise<void> reached, released;
  std::atomic<int> runs{0};
  // At the run after the held one: 0 not yet, 1 the own push still waited,
  // 2 it had been written.
  std::atomic<int> next_run{0};
};

TEST_F(SessionTest, APushWaitingBehindInboundFramesGoesOutBeforeTheNextOnes) {
  // Stored in the fixture before make_client, which copies the pointer into the new client's
  // options.
  auto held = std::make_shared<HeldLivePushes>();
  live_pushes = held;
  make_client(fast());
  connect();
  ASSERT_TRUE(wait_connected());
  // The doubled braces are how fmt writes a literal brace; the number serves as both envelope id
  // and sequence.
  auto push_of = [](int i) {
    return fmt::format(R"({{"type":"push","thingsCollectionId":"c1","envelopeId":"in{}","thingId":"t","from":"peer","payload":"p","sequenceId":{},"relayTs":"r"}})",
                       i, i);
  };
  ASSERT_EQ(relay.send_raw("me", push_of(1)), 1u);
  // From here on the session is known to be inside the held run, so whatever is queued next has to
  // wait behind it.
  ASSERT_EQ(held->reached.get_future().wait_for(10s), std::future_status::ready);
  // While the first run is handled, this device queues a push of its own and
  // the relay goes on sending: both wait when the run ends.
  std::atomic<bool> answered{false};
  auto own = [&]() -> async::Task<void> {
    auto send = transport->send_push_wire(PushWireMsg{"c1", "own", "t1", R"({"envelopeId":"own"})", {}, {}});
    (void)co_await std::move(send);
    answered = true;
  };
  rt.spawn(own());
  // Nineteen frames pile up behind the held run, enough to delay the own push if the session took
  // all inbound frames first.
  for (int i = 2; i <= 20; ++i) ASSERT_EQ(relay.send_raw("me", push_of(i)), 1u);
  std::this_thread::sleep_for(200ms);  // the connection reads them meanwhile
  held->released.set_value();
  // Both conditions are needed: the push must have been answered, and a second run must have noted
  // whether the push preceded it.
  ASSERT_TRUE(testkit::wait_until([&] { return answered.load() && held->next_run.load() != 0; }));
  EXPECT_EQ(held->next_run.load(), 2);
  EXPECT_TRUE(client->is_connected());
}

TEST_F(SessionTest, ConnectionStatusFollowsTheJoin) {
  EXPECT_FALSE(state->relay_client->is_connected());
  connect();
  ASSERT_TRUE(wait_connected());
  EXPECT_TRUE(state->relay_client->is_connected());
  // The session learns of the lost relay in its own time, so the status is polled until it turns
  // false.
  relay.stop();
  EXPECT_TRUE(testkit::wait_until([&] { return !state->relay_client->is_connected(); }));
}

}  // namespace
