// Two application cores, each composed by build_app_state on a data
// directory of its own, kept in step through the test relay on loopback:
// things, chat with its receipts, refused and replayed envelopes, forged
// events, re-pushes after lost acknowledgements, a catch-up tried again
// after the relay refused it, and a collection removed from one device.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/store/event_store.hpp"
#include "core/sync/envelope.hpp"
#include "core/sync/things_collection_sync_coordinator.hpp"
#include "devices_on_relay.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using relay::testkit::wait_until;
namespace tr = orvane::testing::relay;

class SyncEndToEnd : public testkit::DevicesOnRelay<2> {
 protected:
  // A collection "Home" that A makes and both devices join, their room
  // streams validated as a catch-up against its empty relay room leaves
  // them; B shows it. Call it inside ASSERT_NO_FATAL_FAILURE.
  void share_room(std::string& room) {
    room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Home"}})["thingId"];
    validate_room(a, room);
    validate_room(b, room);
    join(b, room);
    join(a, room);
    ASSERT_TRUE(wait_until([&] { return label_on(b, room) == "Home"; }));
  }
  std::size_t stored_with_id(Device& d, const std::string& thing_id, const std::string& event_id) {
    auto events = rt.block_on(d.state->event_store->read_by_thing_id(thing_id));
    std::size_t n = 0;
    for (const auto& s : *events) n += id(s.event) == event_id;
    return n;
  }
  // The envelope ids the relay filed in a collection's room stream.
  std::set<std::string> relay_room(const std::string& room) {
    std::set<std::string> out;
    for (const auto& e : relay.room_stream(room)) out.insert(e.event_id);
    return out;
  }
  std::size_t pushes_in(const std::string& envelope_id) {
    std::size_t n = 0;
    for (const auto& f : relay.frames()) {
      n += f.direction == tr::Direction::In && f.type == "push" && f.text.find(envelope_id) != std::string::npos;
    }
    return n;
  }
  // A push that B receives from the relay as if `from` had sent it.
  void inject(const std::string& room, const std::string& from, const DomainEvent& event,
              const std::string& envelope_room) {
    auto e = sync::SyncEnvelope::from_domain_event(event, envelope_room, from, std::nullopt);
    relay.inject_push({room, from, e->envelope_id, e->thing_id, *e->to_json(), {}});
  }

  // The positions of the room stream pages an install asked for, in order.
  std::vector<std::uint64_t> room_pages_asked(const std::string& install) {
    constexpr std::string_view kAfter = "\"afterSequence\":";
    std::vector<std::uint64_t> out;
    for (const auto& f : relay.frames()) {
      if (f.direction != tr::Direction::In || f.type != "getThingsCollectionStreamEvents" || f.install_id != install) {
        continue;
      }
      const auto at = f.text.find(kAfter);
      out.push_back(at == std::string::npos ? ~std::uint64_t{0} : std::stoull(f.text.substr(at + kAfter.size())));
    }
    return out;
  }

  Device& a = devices[0];
  Device& b = devices[1];
};

