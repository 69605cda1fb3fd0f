/*
 * Checks the text form of the relay's frames without a server or a connection. Reading turns a
 * device's text into a typed frame or an error, with sync requests nested as a variant of their
 * own inside the frame. Writing is compared with literal strings, so key order, escaping and
 * left-out fields are part of what is fixed here. The lists of accepted and refused texts together
 * mark how strict the reader is.
 */
#include "testing/relay/relay_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::testing::relay {
namespace {

TEST(RelayProtocolRead, ReadsEveryDeviceFrameWhereverTheTagStands) {
  {
    // The tag comes last, so the reader can't rely on knowing the frame's type before it meets the
    // other keys.
    auto f = read_client_frame(R"({"thingsCollectionId":"c1","installId":"i1","type":"join"})");
    ASSERT_TRUE(f) << f.error().message;
    auto& j = std::get<JoinFrame>(*f);
    EXPECT_EQ(j.things_collection_id, "c1");
    EXPECT_EQ(j.install_id, "i1");
  }
  {
    auto f = read_client_frame(
        "{\"type\":\"push\",\"thingsCollectionId\":\"c\",\"envelopeId\":\"e\",\"thingId\":\"t\","
        "\"payload\":\"{\\\"a\\\":\\\"\\u00e9\\\\n\\\"}\",\"recipientInstallIds\":[\"r1\",\"r2\"],\"extra\":{\"x\":1}}\n");
    ASSERT_TRUE(f) << f.error().message;
    auto& p = std::get<PushFrame>(*f);
    EXPECT_EQ(p.payload, "{\"a\":\"\xc3\xa9\\n\"}");
    EXPECT_EQ(p.recipient_install_ids, (std::vector<std::string>{"r1", "r2"}));
  }
  {
    // The second sequence is the largest 64-bit value. Passing it through a double would round it,
    // so the check below fails if the reader does that.
    auto f = read_client_frame(
        R"({"type":"getInboxStreamEvents","thingsCollectionId":"c","streams":[{"installId":"a","afterSequence":3},{"installId":"b","afterSequence":18446744073709551615}],"limit":100})");
    ASSERT_TRUE(f) << f.error().message;
    auto& r = std::get<GetInboxStreamEvents>(std::get<SyncRequest>(*f));
    ASSERT_EQ(r.streams.size(), 2u);
    EXPECT_EQ(r.streams[1].install_id, "b");
    EXPECT_EQ(r.streams[1].after_sequence, 18446744073709551615ull);
    EXPECT_EQ(r.limit, 100u);
  }
  {
    auto f = read_client_frame(R"({"type":"getDeviceInboxEvents","afterSequence":7})");
    ASSERT_TRUE(f) << f.error().message;
    auto& r = std::get<GetDeviceInboxEvents>(std::get<SyncRequest>(*f));
    EXPECT_EQ(r.after_sequence, 7u);
    // A missing limit stays unset instead of turning into 0. The choice of a page size is left to
    // whoever serves the request.
    EXPECT_FALSE(r.limit);
  }
  // Here it is enough that the frames are accepted, among them an empty list of installs and a
  // limit that is null.
  for (const char* text : {R"({"type":"deviceInboxHead"})", R"({"type":"thingsCollectionStreamHead","thingsCollectionId":"c"})",
                           R"({"type":"inboxStreamHeads","thingsCollectionId":"c","installIds":[]})",
                           R"({"type":"getThingsCollectionStreamEvents","thingsCollectionId":"c","afterSequence":0,"limit":null})",
                           R"({"type":"subscribe","thingsCollectionId":"c"})", R"({"type":"unsubscribe","thingsCollectionId":"c"})"}) {
    EXPECT_TRUE(read_client_frame(text)) << text;
  }
}

TEST(RelayProtocolRead, RefusesWhatDevicesNeverWrite) {
  // Tags are case-sensitive, repeated keys are refused even with equal values, and nothing but
  // whitespace may follow the object. Values aren't converted: a payload given as an object, a
  // sequence given as "1" or 1.0 and a recipient given as a number all fail. The limit 4294967296
  // is 2^32, one more than 32 bits can hold.
  const char* cases[] = {
      "not json",
      "[\"join\",\"c\",\"i\"]",
      R"({"thingsCollectionId":"c"})",
      R"({"type":"Join","thingsCollectionId":"c","installId":"i"})",
      R"({"type":"join","type":"join","thingsCollectionId":"c","installId":"i"})",
      R"({"type":"join","thingsCollectionId":"c","thingsCollectionId":"d","installId":"i"})",
      R"({"type":"join","thingsCollectionId":"c"})",
      R"({"type":"join","thingsCollectionId":7,"installId":"i"})",
      R"({"type":"join","thingsCollectionId":"c","installId":"i"} x)",
      R"({"type":"push","thingsCollectionId":"c","envelopeId":"e","thingId":"t","payload":{"a":1},"recipientInstallIds":[]})",
      R"({"type":"push","thingsCollectionId":"c","envelopeId":"e","thingId":"t","payload":"p","recipientInstallIds":[1]})",
      R"({"type":"getDeviceInboxEvents","afterSequence":-1})",
      R"({"type":"getDeviceInboxEvents","afterSequence":1.0})",
      R"({"type":"getDeviceInboxEvents","afterSequence":"1"})",
      R"({"type":"getDeviceInboxEvents","afterSequence":1,"limit":4294967296})",
      R"({"type":"getInboxStreamEvents","thingsCollectionId":"c","streams":[{"installId":"a"}]})",
      R"({"type":7})",
  };
  for (const char* text : cases) EXPECT_FALSE(read_client_frame(text)) << text;
}

TEST(RelayProtocolRead, SyncTagsAndFrameTypes) {
  EXPECT_TRUE(is_sync_request_tag("getThingsCollectionStreamEvents"));
  EXPECT_TRUE(is_sync_request_tag("deviceInboxHead"));
  EXPECT_FALSE(is_sync_request_tag("push"));
  EXPECT_FALSE(is_sync_request_tag("DeviceInboxHead"));
  // The `type` inside the nested array is passed over; the one at the top level counts.
  EXPECT_EQ(frame_type(R"({"a":[1,{"type":"x"}],"type":"pushAck"})"), "pushAck");
  // A tag that isn't a string and text that isn't JSON both give an empty type instead of an
  // error, so unreadable frames can be labelled too.
  EXPECT_EQ(frame_type(R"({"type":1})"), "");
  EXPECT_EQ(frame_type("nope"), "");
}

TEST(RelayProtocolWrite, FramesCarryTheKeysAndFormsDevicesRead) {
  struct Case {
    std::string written;
    const char* expected;
  };
  // Shared by several cases below. The first payload already holds an escaped quote, so writing it
  // has to escape both the backslash and the quotes once more.
  const std::vector<StreamEventView> events = {{1, "e1", "{\"x\":\"\\\"\"}", "2024-01-01T00:00:00.000Z"},
                                               {2, "e2", "p", "ts"}};
  const Case cases[] = {
      {write_welcome("conn-1", std::string("b"), 5u), R"({"type":"welcome","connectionId":"conn-1","buildId":"b","wireProto":5})"},
      {write_welcome("conn-1", std::nullopt, std::nullopt), R"({"type":"welcome","connectionId":"conn-1"})"},
      {write_room_answer("joined", "c"), R"({"type":"joined","thingsCollectionId":"c"})"},
      {write_push_ack("c", "e", "00000000-0000-0000-0000-000000000000", 18446744073709551615ull, "ts"),
       R"({"type":"pushAck","thingsCollectionId":"c","envelopeId":"e","inboxInstallId":"00000000-0000-0000-0000-000000000000","sequenceId":18446744073709551615,"relayTs":"ts"})"},
      {write_push("c", "i", "e", "t", "line\n\"q\"\x01", "r", 3, "ts"),
       R"({"type":"push","thingsCollectionId":"c","from":"i","envelopeId":"e","thingId":"t","payload":"line\n\"q\"\u0001","inboxInstallId":"r","sequenceId":3,"relayTs":"ts"})"},
      {write_error("invalid json"), R"({"type":"error","message":"invalid json"})"},
      {write_error("push payload empty", std::string("e")),
       R"({"type":"error","message":"push payload empty","envelopeId":"e"})"},
      {write_device_inbox_push("i", 2, "ev", "p", "ts"),
       R"({"type":"deviceInboxPush","installId":"i","sequenceId":2,"eventId":"ev","payload":"p","relayTs":"ts"})"},
      {write_collection_stream_events_result("c", events, true),
       R"({"type":"getThingsCollectionStreamEventsResult","thingsCollectionId":"c","events":[{"sequenceId":1,"eventId":"e1","payload":"{\"x\":\"\\\"\"}","relayTs":"2024-01-01T00:00:00.000Z"},{"sequenceId":2,"eventId":"e2","payload":"p","relayTs":"ts"}],"hasMore":true})"},
      {write_collection_stream_events_result("c", {}, false),
       R"({"type":"getThingsCollectionStreamEventsResult","thingsCollectionId":"c","events":[],"hasMore":false})"},
      {write_collection_stream_head_result("c", 0), R"({"type":"thingsCollectionStreamHeadResult","thingsCollectionId":"c","lastSequenceId":0})"},
      {write_inbox_stream_heads_result("c", {{"a", 4}, {"b", 0}}),
       R"({"type":"inboxStreamHeadsResult","thingsCollectionId":"c","heads":[{"installId":"a","lastSequenceId":4},{"installId":"b","lastSequenceId":0}]})"},
      {write_inbox_stream_events_result("c", {{"a", {events[1]}, false}}),
       R"({"type":"getInboxStreamEventsResult","thingsCollectionId":"c","streams":[{"installId":"a","events":[{"sequenceId":2,"eventId":"e2","payload":"p","relayTs":"ts"}],"hasMore":false}]})"},
      {write_device_inbox_events_result("i", {}, false),
       R"({"type":"getDeviceInboxEventsResult","installId":"i","events":[],"hasMore":false})"},
      {write_device_inbox_head_result("i", 9), R"({"type":"deviceInboxHeadResult","installId":"i","lastSequenceId":9})"},
  };
  // Compared as text and not as parsed JSON, which would hide a changed key order or a number
  // written in another form.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace orvane::testing::relay
