/*
 * Pins down how commands are read, refused, masked and traced, with one spec table as the
 * reference for the 98 kinds. The generic tests build object and array records from each spec line
 * and derive the expected error text from it; the case tables cover rules a spec line cannot
 * express. Most records go through read(), so their members arrive sorted and without repeats,
 * while tests that need a raw value build or parse it themselves. debug_text serves as the
 * readable form of a successful read, so a change to its format breaks reader tests too.
 */
#include "core/dto/command.hpp"

#include <gtest/gtest.h>

#include "core/base/trace.hpp"
#include "core/dto/query.hpp"
#include "core/dto/tagged.hpp"
#include "core/dto/tests/ipc_record_support.hpp"
#include "core/json/reader.hpp"

namespace orvane {
namespace {

using testing::KindSpec;

// Every kind in declaration order with its fields.
const char* const kKinds[] = {
    "AddThing parent_id:s label:s thing_type:s~ place_at_bottom:b~",
    "CreateGovernedThing parent_id:s definition_id:s label:o~ place_at_bottom:b~",
    "AdoptLegacyTextThing thing_id:s",
    "SetThingFieldValue thing_id:s field_id:s value_json:s staged_fields:p~",
    "ClearThingFieldValue thing_id:s field_id:s staged_fields:p~",
    "AddThingRelation thing_id:s relation_id:s target_thing_id:s",
    "RemoveThingRelation thing_id:s relation_id:s target_thing_id:s",
    "ApplySubjectChange thing_id:s decision_id:s field_patches:p~ selected_advance_to:l~ trigger_parent_id:o~",
    "ProposeEconomicDeal listing_context_thing_id:s label:o~",
    "SetFlowGuideRoleBindings thing_id:s bindings_json:s",
    "ClaimFormBox thing_id:s form_box_id:s",
    "CreateDocument parent_id:s label:s kind:s initial_spec_json:o~ utc_offset_minutes:i~ place_at_bottom:b~",
    "SetDocumentSpec document_id:s spec_json:s",
    "CreateDocumentSnapshot source_document_id:s parent_id:s label:s place_at_bottom:b~",
    "AddPhotoThing parent_id:s source_path:o~ source_bytes_base64:o~ source_filename:o~ label:o~ place_at_bottom:b~",
    "UploadPhotoBlob content_hash:s things_collection_id:s",
    "HydrateCollectionPhotoBlobs things_collection_thing_id:s",
    "SyncPhotoBlob content_hash:s things_collection_id:s thing_id:o~",
    "SavePhotoBlobToPath content_hash:s things_collection_id:s dest_path:s",
    "SavePhotoBlobToDownloads content_hash:s things_collection_id:s album:o~",
    "SetThingStatus thing_id:s status:s",
    "SetThingDoDate thing_id:s do_date:o~",
    "SetThingColor thing_id:s color:o~",
    "SetThingLocation thing_id:s precision:s lat:f~ lng:f~ place_label:o~",
    "ClearThingLocation thing_id:s",
    "SetThingSpecial thing_id:s special:b",
    "SetThingOrder parent_id:s thing_ids:l moved_thing_id:o~",
    "AddThingAssignee thing_id:s assignee_install_id:s",
    "RemoveThingAssignee thing_id:s assignee_install_id:s",
    "DeleteThing thing_id:s",
    "RestoreThing thing_id:s",
    "JoinThingsCollection relay_url:s things_collection_thing_id:s label:o~",
    "SubscribeThingsCollection things_collection_thing_id:s label:o~",
    "LeaveThingsCollection",
    "UnsubscribeThingsCollection things_collection_thing_id:s",
    "RemoveThingsCollectionFromDevice things_collection_thing_id:s",
    "RetrySyncOutbox things_collection_id:o~",
    "RetryRejectedSyncImports",
    "ResyncThingsCollectionFromZero things_collection_thing_id:s",
    "WipeAllData",
    "RebuildProjection name:o~",
    "SendChat text:s thing_id:o~",
    "CreateThingFromMessage source_message_id:s parent_id:s label:s",
    "AttachMessageToThing message_id:s thing_id:s",
    "BootstrapMeIdentity",
    "RenamePerson person_id:s name:s",
    "SetPersonAvatar person_id:s avatar_seed:s avatar_options_json:o~",
    "CreatePersona person_id:s name:s",
    "RenamePersona persona_id:s name:s",
    "RemovePersona persona_id:s",
    "AssignInstallId install_id:s person_id:s persona_id:o?",
    "SplitInstallToNewPerson install_id:s name:s",
    "MergePersons source_person_id:s target_person_id:s",
    "SetInstallDeviceLabel install_id:s label:s",
    "SetInstallAvatar install_id:s avatar_seed:s avatar_options_json:o~",
    "SetInstallLocale locale:s",
    "MarkWelcomeFirstRunSeen",
    "ArchivePerson person_id:s",
    "RestorePerson person_id:s",
    "IgnoreInstall install_id:s",
    "RestoreInstall install_id:s",
    "UnassignInstall install_id:s person_id:s persona_id:o?",
    "SetThingsCollectionAttention things_collection_thing_id:s state:a",
    "SetThingsCollectionDefinitionAvailability things_collection_thing_id:s definition_id:s enabled:b",
    "DismissDefinitionUpgrade things_collection_thing_id:s from_definition_id:s to_definition_id:s",
    "AdoptCommunityCommodityPack things_collection_thing_id:s",
    "AdoptDefinitionPack things_collection_thing_id:s pack_id:s",
    "EnsureInventoriableDefinitionOnCollection things_collection_thing_id:s definition_id:s",
    "MintProcessSuccessor prior_thing_id:s label:o~",
    "EnsureCollectionInventoryGrouping things_collection_thing_id:s",
    "CreateThingsCollection label:o~",
    "RenameThing thing_id:s label:s",
    "CreateThingsCollectionPairInvite things_collection_thing_id:s relay_url:o~ host_name_hint:o~",
    "RedeemPairToken token:s",
    "RedeemPairCode code:s",
    "CancelThingsCollectionPairInvite pending_id:s",
    "SubmitInstallGroupingClaim things_collection_id:s subject_install_id:s claim:c context:x",
    "SubmitInstallGroupingClaimCorrected supersedes_event_id:s things_collection_id:s subject_install_id:s claim:c "
    "context:x",
    "MarkChatReadUpTo thing_id:s message_id:s",
    "CreateTimeBudget definition:d",
    "UpdateTimeBudget budget_id:s definition:d",
    "ArchiveTimeBudget budget_id:s",
    "PublishPublicListing thing_id:s public_name_hint:o~",
    "WithdrawPublicListing listing_id:s",
    "WithdrawPublicListingForThing thing_id:s",
    "ListActingAsHandles",
    "CreateActingAsHandle label:s kind:s id:o~",
    "SetFocusedActingAs id:s",
    "ContactFromPublicListing listing_id:s contact_capability_id:s my_acting_as:o~ public_name_hint:o~",
    "AcceptContactInvite pending_id:s things_collection_thing_id:s relay_url:o~ my_acting_as:o~ label:o~",
    "SubscribePendingContact pending_id:s things_collection_thing_id:s relay_url:o~ redeemer_acting_as:o~ "
    "publisher_acting_as:o~ listing_id:o~ redeemer_public_name_hint:o~ listing_subject_hint:o~ "
    "counterparty_install_id:o~ label:o~",
    "RefuseContactInvite pending_id:s things_collection_thing_id:s relay_url:o~ introduction_thing_id:o~ "
    "also_block:b~ counterparty_install_id:o~",
    "ListPendingContactInvites",
    "ListContactInboxRequests",
    "GetContactConsent things_collection_thing_id:s",
    "BlockInstall install_id:s reason:o~",
    "ListBlockedInstalls",
    "ReportContactAbuse target_install_id:o~ things_collection_thing_id:o~ pending_id:o~ note:o~",
};

// Parses the table afresh on each call. In a line, a field without a mark is required. One marked
// `~` may be left off in both forms, while `?` may be missing from an object but still needs its
// element in an array, as AssignInstallId's persona_id shows in FieldRules. A new command needs
// its line at the position it has in the declaration order, because the tests compare by index.
std::vector<KindSpec> kinds() {
  std::vector<KindSpec> out;
  for (const char* line : kKinds) out.push_back(testing::parse_kind_spec(line));
  return out;
}

// Reads `text` the way the IPC entry does: parsed, then objects as sorted maps.
Result<Command> read(std::string_view text) {
  auto v = json::parse_buffered(text);
  if (!v) return fail(v.error());
  // Has to come before read_command, which visits members in the order it is given them. Without
  // the sort, RenameThing with a bad thing_id and a bad label would report whichever was written
  // first, and a repeated key would be a duplicate field error where a parsed map keeps the last
  // value.
  dto::normalise_as_map(*v);
  return read_command(std::move(*v));
}

// Folds both outcomes into one string for the case tables. A record that reads gives "read as" and
// its rendering, so a test that expected an error shows what was read instead, and a case can
// expect success with the same comparison.
std::string error_of(std::string_view text) {
  auto c = read(text);
  if (c) return "read as " + debug_text(*c);
  return c.error().message;
}

// The expectation text for an array with too few elements. It counts all fields of the kind,
// including those that may be left off: RefuseContactInvite reads from two elements, yet a shorter
// array is told that 6 are expected.
std::string expectation(const KindSpec& k) {
  return "struct variant Command::" + k.name + " with " + std::to_string(k.fields.size()) +
         (k.fields.size() == 1 ? " element" : " elements");
}

// The expectation text for an array with too many elements, worded differently from the one for
// too few and without the kind's name. One field takes the singular, as in CreateThingsCollection
// given two elements: "expected 1 element in sequence".
std::string in_sequence(std::size_t n) { return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence"; }

// Ties the spec table to the reader's own list of names, position by position. The other tests
// take an index into the table as the kind's index, so a mismatch here explains failures in them.
TEST(CommandReader, KindsAreDeclaredInOrder) {
  const auto specs = kinds();
  const auto names = command_kind_names();
  // Both sizes are asserted before the loop, because it indexes names with positions of specs.
  // Adding a kind means changing this number, the table and, for a kind without fields, the count
  // below.
  ASSERT_EQ(names.size(), 98u);
  ASSERT_EQ(specs.size(), 98u);
  std::size_t units = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(names[i], specs[i].name) << i;
    if (specs[i].fields.empty()) ++units;
  }
  // Kinds without fields follow their own rules in ShapeErrorsOfEveryKind. The count catches a
  // line whose field list was lost, which would otherwise be tested as such a kind.
  EXPECT_EQ(units, 9u);
}

// Checks that each kind reads from the least it accepts in either form, and from an array with its
// fields filled in. Only the kind and name are compared; field values are left to FieldRules.
TEST(CommandReader, EveryKindReadsFromMinimalObjectAndArray) {
  const auto specs = kinds();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& k = specs[i];
    for (const auto& text : {testing::minimal_object(k), testing::minimal_array(k), testing::full_array(k)}) {
      auto c = read(text);
      ASSERT_TRUE(c.has_value()) << text << ": " << c.error().message;
      // The index comes from the variant's alternative and i from the table, so this fails when a
      // name is mapped to the wrong alternative, even if the record reads without an error.
      EXPECT_EQ(c->kind(), i) << text;
      EXPECT_EQ(c->name(), k.name);
    }
  }
}

// The shape errors every kind shares, derived from its field list.
TEST(CommandReader, ShapeErrorsOfEveryKind) {
  // Goes through too many elements, too few elements and a missing key for each kind. SCOPED_TRACE
  // puts the kind's name on any failure, since the expected strings do not all contain it.
  for (const auto& k : kinds()) {
    const std::size_t m = k.fields.size();
    SCOPED_TRACE(k.name);
    // Too many elements.
    if (m == 0) {
      // The tag is not counted: an array of the name and one extra element has length 1.
      EXPECT_EQ(error_of(testing::full_array(k, 1)), "invalid length 1, expected 0 elements in sequence");
      // In the object form a kind without fields ignores the other members, whatever their names
      // and types. The same surplus in the array form is the error above.
      EXPECT_EQ(error_of(R"({"type":")" + k.name + R"(","force":true,"thing_id":[1]})"), "read as " + k.name);
      continue;
    }
    // One element beyond the declared fields. RenameThing has 2, so this sends 3 and expects
    // "invalid length 3, expected 2 elements in sequence".
    EXPECT_EQ(error_of(testing::full_array(k, 1)), "invalid length " + std::to_string(m + 1) + ", expected " + in_sequence(m));
    // Too few elements, when the array form needs any.
    const std::size_t need = testing::min_elements(k);
    // A kind whose fields may all be left off, such as CreateThingsCollection, reads from the bare
    // name, so it has no array that is too short.
    if (need > 0) {
      // Works on a copy of the spec cut to one field below the minimum, since k is still needed
      // for the expected text. AssignInstallId needs 3 elements, so two are sent and the error is
      // "invalid length 2, expected struct variant Command::AssignInstallId with 3 elements".
      KindSpec shorter = k;
      shorter.fields.resize(need - 1);
      for (auto& f : shorter.fields) f.mark = 0;
      EXPECT_EQ(error_of(testing::full_array(shorter)),
                "invalid length " + std::to_string(need - 1) + ", expected " + expectation(k));
    }
    // The first required key is the one reported missing.
    for (const auto& f : k.fields) {
      if (f.mark != 0) continue;
      // First means first in declaration order, not in key order: an empty RenameThing lacks
      // `thing_id`, although `label` sorts before it. The member "Type" shows that keys are
      // case-sensitive: it is neither a second tag nor an error. The loop stops after one field
      // because only one is reported.
      EXPECT_EQ(error_of(R"({"type":")" + k.name + R"(","Type":1})"), "missing field `" + f.key + "`");
      break;
    }
  }
}

// A value of the wrong type is reported for each field, and before any
// missing field: the object holds only the bad field.
TEST(CommandReader, ValueErrorsOfEveryField) {
  // Runs one record per field with a value of the wrong type and another with null. The expected
  // message depends only on the field's type code, so fields with the same code must fail in the
  // same words in all kinds.
  for (const auto& k : kinds()) {
    for (const auto& f : k.fields) {
      SCOPED_TRACE(k.name + "." + f.key);
      const auto bad = testing::bad_value(f.code);
      EXPECT_EQ(error_of(R"({"type":")" + k.name + R"(",")" + f.key + "\":" + bad.json + "}"), bad.message);
      // Null: refused unless the field is optional text.
      const auto null_result = error_of(R"({"type":")" + k.name + R"(",")" + f.key + "\":null}");
      if (testing::nullable(f)) {
        // rfind from position 0 tests the start of the message only. An accepted null may still
        // end in another error, because the record has no other field: SyncPhotoBlob with just a
        // null thing_id still lacks content_hash. So the check rules out a type error and does not
        // demand a successful read.
        EXPECT_EQ(null_result.rfind("invalid type", 0), std::string::npos) << null_result;
      } else {
        // Being optional in the record does not make a field nullable. AddThing's thing_type may
        // be left out, yet a null there is refused as not a string.
        EXPECT_EQ(null_result.rfind("invalid type: null, expected ", 0), 0u) << null_result;
      }
    }
  }
}

