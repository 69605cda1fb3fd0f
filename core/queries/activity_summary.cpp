/*
 * Turns stored domain events into activity rows and those rows into JSON trees. An event's kind
 * index picks a summary template and, where one is known, the field holding the author install;
 * field descriptors then let one generic routine read the values out of the event struct. Summary
 * text goes from template choice through placeholder expansion to value shortening. The tables are
 * constant or built once, and rows own copies of their text.
 */
#include "core/queries/activity_summary.hpp"

#include <array>
#include <cstddef>

#include "core/events/domain_catalog.hpp"

namespace orvane {
namespace {

// How a kind picks between its two texts.
enum class Choice : std::uint8_t {
  One,         // `text` only
  BoolField,   // `text` when `field` is true, else `alt`
  OptPresent,  // `text` when optional `field` is present, else `alt`
  SamePerson,  // `text` for a samePersonAsClaimer claim, else `alt`
};

// One summary per kind, in kind order. "{key}" is a field of the event as
// stored; "{key:rule}" applies a rule: short (first 8 bytes), clip30 (30
// bytes, then "…" when cut), cut30 (30 bytes), chars40/chars48 (characters,
// then "…" when cut), kb (an unsigned count divided by 1024). "{claim:label}"
// is the device label of a distinctPerson claim.
struct SummaryRule {
  // Names the kind for the reader of the table; the lookup goes by position.
  std::string_view tag;
  Choice choice;
  // Read only when choice is not One. Its type must fit the choice: a bool for BoolField, an
  // optional string for OptPresent, a claim for SamePerson.
  std::string_view field;
  std::string_view text;
  // Used when the choice comes out false; it may name other placeholders than `text`, or none.
  std::string_view alt;
};

// Indexed directly with event.kind(), so an entry inserted at the wrong place shifts the summaries
// of the kinds after it. A new kind needs its entry at the same position as in the catalog. Each
// "{" in a text needs its "}", since render looks for the pair without checking.
constexpr std::array<SummaryRule, kDomainEventKindCount> kSummaries{{
    {"thingCreated", Choice::One, "", "Created \"{label}\" ({thing_type})", ""},
    {"fieldValueSet", Choice::One, "", "Field value set: {value:clip30}", ""},
    {"thingStatusSet", Choice::One, "", "Status set to {status}", ""},
    {"thingLabelSet", Choice::One, "", "Renamed to \"{label}\"", ""},
    {"thingRankSet", Choice::OptPresent, "extra_indicator", "Reordered", "Reordered to {rank}"},
    {"thingParentSet", Choice::One, "", "Moved", ""},
    {"thingAssigneeAdded", Choice::One, "", "Assignee added: {assignee_install_id:short}", ""},
    {"thingAssigneeRemoved", Choice::One, "", "Assignee removed: {assignee_install_id:short}", ""},
    {"chatMessageSent", Choice::One, "", "Message: {text:chars40}", ""},
    {"messageDelivered", Choice::One, "", "Message delivered", ""},
    {"chatReadMarked", Choice::One, "", "Chat read marked", ""},
    {"thingCreatedFromMessage", Choice::One, "", "Created from message {source_message_id:short}", ""},
    {"messageAttachedToThing", Choice::One, "", "Attached message {message_id:short}", ""},
    {"personCreated", Choice::One, "", "Person created: {name}", ""},
    {"personAvatarSet", Choice::One, "", "Person avatar updated", ""},
    {"personRenamed", Choice::One, "", "Person renamed: {name}", ""},
    {"personArchived", Choice::One, "", "Person archived", ""},
    {"personRestored", Choice::One, "", "Person restored", ""},
    {"personaCreated", Choice::One, "", "Persona created: {name}", ""},
    {"personaRenamed", Choice::One, "", "Persona renamed: {name}", ""},
    {"personaRemoved", Choice::One, "", "Persona removed", ""},
    {"installIdAssigned", Choice::One, "", "Device assigned", ""},
    {"installUnassigned", Choice::One, "", "Device unassigned", ""},
    {"installDeviceLabelSet", Choice::One, "", "Device label: {label}", ""},
    {"installAvatarSet", Choice::One, "", "Install avatar updated", ""},
    {"installSuggestedNameSet", Choice::One, "", "Suggested name: {suggested_display_name}", ""},
    {"installLocaleSet", Choice::One, "", "Locale: {locale}", ""},
    {"installIgnored", Choice::One, "", "Device ignored", ""},
    {"installUnignored", Choice::One, "", "Device restored", ""},
    {"personsMerged", Choice::One, "", "Persons merged", ""},
    {"thingDeleted", Choice::One, "", "Deleted", ""},
    {"thingRestored", Choice::One, "", "Restored", ""},
    {"thingsCollectionAttentionSet", Choice::One, "", "Room attention: {state}", ""},
    {"contactRequestPing", Choice::One, "", "Contact request ping", ""},
    {"contactRequestAccepted", Choice::One, "", "Contact request accepted", ""},
    {"contactRequestRefused", Choice::One, "", "Contact request refused", ""},
    {"thingsCollectionDefinitionAvailabilitySet", Choice::BoolField, "enabled", "Definition enabled: {definition_id}",
     "Definition disabled: {definition_id}"},
    {"collectionStockAdjusted", Choice::One, "", "Stock adjust amount {amount_delta}, reserved {reserved_delta}", ""},
    {"doDateAdded", Choice::One, "", "Do-date set to {do_date}", ""},
    {"doDateModified", Choice::One, "", "Do-date updated to {do_date}", ""},
    {"doDateRemoved", Choice::One, "", "Do-date removed", ""},
    {"thingColorSet", Choice::One, "", "Color set to {color}", ""},
    {"thingColorCleared", Choice::One, "", "Color cleared", ""},
    {"thingLocationSet", Choice::OptPresent, "place_label", "Location set ({precision}): {place_label}",
     "Location set ({precision})"},
    {"thingLocationCleared", Choice::One, "", "Location cleared", ""},
    {"thingSpecialSet", Choice::BoolField, "special", "Marked special", "Marked normal"},
    {"thingHelpMeSet", Choice::BoolField, "help_me", "Help requested", "Help cleared"},
    {"photoBlobLinked", Choice::One, "",
     "Photo linked ({mime_type}, {size_bytes:kb} KB, hash {content_hash:short}\u2026)", ""},
    {"photoOcrTextSet", Choice::One, "", "Photo OCR: {text:chars48}", ""},
    {"workflowStepMetaSet", Choice::One, "", "Workflow step configured", ""},
    {"workflowDefinitionPublished", Choice::One, "", "Workflow published (v{version})", ""},
    {"workflowDefinitionRetired", Choice::One, "", "Workflow retired", ""},
    {"workflowRunStarted", Choice::One, "", "Run started: {run_id:short}\u2026", ""},
    {"workflowStepEntered", Choice::One, "", "Step entered: {step_id:short}\u2026", ""},
    {"workflowStepCompleted", Choice::One, "", "Step done: {step_id:short}\u2026", ""},
    {"workflowAskAnswered", Choice::One, "", "Answer for {ask_name}: {value:cut30}", ""},
    {"workflowAskLocationAnswered", Choice::One, "", "Location for {ask_name}: {display_value:cut30}", ""},
    {"workflowAskLocationAnswerRemoved", Choice::One, "", "Location removed for {ask_name}", ""},
    {"workflowDecided", Choice::One, "", "Next step chosen: {chosen_step_id:short}\u2026", ""},
    {"workflowRunCompleted", Choice::One, "", "Run completed: {run_id:short}\u2026", ""},
    {"workflowRunMaterialized", Choice::One, "", "Run materialized: {run_id:short}\u2026", ""},
    {"thingTypeVersionConfigured", Choice::One, "", "ThingTypeVersion configured (v{version})", ""},
    {"thingTypeVersionPublished", Choice::One, "", "Definition pinned: {definition_id}@{version}", ""},
    {"thingFieldValueSet", Choice::One, "", "Field '{field_id}' set: {value_json:clip30}", ""},
    {"thingFieldValueCleared", Choice::One, "", "Field '{field_id}' cleared", ""},
    {"thingRelationAdded", Choice::One, "", "Relation '{relation_id}' added", ""},
    {"thingRelationRemoved", Choice::One, "", "Relation '{relation_id}' removed", ""},
    {"documentSpecSet", Choice::One, "", "Document spec updated", ""},
    {"installGroupingClaimed", Choice::SamePerson, "claim", "Grouping claim: same person ({subject_install_id:short})",
     "Grouping claim: distinct ({claim:label})"},
    {"installGroupingClaimCorrected", Choice::SamePerson, "claim",
     "Grouping corrected: same person ({subject_install_id:short})", "Grouping corrected: distinct ({claim:label})"},
    {"timeBudgetCreated", Choice::One, "", "Time budget created", ""},
    {"timeBudgetDefinitionSet", Choice::One, "", "Time budget updated", ""},
    {"timeBudgetArchived", Choice::One, "", "Time budget archived", ""},
}};

// The field that names the author install, by kind tag.
struct ActorRule {
  std::string_view tag;
  // Must be a Text field of the kind, otherwise actor_fields leaves the kind without an actor.
  std::string_view field;
};

// Matched by tag, so the order here is free. Kinds that are not listed, such as fieldValueSet,
// report no actor.
constexpr ActorRule kActors[] = {
    {"thingCreated", "creator"},
    {"thingStatusSet", "set_by"},
    {"thingLabelSet", "set_by"},
    {"thingRankSet", "set_by"},
    {"thingParentSet", "set_by"},
    {"doDateAdded", "set_by"},
    {"doDateModified", "set_by"},
    {"thingColorSet", "set_by"},
    {"thingLocationSet", "set_by"},
    {"photoOcrTextSet", "set_by"},
    {"thingSpecialSet", "set_by"},
    {"thingHelpMeSet", "set_by"},
    {"messageDelivered", "install_id"},
    {"chatReadMarked", "install_id"},
    {"chatMessageSent", "from"},
    {"messageAttachedToThing", "attached_by"},
    {"thingDeleted", "deleted_by"},
    {"thingRestored", "restored_by"},
    {"doDateRemoved", "removed_by"},
    {"thingColorCleared", "cleared_by"},
    {"thingLocationCleared", "cleared_by"},
    {"photoBlobLinked", "linked_by"},
    {"installGroupingClaimed", "claimed_by_install_id"},
    {"installGroupingClaimCorrected", "claimed_by_install_id"},
};

// Actor field per kind index, resolved once from kActors.
const std::array<const FieldDescriptor*, kDomainEventKindCount>& actor_fields() {
  // A function-local static is initialised on first use, and C++ makes that safe when several
  // threads arrive at once. Later calls only return the reference.
  static const auto table = [] {
    // Value-initialised to null pointers; null means that the kind has no known actor.
    std::array<const FieldDescriptor*, kDomainEventKindCount> t{};
    for (const auto& rule : kActors) {
      const auto kind = kind_of_tag(rule.tag);
      // A tag the catalog does not know is passed over and the other rules still apply.
      if (!kind) continue;
      for (const auto& f : kind_descriptor(*kind).fields) {
        // The type test matters because event_actor_install_id later reads the field as
        // std::string without testing again. The table keeps the address of the descriptor, so the
        // catalog's fields must stay in place for as long as the table is used.
        if (f.key == rule.field && f.type == FieldType::Text) t[*kind] = &f;
      }
    }
    return t;
  }();
  return table;
}

// Linear search by exact key; null when the kind has no such field, which callers must handle.
const FieldDescriptor* find_field(const KindDescriptor& kind, std::string_view key) {
  for (const auto& f : kind.fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx. The cast avoids sign trouble where char
// is signed.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `n` bytes of `s`, backed off to a character boundary.
std::string_view cut_bytes(std::string_view s, std::size_t n) {
  // This early return also keeps s[n] in the loop below within bounds, as n is then less than the
  // size.
  if (s.size() <= n) return s;
  while (n > 0 && is_continuation(s[n])) --n;
  // With n = 8, seven ASCII letters followed by a two-byte "é" make 9 bytes. s[8] is the second
  // byte of "é", so n drops to 7 and the whole letter is left out instead of being split.
  return s.substr(0, n);
}

// The byte length of the first `n` characters, or none when `s` has no more
// than `n` characters.
std::optional<std::size_t> char_prefix(std::string_view s, std::size_t n) {
  // Counts the characters that started before position i, taking every byte that is not a
  // continuation byte as a start.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(s[i])) continue;
    // Reached only at the start of character n + 1, so the text really is longer than n. For "aéb"
    // and n = 2 this is at "b", giving 3 bytes; for "aé" it is never reached and the result is
    // empty.
    if (chars == n) return i;
    ++chars;
  }
  return std::nullopt;
}

constexpr std::string_view kEllipsis = "\u2026";

// Appends one text value, shortened as the rule asks. The byte rules may keep fewer characters of
// non-ASCII text than their number suggests, while the chars rules count code points.
void append_rule(std::string& out, std::string_view value, std::string_view rule) {
  if (rule.empty()) {
    out.append(value);
  } else if (rule == "short") {
    // No ellipsis is added here; templates that want one after a short id carry it in their own
    // text.
    out.append(cut_bytes(value, 8));
  } else if (rule == "clip30") {
    const auto cut = cut_bytes(value, 30);
    out.append(cut);
    // Comparing sizes tells whether anything was dropped, so a value of exactly 30 bytes gets no
    // ellipsis.
    if (cut.size() < value.size()) out.append(kEllipsis);
  } else if (rule == "cut30") {
    out.append(cut_bytes(value, 30));
  } else if (rule == "chars40" || rule == "chars48") {
    const std::size_t n = rule == "chars40" ? 40 : 48;
    // A result means there is text beyond the limit, so the ellipsis is always due in this branch.
    if (const auto end = char_prefix(value, n)) {
      out.append(value.substr(0, *end));
      out.append(kEllipsis);
    } else {
      out.append(value);
    }
  } else {
    // An unknown rule name leaves the value whole.
    out.append(value);
  }
}

// Expands one placeholder. The descriptor's type decides how the memory at `base` is read, so
// `base` must be the struct of the same event that `kind` describes.
void append_field(std::string& out, const void* base, const KindDescriptor& kind, std::string_view key,
                  std::string_view rule) {
  const FieldDescriptor* f = find_field(kind, key);
  // A key the kind lacks adds nothing, and the surrounding template text still appears.
  if (f == nullptr) return;
  switch (f->type) {
    case FieldType::Text:
      append_rule(out, field_ref<std::string>(base, *f), rule);
      break;
    case FieldType::OptText:
      // An absent optional adds nothing. Templates that would read oddly then use OptPresent to
      // switch to another text.
      if (const auto& v = field_ref<std::optional<std::string>>(base, *f)) append_rule(out, *v, rule);
      break;
    case FieldType::U32:
      // Rules are not applied to 32-bit numbers.
      out.append(std::to_string(field_ref<std::uint32_t>(base, *f)));
      break;
    case FieldType::U64:
    case FieldType::USize: {
      const std::uint64_t v = field_ref<std::uint64_t>(base, *f);
      // Integer division rounds down: 2047 bytes show as 1 and 1023 as 0.
      out.append(std::to_string(rule == "kb" ? v / 1024 : v));
      break;
    }
    case FieldType::Claim:
      // Only the distinct-person alternative has a label to show; a same-person claim adds
      // nothing. The rule name after the colon is not looked at for claims.
      if (const auto* distinct = std::get_if<DistinctPerson>(&field_ref<InstallGroupingClaim>(base, *f))) {
        out.append(distinct->device_label);
      }
      break;
    default:
      // Field types without a case above, bool among them, add nothing.
      break;
  }
}

// Copies literal text and expands placeholders from left to right. Values go straight to `out` and
// are not scanned again, so a label that contains "{name}" is shown as typed.
void render(std::string& out, std::string_view text, const void* base, const KindDescriptor& kind) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, open - i));
    const std::size_t close = text.find('}', open);
    // For "{run_id:short}" the spec is "run_id:short", split below into the key "run_id" and the
    // rule "short".
    const std::string_view spec = text.substr(open + 1, close - open - 1);
    const std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos) {
      append_field(out, base, kind, spec, {});
    } else {
      append_field(out, base, kind, spec.substr(0, colon), spec.substr(colon + 1));
    }
    // Continues just behind the closing brace; a placeholder at the very end of the text ends the
    // loop here.
    i = close + 1;
  }
}

}  // namespace

