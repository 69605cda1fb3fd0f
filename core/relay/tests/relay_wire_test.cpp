/*
 * Pins the relay's JSON wire format from both sides, comparing written text and error messages
 * byte for byte. Outgoing messages go through write_client_message, and incoming frames through
 * the strict read_relay_message. The two loose readers salvage an acknowledgement or an error from
 * frames too malformed for the strict one. The last tests cover the payload size check and the
 * character-wise prefix. The tests share no state, and most run a table of cases whose text is
 * printed when a check fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/relay/relay_wire.hpp"

using namespace orvane::relay;

namespace {

// The comparison is on whole strings, so a changed key order, an added space or an omitted empty
// list fails it.
TEST(ClientToRelayWriter, WritesEachKindCompactWithEveryKeyInItsOrder) {
  struct Case {
    ClientToRelay message;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{ClientToRelay::Join{"c1", "i1"}}, R"({"type":"join","thingsCollectionId":"c1","installId":"i1"})"},
      {{ClientToRelay::Subscribe{"c1"}}, R"({"type":"subscribe","thingsCollectionId":"c1"})"},
      {{ClientToRelay::Unsubscribe{"c2"}}, R"({"type":"unsubscribe","thingsCollectionId":"c2"})"},
      {{ClientToRelay::Push{"c1", "e1", "t1", "{}", {}}},
       R"({"type":"push","thingsCollectionId":"c1","envelopeId":"e1","thingId":"t1","payload":"{}","recipientInstallIds":[]})"},
      {{ClientToRelay::Push{"c1", "e1", "t1", "{\"a\":\"b\nc\"}", {"i2", "i3"}}},
       R"({"type":"push","thingsCollectionId":"c1","envelopeId":"e1","thingId":"t1","payload":"{\"a\":\"b\nc\"}","recipientInstallIds":["i2","i3"]})"},
      // Only what JSON requires is escaped; other characters stay as UTF-8.
      {{ClientToRelay::Subscribe{"k\xc3\xa4s\x01/\\"}}, "{\"type\":\"subscribe\",\"thingsCollectionId\":\"k\xc3\xa4s\\u0001/\\\\\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_client_message(c.message), c.text);
}

// Unknown keys such as "extra" are ignored. Optional fields read as empty both when absent and
// when null.
TEST(RelayToClientReader, ReadsEveryKindWithItsDefaultsAndOptionals) {
  auto welcome = read_relay_message(R"({"type":"welcome","connectionId":"x","extra":{"a":1}})");
  ASSERT_TRUE(welcome) << welcome.error().message;
  const auto& w = std::get<RelayToClient::Welcome>(welcome->value);
  EXPECT_EQ(w.connection_id, "x");
  EXPECT_FALSE(w.build_id);
  EXPECT_FALSE(w.wire_proto);

  auto full = read_relay_message(R"({"type":"welcome","connectionId":"x","buildId":"b","wireProto":4294967295})");
  ASSERT_TRUE(full);
  EXPECT_EQ(std::get<RelayToClient::Welcome>(full->value).build_id, "b");
  // The largest value a u32 holds; the refusal table has the next one, 4294967296.
  EXPECT_EQ(std::get<RelayToClient::Welcome>(full->value).wire_proto, 4294967295u);

  auto nulls = read_relay_message(R"({"type":"welcome","connectionId":"x","buildId":null,"wireProto":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(std::get<RelayToClient::Welcome>(nulls->value).wire_proto);

  // The tag need not come first.
  auto joined = read_relay_message(R"({"thingsCollectionId":"c1","type":"joined"})");
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::get<RelayToClient::Joined>(joined->value).things_collection_id, "c1");
  // type() gives back the wire tag of the message held.
  EXPECT_EQ(joined->type(), "joined");

  auto push = read_relay_message(
      R"({"type":"push","thingsCollectionId":"c","from":"f","envelopeId":"e","thingId":"t","payload":"p","relayTs":"r"})");
  ASSERT_TRUE(push);
  const auto& p = std::get<RelayToClient::Push>(push->value);
  // A push may leave out inboxInstallId and sequenceId, which then read as "" and 0. Null is no
  // substitute for leaving them out: the refusal table has both cases.
  EXPECT_EQ(p.inbox_install_id, "");
  EXPECT_EQ(p.sequence_id, 0u);
  EXPECT_EQ(p.relay_ts, "r");

  auto ack = read_relay_message(
      R"({"type":"pushAck","thingsCollectionId":"c","envelopeId":"e","inboxInstallId":"i","sequenceId":18446744073709551615,"relayTs":"r"})");
  ASSERT_TRUE(ack);
  // This is 2^64 - 1. A reader that went through a double would round it to 2^64, so the number
  // has to be parsed as an integer.
  EXPECT_EQ(std::get<RelayToClient::PushAck>(ack->value).sequence_id, 18446744073709551615u);

  auto error = read_relay_message(R"({"type":"error","message":"m","envelopeId":null})");
  ASSERT_TRUE(error);
  EXPECT_FALSE(std::get<RelayToClient::Error>(error->value).envelope_id);

  auto inbox = read_relay_message(
      R"({"type":"deviceInboxPush","installId":"i","sequenceId":3,"eventId":"v","payload":"p","relayTs":"r"})");
  ASSERT_TRUE(inbox);
  EXPECT_EQ(std::get<RelayToClient::DeviceInboxPush>(inbox->value).sequence_id, 3u);

  // A frame followed by a line break reads.
  EXPECT_TRUE(read_relay_message("{\"type\":\"subscribed\",\"thingsCollectionId\":\"c\"}\r\n"));
}

// The messages are compared whole, so their wording is part of the contract. Errors about the
// frame or its tag carry a position, while errors about the fields of a recognised message do not.
TEST(RelayToClientReader, RefusesWithTheExactError) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the byte where reading stopped. In {"type":"Push"} the value
  // fills columns 9 to 14, so the error names 14, its closing quote. With the repeated tag, the
  // second key ends at column 23 and the error names the colon after it. Tags are case-sensitive,
  // which is why "Push" and "pushack" are both unknown.
  const std::vector<Case> cases = {
      {"5", "invalid type: integer `5`, expected internally tagged enum RelayToClient at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected internally tagged enum RelayToClient at line 1 column 3"},
      {"[1]", "invalid type: sequence, expected internally tagged enum RelayToClient at line 1 column 3"},
      {R"({"a":1})", "missing field `type` at line 1 column 7"},
      {R"({"type":"joined","type":"joined"})", "duplicate field `type` at line 1 column 24"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":"Push"})",
       "unknown variant `Push`, expected one of `welcome`, `joined`, `subscribed`, `unsubscribed`, `pushAck`, "
       "`push`, `error`, `deviceInboxPush` at line 1 column 14"},
      {R"({"type":"pushack"})",
       "unknown variant `pushack`, expected one of `welcome`, `joined`, `subscribed`, `unsubscribed`, `pushAck`, "
       "`push`, `error`, `deviceInboxPush` at line 1 column 17"},
      {R"({"type":"joined","thingsCollectionId":"c"} x)", "trailing characters at line 1 column 44"},
      {R"({"type":"joined"})", "missing field `thingsCollectionId`"},
      {R"({"type":"joined","thingsCollectionId":"a","thingsCollectionId":"b"})",
       "duplicate field `thingsCollectionId`"},
      {R"({"type":"joined","thingsCollectionId":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"welcome","connectionId":"x","wireProto":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"welcome","connectionId":"x","wireProto":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"type":"welcome","connectionId":"x","wireProto":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"pushAck","thingsCollectionId":"c","envelopeId":"e","inboxInstallId":"i","relayTs":"r"})",
       "missing field `sequenceId`"},
      {R"({"type":"pushAck","thingsCollectionId":"c","envelopeId":"e","inboxInstallId":"i","sequenceId":-1,"relayTs":"r"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"push","thingsCollectionId":"c","from":"f","envelopeId":"e","thingId":"t","payload":"p","relayTs":"r","inboxInstallId":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"push","thingsCollectionId":"c","from":"f","envelopeId":"e","thingId":"t","payload":"p","relayTs":"r","sequenceId":null})",
       "invalid type: null, expected u64"},
      {R"({"type":"error","envelopeId":42,"message":"m"})", "invalid type: integer `42`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_relay_message(c.text);
    // An accepted frame has no error to read, so the test stops here and names the frame.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

// An acknowledgement needs the exact tag and a string envelopeId; a relayTs that is missing or not
// a string becomes "". An error needs a string message, and an envelopeId of another type is
// dropped instead of spoiling the frame. The text must still be valid JSON as a whole, so trailing
// characters defeat the loose readers too.
TEST(LooseReaders, TakeWhatAFrameTheStrictReaderRefusedStillSays) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> ack;                   // envelope, relayTs
    std::optional<std::pair<std::string, std::optional<std::string>>> error;  // message, envelope
  };
  const std::vector<Case> cases = {
      {R"({"type":"pushAck","envelopeId":"e1","relayTs":"r1"})", std::pair{"e1", "r1"}, {}},
      {R"({"type":"pushAck","envelopeId":"e1"})", std::pair{"e1", ""}, {}},
      {R"({"type":"pushAck","envelopeId":"e1","relayTs":5,"sequenceId":"x"})", std::pair{"e1", ""}, {}},
      // The last of repeated keys counts.
      {R"({"type":"pushAck","envelopeId":"a","envelopeId":"b"})", std::pair{"b", ""}, {}},
      {R"({"type":"pushAck","envelopeId":7})", {}, {}},
      {R"({"type":"PushAck","envelopeId":"e"})", {}, {}},
      {R"({"type":"error","message":"m","envelopeId":42})", {}, std::pair{"m", std::nullopt}},
      {R"({"type":"error","message":"m","envelopeId":"e"})", {}, std::pair{"m", std::optional<std::string>("e")}},
      {R"({"type":"error","envelopeId":"e"})", {}, {}},
      {R"({"type":"error","message":"m"} x)", {}, {}},
      {"not json", {}, {}},
  };
  // Every frame goes through both readers, so the table also shows that neither one picks up the
  // other's kind.
  for (const auto& c : cases) {
    auto ack = try_parse_push_ack_loose(c.text);
    ASSERT_EQ(ack.has_value(), c.ack.has_value()) << c.text;
    if (ack) {
      EXPECT_EQ(ack->envelope_id, c.ack->first);
      EXPECT_EQ(ack->relay_ts, c.ack->second);
    }
    auto error = try_parse_relay_error_loose(c.text);
    ASSERT_EQ(error.has_value(), c.error.has_value()) << c.text;
    if (error) {
      EXPECT_EQ(error->message, c.error->first);
      EXPECT_EQ(error->envelope_id, c.error->second);
    }
  }
}

// The limit is 65536 bytes inclusive, and an empty payload is refused with its own message.
TEST(PushPayload, ChecksItsSizeInBytes) {
  EXPECT_EQ(validate_push_payload("").error().message, "push payload empty");
  EXPECT_TRUE(validate_push_payload("x"));
  EXPECT_TRUE(validate_push_payload(std::string(65536, 'x')));
  EXPECT_EQ(validate_push_payload(std::string(65537, 'x')).error().message, "push payload too long");
  std::string three_byte_chars;
  // 30000 characters would fit if characters were counted, but at three bytes each they exceed the
  // limit.
  for (int i = 0; i < 30000; ++i) three_byte_chars += "\xe2\x82\xac";  // 90000 bytes
  EXPECT_EQ(validate_push_payload(three_byte_chars).error().message, "push payload too long");
}

TEST(CharPrefix, CountsCharactersNotBytes) {
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += "\xe2\x82\xac";
  // 240 characters of three bytes are 720 bytes. Cutting at 240 bytes would give only 80
  // characters, and other byte limits could split one in the middle.
  EXPECT_EQ(char_prefix(euros, 240).size(), 240u * 3);
  // Text shorter than the limit comes back whole.
  EXPECT_EQ(char_prefix("short", 240), "short");
  EXPECT_EQ(char_prefix("abc", 0), "");
}

}  // namespace