// Covers values that are not records, records without a tag and tags that select nothing. A tag
// must be a string with the exact name: different case and a trailing space are both unknown
// variants.
TEST(CommandReader, TagErrors) {
  struct Case {
    const char* text;
    std::string message;
  };
  // The number 71 is below the 98 kinds, so a reader that took indices would accept it; the error
  // shows that commands are selected by name only. The string "71" is looked up as a name and
  // fails as an unknown variant, not as a wrong type.
  const Case cases[] = {
      {"null", "invalid type: null, expected internally tagged enum Command"},
      {"7", "invalid type: integer `7`, expected internally tagged enum Command"},
      {"7.0", "invalid type: floating point `7.0`, expected internally tagged enum Command"},
      {R"("RenameThing")", R"(invalid type: string "RenameThing", expected internally tagged enum Command)"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Command"},
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"thing_id":"t1"})", "missing field `type`"},
      {R"({"type":71,"thing_id":"t1"})", "invalid type: integer `71`, expected variant identifier"},
      {R"([71,"t1","x"])", "invalid type: integer `71`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      // An unknown kind wins over any field error.
      {R"({"type":"renameThing","thing_id":5})", "unknown variant `renameThing`"},
      {R"({"type":"RenameThing ","thing_id":5})", "unknown variant `RenameThing `"},
      {R"({"type":"71"})", "unknown variant `71`"},
  };
  for (const auto& c : cases) {
    const auto got = error_of(c.text);
    // Only the start is compared, because an unknown variant message goes on to list all the
    // names. The full text is checked once below.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.text;
  }
  const auto unknown = error_of(R"({"type":"X"})");
  std::string expected = "unknown variant `X`, expected one of ";
  // The list is built from the reader's own names, so this checks its wording, quoting and order
  // without repeating 98 names here. Whether the names are right is the concern of
  // KindsAreDeclaredInOrder.
  const auto names = command_kind_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) expected += ", ";
    expected += "`" + std::string(names[i]) + "`";
  }
  EXPECT_EQ(unknown, expected);
}

