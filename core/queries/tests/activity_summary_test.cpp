/*
 * Checks the one-line summaries, actor ids and activity rows derived from domain events. Events
 * are built from text by make, which finds each field through the catalogue's descriptors, so a
 * table row needs just a tag, some key and value pairs and the expected output. One test runs the
 * whole table and compares the number of distinct tags with the catalogue's kind count; the others
 * cover cuts inside multi-byte text and the JSON form of a stored event.
 */
#include "core/queries/activity_summary.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "core/events/domain_catalog.hpp"

namespace orvane {
namespace {

using Fields = std::vector<std::pair<std::string_view, std::string>>;

// An event of kind `tag` with the given fields set from text; "claim" takes
// "same" or "distinct:<label>".
DomainEvent make(std::string_view tag, const Fields& fields) {
  // The tag must name a kind in the catalogue, because the lookup result is dereferenced without a
  // check. Fields that are not listed keep whatever make_event_of_kind gives them.
  const std::size_t k = *kind_of_tag(tag);
  DomainEvent ev = make_event_of_kind(k);
  // An untyped pointer to the event's struct inside `ev`; field_ref combines it with a descriptor
  // to reach one field. It is valid only while `ev` stays in place, so nothing may reassign `ev`
  // before the loop ends.
  void* base = event_struct(ev);
  for (const auto& [key, value] : fields) {
    const FieldDescriptor* f = nullptr;
    for (const auto& d : kind_descriptor(k).fields) {
      if (d.key == key) f = &d;
    }
    // A misspelt key is reported, then skipped by the next line. The non-fatal ADD_FAILURE is
    // needed because gtest's fatal FAIL returns without a value, which a function returning an
    // event cannot do.
    if (f == nullptr) ADD_FAILURE() << tag << " has no field " << key;
    if (f == nullptr) continue;
    // The C++ type given to field_ref has to match the descriptor's type, since the access goes
    // through an untyped pointer. Each case therefore pairs one FieldType with the type that
    // stores it.
    switch (f->type) {
      case FieldType::Text: field_ref<std::string>(base, *f) = value; break;
      case FieldType::OptText: field_ref<std::optional<std::string>>(base, *f) = value; break;
      // Only the exact text "true" sets the flag; any other text, "false" included, clears it.
      case FieldType::Bool: field_ref<bool>(base, *f) = value == "true"; break;
      // The text is parsed as an unsigned long and then narrowed to 32 bits, so a row must not go
      // above 4294967295. Text that does not start with a number makes std::stoul throw.
      case FieldType::U32: field_ref<std::uint32_t>(base, *f) = std::stoul(value); break;
      case FieldType::U64:
      // Both 64-bit kinds are written through the same std::uint64_t access, so USize needs no
      // case of its own.
      case FieldType::USize: field_ref<std::uint64_t>(base, *f) = std::stoull(value); break;
      case FieldType::Claim:
        if (value == "same") {
          field_ref<InstallGroupingClaim>(base, *f) = SamePersonAsClaimer{};
        } else {
          // Dropping 9 characters removes the prefix "distinct:", so "distinct:Phone" gives the
          // label "Phone". Text other than "same" is not checked for that prefix, and text shorter
          // than 9 characters makes substr throw.
          field_ref<InstallGroupingClaim>(base, *f) = DistinctPerson{.device_label = value.substr(9), .person_hint = std::nullopt};
        }
        break;
      // A row that needs a field of another type fails here until the switch has a case for it.
      default: ADD_FAILURE() << "unsupported field type for " << key;
    }
  }
  return ev;
}

// One expected result. `actor` has three meanings: an id, an empty string where the kind reports
// an actor but the row left that field unset, and nullopt where no actor is reported. The last
// also holds for some kinds that do carry a set_by field, such as fieldValueSet.
struct Case {
  std::string_view tag;
  Fields fields;
  std::string summary;
  std::optional<std::string> actor;
};

// One character over the 40 that a chat message summary shows, so the cut and its ellipsis must
// appear.
const std::string k41(41, 'a');
// One byte over the 30 that a field value or workflow answer shows.
const std::string k31(31, 'v');
// Longer than the 8 characters that summaries keep of an id: it shows as 01234567, while the
// shorter id "abc" is shown whole.
const std::string kIdLong = "0123456789abcdef";

// Every kind at least once, the two-text kinds both ways; the actor column is
// what event_actor_install_id gives (fields named "by" are set to "ACTOR").
const std::vector<Case>& cases() {
  // Built on the first call and then shared. Neighbouring rows pin rules that are easy to break.
  // Sizes are whole units of 1024 bytes rounded down: 2048 gives 2 KB and 1023 gives 0 KB. OCR
  // text of 48 characters is shown whole, while 49 are cut to 48 plus an ellipsis. A cut field
  // value ends in an ellipsis but a cut workflow answer does not. Run and step ids, and photo
  // hashes, get the ellipsis even when nothing was cut, as "s1" shows.
  static const std::vector<Case> c = {
      {"thingCreated", {{"label", "Milk"}, {"thing_type", "task"}, {"creator", "ACTOR"}}, "Created \"Milk\" (task)", "ACTOR"},
      {"fieldValueSet", {{"value", k31}, {"set_by", "ACTOR"}}, "Field value set: " + std::string(30, 'v') + "\u2026", std::nullopt},
      {"thingStatusSet", {{"status", "done"}, {"set_by", "ACTOR"}}, "Status set to done", "ACTOR"},
      {"thingLabelSet", {{"label", "Eggs"}, {"set_by", "ACTOR"}}, "Renamed to \"Eggs\"", "ACTOR"},
      {"thingRankSet", {{"rank", "0000000a|x"}, {"set_by", "ACTOR"}}, "Reordered to 0000000a|x", "ACTOR"},
      {"thingRankSet", {{"rank", "r"}, {"extra_indicator", "top"}}, "Reordered", ""},
      {"thingParentSet", {{"set_by", "ACTOR"}}, "Moved", "ACTOR"},
      {"thingAssigneeAdded", {{"assignee_install_id", kIdLong}}, "Assignee added: 01234567", std::nullopt},
      {"thingAssigneeRemoved", {{"assignee_install_id", "abc"}}, "Assignee removed: abc", std::nullopt},
      {"chatMessageSent", {{"text", k41}, {"from", "ACTOR"}}, "Message: " + std::string(40, 'a') + "\u2026", "ACTOR"},
      {"messageDelivered", {{"install_id", "ACTOR"}}, "Message delivered", "ACTOR"},
      {"chatReadMarked", {{"install_id", "ACTOR"}}, "Chat read marked", "ACTOR"},
      {"thingCreatedFromMessage", {{"source_message_id", kIdLong}}, "Created from message 01234567", std::nullopt},
      {"messageAttachedToThing", {{"message_id", kIdLong}, {"attached_by", "ACTOR"}}, "Attached message 01234567", "ACTOR"},
      {"personCreated", {{"name", "Ann"}}, "Person created: Ann", std::nullopt},
      {"personAvatarSet", {}, "Person avatar updated", std::nullopt},
      {"personRenamed", {{"name", "Bo"}}, "Person renamed: Bo", std::nullopt},
      {"personArchived", {}, "Person archived", std::nullopt},
      {"personRestored", {}, "Person restored", std::nullopt},
      {"personaCreated", {{"name", "Work"}}, "Persona created: Work", std::nullopt},
      {"personaRenamed", {{"name", "Home"}}, "Persona renamed: Home", std::nullopt},
      {"personaRemoved", {}, "Persona removed", std::nullopt},
      {"installIdAssigned", {}, "Device assigned", std::nullopt},
      {"installUnassigned", {}, "Device unassigned", std::nullopt},
      {"installDeviceLabelSet", {{"label", "Laptop"}}, "Device label: Laptop", std::nullopt},
      {"installAvatarSet", {}, "Install avatar updated", std::nullopt},
      {"installSuggestedNameSet", {{"suggested_display_name", "Kim"}}, "Suggested name: Kim", std::nullopt},
      {"installLocaleSet", {{"locale", "de-DE"}}, "Locale: de-DE", std::nullopt},
      {"installIgnored", {}, "Device ignored", std::nullopt},
      {"installUnignored", {}, "Device restored", std::nullopt},
      {"personsMerged", {}, "Persons merged", std::nullopt},
      {"thingDeleted", {{"deleted_by", "ACTOR"}}, "Deleted", "ACTOR"},
      {"thingRestored", {{"restored_by", "ACTOR"}}, "Restored", "ACTOR"},
      {"thingsCollectionAttentionSet", {{"state", "muted"}}, "Room attention: muted", std::nullopt},
      {"contactRequestPing", {}, "Contact request ping", std::nullopt},
      {"contactRequestAccepted", {}, "Contact request accepted", std::nullopt},
      {"contactRequestRefused", {}, "Contact request refused", std::nullopt},
      {"thingsCollectionDefinitionAvailabilitySet", {{"definition_id", "@s/d"}, {"enabled", "true"}, {"set_by", "ACTOR"}},
       "Definition enabled: @s/d", std::nullopt},
      {"thingsCollectionDefinitionAvailabilitySet", {{"definition_id", "@s/d"}, {"enabled", "false"}},
       "Definition disabled: @s/d", std::nullopt},
      {"collectionStockAdjusted", {{"amount_delta", "-2"}, {"reserved_delta", "1.5"}},
       "Stock adjust amount -2, reserved 1.5", std::nullopt},
      {"doDateAdded", {{"do_date", "2026-01-02"}, {"set_by", "ACTOR"}}, "Do-date set to 2026-01-02", "ACTOR"},
      {"doDateModified", {{"do_date", "2026-01-03"}, {"set_by", "ACTOR"}}, "Do-date updated to 2026-01-03", "ACTOR"},
      {"doDateRemoved", {{"removed_by", "ACTOR"}}, "Do-date removed", "ACTOR"},
      {"thingColorSet", {{"color", "#ff0000"}, {"set_by", "ACTOR"}}, "Color set to #ff0000", "ACTOR"},
      {"thingColorCleared", {{"cleared_by", "ACTOR"}}, "Color cleared", "ACTOR"},
      {"thingLocationSet", {{"precision", "exact"}, {"place_label", "Park"}, {"set_by", "ACTOR"}},
       "Location set (exact): Park", "ACTOR"},
      {"thingLocationSet", {{"precision", "approximate"}}, "Location set (approximate)", ""},
      {"thingLocationCleared", {{"cleared_by", "ACTOR"}}, "Location cleared", "ACTOR"},
      {"thingSpecialSet", {{"special", "true"}, {"set_by", "ACTOR"}}, "Marked special", "ACTOR"},
      {"thingSpecialSet", {{"special", "false"}}, "Marked normal", ""},
      {"thingHelpMeSet", {{"help_me", "true"}, {"set_by", "ACTOR"}}, "Help requested", "ACTOR"},
      {"thingHelpMeSet", {{"help_me", "false"}}, "Help cleared", ""},
      {"photoBlobLinked",
       {{"mime_type", "image/jpeg"}, {"size_bytes", "2048"}, {"content_hash", "abcdef0123456789"}, {"linked_by", "ACTOR"}},
       "Photo linked (image/jpeg, 2 KB, hash abcdef01\u2026)", "ACTOR"},
      {"photoBlobLinked", {{"mime_type", "image/png"}, {"size_bytes", "1023"}, {"content_hash", "ab"}},
       "Photo linked (image/png, 0 KB, hash ab\u2026)", ""},
      {"photoOcrTextSet", {{"text", std::string(48, 'o')}, {"set_by", "ACTOR"}}, "Photo OCR: " + std::string(48, 'o'), "ACTOR"},
      {"photoOcrTextSet", {{"text", std::string(49, 'o')}}, "Photo OCR: " + std::string(48, 'o') + "\u2026", ""},
      {"workflowStepMetaSet", {{"set_by", "ACTOR"}}, "Workflow step configured", std::nullopt},
      {"workflowDefinitionPublished", {{"version", "4294967295"}}, "Workflow published (v4294967295)", std::nullopt},
      {"workflowDefinitionRetired", {}, "Workflow retired", std::nullopt},
      {"workflowRunStarted", {{"run_id", kIdLong}}, "Run started: 01234567\u2026", std::nullopt},
      {"workflowStepEntered", {{"step_id", "s1"}}, "Step entered: s1\u2026", std::nullopt},
      {"workflowStepCompleted", {{"step_id", kIdLong}}, "Step done: 01234567\u2026", std::nullopt},
      {"workflowAskAnswered", {{"ask_name", "qty"}, {"value", k31}}, "Answer for qty: " + std::string(30, 'v'), std::nullopt},
      {"workflowAskLocationAnswered", {{"ask_name", "where"}, {"display_value", "Main St"}},
       "Location for where: Main St", std::nullopt},
      {"workflowAskLocationAnswerRemoved", {{"ask_name", "where"}}, "Location removed for where", std::nullopt},
      {"workflowDecided", {{"chosen_step_id", kIdLong}}, "Next step chosen: 01234567\u2026", std::nullopt},
      {"workflowRunCompleted", {{"run_id", kIdLong}}, "Run completed: 01234567\u2026", std::nullopt},
      {"workflowRunMaterialized", {{"run_id", kIdLong}}, "Run materialized: 01234567\u2026", std::nullopt},
      {"thingTypeVersionConfigured", {{"version", "7"}}, "ThingTypeVersion configured (v7)", std::nullopt},
      {"thingTypeVersionPublished", {{"definition_id", "@s/deal"}, {"version", "1.2.0"}},
       "Definition pinned: @s/deal@1.2.0", std::nullopt},
      {"thingFieldValueSet", {{"field_id", "price"}, {"value_json", "\"12\""}, {"set_by", "ACTOR"}},
       "Field 'price' set: \"12\"", std::nullopt},
      {"thingFieldValueCleared", {{"field_id", "price"}}, "Field 'price' cleared", std::nullopt},
      {"thingRelationAdded", {{"relation_id", "buyer"}}, "Relation 'buyer' added", std::nullopt},
      {"thingRelationRemoved", {{"relation_id", "buyer"}}, "Relation 'buyer' removed", std::nullopt},
      {"documentSpecSet", {}, "Document spec updated", std::nullopt},
      {"installGroupingClaimed", {{"subject_install_id", kIdLong}, {"claim", "same"}, {"claimed_by_install_id", "ACTOR"}},
       "Grouping claim: same person (01234567)", "ACTOR"},
      {"installGroupingClaimed", {{"claim", "distinct:Phone"}, {"claimed_by_install_id", "ACTOR"}},
       "Grouping claim: distinct (Phone)", "ACTOR"},
      {"installGroupingClaimCorrected", {{"subject_install_id", "s"}, {"claim", "same"}},
       "Grouping corrected: same person (s)", ""},
      {"installGroupingClaimCorrected", {{"claim", "distinct:Tab"}, {"claimed_by_install_id", "ACTOR"}},
       "Grouping corrected: distinct (Tab)", "ACTOR"},
      {"timeBudgetCreated", {{"install_id", "x"}}, "Time budget created", std::nullopt},
      {"timeBudgetDefinitionSet", {{"set_by", "x"}}, "Time budget updated", std::nullopt},
      {"timeBudgetArchived", {}, "Time budget archived", std::nullopt},
  };
  return c;
}

TEST(ActivitySummary, EveryKindHasItsSummaryAndActor) {
  // Holds each tag once, so the two thingRankSet rows count as one kind. The views point into the
  // static table, which outlives the test.
  std::set<std::string_view> seen;
  for (const Case& c : cases()) {
    // Puts the tag into the failure messages below, which would otherwise not say which row was
    // being checked.
    SCOPED_TRACE(std::string(c.tag));
    const DomainEvent ev = make(c.tag, c.fields);
    seen.insert(c.tag);
    EXPECT_EQ(activity_payload_summary(ev), c.summary);
    // The optionals are compared whole, so nullopt and an empty string are different results here.
    EXPECT_EQ(event_actor_install_id(ev), c.actor);
  }
  // Ties the table to the catalogue: a kind added there without a row here leaves the set one
  // short and fails the test, even if every existing row passes.
  EXPECT_EQ(seen.size(), kDomainEventKindCount);
}

// Byte cuts stop before a split character; character counts count scalars.
TEST(ActivitySummary, CutsRespectCharacters) {
  // The two units of length give different results for this letter. Forty of them are 80 bytes but
  // 40 characters, so a chat message shows them all, and the 41st brings the ellipsis. Ids are cut
  // by bytes: seven 'a' and this letter make 9 bytes, the cut at 8 falls inside the letter, and
  // only the seven 'a' remain. The workflow answer row drops its last letter at byte 30 in the
  // same way.
  const std::string e = "\u00e9";  // 2 bytes
  struct Row {
    std::string_view tag;
    std::string_view key;
    std::string value;
    std::string summary;
  } rows[] = {
      {"chatMessageSent", "text", [&] { std::string s; for (int i = 0; i < 40; ++i) s += e; return s; }(),
       "Message: " + [&] { std::string s; for (int i = 0; i < 40; ++i) s += e; return s; }()},
      {"chatMessageSent", "text", [&] { std::string s; for (int i = 0; i < 41; ++i) s += e; return s; }(),
       "Message: " + [&] { std::string s; for (int i = 0; i < 40; ++i) s += e; return s; }() + "\u2026"},
      // 29 ASCII bytes then a 2-byte character: the 30-byte cut would split it.
      {"fieldValueSet", "value", std::string(29, 'x') + e + "y", "Field value set: " + std::string(29, 'x') + "\u2026"},
      {"fieldValueSet", "value", std::string(30, 'x'), "Field value set: " + std::string(30, 'x')},
      {"workflowAskAnswered", "value", std::string(29, 'x') + e, "Answer for : " + std::string(29, 'x')},
      {"thingAssigneeAdded", "assignee_install_id", std::string(7, 'a') + e, "Assignee added: " + std::string(7, 'a')},
  };
  for (const Row& r : rows) {
    // Each row sets a single field, so the other parts of a summary come from defaults; that is
    // why the workflow row expects nothing between "for" and the colon. The expected text is
    // printed on failure to identify the row.
    EXPECT_EQ(activity_payload_summary(make(r.tag, {{r.key, r.value}})), r.summary) << r.summary;
  }
}

TEST(ActivitySummary, RowFromStoredEventOmitsAbsentKeys) {
  // A row with every optional key present. The event's own id "e1" is set but must not reach the
  // output, and rank "r" does not show in the summary.
  const StoredDomainEvent ranked{
      .seq = 7,
      .event = make("thingRankSet", {{"id", "e1"}, {"thing_id", "t1"}, {"rank", "r"}, {"set_by", "i1"},
                                     {"timestamp", "2026-01-01T00:00:00Z"}, {"extra_indicator", "top"}})};
  // The whole text is compared, so the key order is pinned as well as the values. The event type
  // is written with a capital first letter, unlike the tag used to build the event.
  EXPECT_EQ(json::write_tree(thing_activity_to_tree(thing_activity_from_stored(ranked))),
            R"({"actor_install_id":"i1","event_type":"ThingRankSet","extra_indicator":"top",)"
            R"("payload_summary":"Reordered","seq":7,"thing_id":"t1","timestamp":"2026-01-01T00:00:00Z"})");

  // This kind yields no actor, thing id or extra indicator. Those keys must be missing from the
  // object altogether, not written as null or as empty text.
  const StoredDomainEvent person{
      .seq = 8, .event = make("personCreated", {{"name", "Ann"}, {"timestamp", "2026-01-02T00:00:00Z"}})};
  EXPECT_EQ(json::write_tree(thing_activity_to_tree(thing_activity_from_stored(person))),
            R"({"event_type":"PersonCreated","payload_summary":"Person created: Ann","seq":8,)"
            R"("timestamp":"2026-01-02T00:00:00Z"})");

  // A chat message names these fields differently: the row's timestamp has to come from
  // `created_ts` and its actor from `from`.
  const StoredDomainEvent chat{
      .seq = 9, .event = make("chatMessageSent", {{"thing_id", "t"}, {"from", "i2"}, {"created_ts", "c"}, {"text", "hi"}})};
  const ThingActivity row = thing_activity_from_stored(chat);
  EXPECT_EQ(row.timestamp, "c");
  EXPECT_EQ(row.actor_install_id, "i2");
  EXPECT_FALSE(row.extra_indicator);
}

}  // namespace
}  // namespace orvane
