// Contact between two people: two application cores, each composed by
// build_app_state on a data directory of its own, and the test relay on
// loopback. A publishes (a contact capability registered at the relay for
// A's install and acting-as handle); B asks for contact, A sees the pending
// request, accepts or refuses it, and both talk in the coordination
// collection; a block makes later pings refused; a publisher that was
// offline finds the request through the device-inbox catch-up, which pulls
// page by page, skips what never reads, stops at an import that fails and
// goes on from there, and is not cut short by a live entry that came first;
// a repeated ping leaves what was read of its collection. The publisher
// lists its requests at the relay and subscribes one; a relay that names
// one of the requester's own collections is refused; a refusal whose block
// cannot be written says so.
#include <gtest/gtest.h>

#include "core/base/device_log.hpp"
#include "core/contacts/contact_device_inbox.hpp"
#include "core/contacts/contact_relay_client.hpp"
#include "core/contacts/contacts_engine.hpp"
#include "core/sqlite/connection.hpp"
#include "core/store/event_store.hpp"
#include "core/sync/envelope.hpp"
#include "devices_on_relay.hpp"
#include "testing/relay/relay_protocol.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using relay::testkit::wait_until;
namespace tr = orvane::testing::relay;

class Contacts : public testkit::DevicesOnRelay<2> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DevicesOnRelay::SetUp());
    for (Device* d : {&a, &b}) {
      ASSERT_TRUE(d->engine<contacts::ContactsEngine>());
      knows_relay(*d);
    }
  }
  // A's listing: a capability registered at the relay for A's install and
  // focused handle, as the listing plane registers it when publishing.
  std::string publish_capability(Device& publisher, const std::string& listing_id) {
    const json::Tree handles = command(publisher, {{"type", "ListActingAsHandles"}});
    const std::string handle = handles["focusedId"];
    const std::string token = "contact~cap-" + listing_id + "~secret-" + listing_id;
    auto registered = rt.block_on(contacts::register_capability(
        relay.ws_url(), {"cap-" + listing_id, contacts::hash_token(token), publisher.state->install_id, handle,
                         listing_id, relay.ws_url(), "2099-01-01T00:00:00Z"}));
    EXPECT_TRUE(registered) << registered.error().display();
    return token;
  }
  json::Tree ask(Device& requester, const std::string& listing_id, const std::string& token,
                 const std::string& name = "Bea") {
    return command(requester, {{"type", "ContactFromPublicListing"},
                               {"listing_id", listing_id},
                               {"contact_capability_id", token},
                               {"public_name_hint", name}});
  }
  // A, online in its collection, gets B's request for its listing live.
  void request_seen_live(json::Tree& asked) {
    join_session(a, add(a, "", "Shop"));
    const std::string token = publish_capability(a, "listing-1");
    asked = ask(b, "listing-1", token);
    ASSERT_FALSE(asked.contains("error")) << asked.dump();
    ASSERT_TRUE(a.sink->wait_for_count("contact:request-ping", 1));
  }
  json::Tree inbox(Device& d) { return command(d, {{"type", "ListContactInboxRequests"}})["requests"]; }
  json::Tree consent(Device& d, const std::string& c) {
    return command(d, {{"type", "GetContactConsent"}, {"things_collection_thing_id", c}})["consent"];
  }
  // The message was shown live ("chat:received") or is in the device's log
  // (a catch-up).
  bool chat_received(Device& d, const std::string& text) {
    for (const auto& e : d.sink->events_of("chat:received")) {
      if (e.payload.dump().find(text) != std::string::npos) return true;
    }
    auto events = rt.block_on(d.state->event_store->read_after_sequence(0, -1));
    if (!events) return false;
    for (const auto& e : *events) {
      const auto* m = e.event.get_if<ChatMessageSent>();
      if (m && m->text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool has_grouping_claim(Device& d, const std::string& by) {
    auto events = rt.block_on(d.state->event_store->read_after_sequence(0, -1));
    if (!events) return false;
    for (const auto& e : *events) {
      if (const auto* c = e.event.get_if<InstallGroupingClaimed>(); c && c->claimed_by_install_id == by) return true;
    }
    return false;
  }

  // A ping from a stranger's install for a collection of its own, as the
  // requester's device files it in `publisher`'s device inbox.
  std::string ping_entry(Device& publisher, const std::string& collection, const std::string& id) {
    const std::string handle = command(publisher, {{"type", "ListActingAsHandles"}})["focusedId"];
    const DomainEvent ping =
        ContactRequestPing{"ping-" + id, collection,    "pending-" + id, "handle-" + id,        handle,
                           "listing-1",  "Guest " + id, "install-" + id, "2026-03-01T09:00:00Z"};
    auto envelope = sync::SyncEnvelope::from_domain_event(ping, collection, "install-" + id, std::nullopt);
    EXPECT_TRUE(envelope);
    return envelope ? envelope->to_json().value_or("") : "";
  }
  void file(Device& publisher, const std::string& event_id, const std::string& payload) {
    relay.enqueue_device_inbox(publisher.state->install_id, event_id, payload);
  }
  std::shared_ptr<contacts::ContactDeviceInbox> device_inbox(Device& d) {
    return std::dynamic_pointer_cast<contacts::ContactDeviceInbox>(
        d.plugin->services().relay_client->services().device_inbox_import);
  }
  std::uint64_t inbox_cursor(Device& d) {
    return d.plugin->services().stream_cursors->get_device_inbox_cursor(d.state->install_id).value_or(0);
  }
  // The afterSequence of each device inbox page asked for so far.
  std::vector<std::uint64_t> pages_asked() {
    std::vector<std::uint64_t> out;
    for (const auto& f : relay.frames()) {
      if (f.type != "getDeviceInboxEvents") continue;
      const json::Tree frame = json::Tree::parse(f.text, nullptr, false);
      out.push_back(frame.is_object() ? frame.value("afterSequence", std::uint64_t{0}) : 0);
    }
    return out;
  }

  Device& a = devices[0];
  Device& b = devices[1];
};

TEST_F(Contacts, ARequestIsAcceptedTheTwoTalkAndABlockRefusesTheNextPing) {
  join_session(a, add(a, "", "Shop"));
  const std::string token = publish_capability(a, "listing-1");

  const json::Tree asked = ask(b, "listing-1", token);
  ASSERT_FALSE(asked.contains("error")) << asked.dump();
  const std::string c = asked["thingsCollectionThingId"];
  EXPECT_EQ(asked["created"], true);
  EXPECT_EQ(asked["consentState"], "pending");
  EXPECT_EQ(asked["label"], "Bea #1");
  EXPECT_EQ(asked["redeemerPublicNameHint"], "Bea");
  EXPECT_EQ(consent(b, c)["role"], "requester");
  EXPECT_EQ(consent(b, c)["consentState"], "pending");

  // A, online, gets the ping live: a pending request and the UI event.
  ASSERT_TRUE(a.sink->wait_for_count("contact:request-ping", 1));
  const json::Tree ping = a.sink->events_of("contact:request-ping")[0].payload;
  EXPECT_EQ(ping["thingsCollectionThingId"], c);
  EXPECT_EQ(ping["newlyKnown"], true);
  EXPECT_EQ(ping["redeemerPublicNameHint"], "Bea");
  const json::Tree requests = inbox(a);
  ASSERT_EQ(requests.size(), 1u) << requests.dump();
  EXPECT_EQ(requests[0]["counterpartyInstallId"], b.state->install_id);
  EXPECT_EQ(requests[0]["pendingId"], asked["pendingId"]);
  ASSERT_EQ(relay.pending_contacts().size(), 1u);

  const json::Tree accepted = command(
      a, {{"type", "AcceptContactInvite"}, {"pending_id", asked["pendingId"]}, {"things_collection_thing_id", c}});
  ASSERT_FALSE(accepted.contains("error")) << accepted.dump();
  EXPECT_EQ(accepted["consentState"], "accepted");
  EXPECT_TRUE(inbox(a).empty());
  EXPECT_EQ(relay.pending_contacts()[0].state, tr::PendingContactState::Accepted);

  // B joins the coordination collection and learns of the acceptance; it
  // writes once the join's catch-up has been taken into its thing index.
  ASSERT_NO_FATAL_FAILURE(join(b, c));
  ASSERT_TRUE(wait_until([&] { return consent(b, c)["consentState"] == "accepted"; }, 20s));
  const json::Tree sent = command(b, {{"type", "SendChat"}, {"text", "Is the bike still there?"}, {"thing_id", c}});
  ASSERT_FALSE(sent.is_object() && sent.contains("error")) << sent.dump();
  ASSERT_TRUE(wait_until([&] { return chat_received(a, "Is the bike still there?"); }, 20s));
  const json::Tree replied = command(a, {{"type", "SendChat"}, {"text", "Yes, come by"}, {"thing_id", c}});
  ASSERT_FALSE(replied.is_object() && replied.contains("error")) << replied.dump();
  ASSERT_TRUE(wait_until([&] { return chat_received(b, "Yes, come by"); }, 20s));

  // B claims to be the same person as A: without an invite of A's behind
  // it, A keeps B's install away from its Me person.
  EXPECT_EQ(command(a, {{"type", "BootstrapMeIdentity"}}), json::Tree());
  EXPECT_EQ(command(b, {{"type", "BootstrapMeIdentity"}}), json::Tree());
  EXPECT_EQ(command(b, {{"type", "SubmitInstallGroupingClaim"},
                        {"things_collection_id", c},
                        {"subject_install_id", a.state->install_id},
                        {"claim", {{"kind", "samePersonAsClaimer"}}},
                        {"context", {{"kind", "pairJoin"}}}}),
            json::Tree());
  ASSERT_TRUE(wait_until([&] { return has_grouping_claim(a, b.state->install_id); }, 20s));
  // A message sent after the claim is imported after the claim's effects.
  command(b, {{"type", "SendChat"}, {"text", "after the claim"}, {"thing_id", c}});
  ASSERT_TRUE(wait_until([&] { return chat_received(a, "after the claim"); }, 20s));
  const auto me = rt.block_on(a.state->people_tree->current());
  ASSERT_TRUE(me && *me);
  for (const auto& id : (*me)->me_install_ids()) EXPECT_NE(id, b.state->install_id);

  // A blocks B: B's next request reaches the relay but A refuses it.
  EXPECT_EQ(command(a, {{"type", "BlockInstall"}, {"install_id", b.state->install_id}, {"reason", "spam"}}),
            (json::Tree{{"blocked", true}, {"installId", b.state->install_id}}));
  const std::string token2 = publish_capability(a, "listing-2");
  const std::size_t inbox_entries = relay.device_inbox(a.state->install_id).size();
  const json::Tree again = ask(b, "listing-2", token2);
  ASSERT_FALSE(again.contains("error")) << again.dump();
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(again["thingsCollectionThingId"], c);
  ASSERT_TRUE(wait_until([&] { return relay.device_inbox(a.state->install_id).size() == inbox_entries + 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(a.sink->events_of("contact:request-ping").size(), 1u);
  EXPECT_TRUE(inbox(a).empty());
  EXPECT_EQ(consent(a, c)["consentState"], "accepted");
  // And B, told by the block list of its own, refuses to ask A at all.
  EXPECT_EQ(command(b, {{"type", "BlockInstall"}, {"install_id", a.state->install_id}})["blocked"], true);
  EXPECT_EQ(error_of(b, {{"type", "ContactFromPublicListing"},
                         {"listing_id", "listing-2"},
                         {"contact_capability_id", token2}}),
            "this install is blocked \u2014 contact refused");
}

TEST_F(Contacts, ARefusedRequestTellsTheRequesterAndBlocksItsInstall) {
  json::Tree asked;
  ASSERT_NO_FATAL_FAILURE(request_seen_live(asked));
  const std::string c = asked["thingsCollectionThingId"];
  const json::Tree refused = command(a, {{"type", "RefuseContactInvite"},
                                         {"pending_id", asked["pendingId"]},
                                         {"things_collection_thing_id", c},
                                         {"also_block", true}});
  ASSERT_FALSE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["refuseReply"],
            "Thanks for reaching out. They're not accepting new contact on this listing right now.");
  EXPECT_EQ(relay.pending_contacts()[0].state, tr::PendingContactState::Dismissed);
  const json::Tree blocked = command(a, {{"type", "ListBlockedInstalls"}})["blocked"];
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0]["installId"], b.state->install_id);
  EXPECT_EQ(blocked[0]["reason"], "refused contact");

  join_session(b, c);
  ASSERT_TRUE(wait_until([&] { return consent(b, c)["consentState"] == "refused"; }, 20s));
  ASSERT_TRUE(wait_until([&] { return chat_received(b, "not accepting new contact"); }, 20s));
}

TEST_F(Contacts, APublisherThatWasOfflineFindsTheRequestThroughTheDeviceInboxCatchUp) {
  const std::string shop = add(a, "", "Shop");
  const std::string token = publish_capability(a, "listing-1");
  const json::Tree asked = ask(b, "listing-1", token);
  ASSERT_FALSE(asked.contains("error")) << asked.dump();
  const std::string c = asked["thingsCollectionThingId"];
  EXPECT_TRUE(a.sink->events_of("contact:request-ping").empty());
  ASSERT_EQ(relay.device_inbox(a.state->install_id).size(), 1u);

  join_session(a, shop);
  ASSERT_TRUE(a.sink->wait_for_count("contact:request-ping", 1, 20s));
  const json::Tree requests = inbox(a);
  ASSERT_EQ(requests.size(), 1u) << requests.dump();
  EXPECT_EQ(requests[0]["thingsCollectionThingId"], c);
  EXPECT_EQ(requests[0]["redeemerPublicNameHint"], "Bea");
}

// The request reaches A live while B, which made the coordination
// collection, is offline: nothing of the collection is at the relay yet.
// A's session ends before the collection arrives; once A is back and B
// sends it, A follows the collection all the same.
TEST_F(Contacts, APublisherWhoseSessionEndedBeforeTheCollectionArrivedStillFollowsIt) {
  const std::string shop = add(a, "", "Shop");
  join(a, shop);
  const std::string token = publish_capability(a, "listing-1");
  const json::Tree asked = ask(b, "listing-1", token);
  ASSERT_FALSE(asked.contains("error")) << asked.dump();
  const std::string c = asked["thingsCollectionThingId"];
  ASSERT_TRUE(a.sink->wait_for_count("contact:request-ping", 1, 20s));
  EXPECT_TRUE(relay.room_stream(c).empty());

  command(a, {{"type", "LeaveThingsCollection"}});
  ASSERT_TRUE(wait_until([&] { return !a.state->relay_client->is_connected(); }));
  join(a, shop);
  join(b, c);
  ASSERT_TRUE(wait_until([&] { return !relay.room_stream(c).empty(); }, 20s));
  const auto cursors = a.plugin->services().stream_cursors;
  auto followed = [&] {
    const auto room = cursors->get_cursor_state(c, sync::ROOM_STREAM_INSTALL_ID);
    return a.state->thing_index->get()->thing_visible(c) && room && room->is_validated &&
           room->last_sequence_id == relay.room_stream(c).size();
  };
  EXPECT_TRUE(wait_until(followed, 20s)) << "relay room " << relay.room_stream(c).size();
  EXPECT_EQ(inbox(a).size(), 1u);
}

TEST_F(Contacts, TheDeviceInboxCatchUpPullsPageByPageStopsAtAFailedImportAndGoesOnFromThere) {
  // 150 entries while A was offline, over five collections; the 60th never
  // reads, and the 120th names a collection whose consent A cannot write.
  for (int i = 1; i <= 150; ++i) {
    const std::string id = std::to_string(i);
    if (i == 60) {
      file(a, "entry-" + id, "not an envelope");
      continue;
    }
    const std::string collection = i == 120 ? "c-refused" : "c-" + std::to_string(i % 5);
    file(a, "entry-" + id, ping_entry(a, collection, id));
  }
  const auto consent_db = (a.dir.path() / "contact_consent.sqlite3").string();
  {
    auto c = sqlite::Connection::open(consent_db);
    ASSERT_TRUE(c->exec("CREATE TRIGGER refuse_one BEFORE INSERT ON contact_consent "
                        "WHEN NEW.things_collection_thing_id = 'c-refused' BEGIN SELECT RAISE(FAIL, 'disk full'); END")
                    .has_value());
  }
  join_session(a, add(a, "", "Shop"));
  ASSERT_TRUE(wait_until([&] { return device_inbox(a)->catch_ups_finished() >= 1; }, 60s));
  // Two pages; the unreadable entry was passed, the failed one was not.
  EXPECT_EQ(pages_asked(), (std::vector<std::uint64_t>{0, 100}));
  EXPECT_EQ(inbox_cursor(a), 119u);
  EXPECT_EQ(inbox(a).size(), 5u);

  {
    auto c = sqlite::Connection::open(consent_db);
    ASSERT_TRUE(c->exec("DROP TRIGGER refuse_one").has_value());
  }
  relay.clear_frames();
  relay.close_connections(a.state->install_id);
  ASSERT_TRUE(wait_until([&] { return device_inbox(a)->catch_ups_finished() >= 2; }, 60s));
  EXPECT_EQ(inbox_cursor(a), 150u);
  EXPECT_EQ(pages_asked().front(), 119u);
  const json::Tree requests = inbox(a);
  EXPECT_EQ(requests.size(), 6u) << requests.dump();
  bool refused_one = false;
  for (const auto& r : requests) refused_one = refused_one || r["thingsCollectionThingId"] == "c-refused";
  EXPECT_TRUE(refused_one) << requests.dump();
}

TEST_F(Contacts, ALiveEntryBeforeTheCatchUpReadsTheCursorLeavesTheEntriesBeforeItToTheCatchUp) {
  for (int i = 1; i <= 3; ++i)
    file(a, "entry-" + std::to_string(i), ping_entry(a, "c-" + std::to_string(i), std::to_string(i)));
  // The session's catch-up asks for the head and waits; a new entry comes
  // live meanwhile.
  tr::Faults held;
  held.hold_device_inbox = true;
  relay.set_install_faults(a.state->install_id, held);
  join_session(a, add(a, "", "Shop"));
  ASSERT_TRUE(relay.wait_for_frame([](const tr::FrameRecord& f) { return f.type == "deviceInboxHead"; }, 20s));
  file(a, "entry-4", ping_entry(a, "c-4", "4"));
  ASSERT_TRUE(a.sink->wait_for_count("contact:request-ping", 1, 20s));
  // It follows no read entry: it is shown, but the cursor stays for the
  // three before it.
  EXPECT_EQ(inbox_cursor(a), 0u);
  relay.clear_install_faults();
  ASSERT_TRUE(wait_until([&] { return inbox(a).size() == 4u; }, 20s)) << inbox(a).dump();
  EXPECT_TRUE(wait_until([&] { return inbox_cursor(a) == 4u; }));
}

TEST_F(Contacts, ADeviceInboxPageThatDoesNotAdvanceEndsTheCatchUpWithAnError) {
  std::vector<std::string> payloads;
  for (int i = 1; i <= 3; ++i) {
    payloads.push_back(ping_entry(a, "c-" + std::to_string(i), std::to_string(i)));
    file(a, "entry-" + std::to_string(i), payloads.back());
  }
  // The relay's answers are written here: the first page, then the same
  // page again for the next.
  tr::Faults held;
  held.hold_device_inbox = true;
  relay.set_install_faults(a.state->install_id, held);
  auto asked = [&](std::size_t n) {
    return relay.wait_for_frames(
        [n](const std::vector<tr::FrameRecord>& frames) {
          std::size_t pages = 0;
          for (const auto& f : frames) pages += f.type == "getDeviceInboxEvents";
          return pages >= n;
        },
        20s);
  };
  const std::vector<tr::StreamEventView> first_page = {{1, "entry-1", payloads[0], "T"},
                                                       {2, "entry-2", payloads[1], "T"}};
  join_session(a, add(a, "", "Shop"));
  ASSERT_TRUE(relay.wait_for_frame([](const tr::FrameRecord& f) { return f.type == "deviceInboxHead"; }, 20s));
  ASSERT_EQ(relay.send_raw(a.state->install_id, tr::write_device_inbox_head_result(a.state->install_id, 3)), 1u);
  ASSERT_TRUE(asked(1));
  relay.send_raw(a.state->install_id, tr::write_device_inbox_events_result(a.state->install_id, first_page, true));
  ASSERT_TRUE(asked(2));
  relay.send_raw(a.state->install_id, tr::write_device_inbox_events_result(a.state->install_id, first_page, true));
  ASSERT_TRUE(wait_until([&] { return device_inbox(a)->catch_ups_finished() >= 1; }, 20s));
  bool told = false;
  for (const auto& line : device_log::recent(400)) {
    told = told || line.find("catch-up failed: device inbox page after 2 holds nothing past it") != std::string::npos;
  }
  EXPECT_TRUE(told);
  std::size_t pages = 0;
  for (const auto& f : relay.frames()) pages += f.type == "getDeviceInboxEvents";
  EXPECT_EQ(pages, 2u);
  EXPECT_EQ(inbox_cursor(a), 2u);
  relay.clear_install_faults();
}

TEST_F(Contacts, APingRepeatedForAPendingRequestKeepsWhatWasReadOfItsCollection) {
  // The coordination collection already holds five entries at the relay.
  for (int i = 1; i <= 5; ++i) {
    relay.inject_push({.things_collection_id = "c-1",
                       .from = "install-1",
                       .envelope_id = "e" + std::to_string(i),
                       .thing_id = "c-1",
                       .payload = "not an envelope",
                       .recipient_install_ids = {}});
  }
  join_session(a, add(a, "", "Shop"));
  const auto& cursors = a.plugin->services().stream_cursors;
  auto room_read_to = [&](std::uint64_t seq) {
    auto state = cursors->get_cursor_state("c-1", sync::ROOM_STREAM_INSTALL_ID);
    return state && state->is_validated && state->last_validated_sequence == seq;
  };
  auto caught_up = [&] {
    std::size_t n = 0;
    for (const auto& e : a.sink->events_of("sync:catch-up-done")) n += e.payload["thingsCollectionId"] == "c-1";
    return n;
  };
  file(a, "entry-1", ping_entry(a, "c-1", "1"));
  ASSERT_TRUE(a.sink->wait_for_count("contact:request-ping", 1, 20s));
  ASSERT_TRUE(wait_until([&] { return caught_up() == 1u; }, 20s));
  ASSERT_TRUE(room_read_to(5));
  relay.clear_frames();
  file(a, "entry-2", ping_entry(a, "c-1", "2"));
  ASSERT_TRUE(wait_until([&] { return inbox_cursor(a) == 2u; }));
  ASSERT_TRUE(wait_until([&] { return caught_up() == 2u; }, 20s));
  // The catch-up the second ping asked for went on from what was read.
  EXPECT_TRUE(room_read_to(5));
  for (const auto& f : relay.frames()) {
    if (f.type != "getThingsCollectionStreamEvents") continue;
    const json::Tree frame = json::Tree::parse(f.text, nullptr, false);
    EXPECT_NE(frame.value("afterSequence", std::uint64_t{0}), 0u) << f.text;
  }
  EXPECT_EQ(a.sink->events_of("contact:request-ping").size(), 1u);
}

TEST_F(Contacts, ThePublisherListsItsPendingRequestsAtTheRelayAndSubscribesOneOnce) {
  const std::string token = publish_capability(a, "listing-1");
  const json::Tree asked = ask(b, "listing-1", token);
  ASSERT_FALSE(asked.contains("error")) << asked.dump();
  const std::string c = asked["thingsCollectionThingId"];

  // A has no session: the relay's list is what it has of the request.
  const json::Tree listed = command(a, {{"type", "ListPendingContactInvites"}});
  ASSERT_EQ(listed["pending"].size(), 1u) << listed.dump();
  const json::Tree p = listed["pending"][0];
  EXPECT_EQ(p["id"], asked["pendingId"]);
  EXPECT_EQ(p["hostInstallId"], a.state->install_id);
  EXPECT_EQ(p["thingsCollectionThingId"], c);
  EXPECT_EQ(p["listingId"], "listing-1");
  EXPECT_EQ(p["redeemerPublicNameHint"], "Bea");
  EXPECT_EQ(p["redeemerInstallId"], b.state->install_id);
  // The requester hosts nothing.
  EXPECT_TRUE(command(b, {{"type", "ListPendingContactInvites"}})["pending"].empty());

  auto subscribe = [&](Device& d, const json::Tree& pending) {
    return command(d, {{"type", "SubscribePendingContact"},
                       {"pending_id", pending["id"]},
                       {"things_collection_thing_id", pending["thingsCollectionThingId"]},
                       {"listing_id", pending["listingId"]},
                       {"redeemer_acting_as", pending["redeemerActingAs"]},
                       {"publisher_acting_as", pending["publisherActingAs"]},
                       {"redeemer_public_name_hint", pending["redeemerPublicNameHint"]},
                       {"counterparty_install_id", pending["redeemerInstallId"]},
                       {"label", "Bea #1"}});
  };
  auto attention_marks = [&] {
    std::size_t n = 0;
    auto events = rt.block_on(a.state->event_store->read_after_sequence(0, -1));
    for (const auto& e : *events) n += e.event.get_if<ThingsCollectionAttentionSet>() != nullptr;
    return n;
  };
  const json::Tree subscribed = subscribe(a, p);
  ASSERT_FALSE(subscribed.contains("error")) << subscribed.dump();
  EXPECT_EQ(subscribed["thingsCollectionThingId"], c);
  EXPECT_EQ(subscribed["pendingId"], asked["pendingId"]);
  EXPECT_EQ(subscribed["consentState"], "pending");
  EXPECT_EQ(subscribed["awaitRelayJoin"], true);
  EXPECT_EQ(subscribed["relayUrl"], relay.ws_url());
  const json::Tree requests = inbox(a);
  ASSERT_EQ(requests.size(), 1u) << requests.dump();
  EXPECT_EQ(requests[0]["role"], "publisher");
  EXPECT_EQ(requests[0]["counterpartyInstallId"], b.state->install_id);
  EXPECT_EQ(requests[0]["redeemerPublicNameHint"], "Bea");
  EXPECT_EQ(attention_marks(), 1u);
  // Again: the same row, no second quiet mark.
  ASSERT_FALSE(subscribe(a, p).contains("error"));
  EXPECT_EQ(inbox(a).size(), 1u);
  EXPECT_EQ(attention_marks(), 1u);
  // Answered, it stays answered.
  ASSERT_FALSE(command(a, {{"type", "AcceptContactInvite"}, {"pending_id", p["id"]}, {"things_collection_thing_id", c}})
                   .contains("error"));
  ASSERT_FALSE(subscribe(a, p).contains("error"));
  EXPECT_EQ(consent(a, c)["consentState"], "accepted");
}

TEST_F(Contacts, SubscribingARequestOfABlockedInstallDismissesItAtTheRelay) {
  const std::string token = publish_capability(a, "listing-1");
  const json::Tree asked = ask(b, "listing-1", token);
  ASSERT_FALSE(asked.contains("error")) << asked.dump();
  ASSERT_EQ(command(a, {{"type", "BlockInstall"}, {"install_id", b.state->install_id}})["blocked"], true);
  const json::Tree answer = command(a, {{"type", "SubscribePendingContact"},
                                        {"pending_id", asked["pendingId"]},
                                        {"things_collection_thing_id", asked["thingsCollectionThingId"]},
                                        {"counterparty_install_id", b.state->install_id}});
  EXPECT_EQ(answer["blocked"], true);
  EXPECT_EQ(answer["consentState"], "refused");
  EXPECT_EQ(answer["awaitRelayJoin"], false);
  ASSERT_EQ(relay.pending_contacts().size(), 1u);
  EXPECT_EQ(relay.pending_contacts()[0].state, tr::PendingContactState::Dismissed);
  EXPECT_TRUE(inbox(a).empty());
}

TEST_F(Contacts, ARelayThatNamesOneOfTheRequestersOwnCollectionsIsRefused) {
  const std::string home = add(b, "", "Home");
  const std::string token = publish_capability(a, "listing-1");
  // The relay answers the pair of handles with B's own collection.
  const std::string mine = command(b, {{"type", "ListActingAsHandles"}})["focusedId"];
  const std::string theirs = command(a, {{"type", "ListActingAsHandles"}})["focusedId"];
  const contacts::OrderedPair pair = contacts::ordered_pair(mine, theirs);
  ASSERT_TRUE(rt.block_on(contacts::find_or_create_relationship(
      relay.ws_url(), {pair.key, home, pair.first, pair.second, a.state->install_id})));
  EXPECT_EQ(testkit::error_in(ask(b, "listing-1", token)),
            "the relay named a collection of this device that is not a contact conversation");
  EXPECT_EQ(label_on(b, home), "Home");
  EXPECT_TRUE(consent(b, home).is_null());
  EXPECT_TRUE(relay.device_inbox(a.state->install_id).empty());
}

TEST_F(Contacts, ARefusalWhoseBlockCannotBeWrittenSaysSo) {
  json::Tree asked;
  ASSERT_NO_FATAL_FAILURE(request_seen_live(asked));
  const std::string c = asked["thingsCollectionThingId"];
  {
    auto db = sqlite::Connection::open((a.dir.path() / "blocked_installs.sqlite3").string());
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse_blocks BEFORE INSERT ON blocked_install_ids "
                         "BEGIN SELECT RAISE(FAIL, 'disk full'); END")
                    .has_value());
  }
  const std::string error = error_of(a, {{"type", "RefuseContactInvite"},
                                         {"pending_id", asked["pendingId"]},
                                         {"things_collection_thing_id", c},
                                         {"also_block", true}});
  EXPECT_TRUE(error.starts_with("contact refused, but blocking the requester failed: ")) << error;
  EXPECT_NE(error.find("disk full"), std::string::npos) << error;
  // The refusal itself stands.
  EXPECT_EQ(consent(a, c)["consentState"], "refused");
  EXPECT_TRUE(command(a, {{"type", "ListBlockedInstalls"}})["blocked"].empty());
}

}  // namespace
}  // namespace orvane::desktop