// Whole records with their full result, for rules that depend on particular fields: defaults,
// unknown keys, nested values and which of several errors is reported. The records pass through
// read(), so members are visited in byte order of their keys.
TEST(CommandReader, FieldRules) {
  struct Case {
    const char* text;
    std::string result;  // "read as <debug text>" or the error
  };
  // Several cases mark a boundary. The offset -2147483648 is the lowest i32 and is accepted, while
  // -300.0 is refused because a float is not converted even when it is whole; in the other
  // direction, lat 52 is widened to 52.0. A patch given as an array may stop after its first
  // element, leaving value_json None, but an empty one is an error. An enum written as an object
  // takes an empty object as its value, but not 1.
  const Case cases[] = {
      {R"({"type":"RenameThing","thing_id":"t1","label":"New","extra":[1,{"a":null}]})",
       R"(read as RenameThing { thing_id: "t1", label: "New" })"},
      {R"({"thing_id":"t1","label":"New","type":"RenameThing"})", R"(read as RenameThing { thing_id: "t1", label: "New" })"},
      {R"(["RenameThing","t1","New"])", R"(read as RenameThing { thing_id: "t1", label: "New" })"},
      {R"(["RenameThing","t1"])", "invalid length 1, expected struct variant Command::RenameThing with 2 elements"},
      {R"(["RenameThing","t1","New","x"])", "invalid length 3, expected 2 elements in sequence"},
      // Keys are visited in byte order: "label" before "thing_id".
      {R"({"type":"RenameThing","thing_id":7,"label":8})", "invalid type: integer `8`, expected a string"},
      {R"({"type":"RenameThing","Thing_id":"t","label":"l"})", "missing field `thing_id`"},
      // The last of repeated keys wins in a parsed map.
      {R"({"type":"RenameThing","thing_id":7,"thing_id":"t","label":"l"})",
       R"(read as RenameThing { thing_id: "t", label: "l" })"},
      {R"({"type":"AddThing","parent_id":"p1","label":"Milk"})",
       R"(read as AddThing { parent_id: "p1", label: "Milk", thing_type: "thing", place_at_bottom: false })"},
      {R"(["AddThing","p1","Milk","note",true])",
       R"(read as AddThing { parent_id: "p1", label: "Milk", thing_type: "note", place_at_bottom: true })"},
      {R"({"type":"AddThing","parent_id":"p1"})", "missing field `label`"},
      {R"({"type":"AddThing","parent_id":"p1","label":"M","thing_type":null})", "invalid type: null, expected a string"},
      {R"({"type":"AddThing","parent_id":"p1","label":"M","place_at_bottom":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"type":"AddThing","parent_id":"p1","label":"M","place_at_bottom":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["CreateThingsCollection","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["AssignInstallId","i","p"])", "invalid length 2, expected struct variant Command::AssignInstallId with 3 elements"},
      {R"({"type":"AssignInstallId","install_id":"i","person_id":"p"})",
       R"(read as AssignInstallId { install_id: "i", person_id: "p", persona_id: None })"},
      {R"(["UnassignInstall","i","p",null])",
       R"(read as UnassignInstall { install_id: "i", person_id: "p", persona_id: None })"},
      {R"(["SyncPhotoBlob","h","c",null])", R"(read as SyncPhotoBlob { content_hash: "h", things_collection_id: "c", thing_id: None })"},
      {R"({"type":"SetThingLocation","thing_id":"t","precision":"exact","lat":52})",
       R"(read as SetThingLocation { thing_id: "t", precision: "exact", lat: Some(52.0), lng: None, place_label: None })"},
      {R"({"type":"CreateDocument","parent_id":"p","label":"","kind":"schedule","utc_offset_minutes":-2147483648})",
       R"(read as CreateDocument { parent_id: "p", label: "", kind: "schedule", initial_spec_json: None, utc_offset_minutes: Some(-2147483648), place_at_bottom: false })"},
      {R"({"type":"CreateDocument","parent_id":"p","label":"","kind":"k","utc_offset_minutes":-300.0})",
       "invalid type: floating point `-300.0`, expected i32"},
      {R"({"type":"SetThingOrder","parent_id":"p","thing_ids":["a",null]})", "invalid type: null, expected a string"},
      {R"({"type":"SetThingOrder","parent_id":"p","thing_ids":["a","a"]})",
       R"(read as SetThingOrder { parent_id: "p", thing_ids: ["a", "a"], moved_thing_id: None })"},
      {R"({"type":"ApplySubjectChange","thing_id":"t","decision_id":"d","field_patches":[{"fieldId":"a","valueJson":"1"},["b"]]})",
       R"(read as ApplySubjectChange { thing_id: "t", decision_id: "d", field_patches: [GovernedFieldPatchDto { field_id: "a", value_json: Some("1") }, GovernedFieldPatchDto { field_id: "b", value_json: None }], selected_advance_to: [], trigger_parent_id: None })"},
      {R"({"type":"ApplySubjectChange","thing_id":"t","decision_id":"d","selected_advance_to":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"SetThingFieldValue","thing_id":"t","field_id":"f","value_json":"1","staged_fields":[{"valueJson":"1"}]})",
       "missing field `fieldId`"},
      {R"({"type":"SetThingFieldValue","thing_id":"t","field_id":"f","value_json":"1","staged_fields":[5]})",
       "invalid type: integer `5`, expected struct GovernedFieldPatchDto"},
      {R"({"type":"SetThingFieldValue","thing_id":"t","field_id":"f","value_json":"1","staged_fields":[[]]})",
       "invalid length 0, expected struct GovernedFieldPatchDto with 2 elements"},
      {R"({"type":"SetThingFieldValue","thing_id":"t","field_id":"f","value_json":"1","staged_fields":[["a","b","c"]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"RefuseContactInvite","pending_id":"p","things_collection_thing_id":"c","also_block":null})",
       "invalid type: null, expected a boolean"},
      {R"(["RefuseContactInvite","p1","c1"])",
       R"(read as RefuseContactInvite { pending_id: "p1", things_collection_thing_id: "c1", relay_url: None, introduction_thing_id: None, also_block: false, counterparty_install_id: None })"},
      {R"({"type":"SetThingsCollectionAttention","things_collection_thing_id":"c","state":{"archived":{}}})",
       R"(read as SetThingsCollectionAttention { things_collection_thing_id: "c", state: Archived })"},
      {R"({"type":"SetThingsCollectionAttention","things_collection_thing_id":"c","state":"Muted"})",
       "unknown variant `Muted`, expected one of `active`, `quiet`, `muted`, `archived`"},
      {R"({"type":"SetThingsCollectionAttention","things_collection_thing_id":"c","state":{"muted":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":"UpdateTimeBudget","definition":5})",
       "invalid type: integer `5`, expected struct TimeBudgetDefinition"},
      {R"({"type":"UpdateTimeBudget","budget_id":"b"})", "missing field `definition`"},
      {R"(["CreateTimeBudget"])", "invalid length 0, expected struct variant Command::CreateTimeBudget with 1 element"},
      {R"({"type":"WipeAllData","force":true})", "read as WipeAllData"},
      {R"(["WipeAllData",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.result) << c.text;
}

