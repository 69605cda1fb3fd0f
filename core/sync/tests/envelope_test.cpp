// The sync envelope's writer and strict reader: the fixed key order, the
// exact errors of each malformed form, and round trips.

#include <gtest/gtest.h>

#include "core/sync/envelope.hpp"

using namespace orvane;
using namespace orvane::sync;

namespace {

SyncEnvelope sample(std::optional<std::int64_t> seq) {
  return SyncEnvelope{"e1", "c1", "t1", "i1", "2026-03-01T09:00:00Z", "ThingCreated", "{\"a\":1}", seq};
}

TEST(SyncEnvelope, WritesTheKeysInOrderAndLeavesAnAbsentStreamSeqOut) {
  EXPECT_EQ(*sample(7).to_json(),
            R"({"envelopeId":"e1","thingsCollectionId":"c1","thingId":"t1","fromInstallId":"i1",)"
            R"("createdTs":"2026-03-01T09:00:00Z","eventType":"ThingCreated","payloadJson":"{\"a\":1}","streamSeq":7})");
  EXPECT_EQ(sample(std::nullopt).to_json()->find("streamSeq"), std::string::npos);
}

TEST(SyncEnvelope, RoundTrips) {
  for (auto seq : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0), std::optional<std::int64_t>(-5),
                   std::optional<std::int64_t>(INT64_MAX)}) {
    const SyncEnvelope e = sample(seq);
    EXPECT_EQ(SyncEnvelope::from_json(*e.to_json()), e);
  }
  const SyncEnvelope empty{};
  EXPECT_EQ(SyncEnvelope::from_json(*empty.to_json()), empty);
}

TEST(SyncEnvelope, FromDomainEventTakesTheEventsOwnFields) {
  const DomainEvent chat = ChatMessageSent{"t9", "m1", "i2", "hi", "2026-01-01T00:00:00Z", std::nullopt};
  auto e = SyncEnvelope::from_domain_event(chat, "c9", "i2", 3);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->envelope_id, "m1");
  EXPECT_EQ(e->thing_id, "t9");
  EXPECT_EQ(e->event_type, "ChatMessageSent");
  EXPECT_EQ(e->created_ts, "2026-01-01T00:00:00Z");
  EXPECT_EQ(e->payload_json, event_json(chat));
  EXPECT_EQ(read_domain_event_text(e->payload_json), chat);
  const DomainEvent person = PersonCreated{};
  auto p = SyncEnvelope::from_domain_event(person, "c", "i", std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->thing_id, "");
  EXPECT_NE(p->to_json()->find(R"("thingId":"")"), std::string::npos);
}

TEST(SyncEnvelope, ReaderAcceptsTheArrayFormNullSeqAndSkipsUnknownKeys) {
  const std::string full =
      R"({"recipientInstallIds":[1,{"x":[]}],"envelopeId":"e1","thingsCollectionId":"c1","thingId":"t1",)"
      R"("fromInstallId":"i1","createdTs":"2026-03-01T09:00:00Z","eventType":"ThingCreated",)"
      R"("payloadJson":"{\"a\":1}","streamSeq":null}  )";
  EXPECT_EQ(SyncEnvelope::from_json(full), sample(std::nullopt));
  EXPECT_EQ(SyncEnvelope::from_json(
                R"(["e1","c1","t1","i1","2026-03-01T09:00:00Z","ThingCreated","{\"a\":1}",7])"),
            sample(7));
  EXPECT_EQ(SyncEnvelope::from_json(
                R"(["e1","c1","t1","i1","2026-03-01T09:00:00Z","ThingCreated","{\"a\":1}",null])"),
            sample(std::nullopt));
}

TEST(SyncEnvelope, ReaderErrors) {
  const std::string base =
      R"("thingsCollectionId":"c","thingId":"t","fromInstallId":"i","createdTs":"x","eventType":"E","payloadJson":"p")";
  struct Case {
    std::string text;
    std::string error_starts;
  };
  const std::vector<Case> cases = {
      {"{" + base + "}", "missing field `envelopeId`"},
      {R"({"EnvelopeId":"e",)" + base + "}", "missing field `envelopeId`"},
      {R"({"envelopeId":"e",)" + base + R"(,"thingId":"u"})", "duplicate field `thingId`"},
      {R"({"envelopeId":"e",)" + base + R"(,"streamSeq":1,"streamSeq":2})", "duplicate field `streamSeq`"},
      {R"({"envelopeId":"e","thingsCollectionId":"c"})", "missing field `thingId`"},
      {R"({"envelopeId":"e",)" + base + "} x", "trailing characters"},
      {R"({"envelopeId":"e","thingsCollectionId":"c","thingId":"t","fromInstallId":"i","createdTs":"x",)"
       R"("eventType":"E","payloadJson":{"type":"x"}})",
       "invalid type: map, expected a string"},
      {R"({"envelopeId":"e",)" + base + R"(,"streamSeq":"3"})", "invalid type: string \"3\""},
      {R"({"envelopeId":"e",)" + base + R"(,"streamSeq":18446744073709551615})", "invalid value"},
      {R"(["e","c","t"])", "invalid length 3, expected struct SyncEnvelope with 8 elements"},
      {"5", "invalid type: integer `5`, expected struct SyncEnvelope"},
      {"\"s\"", "invalid type: string \"s\", expected struct SyncEnvelope"},
  };
  for (const auto& c : cases) {
    auto r = SyncEnvelope::from_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message.substr(0, c.error_starts.size()), c.error_starts) << c.text << "\n"
                                                                                   << r.error().message;
  }
}

}  // namespace