std::string activity_payload_summary(const DomainEvent& event) {
  // The same index serves the summary table and the catalog, which is what ties a template to the
  // fields it names.
  const std::size_t k = event.kind();
  const SummaryRule& rule = kSummaries[k];
  const KindDescriptor& kind = kind_descriptor(k);
  const void* base = event_struct(event);
  std::string_view text = rule.text;
  if (rule.choice != Choice::One) {
    const FieldDescriptor* f = find_field(kind, rule.field);
    // Stays true when the deciding field is not found, so the main text is used.
    bool first = true;
    if (f != nullptr) {
      switch (rule.choice) {
        case Choice::BoolField:
          first = field_ref<bool>(base, *f);
          break;
        case Choice::OptPresent:
          // Tests presence only: an empty but present string still selects the first text.
          first = field_ref<std::optional<std::string>>(base, *f).has_value();
          break;
        case Choice::SamePerson:
          first = std::holds_alternative<SamePersonAsClaimer>(field_ref<InstallGroupingClaim>(base, *f));
          break;
        case Choice::One:
          break;
      }
    }
    if (!first) text = rule.alt;
  }
  std::string out;
  // Room for the template plus a little for values; only a guess, the string grows when needed.
  out.reserve(text.size() + 16);
  render(out, text, base, kind);
  return out;
}