// Calls read_command directly, since normalise_as_map would drop the repeats before the reader saw
// them. This is the path of a value that was put together in code and not sorted as a map.
TEST(CommandReader, DuplicateFieldsInAValueBuiltByHand) {
  using json::BufferedValue;
  json::Object members;
  members.push_back({"type", BufferedValue("RenameThing")});
  members.push_back({"thing_id", BufferedValue("a")});
  members.push_back({"thing_id", BufferedValue("b")});
  auto c = read_command(BufferedValue(members));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message, "duplicate field `thing_id`");
  // The record now repeats both thing_id and type, and the error names type: the tag is settled
  // over all members before any field is read, even though the second tag stands last.
  members.push_back({"type", BufferedValue("RenameThing")});
  c = read_command(BufferedValue(members));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message, "duplicate field `type`");
}

// Goes through the entry that takes the raw call body. On success the result is the plain
// rendering, without the "read as" of error_of. A failure at any stage, from a bytes payload or
// broken JSON to a bad record, carries the same prefix naming the argument and the command.
TEST(CommandReader, IpcArguments) {
  struct Case {
    IpcBody body;
    std::string result;
  };
  // In the second case the argument itself is repeated: the last one wins and the unknown kind in
  // the first is not reported. In the truncated case the text ends right after the closing quote
  // of "DeleteThing", its 32nd character, which is the column in the message.
  const Case cases[] = {
      {{IpcBody::Kind::Json, R"({"command":{"type":"DeleteThing","thing_id":"t"}})"}, R"(DeleteThing { thing_id: "t" })"},
      {{IpcBody::Kind::Json, R"({"command":{"type":"X"},"command":["DeleteThing","t"],"other":1})"},
       R"(DeleteThing { thing_id: "t" })"},
      {{IpcBody::Kind::Json, R"({"cmd":{}})"},
       "invalid args `command` for command `handle_command`: command handle_command missing required key command"},
      {{IpcBody::Kind::Bytes, "abc"},
       "invalid args `command` for command `handle_command`: command handle_command expected a value for key command "
       "but the IPC call used a bytes payload"},
      {{IpcBody::Kind::Json, R"({"command":{"thing_id":"t"}})"},
       "invalid args `command` for command `handle_command`: missing field `type`"},
      {{IpcBody::Kind::Json, R"({"command":{"type":"DeleteThing")"},
       "invalid args `command` for command `handle_command`: EOF while parsing an object at line 1 column 32"},
  };
  for (const auto& c : cases) {
    auto r = read_command_arg(c.body);
    EXPECT_EQ(r ? debug_text(*r) : r.error().message, c.result) << c.body.text;
  }
}

