/*
 * Checks the query reader against a table of kinds, each written as one compact line holding the
 * kind's name and its fields. The table drives the sweeping tests: every line becomes a KindSpec,
 * the support helpers turn that into valid or broken JSON, and the text goes through one shared
 * read path. Outcomes are mostly compared as single strings, so a changed error message fails a
 * test just as a changed value does. Hand-written cases then pin messages and number limits that
 * the table cannot express, and a last test covers the command-argument wrapper around the same
 * reader.
 */
#include "core/dto/query.hpp"

#include <gtest/gtest.h>

#include "core/dto/tagged.hpp"
#include "core/dto/tests/ipc_record_support.hpp"
#include "core/json/reader.hpp"

namespace orvane {
namespace {

using testing::KindSpec;

// Every kind in declaration order with its fields.
const char* const kKinds[] = {
    "GetAppVersion",
    "GetThings parent_id:s",
    "GetThing thing_id:s",
    "GetDeletedThings parent_id:s",
    "GetThingDescendantCount thing_id:s",
    "GetThingDescendantIds thing_id:s",
    "GetThingsSubtree root_id:s",
    "ListTimeBudgets include_archived:b~",
    "GetTimeBudget budget_id:s",
    "CountThingsReferencingTimeBudget budget_id:s",
    "GetThingActivity thing_id:s",
    "GetThingsCollectionActivity things_collection_thing_id:s",
    "GetThingDoDate thing_id:s",
    "GetThingColor thing_id:s",
    "GetMessages thing_id:s",
    "GetThingMessages thing_id:s",
    "GetDomainEventsSince since_seq:I limit:z",
    "GetInstallId",
    "GetWelcomeFirstRunSeen",
    "GetPresenceThingsCollectionId",
    "GetConnectionStatus",
    "GetPeople",
    "GetDeviceClaimGraph things_collection_id:o~",
    "GetInstallRecentActivity install_id:s things_collection_id:s limit:z? max_age_ms:I?",
    "GetThingsCollectionAttention",
    "GetThingsCollectionDefinitionAvailability things_collection_thing_id:o~",
    "GetCollectionInventory things_collection_thing_id:s",
    "GetCommunityCommodityPackAdoptionStatus things_collection_thing_id:s",
    "ListBundledDefinitionPackStatuses things_collection_thing_id:s",
    "GetMyPlan today_start_iso:s today_end_iso:s utc_offset_minutes:j",
    "GetScheduledPlan start_iso:s end_iso:s utc_offset_minutes:j",
    "GetDocumentSpec document_id:s",
    "GetDocumentRender document_id:s",
    "GetThingsNear center_lat:f center_lng:f radius_km:f include_collections:L?",
    "MarketplaceListingsNear center_lat:f center_lng:f radius_km:f limit:z?",
    "MarketplaceListingsBySubject query:s limit:z?",
    "GetThingsCollectionChatPreview things_collection_thing_id:s limit:z?",
    "GetExportQueueStats",
    "GetSyncMailboxDebug things_collection_id:o~",
    "GetChatDeliveryState thing_id:s message_ids:l",
    "GetSyncEventDump thing_id:o~",
    "GetRelayDebugLogs limit:k~",
    "GetPhotoBlob content_hash:s things_collection_id:s thing_id:o?",
    "ReadPhotoBlobChunk content_hash:s offset:u length:u",
    "GetSiblingPhotos thing_id:s",
    "WaitForThingIndexReady timeout_ms:u~",
    "ListRegistryDefinitions",
    "ListExternalThingDefinitions",
    "SyncPublishedDefinitions",
    "ListDefinitionUpgradeCandidates things_collection_thing_id:s",
    "GetThingDefinition definition_id:s",
    "GetDefinitionSource definition_id:s",
    "GetGovernedThing thing_id:s",
    "ListThingsByLifecycleStage things_collection_thing_id:s definition_id:o? box_id:o?",
    "GetUnitSymbols thing_ids:l",
    "GetNextForm thing_id:s staged_fields:p~",
    "GetDefinitionForm definition_id:s staged_fields:p~",
    "SearchLocal query:s scope:e sort:r limit:z? include_deleted:b? include_archived:b? require_location:b?",
};

// Specs keep the order of the table, and the tests rely on it: a spec's position is compared with
// the kind number of the query read from it. A kind added to the reader therefore needs its line
// at the same position here.
std::vector<KindSpec> kinds() {
  std::vector<KindSpec> out;
  for (const char* line : kKinds) out.push_back(testing::parse_kind_spec(line));
  return out;
}

// Runs the steps in sequence and hands on the first failure, so a JSON syntax error and a reader
// error look alike to callers. By the time an error is reported, members count in key order and
// not in text order, which one of the cases in Messages depends on.
Result<Query> read(std::string_view text) {
  auto v = json::parse_buffered(text);
  if (!v) return fail(v.error());
  dto::normalise_as_map(*v);
  return read_query(std::move(*v));
}

// Folds success and failure into one string that a test can compare directly. The "read as "
// prefix keeps the debug text of a query apart from an error message.
std::string result_of(std::string_view text) {
  auto q = read(text);
  if (q) return "read as " + debug_text(*q);
  return q.error().message;
}

// Only a count of one takes the singular: 1 gives "1 element in sequence", while 0 and 2 give "0
// elements in sequence" and "2 elements in sequence".
std::string in_sequence(std::size_t n) { return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence"; }

TEST(QueryReader, KindsAreDeclaredInOrder) {
  const auto specs = kinds();
  const auto names = query_kind_names();
  // Both sizes are asserted before the loop, since it indexes the names by the specs' positions
  // and would run past the end of a shorter name list.
  ASSERT_EQ(names.size(), 58u);
  ASSERT_EQ(specs.size(), 58u);
  // Counts the kinds without fields, so that a table line which loses its field list by mistake
  // shows up in the total.
  std::size_t units = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(names[i], specs[i].name) << i;
    if (specs[i].fields.empty()) ++units;
  }
  EXPECT_EQ(units, 11u);
}

TEST(QueryReader, EveryKindReadsFromMinimalObjectAndArray) {
  const auto specs = kinds();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& k = specs[i];
    // The three texts cover the extremes of valid input: optional members absent, the array cut
    // after the last element it needs, and the array with every field present.
    for (const auto& text : {testing::minimal_object(k), testing::minimal_array(k), testing::full_array(k)}) {
      auto q = read(text);
      // Stops the test on failure because the next lines dereference the result. The streamed
      // operands are evaluated only when the assertion fails, so error() is not called on a
      // successful read.
      ASSERT_TRUE(q.has_value()) << text << ": " << q.error().message;
      EXPECT_EQ(q->kind(), i) << text;
      EXPECT_EQ(q->name(), k.name);
    }
  }
}

TEST(QueryReader, ShapeErrorsOfEveryKind) {
  for (const auto& k : kinds()) {
    const std::size_t m = k.fields.size();
    SCOPED_TRACE(k.name);
    // Kinds without fields follow their own rules and skip the remaining checks, which all need at
    // least one field.
    if (m == 0) {
      EXPECT_EQ(result_of(testing::full_array(k, 2)), "invalid length 2, expected 0 elements in sequence");
      // The object form of such a kind ignores other members, even when they carry field names of
      // other kinds with values of the wrong type.
      EXPECT_EQ(result_of(R"({"type":")" + k.name + R"(","limit":"x","thing_id":{}})"), "read as " + k.name);
      continue;
    }
    // One element too many is measured against all the fields. WaitForThingIndexReady has one, so
    // its array with two values gives "invalid length 2, expected 1 element in sequence".
    EXPECT_EQ(result_of(testing::full_array(k, 1)),
              "invalid length " + std::to_string(m + 1) + ", expected " + in_sequence(m));
    const std::size_t need = testing::min_elements(k);
    // When every field may be left off, no array is too short. The guard also keeps need - 1 from
    // wrapping round, as the count is unsigned.
    if (need > 0) {
      // Builds an array exactly one element short of the minimum. The message still counts every
      // field, not just the needed ones: GetNextForm needs 1 of its 2, so an array with the name
      // alone gives "invalid length 0" and "with 2 elements".
      KindSpec shorter = k;
      shorter.fields.resize(need - 1);
      for (auto& f : shorter.fields) f.mark = 0;
      EXPECT_EQ(result_of(testing::full_array(shorter)),
                "invalid length " + std::to_string(need - 1) + ", expected struct variant Query::" + k.name +
                    " with " + std::to_string(m) + (m == 1 ? " element" : " elements"));
    }
    // With only the tag present, the error names the first required field in declaration order,
    // hence the break after one check. For GetDomainEventsSince that is since_seq, although limit
    // is missing as well. Kinds whose fields are all marked have nothing to check here.
    for (const auto& f : k.fields) {
      if (f.mark != 0) continue;
      EXPECT_EQ(result_of(R"({"type":")" + k.name + R"("})"), "missing field `" + f.key + "`");
      break;
    }
  }
}

TEST(QueryReader, ValueErrorsOfEveryField) {
  for (const auto& k : kinds()) {
    for (const auto& f : k.fields) {
      SCOPED_TRACE(k.name + "." + f.key);
      const auto bad = testing::bad_value(f.code);
      // The record holds just the tag and the one bad member, so other required fields are often
      // absent. The expected text shows that a bad value is reported ahead of any missing field.
      EXPECT_EQ(result_of(R"({"type":")" + k.name + R"(",")" + f.key + "\":" + bad.json + "}"), bad.message);
      const auto null_result = result_of(R"({"type":")" + k.name + R"(",")" + f.key + "\":null}");
      if (testing::nullable(f)) {
        // A nullable field only has to get past its own null; the record may still fail on another
        // field. GetPhotoBlob with a null thing_id lacks content_hash, for example, and that error
        // is acceptable. Calling rfind with position 0 tests the start of the string alone, giving
        // 0 on a match and npos otherwise.
        EXPECT_EQ(null_result.rfind("invalid type", 0), std::string::npos) << null_result;
      } else {
        EXPECT_EQ(null_result.rfind("invalid type: null, expected ", 0), 0u) << null_result;
      }
    }
  }
}