TEST_F(SyncEndToEnd, TwoDevicesStayInStep) {
  // A creates a collection; nothing travels until A joins its room.
  std::string room;
  ASSERT_NO_FATAL_FAILURE(share_room(room));

  // Added, renamed and deleted on A: the same on B.
  const std::string thing =
      command(a, {{"type", "AddThing"}, {"parent_id", room}, {"label", "Milk"}})["thingId"];
  ASSERT_TRUE(wait_until([&] { return label_on(b, thing) == "Milk"; }));
  command(a, {{"type", "RenameThing"}, {"thing_id", thing}, {"label", "Oat milk"}});
  ASSERT_TRUE(wait_until([&] { return label_on(b, thing) == "Oat milk"; }));
  EXPECT_TRUE(b.sink->wait_for([&](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "sync:domain-imported" && e.payload["thingId"] == thing &&
          e.payload["eventType"] == "ThingLabelSet" && e.payload["thingsCollectionId"] == room) {
        return true;
      }
    }
    return false;
  }));
  command(a, {{"type", "DeleteThing"}, {"thing_id", thing}});
  ASSERT_TRUE(wait_until([&] { return !label_on(b, thing) && b.state->thing_index->get()->deleted_records.contains(thing); }));

  // Chat: received on B, one receipt back, delivered and then read on A.
  const std::string message =
      command(a, {{"type", "SendChat"}, {"text", "hello"}, {"thing_id", room}})["messageId"];
  ASSERT_TRUE(b.sink->wait_for_count("chat:received", 1));
  const auto received = b.sink->events_of("chat:received").front().payload;
  EXPECT_EQ(received["id"], message);
  EXPECT_EQ(received["text"], "hello");
  EXPECT_EQ(received["from"], a.state->install_id);
  EXPECT_EQ(received["isMine"], false);
  EXPECT_EQ(received["thingsCollectionId"], room);
  const json::Tree ask = {{"type", "GetChatDeliveryState"}, {"thing_id", room}, {"message_ids", {message}}};
  ASSERT_TRUE(wait_until([&] { return query(a, ask)[0]["allPersonsDelivered"] == true; }));
  EXPECT_EQ(query(a, ask)[0]["relayAcked"], true);
  EXPECT_EQ(query(a, ask)[0]["allPersonsRead"], false);
  EXPECT_TRUE(a.sink->wait_for_count("chat:ack", 1));
  command(b, {{"type", "MarkChatReadUpTo"}, {"thing_id", room}, {"message_id", message}});
  ASSERT_TRUE(wait_until([&] { return query(a, ask)[0]["allPersonsRead"] == true; }));
  std::size_t receipts = 0;
  const auto room_events = rt.block_on(a.state->event_store->read_by_thing_id(room));
  for (const auto& s : *room_events) {
    receipts += s.event.get_if<MessageDelivered>() != nullptr;
  }
  EXPECT_EQ(receipts, 1u);
  // A's own pushes are on its room cursor: B's receipt and read mark followed
  // it directly and came in live, with no catch-up after the join's.
  const auto a_room = a.plugin->services().stream_cursors->get_cursor_state(room, sync::ROOM_STREAM_INSTALL_ID);
  ASSERT_TRUE(a_room);
  EXPECT_TRUE(a_room->is_validated);
  EXPECT_GE(a_room->last_sequence_id, 7u);  // 5 own pushes, the receipt, the read mark
  EXPECT_EQ(a.sink->events_of("sync:catch-up-done").size(), 1u);
  const auto own = query(a, {{"type", "GetMessages"}, {"thing_id", room}});
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["isMine"], true);
  EXPECT_EQ(own[0]["allPersonsDelivered"], true);
  EXPECT_EQ(query(b, {{"type", "GetMessages"}, {"thing_id", room}})[0].contains("relayAcked"), false);

  // Lost acknowledgements: the row goes out again, B keeps one event.
  relay.set_install_faults(a.state->install_id, tr::Faults{.drop_acks = 1});
  command(a, {{"type", "RenameThing"}, {"thing_id", room}, {"label", "Home 2"}});
  ASSERT_TRUE(wait_until([&] { return label_on(b, room) == "Home 2"; }));
  auto stats = query(a, {{"type", "GetExportQueueStats"}});
  EXPECT_EQ(stats["pending"], 1);
  const std::string envelope = rt.block_on(a.plugin->services().outbox->list_pending(10))->front().envelope_id;
  EXPECT_EQ(command(a, {{"type", "RetrySyncOutbox"}})["resetCount"], 1);
  ASSERT_TRUE(wait_until([&] { return query(a, {{"type", "GetExportQueueStats"}})["pending"] == 0; }));
  EXPECT_GE(pushes_in(envelope), 2u);  // once more at least, after the reset
  EXPECT_EQ(stored_with_id(b, room, envelope), 1u);
}

TEST_F(SyncEndToEnd, PushesUnderTheRelaysRateLimitWaitItOutAndAllArrive) {
  const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Home"}})["thingId"];
  validate_room(a, room);
  join(a, room);
  auto pending = [&] { return query(a, {{"type", "GetExportQueueStats"}})["pending"]; };
  ASSERT_TRUE(wait_until([&] { return pending() == 0; }));
  const std::size_t filed = relay_room(room).size();
  relay.clear_frames();
  relay.set_rate_limit(tr::RateLimit{true, 4, 1000ms});
  relay::testkit::DeviceLogMark mark;
  for (int i = 0; i < 16; ++i) {
    command(a, {{"type", "RenameThing"}, {"thing_id", room}, {"label", fmt::format("Home {}", i)}});
  }
  ASSERT_TRUE(wait_until([&] { return pending() == 0; }, 60s));
  EXPECT_EQ(relay_room(room).size(), filed + 16);
  std::size_t refused = 0;
  for (const auto& f : relay.frames()) refused += f.fate == tr::Fate::RateLimited;
  EXPECT_GE(refused, 1u);
  // The first burst meets the limit; the careful pace after the wait keeps
  // below it instead of going straight back into it (a limit met before the
  // pace calmed would double the next wait). Once calm, the few pushes left
  // go at full pace and may meet the limit once more, as the relay's windows
  // fall, and wait a first wait again.
  const auto holds = mark.matching("[sync-out] relay rate limit: pushes held");
  EXPECT_GE(holds.size(), 1u);
  EXPECT_LE(holds.size(), 2u);
  for (const auto& line : holds) EXPECT_NE(line.find("pushes held 1000 ms,"), std::string::npos) << line;
}