// The record table's secret and bytes rows are what hidden_fields lists,
// and what a rendering must not depend on.
TEST(CommandReader, HiddenFieldsAreTheRowsDeclaredSecretOrBytes) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> hidden;  // name, value
  };
  // What counts is the field, not its content: a label that looks like a secret is not listed. An
  // optional field without a value is not listed either, so AddPhotoThing with only a path has
  // nothing hidden.
  const Case cases[] = {
      {R"(["RedeemPairToken","tok-secret"])", {{"token", "tok-secret"}}},
      {R"(["RedeemPairCode","123-456"])", {{"code", "123-456"}}},
      {R"(["ContactFromPublicListing","l","contact~cap~x","me","Ann"])", {{"contact_capability_id", "contact~cap~x"}}},
      {R"(["AddPhotoThing","p",null,"aGVsbG8="])", {{"source_bytes_base64", "aGVsbG8="}}},
      {R"(["AddPhotoThing","p","/tmp/a.jpg"])", {}},
      {R"(["RenameThing","t","secret-looking label"])", {}},
  };
  for (const auto& c : cases) {
    // Parsed without the sorting step of read(). These records are flat arrays, which it would
    // leave as they are.
    auto v = json::parse_buffered(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    auto command = read_command(std::move(*v));
    ASSERT_TRUE(command.has_value()) << c.text;
    std::vector<std::pair<std::string, std::string>> hidden;
    for (const auto& h : hidden_fields(*command)) hidden.emplace_back(std::string(h.name), std::string(h.value));
    EXPECT_EQ(hidden, c.hidden) << c.text;
    const std::string text = debug_text(*command);
    // Rendering the command with its hidden bytes overwritten must give the same text, which
    // proves that the text does not depend on them. Their length may still show: "tok-secret" and
    // ten times 'x' both render as 10 bytes.
    EXPECT_EQ(debug_text(with_hidden_fields_filled(*command, 'x')), text) << c.text;
    // Looks for the value itself as well, which would catch a rendering that printed it next to
    // the mask.
    for (const auto& [name, value] : c.hidden) EXPECT_EQ(text.find(value), std::string::npos) << text;
  }
}