TEST(QueryReader, Messages) {
  struct Case {
    const char* text;
    std::string result;
  };
  // Builds the list that the unknown-variant message ends with, each name in backquotes and
  // separated by a comma and a space. Taking it from the reader's own names keeps that case valid
  // when a kind is added.
  std::string all_names;
  for (auto n : query_kind_names()) all_names += (all_names.empty() ? "`" : ", `") + std::string(n) + "`";
  // Several cases fix rules that are easy to break. An absent timeout_ms becomes 8000, but an
  // explicit null is an error. An integer is accepted for an f64 field (52 reads as 52.0), while
  // 5.0 is refused for a u64. The lowest i64 reads, and one above the highest,
  // 9223372036854775808, does not. The sort name "recent" is accepted and comes out as Newest, and
  // a scope may be a map with one key whose value is null.
  const Case cases[] = {
      {R"({"type":"GetAppVersion","x":[1],"y":{}})", "read as GetAppVersion"},
      {R"(["GetAppVersion"])", "read as GetAppVersion"},
      {R"(["GetAppVersion",1])", "invalid length 1, expected 0 elements in sequence"},
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"type":"getAppVersion"})", "unknown variant `getAppVersion`, expected one of " + all_names},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("GetThing")", R"(invalid type: string "GetThing", expected internally tagged enum Query)"},
      {"null", "invalid type: null, expected internally tagged enum Query"},
      {R"({"type":"WaitForThingIndexReady"})", "read as WaitForThingIndexReady { timeout_ms: 8000 }"},
      {R"({"type":"WaitForThingIndexReady","timeout_ms":null})", "invalid type: null, expected u64"},
      {R"({"type":"WaitForThingIndexReady","timeout_ms":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {R"(["GetDomainEventsSince",1])",
       "invalid length 1, expected struct variant Query::GetDomainEventsSince with 2 elements"},
      {R"(["GetDomainEventsSince",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"GetDomainEventsSince","since_seq":1})", "missing field `limit`"},
      {R"({"type":"GetDomainEventsSince"})", "missing field `since_seq`"},
      {R"({"type":"GetDomainEventsSince","since_seq":-9223372036854775808,"limit":0})",
       "read as GetDomainEventsSince { since_seq: -9223372036854775808, limit: 0 }"},
      {R"({"type":"GetDomainEventsSince","since_seq":9223372036854775808,"limit":0})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"SearchLocal","query":"q","scope":"ALL","sort":"newest"})",
       "unknown variant `ALL`, expected one of `all`, `things`, `people`, `chat`"},
      {R"({"type":"SearchLocal","query":"q","scope":"all","sort":"new"})",
       "unknown variant `new`, expected one of `newest`, `recent`, `oldest`, `alphabetical`, `reverseAlphabetical`"},
      {R"({"type":"SearchLocal","query":"q","scope":{"people":null},"sort":"recent"})",
       R"(read as SearchLocal { query: "q", scope: People, sort: Newest, limit: None, include_deleted: None, include_archived: None, require_location: None })"},
      {R"({"type":"SearchLocal","query":"q","scope":{"people":{}},"sort":"recent"})",
       "invalid type: map, expected unit"},
      {R"({"type":"SearchLocal","query":"q","scope":{"people":null,"all":null},"sort":"recent"})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"SearchLocal","query":"q","scope":5,"sort":"recent"})",
       "invalid type: integer `5`, expected string or map"},
      // "limit" sorts before "scope".
      {R"({"type":"SearchLocal","query":"q","scope":"bad","sort":"recent","limit":"x"})",
       R"(invalid type: string "x", expected usize)"},
      {R"({"type":"GetThing","thingId":"t"})", "missing field `thing_id`"},
      {R"(["GetPhotoBlob","h","c"])", "invalid length 2, expected struct variant Query::GetPhotoBlob with 3 elements"},
      {R"({"type":"GetThingsNear","center_lat":52,"center_lng":-1,"radius_km":0.5})",
       "read as GetThingsNear { center_lat: 52.0, center_lng: -1.0, radius_km: 0.5, include_collections: None }"},
      {R"({"type":"GetRelayDebugLogs","limit":null})", "read as GetRelayDebugLogs { limit: None }"},
      {R"({"type":"ListTimeBudgets","include_archived":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"GetNextForm","thing_id":"t","staged_fields":[{"field_id":"f"}]})", "missing field `fieldId`"},
      {R"({"type":"GetNextForm","thing_id":"t","staged_fields":[{"fieldId":"f","valueJson":1}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"GetMyPlan","today_start_iso":"a","today_end_iso":"b","utc_offset_minutes":60.5})",
       "invalid type: floating point `60.5`, expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_of(c.text), c.result) << c.text;
}

// The argument reader expects the query under a `query` key in the body. Errors from the query
// reader come back behind a prefix naming the argument and the command, and an absent key has a
// message of its own.
TEST(QueryReader, IpcArguments) {
  auto ok = read_query_arg({IpcBody::Kind::Json, R"({"query":{"type":"GetThing","thing_id":"t"}})"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(debug_text(*ok), R"(GetThing { thing_id: "t" })");
  auto bad = read_query_arg({IpcBody::Kind::Json, R"({"query":{}})"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "invalid args `query` for command `handle_query`: missing field `type`");
  auto missing = read_query_arg({IpcBody::Kind::Json, "{}"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "invalid args `query` for command `handle_query`: command handle_query missing required key query");
}

}  // namespace
}  // namespace orvane