TEST_F(SyncEndToEnd, RefusedForgedAndReplayedEnvelopes) {
  const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Home"}})["thingId"];
  const std::string other = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Work"}})["thingId"];
  validate_room(b, room);
  join(b, room);
  join(a, room);
  ASSERT_TRUE(wait_until([&] { return label_on(b, room) == "Home"; }));
  command(b, {{"type", "SubscribeThingsCollection"}, {"things_collection_thing_id", other}});
  ASSERT_TRUE(wait_until([&] {
    for (const auto& f : relay.frames()) {
      if (f.direction == tr::Direction::Out && f.type == "subscribed" && f.text.find(other) != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  const std::string from = a.state->install_id;
  auto inbox = b.plugin->services().inbox;
  auto state_of = [&](const std::string& envelope_id) {
    const auto rows = rt.block_on(inbox->list_recent(std::nullopt, 100));
    for (const auto& r : *rows) {
      if (r.envelope_id == envelope_id) return r.state;
    }
    return sync::ImportState::Pending;
  };
  auto wait_rejected = [&](const std::string& envelope_id) {
    return wait_until([&] { return state_of(envelope_id) == sync::ImportState::Rejected; });
  };

  // A type that does not replicate.
  PersonCreated person;
  person.id = "p1";
  person.person_id = "person-1";
  person.name = "Ann";
  inject(room, from, person, room);
  ASSERT_TRUE(wait_rejected("p1"));
  // Forged: an author other than the sender; a thing of another collection.
  inject(room, from, ThingLabelSet{"f1", room, "Stolen", "mallory", "2026-03-01T09:00:00Z"}, room);
  ASSERT_TRUE(wait_rejected("f1"));
  inject(other, from, ThingLabelSet{"f2", room, "Moved", from, "2026-03-01T09:00:00Z"}, other);
  ASSERT_TRUE(wait_rejected("f2"));
  EXPECT_EQ(label_on(b, room), "Home");

  // An envelope an older build refused, of a type this build replicates:
  // replayed on demand, once; the refused ones stay refused.
  const DomainEvent late = ThingLabelSet{"late1", room, "Home (late)", from, "2026-03-01T09:00:00Z"};
  auto e = sync::SyncEnvelope::from_domain_event(late, room, from, std::nullopt);
  ASSERT_TRUE(rt.block_on(inbox->insert_pending("late1", room, room, from, *e->to_json(), "2026-03-01T09:00:00Z")));
  ASSERT_TRUE(rt.block_on(inbox->mark_rejected("late1")));
  EXPECT_EQ(command(b, {{"type", "RetryRejectedSyncImports"}}),
            (json::Tree{{"scanned", 4}, {"imported", 1}, {"skippedDisallowed", 1}, {"failed", 2}}));
  ASSERT_TRUE(wait_until([&] { return label_on(b, room) == "Home (late)"; }));
  EXPECT_EQ(state_of("late1"), sync::ImportState::Imported);
  EXPECT_EQ(state_of("f1"), sync::ImportState::Rejected);
  EXPECT_EQ(command(b, {{"type", "RetryRejectedSyncImports"}})["imported"], 0);
}

TEST_F(SyncEndToEnd, AnEnvelopeReplayedAfterTheRoomCursorPassedItTakesItsPlaceInTheRoomsOrder) {
  std::string room;
  ASSERT_NO_FATAL_FAILURE(share_room(room));
  // A rename that B refused, as an older build would have: B never stores
  // it, keeps it in its inbox as rejected, and its room cursor goes past it.
  const std::size_t filed = relay.room_stream(room).size();
  relay.set_install_faults(b.state->install_id, tr::Faults{.drop_pushes = 1});
  command(a, {{"type", "RenameThing"}, {"thing_id", room}, {"label", "Old"}});
  ASSERT_TRUE(wait_until([&] { return relay.room_stream(room).size() == filed + 1; }));
  const tr::StreamEntry refused = relay.room_stream(room).back();
  relay.clear_install_faults();
  auto inbox = b.plugin->services().inbox;
  ASSERT_TRUE(rt.block_on(
      inbox->insert_pending(refused.event_id, room, room, a.state->install_id, refused.payload, refused.relay_ts)));
  ASSERT_TRUE(rt.block_on(inbox->mark_rejected(refused.event_id)));
  ASSERT_TRUE(b.plugin->services().stream_cursors->mark_validated_tuple(room, sync::ROOM_STREAM_INSTALL_ID,
                                                                        refused.sequence_id, refused.event_id));
  command(a, {{"type", "RenameThing"}, {"thing_id", room}, {"label", "New"}});
  ASSERT_TRUE(wait_until([&] { return label_on(b, room) == "New"; }));

  // Replayed, the refused rename is stored after the later one; B reads the
  // room again and the later rename stands, as on A.
  const std::size_t done = b.sink->events_of("sync:catch-up-done").size();
  EXPECT_EQ(command(b, {{"type", "RetryRejectedSyncImports"}})["imported"], 1);
  EXPECT_TRUE(b.sink->wait_for_count("sync:catch-up-done", done + 1));
  EXPECT_TRUE(wait_until([&] { return label_on(b, room) == "New"; })) << label_on(b, room).value_or("-");
  EXPECT_EQ(label_on(a, room), "New");
  EXPECT_EQ(stored_with_id(b, room, refused.event_id), 1u);
  const auto room_cursor = b.plugin->services().stream_cursors->get_cursor_state(room, sync::ROOM_STREAM_INSTALL_ID);
  ASSERT_TRUE(room_cursor);
  EXPECT_EQ(room_cursor->last_sequence_id, relay.room_stream(room).size());
}

TEST_F(SyncEndToEnd, ADeviceThatJoinsLateCatchesUpAndThenFollowsLive) {
  // A's history reaches the relay before B exists there.
  const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Home"}})["thingId"];
  std::vector<std::string> things;
  for (int i = 0; i < 3; ++i) {
    things.push_back(command(a, {{"type", "AddThing"}, {"parent_id", room}, {"label", "Item " + std::to_string(i)}})
                         ["thingId"]);
  }
  const std::string before = command(a, {{"type", "SendChat"}, {"text", "before"}, {"thing_id", room}})["messageId"];
  join(a, room);
  ASSERT_TRUE(wait_until([&] { return query(a, {{"type", "GetExportQueueStats"}})["pending"] == 0; }));

  // B joins with no cursors at all: the catch-up pulls the room stream and
  // leaves its cursor validated at the head.
  join(b, room);
  ASSERT_TRUE(b.sink->wait_for_count("sync:catch-up-done", 1));
  for (std::size_t i = 0; i < things.size(); ++i) {
    EXPECT_TRUE(wait_until([&] { return label_on(b, things[i]) == "Item " + std::to_string(i); })) << i;
  }
  const auto cursor = b.plugin->services().stream_cursors->get_cursor_state(room, sync::ROOM_STREAM_INSTALL_ID);
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(cursor->is_validated);
  EXPECT_GE(cursor->last_sequence_id, 5u);
  // A caught-up message is shown as a live one is.
  const auto shown = b.sink->events_of("chat:received");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].payload["id"], before);
  EXPECT_EQ(shown[0].payload["text"], "before");
  EXPECT_EQ(shown[0].payload["thingsCollectionId"], room);
  // The caught-up message still gets B's receipt.
  const json::Tree ask = {{"type", "GetChatDeliveryState"}, {"thing_id", room}, {"message_ids", {before}}};
  EXPECT_TRUE(wait_until([&] { return query(a, ask)[0]["allPersonsDelivered"] == true; }));

  // Later messages reach B, live or through the catch-up that a stream gap
  // asks for (B's own receipt took a room sequence that B never receives).
  const std::string after = command(a, {{"type", "SendChat"}, {"text", "after"}, {"thing_id", room}})["messageId"];
  ASSERT_TRUE(wait_until([&] { return stored_with_id(b, room, after) == 1; }));
  const auto done = b.sink->events_of("sync:catch-up-done").front().payload;
  EXPECT_EQ(done["thingsCollectionId"], room);
  EXPECT_EQ(done["skipped"], false);

  // Re-sync from zero: the cursors go, and the catch-up it asks for reads
  // the whole room again (every event already here) and validates it anew.
  // A catch-up that ran before the command (the gap of B's own receipt
  // asks for one) may report done after it: the resync's is the one that
  // handled every event of the room.
  const std::size_t runs = b.sink->events_of("sync:catch-up-done").size();
  const std::size_t whole = relay.room_stream(room).size();
  EXPECT_EQ(command(b, {{"type", "ResyncThingsCollectionFromZero"}, {"things_collection_thing_id", room}}),
            (json::Tree{{"thingsCollectionId", room}}));
  EXPECT_TRUE(b.sink->wait_for([&](const std::vector<relay::testkit::UiEvent>& events) {
    std::size_t done = 0;
    for (const auto& e : events) {
      if (e.name != "sync:catch-up-done" || done++ < runs) continue;
      if (e.payload["imported"].get<std::size_t>() >= whole && e.payload["skipped"] == false) return true;
    }
    return false;
  })) << fmt::format("{} events in the room; the catch-ups since: {}", whole,
                     [&] {
                       std::string out;
                       for (const auto& e : b.sink->events_of("sync:catch-up-done")) out += e.payload.dump() + " ";
                       return out;
                     }());
  auto room_validated = [&] {
    auto c = b.plugin->services().stream_cursors->get_cursor_state(room, sync::ROOM_STREAM_INSTALL_ID);
    return c && c->is_validated;
  };
  ASSERT_TRUE(wait_until(room_validated));

  EXPECT_EQ(stored_with_id(b, things[0], things[0]), 1u);

  // Wiping B leaves it with no events, outbox rows, cursors or session; its
  // blocks stay.
  command(b, {{"type", "BlockInstall"}, {"install_id", "someone"}});
  ASSERT_EQ(command(b, {{"type", "ListBlockedInstalls"}})["blocked"].size(), 1u);
  const auto wiped = command(b, {{"type", "WipeAllData"}});
  ASSERT_TRUE(wiped.contains("exportPendingAfter")) << wiped.dump();
  EXPECT_EQ(wiped["exportPendingAfter"], 0) << wiped.dump();
  EXPECT_TRUE(wiped.contains("exportPendingBefore")) << wiped.dump();
  EXPECT_TRUE(rt.block_on(b.state->event_store->read_after_sequence(0, 10))->empty());
  EXPECT_EQ(query(b, {{"type", "GetExportQueueStats"}}),
            (json::Tree{{"pending", 0}, {"relayAcked", 0}, {"failed", 0}}));
  EXPECT_FALSE(b.state->relay_client->is_connected());
  EXPECT_TRUE(wait_until([&] { return !label_on(b, room); }));
  EXPECT_EQ(command(b, {{"type", "ListBlockedInstalls"}})["blocked"].size(), 1u);
}

// A resync from zero that comes while a catch-up of the collection is
// mid-way (the relay holds B's second page of three) is not undone by that
// run: it writes no cursor back and reports nothing done, and the catch-up
// that follows reads the room from its start. Every thing is stored once.
TEST_F(SyncEndToEnd, AResyncFromZeroWhileACatchUpIsMidwayReadsTheWholeRoomAgain) {
  // A's collection of 250 things, filed at the relay as A's pushes; A stays
  // offline.
  const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Home"}})["thingId"];
  std::vector<std::string> things{room};
  for (int i = 1; i < 250; ++i) {
    things.push_back(command(a, {{"type", "AddThing"}, {"parent_id", room}, {"label", fmt::format("Item {}", i)}})
                         ["thingId"]);
  }
  const auto events = rt.block_on(a.state->event_store->read_after_sequence(0, 10000));
  ASSERT_TRUE(events);
  for (const auto& s : *events) {
    if (s.event.get_if<ThingCreated>()) inject(room, a.state->install_id, s.event, room);
  }
  ASSERT_EQ(relay.room_stream(room).size(), 250u);

  const std::string me = b.state->install_id;
  relay.set_install_faults(me, tr::Faults{.pages_before_hold = 1});
  relay::testkit::DeviceLogMark mark;
  command(b, {{"type", "JoinThingsCollection"}, {"relay_url", relay.ws_url()}, {"things_collection_thing_id", room}});
  ASSERT_TRUE(wait_until([&] { return room_pages_asked(me).size() == 2; }, 30s)) << room_pages_asked(me).size();
  auto cursors = b.plugin->services().stream_cursors;
  EXPECT_EQ(cursors->get_cursor_state(room, sync::ROOM_STREAM_INSTALL_ID)->last_sequence_id, 100u);

  EXPECT_EQ(command(b, {{"type", "ResyncThingsCollectionFromZero"}, {"things_collection_thing_id", room}}),
            (json::Tree{{"thingsCollectionId", room}}));
  EXPECT_TRUE(cursors->list_cursors(room, 10)->empty());
  relay.clear_install_faults();  // the held page goes out

  // The interrupted run stops at its next cursor write; the round the
  // resync asked for reads the room from its start.
  ASSERT_TRUE(b.sink->wait_for_count("sync:catch-up-done", 1, 30s));
  const std::string last = relay.room_stream(room).back().event_id;
  EXPECT_TRUE(wait_until([&] {
    return *cursors->get_cursor_state(room, sync::ROOM_STREAM_INSTALL_ID) == sync::CursorState{250, true, 250, last};
  }));
  EXPECT_EQ(room_pages_asked(me), (std::vector<std::uint64_t>{0, 100, 0, 100, 200}));
  EXPECT_EQ(b.sink->events_of("sync:catch-up-done").front().payload,
            (json::Tree{{"thingsCollectionId", room}, {"imported", 250}, {"skipped", false}}));
  EXPECT_EQ(mark.matching("[catch-up] stopped room=" + room).size(), 1u);
  for (std::size_t i = 0; i < things.size(); ++i) {
    EXPECT_EQ(stored_with_id(b, things[i], things[i]), 1u) << i;
  }
  EXPECT_TRUE(wait_until([&] { return label_on(b, things.back()) == "Item 249"; }));
  EXPECT_EQ(b.sink->events_of("sync:catch-up-done").size(), 1u);
}

// The relay refuses sync requests for a while (as one without the sync API
// does) when B joins: B's catch-up fails, and B catches up once the relay
// answers again, while it stays connected, with no push or join to ask.
TEST_F(SyncEndToEnd, ACatchUpTheRelayRefusedIsTriedAgainWhileTheDeviceStaysConnected) {
  const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Home"}})["thingId"];
  const std::string thing = command(a, {{"type", "AddThing"}, {"parent_id", room}, {"label", "Milk"}})["thingId"];
  join(a, room);
  ASSERT_TRUE(wait_until([&] { return query(a, {{"type", "GetExportQueueStats"}})["pending"] == 0; }));
  relay.set_faults(tr::Faults{.refuse_sync_api = true});
  relay::testkit::DeviceLogMark mark;
  const std::size_t connected = b.sink->events_of("ws:connected").size();
  command(b, {{"type", "JoinThingsCollection"}, {"relay_url", relay.ws_url()}, {"things_collection_thing_id", room}});
  ASSERT_TRUE(b.sink->wait_for_count("ws:connected", connected + 1));
  ASSERT_TRUE(mark.wait_for("[catch-up] failed: relay error: invalid json", 30s));
  EXPECT_FALSE(label_on(b, thing));
  relay.set_faults(tr::Faults{});
  EXPECT_TRUE(wait_until([&] { return label_on(b, thing) == "Milk"; }));
  EXPECT_TRUE(b.sink->wait_for_count("sync:catch-up-done", 1));
  auto room_at_head = [&] {
    auto c = b.plugin->services().stream_cursors->get_cursor_state(room, sync::ROOM_STREAM_INSTALL_ID);
    return c && c->is_validated && c->last_sequence_id == relay.room_stream(room).size();
  };
  EXPECT_TRUE(wait_until(room_at_head));
  EXPECT_EQ(b.sink->events_of("ws:connected").size(), connected + 1);  // the same connection throughout
}

TEST_F(SyncEndToEnd, ADeviceRestartedWithThreeCollectionsReplicatesAChangeInEach) {
  std::vector<std::string> rooms;
  for (const char* label : {"Home", "Work", "Garden"}) {
    rooms.push_back(command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", label}})["thingId"]);
  }
  join(a, rooms[0]);
  ASSERT_TRUE(wait_until([&] { return query(a, {{"type", "GetExportQueueStats"}})["pending"] == 0; }));
  restart(a);
  // After a start the device joins one collection, as the UI does with the
  // last one it showed; the subscriptions follow every collection it holds.
  join(a, rooms[1]);
  std::vector<std::string> changes;
  for (const auto& room : rooms) {
    changes.push_back(command(a, {{"type", "AddThing"}, {"parent_id", room}, {"label", "After restart"}})["thingId"]);
  }
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    EXPECT_TRUE(wait_until([&] { return relay_room(rooms[i]).contains(changes[i]); })) << i;
  }
  EXPECT_TRUE(wait_until([&] { return query(a, {{"type", "GetExportQueueStats"}})["pending"] == 0; }));
  auto coordinator = std::dynamic_pointer_cast<sync::ThingsCollectionSyncCoordinator>(a.state->things_collection_sync);
  ASSERT_TRUE(coordinator);
  EXPECT_EQ(coordinator->subscribed(), std::set<std::string>(rooms.begin(), rooms.end()));
  // A collection that goes is unsubscribed: its rows stop being sent.
  command(a, {{"type", "DeleteThing"}, {"thing_id", rooms[2]}});
  EXPECT_TRUE(wait_until([&] { return !coordinator->subscribed().contains(rooms[2]); }));
}

TEST_F(SyncEndToEnd, TwoDevicesRenamingOneThingWhileOneIsOfflineAgreeOnTheRelaysOrder) {
  const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Home"}})["thingId"];
  const std::string thing = command(a, {{"type", "AddThing"}, {"parent_id", room}, {"label", "Milk"}})["thingId"];
  validate_room(a, room);
  validate_room(b, room);
  join(a, room);
  join(b, room);
  ASSERT_TRUE(wait_until([&] { return label_on(b, thing) == "Milk"; }));
  // B goes offline; both rename the thing.
  command(b, {{"type", "LeaveThingsCollection"}});
  command(a, {{"type", "RenameThing"}, {"thing_id", thing}, {"label", "Oat milk (A)"}});
  command(b, {{"type", "RenameThing"}, {"thing_id", thing}, {"label", "Soy milk (B)"}});
  ASSERT_TRUE(wait_until([&] { return query(a, {{"type", "GetExportQueueStats"}})["pending"] == 0; }));
  EXPECT_EQ(label_on(b, thing), "Soy milk (B)");
  // Back online: B catches up on A's rename and files its own after it.
  join(b, room);
  ASSERT_TRUE(wait_until([&] { return query(b, {{"type", "GetExportQueueStats"}})["pending"] == 0; }));
  // The relay's last rename is the thing's title on every device.
  auto relay_label = [&]() -> std::optional<std::string> {
    std::optional<std::string> out;
    for (const auto& e : relay.room_stream(room)) {
      auto envelope = sync::SyncEnvelope::from_json(e.payload);
      if (!envelope || envelope->event_type != "ThingLabelSet") continue;
      auto event = read_domain_event_text(envelope->payload_json);
      if (event && thing_id(*event) == thing) out = event->get_if<ThingLabelSet>()->label;
    }
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return relay_label() == "Soy milk (B)"; }));
  EXPECT_TRUE(wait_until([&] { return label_on(a, thing) == relay_label() && label_on(b, thing) == relay_label(); }))
      << label_on(a, thing).value_or("-") << " / " << label_on(b, thing).value_or("-");
  // Each device holds the same events of the thing, each once.
  std::vector<std::set<std::string>> held;
  for (Device* d : {&a, &b}) {
    const auto events = rt.block_on(d->state->event_store->read_by_thing_id(thing));
    std::set<std::string> ids;
    std::size_t renames = 0;
    for (const auto& s : *events) {
      EXPECT_TRUE(ids.insert(std::string(id(s.event))).second);
      renames += s.event.get_if<ThingLabelSet>() != nullptr;
    }
    EXPECT_EQ(renames, 2u);
    held.push_back(std::move(ids));
  }
  EXPECT_EQ(held[0], held[1]);
}

TEST_F(SyncEndToEnd, UnacknowledgedLocalWorkSurvivesAForcedReconcileAndReachesTheRelay) {
  const std::string room = command(a, {{"type", "AddThing"}, {"parent_id", ""}, {"label", "Home"}})["thingId"];
  const std::string thing = command(a, {{"type", "AddThing"}, {"parent_id", room}, {"label", "Milk"}})["thingId"];
  join(a, room);
  ASSERT_TRUE(wait_until([&] { return query(a, {{"type", "GetExportQueueStats"}})["pending"] == 0; }));
  command(a, {{"type", "LeaveThingsCollection"}});
  // Offline: a rename whose row the drain loop gave up on ...
  command(a, {{"type", "RenameThing"}, {"thing_id", thing}, {"label", "Gave up"}});
  auto outbox = a.plugin->services().outbox;
  ASSERT_TRUE(wait_until([&] { return rt.block_on(outbox->list_pending(10))->size() == 1; }));
  const std::string failed = rt.block_on(outbox->list_pending(10))->front().envelope_id;
  ASSERT_TRUE(rt.block_on(outbox->mark_failed(failed, "max send attempts (50)", "2026-03-01T09:00:00Z")));
  // ... and one stored just before the process ended, before its export.
  const std::string install = a.state->install_id;
  testkit::stop_engines(rt, a);
  testkit::release(a);
  const DomainEvent unqueued = ThingColorSet{"unqueued-color", thing, "#ff0000", install, "2026-03-01T09:00:00Z"};
  {
    auto store = *SqliteDomainEventStore::open((a.dir.path() / "eventstore.sqlite3").string());
    ASSERT_TRUE(rt.block_on(store->append(unqueued)));
  }
  ASSERT_TRUE(testkit::compose(rt, a));
  // A stream that lost its validation behind the relay's head: the next
  // catch-up reconciles from its validated tuple. Behind the head the relay
  // holds already, whether or not the push of the unqueued event comes
  // before the catch-up asks for the head.
  const auto first = relay.room_stream(room).front();
  auto cursors = a.plugin->services().stream_cursors;
  ASSERT_TRUE(cursors->delete_things_collection(room));
  ASSERT_TRUE(cursors->mark_validated_tuple(room, sync::ROOM_STREAM_INSTALL_ID, 1, first.event_id));
  ASSERT_TRUE(cursors->mark_unvalidated(room, sync::ROOM_STREAM_INSTALL_ID));
  ASSERT_LT(1u, relay.room_stream(room).size());
  relay::testkit::DeviceLogMark mark;
  ASSERT_NO_FATAL_FAILURE(join(a, room));
  EXPECT_EQ(mark.matching("[catch-up] authoritative reconcile room=" + room).size(), 1u);
  EXPECT_EQ(stored_with_id(a, thing, failed), 1u);
  EXPECT_EQ(stored_with_id(a, thing, "unqueued-color"), 1u);
  // The one not queued yet was queued at the start and went out; the one
  // given up on goes out when the outbox is retried.
  EXPECT_TRUE(wait_until([&] { return relay_room(room).contains("unqueued-color"); }));
  EXPECT_FALSE(relay_room(room).contains(failed));
  EXPECT_EQ(command(a, {{"type", "RetrySyncOutbox"}, {"things_collection_id", room}})["resetCount"], 1);
  EXPECT_TRUE(wait_until([&] { return relay_room(room).contains(failed); }));
  EXPECT_TRUE(wait_until([&] {
    const auto stats = query(a, {{"type", "GetExportQueueStats"}});
    return stats["pending"] == 0 && stats["failed"] == 0;
  })) << query(a, {{"type", "GetExportQueueStats"}}).dump();
}

TEST_F(SyncEndToEnd, ACollectionRemovedFromTheDeviceLeavesNoRowCursorThingOrMembershipBehind) {
  std::string room;
  ASSERT_NO_FATAL_FAILURE(share_room(room));
  // A second collection of A's, which stays.
  const std::string work = add(a, "", "Work");
  const std::string task = add(a, work, "Report");
  const std::string milk = add(a, room, "Milk");
  ASSERT_TRUE(wait_until([&] { return label_on(b, milk) == "Milk"; }));
  const auto& s = a.plugin->services();
  auto rows_of = [&](const std::string& c) { return rt.block_on(s.outbox->list_recent(c, 100))->size(); };
  auto cursors_of = [&](const std::string& c) { return s.stream_cursors->list_cursors(c, 200)->size(); };
  auto rooms_of_a = [&] {
    for (const auto& conn : relay.connections()) {
      if (conn.install_id == a.state->install_id) return conn.rooms;
    }
    return std::vector<std::string>{};
  };
  auto in = [](const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  ASSERT_TRUE(wait_until([&] { return rows_of(work) > 0 && in(rooms_of_a(), work); }));
  ASSERT_GT(rows_of(room), 0u);
  ASSERT_GT(cursors_of(room), 0u);

  EXPECT_EQ(command(a, {{"type", "RemoveThingsCollectionFromDevice"}, {"things_collection_thing_id", room}}),
            json::Tree());
  EXPECT_EQ(rows_of(room), 0u);
  EXPECT_EQ(cursors_of(room), 0u);
  const auto index = a.state->thing_index->get();
  EXPECT_FALSE(index->records.contains(room));
  EXPECT_FALSE(index->records.contains(milk));
  EXPECT_TRUE(index->records.contains(task));
  EXPECT_TRUE(wait_until([&] { return !in(rooms_of_a(), room); }));
  EXPECT_TRUE(in(rooms_of_a(), work));
  EXPECT_GT(rows_of(work), 0u);

  // What B adds there no longer reaches A, and nothing asks for it again.
  const std::size_t home_filed = relay.room_stream(room).size();
  const std::size_t work_filed = relay.room_stream(work).size();
  const std::string bread = add(b, room, "Bread");
  ASSERT_TRUE(wait_until([&] { return relay.room_stream(room).size() > home_filed; }));
  // A's own push after B's: once it is filed, B's would have reached A.
  add(a, work, "Later");
  ASSERT_TRUE(wait_until([&] { return relay.room_stream(work).size() > work_filed; }));
  EXPECT_FALSE(label_on(a, bread));
  EXPECT_FALSE(in(rooms_of_a(), room));
  EXPECT_EQ(rt.block_on(a.state->event_store->read_by_thing_id(bread))->size(), 0u);
}

}  // namespace
}  // namespace orvane::desktop