// A field whose name says it holds a secret or bytes must be declared so in
// the record table; a new one left plain fails here.
TEST(CommandReader, FieldsNamedLikeSecretsAreDeclaredHidden) {
  // The first group matches anywhere in a name, so "capability" catches contact_capability_id. The
  // names "code" and "key" must match whole, since as parts of longer names they would say too
  // little about the content.
  auto looks_hidden = [](std::string_view name) {
    for (std::string_view part : {"token", "secret", "password", "capability", "_key", "base64"}) {
      if (name.find(part) != std::string_view::npos) return true;
    }
    return name == "code" || name == "key";
  };
  std::vector<std::string> declared;
  for (std::size_t kind = 0; kind < command_kind_names().size(); ++kind) {
    for (const auto& [name, exposure] : command_field_exposures(kind)) {
      if (!looks_hidden(name)) continue;
      EXPECT_NE(exposure, redact::Exposure::Plain) << command_kind_names()[kind] << "." << name;
      declared.push_back(std::string(command_kind_names()[kind]) + "." + std::string(name));
    }
  }
  // Queries are held to the same naming rule, but their matches are not collected, so the list
  // below covers commands only.
  for (std::size_t kind = 0; kind < query_kind_names().size(); ++kind) {
    for (const auto& [name, exposure] : query_field_exposures(kind)) {
      if (looks_hidden(name)) EXPECT_NE(exposure, redact::Exposure::Plain) << query_kind_names()[kind] << "." << name;
    }
  }
  // The exact list, in kind order. It guards the name test itself: if looks_hidden stopped
  // matching, the loops above would pass with nothing checked. A new command field with such a
  // name must be added here even when it is already declared hidden.
  EXPECT_EQ(declared, (std::vector<std::string>{"AddPhotoThing.source_bytes_base64", "RedeemPairToken.token",
                                                "RedeemPairCode.code", "ContactFromPublicListing.contact_capability_id"}));
}

