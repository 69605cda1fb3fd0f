/*
 * Checks the text side of the relay's sync protocol: device requests become JSON and a short log
 * label, relay JSON becomes a typed result or nothing, and a typed result becomes a readable dump.
 * The writer, label and dump tests compare whole strings, so key order, spacing and escaping are
 * all part of what is checked. The reader tests pair one set of texts that must be accepted with
 * another that must be refused, which marks out how lenient the reader may be. The cases share no
 * state and need no relay or runtime.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/relay/sync_wire.hpp"

using namespace orvane::relay;
using C = ClientSyncToRelay;
using S = RelaySyncToClient;

namespace {

// The comparison is on the exact text, so moving a key fails here even though the JSON would mean
// the same. A limit that is not given leaves its key out altogether, rather than writing null.
TEST(SyncRequestWriter, WritesEachKindWithItsKeysInOrderAndLimitOnlyWhenGiven) {
  struct Case {
    ClientSyncToRelay request;
    std::string text;
    std::string label;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value; passing it through a double or a
  // signed type would change the digits. The id c"1 has to be escaped in the JSON but appears raw
  // in the label. Empty lists are still written as [], so the key stays present.
  const std::vector<Case> cases = {
      {{C::GetInboxStreamEvents{"c1", {{"i1", 3}, {"i2", 0}}, 100}},
       R"({"type":"getInboxStreamEvents","thingsCollectionId":"c1","streams":[{"installId":"i1","afterSequence":3},{"installId":"i2","afterSequence":0}],"limit":100})",
       "getInboxStreamEvents room=c1 streams=2"},
      {{C::GetInboxStreamEvents{"c1", {}, std::nullopt}},
       R"({"type":"getInboxStreamEvents","thingsCollectionId":"c1","streams":[]})",
       "getInboxStreamEvents room=c1 streams=0"},
      {{C::InboxStreamHeads{"c1", {}}}, R"({"type":"inboxStreamHeads","thingsCollectionId":"c1","installIds":[]})",
       "inboxStreamHeads room=c1 installs=0"},
      {{C::InboxStreamHeads{"c1", {"a", "b"}}},
       R"({"type":"inboxStreamHeads","thingsCollectionId":"c1","installIds":["a","b"]})",
       "inboxStreamHeads room=c1 installs=2"},
      {{C::GetThingsCollectionStreamEvents{"c1", 18446744073709551615u, 5}},
       R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"c1","afterSequence":18446744073709551615,"limit":5})",
       "getThingsCollectionStreamEvents room=c1 after=18446744073709551615"},
      {{C::ThingsCollectionStreamHead{"c\"1"}}, R"({"type":"thingsCollectionStreamHead","thingsCollectionId":"c\"1"})",
       "thingsCollectionStreamHead room=c\"1"},
      {{C::GetDeviceInboxEvents{7, 100}}, R"({"type":"getDeviceInboxEvents","afterSequence":7,"limit":100})",
       "getDeviceInboxEvents after=7"},
      {{C::GetDeviceInboxEvents{7, std::nullopt}}, R"({"type":"getDeviceInboxEvents","afterSequence":7})",
       "getDeviceInboxEvents after=7"},
      {{C::DeviceInboxHead{}}, R"({"type":"deviceInboxHead"})", "deviceInboxHead"},
  };
  // Labels leave the limit out: the two device inbox requests, with limit 100 and with none,
  // differ as JSON but share the label getDeviceInboxEvents after=7.
  for (const auto& c : cases) {
    EXPECT_EQ(write_sync_request(c.request), c.text);
    EXPECT_EQ(sync_request_label(c.request), c.label);
  }
}

// Leniency is needed in three places: the tag may come after the fields it governs, unknown keys
// may hold any JSON value, and white space may follow the closing brace.
TEST(SyncResultReader, ReadsResultsWhereverTheTagStandsAndSkipsUnknownKeys) {
  // The tag comes last here, so the reader cannot depend on knowing the kind of result when it
  // meets the first field.
  auto head = try_parse_sync_response(R"({"thingsCollectionId":"c1","lastSequenceId":18446744073709551615,"type":"thingsCollectionStreamHeadResult"})");
  ASSERT_TRUE(head);
  EXPECT_EQ(std::get<S::ThingsCollectionStreamHeadResult>(head->value).last_sequence_id, 18446744073709551615u);

  // The unknown key x stands twice with different value types and is still skipped, whereas a
  // repeated known key is refused in the next test. The type key inside the first event is only
  // another unknown key there and must not be taken for the tag.
  auto events = try_parse_sync_response(
      R"({"type":"getThingsCollectionStreamEventsResult","thingsCollectionId":"c1","x":1,"x":[2],"events":[)"
      R"({"sequenceId":1,"eventId":"e1","payload":"p1","relayTs":"r1","type":"other"},)"
      R"({"sequenceId":2,"eventId":"e2","payload":"p2"},{"sequenceId":3,"eventId":"e3","payload":"p3","relayTs":null}],"hasMore":true} )"
      "\n");
  ASSERT_TRUE(events);
  const auto& page = std::get<S::GetThingsCollectionStreamEventsResult>(events->value);
  // Stops the test before the indexing below could read past a shorter list.
  ASSERT_EQ(page.events.size(), 3u);
  EXPECT_EQ(page.events[0].relay_ts, "r1");
  // A missing relayTs (second event) and a null one (third event) must both read as absent.
  EXPECT_FALSE(page.events[1].relay_ts);
  EXPECT_FALSE(page.events[2].relay_ts);
  EXPECT_TRUE(page.has_more);

  auto inbox = try_parse_sync_response(
      R"({"type":"getInboxStreamEventsResult","thingsCollectionId":"c","streams":[{"installId":"i","events":[],"hasMore":false}]})");
  ASSERT_TRUE(inbox);
  EXPECT_EQ(std::get<S::GetInboxStreamEventsResult>(inbox->value).streams.at(0).install_id, "i");

  // For the remaining three kinds only acceptance is checked, including a head of 0, which is a
  // valid sequence and not a missing one.
  EXPECT_TRUE(try_parse_sync_response(
      R"({"type":"inboxStreamHeadsResult","thingsCollectionId":"c","heads":[{"installId":"i","lastSequenceId":4}]})"));
  EXPECT_TRUE(try_parse_sync_response(R"({"type":"getDeviceInboxEventsResult","installId":"i","events":[],"hasMore":false})"));
  EXPECT_TRUE(try_parse_sync_response(R"({"type":"deviceInboxHeadResult","installId":"i","lastSequenceId":0})"));
}

// Refusal is a plain empty return for malformed JSON, for a wrong field and for a valid message of
// another kind alike, so a caller can go on to offer the text to another reader.
TEST(SyncResultReader, AnythingElseIsNotAResult) {
  // The uncommented entries cover repeated known keys (refused even when both values agree), text
  // after the object, a payload that is an object instead of a string, a numeric relayTs, another
  // message's tag, no tag, a non-object and empty input.
  const std::vector<std::string> cases = {
      R"({"type":"getDeviceInboxEventsResult","installId":"i","events":[]})",                        // hasMore missing
      R"({"type":"deviceInboxHeadResult","installId":"i","lastSequenceId":-1})",                     // negative
      R"({"type":"deviceInboxHeadResult","installId":"i","lastSequenceId":1.0})",                    // fraction
      R"({"type":"deviceInboxHeadResult","installId":"i","lastSequenceId":"1"})",                    // quoted
      R"({"type":"deviceInboxHeadResult","installId":"i","lastSequenceId":18446744073709551616})",   // beyond u64
      R"({"type":"deviceInboxHeadResult","installId":null,"lastSequenceId":1})",                      // null text
      R"({"type":"GetDeviceInboxEventsResult","installId":"i","events":[],"hasMore":false})",        // capital G
      R"({"type":"deviceInboxHeadResult","type":"deviceInboxHeadResult","installId":"i","lastSequenceId":1})",
      R"({"type":"deviceInboxHeadResult","installId":"i","installId":"j","lastSequenceId":1})",
      R"({"type":"deviceInboxHeadResult","installId":"i","lastSequenceId":1} x)",
      R"({"type":"getDeviceInboxEventsResult","installId":"i","events":[{"sequenceId":1,"eventId":"e","payload":{}}],"hasMore":false})",
      R"({"type":"getDeviceInboxEventsResult","installId":"i","events":[{"sequenceId":1,"eventId":"e","payload":"p","relayTs":5}],"hasMore":false})",
      R"({"type":"welcome","connectionId":"x"})",
      R"({"installId":"i","lastSequenceId":1})",
      "[]",
      "",
  };
  for (const auto& text : cases) EXPECT_FALSE(try_parse_sync_response(text)) << text;
}

// The dump uses snake_case field names, unlike the camelCase keys on the wire, so the two formats
// cannot be checked with the same strings.
TEST(SyncResultRendering, ShowsEveryFieldInDefinitionOrder) {
  struct Case {
    RelaySyncToClient result;
    std::string text;
  };
  // Absent optionals show as None and present ones as Some("r"). Strings are quoted and escaped:
  // the payload {"a":1} shows its inner quotes with backslashes, and the real line break in the id
  // i shows as a backslash and an n.
  const std::vector<Case> cases = {
      {{S::ThingsCollectionStreamHeadResult{"c1", 7}},
       R"(ThingsCollectionStreamHeadResult { things_collection_id: "c1", last_sequence_id: 7 })"},
      {{S::GetDeviceInboxEventsResult{"i", {{1, "e", "{\"a\":1}", std::nullopt}, {2, "f", "p", "r"}}, true}},
       R"(GetDeviceInboxEventsResult { install_id: "i", events: [InboxStreamEventWire { sequence_id: 1, event_id: "e", payload: "{\"a\":1}", relay_ts: None }, InboxStreamEventWire { sequence_id: 2, event_id: "f", payload: "p", relay_ts: Some("r") }], has_more: true })"},
      {{S::GetInboxStreamEventsResult{"c", {{"i", {}, false}}}},
       R"(GetInboxStreamEventsResult { things_collection_id: "c", streams: [InboxStreamEventsWire { install_id: "i", events: [], has_more: false }] })"},
      {{S::InboxStreamHeadsResult{"c", {{"i", 3}}}},
       R"(InboxStreamHeadsResult { things_collection_id: "c", heads: [InboxStreamHeadWire { install_id: "i", last_sequence_id: 3 }] })"},
      {{S::DeviceInboxHeadResult{"i\n", 0}}, R"(DeviceInboxHeadResult { install_id: "i\n", last_sequence_id: 0 })"},
      {{S::GetThingsCollectionStreamEventsResult{"c", {}, false}},
       R"(GetThingsCollectionStreamEventsResult { things_collection_id: "c", events: [], has_more: false })"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_sync_result(c.result), c.text);
}

}  // namespace