// An empty id means that the event concerns no thing, which becomes an absent value so that the
// JSON leaves the key out.
std::optional<std::string> activity_thing_id(const DomainEvent& event) {
  const std::string_view id = thing_id(event);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> event_actor_install_id(const DomainEvent& event) {
  const FieldDescriptor* f = actor_fields()[event.kind()];
  // Null for kinds without an actor rule. A listed field that holds an empty string is still
  // returned, as an empty string.
  if (f == nullptr) return std::nullopt;
  return field_ref<std::string>(event_struct(event), *f);
}

// Only rank changes carry this value, the same field that makes their summary read "Reordered"
// instead of naming the rank.
std::optional<std::string> activity_extra_indicator(const DomainEvent& event) {
  if (const auto* rank = event.get_if<ThingRankSet>()) return rank->extra_indicator;
  return std::nullopt;
}

ThingActivity thing_activity_from_stored(const StoredDomainEvent& stored) {
  const DomainEvent& ev = stored.event;
  // Designated initialisers must follow the member order of ThingActivity. The std::string
  // conversions copy, so the row does not depend on the event staying alive.
  return ThingActivity{
      .seq = stored.seq,
      .event_type = std::string(event_type(ev)),
      .payload_summary = activity_payload_summary(ev),
      .timestamp = std::string(created_ts(ev)),
      .thing_id = activity_thing_id(ev),
      .actor_install_id = event_actor_install_id(ev),
      .extra_indicator = activity_extra_indicator(ev),
  };
}

json::Tree thing_activity_to_tree(const ThingActivity& row) {
  json::Tree t = json::Tree::object();
  t["seq"] = row.seq;
  t["event_type"] = row.event_type;
  t["payload_summary"] = row.payload_summary;
  t["timestamp"] = row.timestamp;
  // Absent values leave their key out instead of writing null, so readers must test for the key.
  if (row.thing_id) t["thing_id"] = *row.thing_id;
  if (row.actor_install_id) t["actor_install_id"] = *row.actor_install_id;
  if (row.extra_indicator) t["extra_indicator"] = *row.extra_indicator;
  return t;
}

}  // namespace orvane