// Checks the exact form of the masks. A secret shows as `<redacted N bytes>`, a bytes field as `<N
// bytes>`, inside Some(...) when the field is optional. N is the length of the held text, so
// "aGVsbG8=" counts as 8, not as the 5 bytes it encodes. Fields that are absent still print None,
// and quotes and newlines in plain text are escaped.
TEST(CommandReader, DebugTextHidesSecrets) {
  struct Case {
    const char* text;
    std::string debug;
  };
  const Case cases[] = {
      {R"(["RedeemPairToken","tok-secret"])", R"(RedeemPairToken { token: <redacted 10 bytes> })"},
      {R"(["RedeemPairCode","123-456"])", R"(RedeemPairCode { code: <redacted 7 bytes> })"},
      {R"(["ContactFromPublicListing","l","cap"])",
       R"(ContactFromPublicListing { listing_id: "l", contact_capability_id: <redacted 3 bytes>, my_acting_as: None, public_name_hint: None })"},
      {R"(["AddPhotoThing","p",null,"aGVsbG8="])",
       R"(AddPhotoThing { parent_id: "p", source_path: None, source_bytes_base64: Some(<8 bytes>), source_filename: None, label: None, place_at_bottom: false })"},
      {R"(["SendChat","a \"q\"\n"])", R"(SendChat { text: "a \"q\"\n", thing_id: None })"},
      {R"(["CreateTimeBudget",{"name":"W","total":{"type":"fixed","hours":8},"periods":[["p",["monday"],{"type":"custom","startTime":"09:00","endTime":"10:00"},1,2,0]]}])",
       R"(CreateTimeBudget { definition: TimeBudgetDefinition { name: "W", total: Fixed { hours: 8.0 }, periods: [BudgetPeriod { id: "p", days: ["monday"], window: Custom { start_time: "09:00", end_time: "10:00" }, minimum_hours: 1.0, maximum_hours: 2.0, display_order: 0 }] } })"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(debug_text(*r), c.debug);
  }
}

// Sends a payload of 1,048,576 characters through the IPC entry and checks that it arrives
// complete, at a size the small cases never reach.
TEST(CommandReader, PhotoPayloadMovesIntoTheCommand) {
  const std::string payload(1 << 20, 'A');
  const std::string body = R"({"command":{"type":"AddPhotoThing","parent_id":"p","source_bytes_base64":")" + payload + R"("}})";
  auto c = read_command_arg({IpcBody::Kind::Json, body});
  ASSERT_TRUE(c.has_value()) << c.error().message;
  const auto* photo = c->get_if<cmd::AddPhotoThing>();
  ASSERT_NE(photo, nullptr);
  // Compares an optional with a string, so a field left empty fails here too.
  EXPECT_EQ(photo->source_bytes_base64, payload);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Keeps each event as one line: the message, then " name=value" for each field. The text is copied
// into strings because the views are only promised for the duration of the call. It accepts levels
// up to Debug, the level that trace_command needs in order to render at all.
class CapturingSink : public trace::Sink {
 public:
  bool enabled(trace::Level level, std::string_view) const override { return level <= trace::Level::Debug; }
  void event(trace::Level, std::string_view, std::string_view message,
             std::span<const trace::Field> fields) override {
    lines.push_back(std::string(message));
    for (const auto& f : fields) lines.back() += " " + std::string(f.name) + "=" + std::string(f.value);
  }
  std::vector<std::string> lines;
};

TEST(CommandReader, TraceRendersWhenEnabled) {
  CapturingSink sink;
  trace::set_sink(&sink);
  // A positional record built without JSON text: the name, then the code.
  auto c = read_command(json::BufferedValue(json::List{json::BufferedValue("RedeemPairCode"), json::BufferedValue("9")}));
  ASSERT_TRUE(c.has_value());
  trace_command(*c);
  trace::set_sink(nullptr);
  ASSERT_EQ(sink.lines.size(), 1u);
  // The first "command" is the event's message and the second its field name. The trace shows the
  // masked rendering, so the code "9" appears only as its length, and the unit stays "bytes" for a
  // length of 1.
  EXPECT_EQ(sink.lines[0], R"(command command=RedeemPairCode { code: <redacted 1 bytes> })");
}

}  // namespace
}  // namespace orvane
