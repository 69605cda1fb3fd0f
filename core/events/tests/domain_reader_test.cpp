/*
 * Pins down how domain events are read from text, from an already parsed value and from a stored
 * record with its sequence number. Random events of every kind are written, respelled and read
 * back, and tables of literal inputs pin exact results and error messages. Small helpers turn an
 * outcome into one string, either "ok: " plus the event written again or the error message, so a
 * single comparison covers acceptance, content and error. Where a faster direct path exists, the
 * same text also goes through the slower path and the two answers are compared. Random generators
 * have constant seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/base/trace.hpp"
#include "core/events/domain.hpp"
#include "core/events/domain_catalog.hpp"
#include "core/events/tests/domain_fixtures.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace orvane {
namespace {

using json::BufferedValue;

// The names as the unknown-tag message prints them, compared byte for byte, so a new kind or a
// changed order has to be entered here too. There are 74 names for 73 kinds, because
// `roomAttentionSet` is a second tag of the kind named right after it. Behind that pair a kind's
// index is one less than its place: `installGroupingClaimed` stands at place 69 counted from zero
// and has index 68.
constexpr std::string_view kAllTags =
    "`thingCreated`, `fieldValueSet`, `thingStatusSet`, `thingLabelSet`, `thingRankSet`, `thingParentSet`, `thingAssigneeAdded`, `thingAssigneeRemoved`, `chatMessageSent`, `messageDelivered`, `chatReadMarked`, `thingCreatedFromMessage`, `messageAttachedToThing`, `personCreated`, `personAvatarSet`, `personRenamed`, `personArchived`, `personRestored`, `personaCreated`, `personaRenamed`, `personaRemoved`, `installIdAssigned`, `installUnassigned`, `installDeviceLabelSet`, `installAvatarSet`, `installSuggestedNameSet`, `installLocaleSet`, `installIgnored`, `installUnignored`, `personsMerged`, `thingDeleted`, `thingRestored`, `roomAttentionSet`, `thingsCollectionAttentionSet`, `contactRequestPing`, `contactRequestAccepted`, `contactRequestRefused`, `thingsCollectionDefinitionAvailabilitySet`, `collectionStockAdjusted`, `doDateAdded`, `doDateModified`, `doDateRemoved`, `thingColorSet`, `thingColorCleared`, `thingLocationSet`, `thingLocationCleared`, `thingSpecialSet`, `thingHelpMeSet`, `photoBlobLinked`, `photoOcrTextSet`, `workflowStepMetaSet`, `workflowDefinitionPublished`, `workflowDefinitionRetired`, `workflowRunStarted`, `workflowStepEntered`, `workflowStepCompleted`, `workflowAskAnswered`, `workflowAskLocationAnswered`, `workflowAskLocationAnswerRemoved`, `workflowDecided`, `workflowRunCompleted`, `workflowRunMaterialized`, `thingTypeVersionConfigured`, `thingTypeVersionPublished`, `thingFieldValueSet`, `thingFieldValueCleared`, `thingRelationAdded`, `thingRelationRemoved`, `documentSpecSet`, `installGroupingClaimed`, `installGroupingClaimCorrected`, `timeBudgetCreated`, `timeBudgetDefinitionSet`, `timeBudgetArchived`";

// Writing the accepted event again makes a dropped or misplaced field visible in the string, where
// a bare success flag would hide it.
std::string message_of(std::string_view text) {
  auto r = read_domain_event_text(text);
  return r ? std::string("ok: ") + event_json(*r) : r.error().message;
}

// The "parse: " prefix keeps a failure of the JSON parser apart from a refusal by the event
// reader. A table row that expects a plain field error therefore fails if its text isn't JSON at
// all.
std::string buffered_message_of(std::string_view text) {
  auto v = json::parse_buffered(text);
  if (!v) return "parse: " + v.error().message;
  auto r = read_domain_event_buffered(*v);
  return r ? std::string("ok: ") + event_json(*r) : r.error().message;
}

// Turns a value that a test has rearranged back into text, so the same content can be fed to the
// text entry.
std::string compact(const BufferedValue& v) {
  std::string out;
  json::append_value(out, v);
  return out;
}

// The array form of a written event: the tag, then every field in order,
// absent optionals as null.
BufferedValue array_form(const DomainEvent& ev) {
  // Dereferenced without a check, as the text comes straight from the writer; `ev` must therefore
  // be an event the writer can put into JSON.
  BufferedValue obj = *json::parse_buffered(event_json(ev));
  json::List list;
  list.emplace_back(kind_descriptor(ev.kind()).tag);
  for (const FieldDescriptor& f : kind_descriptor(ev.kind()).fields) {
    // Stays at its default when the writer left the field out. The place in the list must be
    // filled all the same, or every later field would move up by one.
    BufferedValue v;
    // Looking for `f.key` alone is enough: the writer puts primary names, never the second ones.
    for (const auto& m : obj.as_object()) {
      if (m.key == f.key) v = m.value;
    }
    list.push_back(std::move(v));
  }
  return BufferedValue(std::move(list));
}

// Each event takes five routes: written text, shuffled text, array text, shuffled value and array
// value. All of them must end in the same written bytes, which also shows that the order of the
// input's members leaves no trace in the event.
TEST(DomainReader, EveryKindRoundTripsThroughEveryForm) {
  std::mt19937_64 rng(20240501);
  for (int round = 0; round < 30; ++round) {
    for (std::size_t k = 0; k < kDomainEventKindCount; ++k) {
      const DomainEvent ev = testing::random_event(rng, k);
      const std::string text = event_json(ev);
      SCOPED_TRACE(text);

      auto back = read_domain_event_text(text);
      ASSERT_TRUE(back) << back.error().message;
      // Equality and bytes are checked separately: the first compares the events in memory, the
      // second shows that writing is stable after a read.
      EXPECT_EQ(*back, ev);
      EXPECT_EQ(event_json(*back), text);

      // Keys shuffled, "type" anywhere, padded with whitespace.
      BufferedValue obj = *json::parse_buffered(text);
      // A reference into `obj`, so the shuffle rearranges `obj` itself. The tag is one of these
      // members and may land behind fields whose types depend on it. The buffered check further
      // down gets the same shuffled order.
      auto& members = obj.as_object();
      std::shuffle(members.begin(), members.end(), rng);
      // The leading whitespace already differs from the written form, and the trailing whitespace
      // must not be taken for trailing characters.
      const std::string shuffled = " \n" + compact(obj) + "\t\r\n";
      auto from_shuffled = read_domain_event_text(shuffled);
      ASSERT_TRUE(from_shuffled) << shuffled << ": " << from_shuffled.error().message;
      EXPECT_EQ(event_json(*from_shuffled), text) << shuffled;

      // Built from `ev` afresh, so the shuffle above has no effect on it; in the array form the
      // position alone says which field a value belongs to.
      const BufferedValue arr = array_form(ev);
      auto from_array = read_domain_event_text(compact(arr));
      ASSERT_TRUE(from_array) << compact(arr) << ": " << from_array.error().message;
      EXPECT_EQ(event_json(*from_array), text);

      auto from_buffered = read_domain_event_buffered(obj);
      ASSERT_TRUE(from_buffered) << from_buffered.error().message;
      EXPECT_EQ(event_json(*from_buffered), text);
      auto from_buffered_array = read_domain_event_buffered(arr);
      ASSERT_TRUE(from_buffered_array) << from_buffered_array.error().message;
      EXPECT_EQ(event_json(*from_buffered_array), text);
    }
  }
}

// The text reader takes members written as the writer puts them by their
// bytes; any other spelling goes through the key reader. Both must agree,
// which rests on each key and second key selecting one field.
TEST(DomainReader, WrittenMembersReadAsAnyOtherSpelling) {
  // First the descriptor table itself is checked: within one kind no name may stand for two
  // fields, whether as key or as second key. `type` is ruled out as well, since it would clash
  // with the tag.
  for (const KindDescriptor& kd : domain_event_kinds()) {
    std::vector<std::string_view> names;
    for (const FieldDescriptor& f : kd.fields) {
      names.push_back(f.key);
      if (!f.alias.empty()) names.push_back(f.alias);
    }
    // Sorting brings equal names together for `adjacent_find`, and `binary_search` below needs the
    // order too.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << kd.tag;
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "type")) << kd.tag;
  }

  std::mt19937_64 rng(99);
  for (std::size_t k = 0; k < kDomainEventKindCount; ++k) {
    const std::string text = event_json(testing::random_event(rng, k));
    // Inside strings a quote is escaped, so this only spaces out members.
    std::string spaced;
    // Turns `"a","id":` into `"a", "id":`, so the members after the first no longer match the
    // writer's bytes. A comma before a quote inside a text is written as `,\"`, where the next
    // byte is the backslash, and gets no space.
    for (std::size_t i = 0; i < text.size(); ++i) {
      spaced.push_back(text[i]);
      if (text[i] == ',' && i + 1 < text.size() && text[i + 1] == '"') spaced.push_back(' ');
    }
    // Two equal errors would pass here as well; that written text is accepted at all is the
    // business of the round trip test above.
    EXPECT_EQ(message_of(spaced), message_of(text)) << spaced;
  }

  // The last two rows differ in the closing brace alone. Without it the reader reports the
  // unfinished text at column 87, which is its full length, although `id` was already known to be
  // wrong; with it the field error comes through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // A repeated member met by its bytes is still a duplicate.
      {R"({"type":"thingLabelSet","id":"a","id":"b","thing_id":"t","label":"l","set_by":"s","timestamp":"ts"})",
       "duplicate field `id`"},
      {R"({"type":"thingLabelSet","id":"a","thing_id":"t","label":"l","set_by":"s","timestamp":"ts","id":"b"})",
       "duplicate field `id`"},
      // Out of order, then back in order.
      {R"({"type":"thingLabelSet","label":"l","id":"a","thing_id":"t","set_by":"s","timestamp":"ts"})",
       R"(ok: {"type":"thingLabelSet","id":"a","thing_id":"t","label":"l","set_by":"s","timestamp":"ts"})"},
      // A value error stops the field reading; the text is still checked.
      {R"({"type":"thingLabelSet","id":1,"thing_id":"t","label":"l","set_by":"s","timestamp":"ts")",
       "EOF while parsing an object at line 1 column 87"},
      {R"({"type":"thingLabelSet","id":1,"thing_id":"t","label":"l","set_by":"s","timestamp":"ts"})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(message_of(text), message) << text;
}

// Text as the writer puts it is read by a direct path, any other text by
// the general path (a leading space is enough). Each value spelled in the
// ways near the written ones, in a text written otherwise as the writer does,
// must read the same on both: the same event, or the same error.
TEST(DomainReader, WrittenFormReadsAsTheGeneralPath) {
  const auto without_position = [](std::string m) { return m.substr(0, m.find(" at line ")); };
  // Pairs stand on both sides of a limit: 4294967295 and 4294967296 for 32 bits,
  // 18446744073709551615 and 18446744073709551616 for 64 bits. `7 ` and ` 7` are legal JSON that
  // the writer doesn't produce, and the empty entry leaves nothing after the colon.
  const std::vector<std::string_view> numbers = {
      "0", "7", "4096", "00", "01", "-0", "-1", "1.0", "1e2", "1E2", "0.5", "4294967295", "4294967296",
      "9999999999999999999", "18446744073709551615", "18446744073709551616", "123456789012345678901",
      "null", "nul", "true", "\"7\"", "7 ", " 7", "7x", "", "[]", "{}"};
  const std::vector<std::string_view> bools = {"true", "false", "tru", "truex", "True", "fals", "false ",
                                               "null", "0", "\"true\"", "[true]"};
  // Besides ordinary texts these hold a two-byte UTF-8 sequence cut short, a surrogate encoded as
  // raw bytes, a bare control byte, an unknown escape, a lone surrogate escape and a string
  // without an end.
  const std::vector<std::string_view> texts = {
      "\"a\"", "\"\"", "\"a\\\"b\"", "\"\\u00e9\\ud83d\\ude00\"", "\"\xc3\xa9\"", "\"\xc3\"",
      "\"\xed\xa0\x80\"", "\"\x01\"", "\"\\x\"", "\"\\ud800\"", "\"unterminated", "null", "nullx", "1",
      "[\"a\"]"};
  int accepted = 0;
  std::mt19937_64 rng(5);
  for (const KindDescriptor& kd : domain_event_kinds()) {
    // The kind's index is the distance of `kd` from the start of the table. This needs the loop to
    // bind by reference and `domain_event_kinds()` to give the same storage on each call.
    const std::string written = event_json(testing::random_event(rng, static_cast<std::size_t>(&kd - domain_event_kinds().data())));
    for (const FieldDescriptor& f : kd.fields) {
      const std::size_t at = written.find(f.json_prefix);
      // An absent optional may have no prefix in the text, and then there is no value to replace.
      // The grouping records are passed over because the three lists hold spellings for single
      // values, not for nested objects.
      if (at == std::string::npos || f.type == FieldType::Claim || f.type == FieldType::Context) continue;
      const std::size_t from = at + f.json_prefix.size();
      // The value ends at the next member or the closing brace; texts may
      // hold either byte, so the value is read to find its end.
      json::JsonReader r(written);
      // `skip_value` starts right behind the prefix and leaves the offset just past the value, so
      // `head`, a replacement and `tail` join without losing or doubling a byte.
      r.seek(from);
      ASSERT_TRUE(r.skip_value());
      const std::string head = written.substr(0, from);
      const std::string tail = written.substr(r.offset());
      // Whatever isn't a text or a boolean counts as a number here, optional numbers included. A
      // field type added later would silently get the number spellings.
      const bool is_number = f.type != FieldType::Text && f.type != FieldType::OptText && f.type != FieldType::Bool;
      const auto& spellings = is_number ? numbers : f.type == FieldType::Bool ? bools : texts;
      for (std::string_view value : spellings) {
        const std::string text = head + std::string(value) + tail;
        const std::string direct = message_of(text);
        // The space in front sends the same text down the general path. For a u32 field spelled
        // `4294967296`, for instance, both sides must say that the integer is an invalid value and
        // that u32 was expected.
        EXPECT_EQ(without_position(direct), without_position(message_of(" " + text))) << text;
        if (direct.starts_with("ok: ")) {
          ++accepted;
          // Compared for accepted texts alone: for a syntax error the buffered helper adds its own
          // "parse: " prefix, so the strings would differ by design.
          EXPECT_EQ(buffered_message_of(text), direct) << text;
        }
      }
    }
  }
  // If every spelling were refused, equal errors would satisfy the loop without testing a single
  // value. The lower bound rules that out.
  EXPECT_GT(accepted, 200);
}

// A stored event as the writer puts it is read by a direct path; what it
// takes must read the same through a parsed value, and what that refuses it
// must decline. The wrapper and the seq are spelled in ways near the written
// one; events of every kind go inside.
TEST(DomainReader, WrittenStoredEventsReadAsTheBufferedPath) {
  // Both readers get the same nesting budget, so a differing answer can't come from the limit.
  constexpr int kBudget = 126;
  // Folds a parse failure and a refused event into one empty result, since this test compares
  // acceptance and content but not messages.
  const auto buffered = [](std::string_view text, int budget) -> std::optional<StoredDomainEvent> {
    auto v = json::parse_buffered(text, budget);
    if (!v) return std::nullopt;
    auto r = read_stored_domain_event(*v);
    if (!r) return std::nullopt;
    return std::move(*r);
  };
  // Besides spellings that aren't plain integers, the list goes to the edge of a signed 64-bit
  // number: 9223372036854775807 is the largest that fits and 9223372036854775808 is one too many.
  const std::vector<std::string_view> seqs = {"0", "7", "-3", "-0", "00", "01", "1.0", "1e2", "+1", "", "null",
                                              "\"7\"", "123456789012345678", "1234567890123456789",
                                              "9223372036854775807", "9223372036854775808", "7 "};
  int direct = 0;
  std::mt19937_64 rng(11);
  for (std::size_t k = 0; k < domain_event_kinds().size(); ++k) {
    const std::string event = event_json(testing::random_event(rng, k));
    std::vector<std::string> texts;
    for (std::string_view seq : seqs) texts.push_back("{\"seq\":" + std::string(seq) + ",\"event\":" + event + "}");
    // From here on the event stays as written and the wrapper changes: member order, spaces, an
    // extra member, a brace too many or too few.
    texts.push_back("{\"event\":" + event + ",\"seq\":5}");
    texts.push_back("{ \"seq\":5,\"event\":" + event + "}");
    texts.push_back("{\"seq\":5,\"event\":" + event + " }");
    texts.push_back("{\"seq\":5,\"event\":" + event + ",\"x\":1}");
    texts.push_back("{\"seq\":5,\"event\":" + event + "}}");
    texts.push_back("{\"seq\":5,\"event\":" + event);
    // The event loses its own closing brace, and the one appended closes the event instead of the
    // wrapper. The text ends with the outer object still open.
    texts.push_back("{\"seq\":5,\"event\":" + event.substr(0, event.size() - 1) + "}");
    // An array is a legal form of an event, but its first element must be the tag, and here that
    // place holds an object.
    texts.push_back("{\"seq\":5,\"event\":[" + event + "]}");
    for (const std::string& text : texts) {
      const auto fast = read_written_stored_event(text, kBudget);
      const auto slow = buffered(text, kBudget);
      // An empty result means that the direct path declined the text, not that the text is wrong,
      // so the comparison runs in one direction only: whatever is taken must be accepted, with
      // equal content, by the slower path.
      if (!fast) continue;
      ++direct;
      // Must stop the test on failure, as `*slow` is read on the next line.
      ASSERT_TRUE(slow) << text;
      EXPECT_EQ(*fast, *slow) << text;
    }
    StoredDomainEvent stored{static_cast<std::int64_t>(rng() % 1000000), testing::random_event(rng, k)};
    std::string written;
    ASSERT_TRUE(write_stored_event_json(stored, written));
    const auto fast = read_written_stored_event(written, kBudget);
    // For text exactly as the writer puts it, declining isn't allowed. Without this check a direct
    // path that refused everything would agree with the loop above.
    ASSERT_TRUE(fast) << written;
    EXPECT_EQ(*fast, stored);
    // Compares two optionals, so it fails both when one side is empty and when the contents
    // differ.
    EXPECT_EQ(buffered(written, kBudget), fast);
  }
  // More than three texts per kind on average must have gone through the direct path; with 73
  // kinds that is more than 219 of them.
  EXPECT_GT(direct, static_cast<int>(domain_event_kinds().size()) * 3);
}

// The direct path reads the grouping records itself; it takes them only
// where the budget lets the general path open them.
TEST(DomainReader, WrittenStoredGroupingEventsKeepTheNestingBudget) {
  std::mt19937_64 rng(5);
  // The indices of `installGroupingClaimed` and `installGroupingClaimCorrected`, the kinds whose
  // events carry nested records. They are positions in the kind table, so a kind inserted before
  // them would shift both numbers.
  for (std::size_t k : {std::size_t{68}, std::size_t{69}}) {
    std::string written;
    ASSERT_TRUE(write_stored_event_json(StoredDomainEvent{3, testing::random_event(rng, k)}, written));
    // Three objects are nested in each text: the wrapper, the event and the grouping record. The
    // parser first takes that depth at a budget of 4, so the range covers three refusals and two
    // acceptances.
    for (int budget = 1; budget <= 5; ++budget) {
      auto v = json::parse_buffered(written, budget);
      const bool slow = v && read_stored_domain_event(*v);
      const auto fast = read_written_stored_event(written, budget);
      // Reads as "if the direct path takes it, the general path must too". Declining is allowed by
      // this line and ruled out below from a budget of 4 upwards.
      EXPECT_TRUE(!fast || slow) << budget << " " << written;
      EXPECT_EQ(slow, budget >= 4) << budget;
      if (budget >= 4) EXPECT_TRUE(fast) << budget << " " << written;
    }
  }
}

// Older or alternative names are accepted on input, both for tags and for keys, but are never
// written back. In the third row `pressure_delta` returns as `reserved_delta`, and the absent
// `cause_thing_id` returns as an empty text. The second row shows that a second tag also works in
// the array form.
TEST(DomainReader, SecondNamesComeBackUnderPrimaryNames) {
  struct Case {
    const char* input;
    const char* written;
  };
  const Case cases[] = {
      {R"({"type":"roomAttentionSet","id":"e","room_thing_id":"c","install_id":"i","state":"quiet","timestamp":"t"})",
       R"({"type":"thingsCollectionAttentionSet","id":"e","things_collection_thing_id":"c","install_id":"i","state":"quiet","timestamp":"t"})"},
      {R"(["roomAttentionSet","e","c","i","muted","t"])",
       R"({"type":"thingsCollectionAttentionSet","id":"e","things_collection_thing_id":"c","install_id":"i","state":"muted","timestamp":"t"})"},
      {R"({"type":"collectionStockAdjusted","id":"e","things_collection_thing_id":"c","commodity_thing_id":"m","unit_thing_id":"u","amount_delta":"1","pressure_delta":"-2","set_by":"i","timestamp":"t"})",
       R"({"type":"collectionStockAdjusted","id":"e","things_collection_thing_id":"c","commodity_thing_id":"m","unit_thing_id":"u","amount_delta":"1","reserved_delta":"-2","cause_thing_id":"","set_by":"i","timestamp":"t"})"},
      {R"({"type":"workflowDecided","id":"e","run_id":"r","step_id":"s","chosen_child_id":"x","context_thing_id":"c","decided_by":"i","timestamp":"t"})",
       R"({"type":"workflowDecided","id":"e","run_id":"r","step_id":"s","chosen_step_id":"x","context_thing_id":"c","decided_by":"i","timestamp":"t"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.input), std::string("ok: ") + c.written);
}

// An absent key and an empty text are different things: without `thing_type` the event gets
// "thing", while `"thing_type":""` stays empty. How an absent optional is written depends on the
// field: `extra_indicator` disappears and `deletion_id` becomes null. Unknown keys such as `note`
// are ignored whatever they hold.
TEST(DomainReader, DefaultsAndAbsentValues) {
  struct Case {
    const char* input;
    const char* written;
  };
  const Case cases[] = {
      // Defaults for absent keys only.
      {R"({"created_ts":"t","label":"L","type":"thingCreated","parent_id":"","id":"e","note":{"x":[null]}})",
       R"({"type":"thingCreated","id":"e","parent_id":"","label":"L","creator":"","thing_type":"thing","thing_type_version":"","content_locale":"","created_ts":"t"})"},
      {R"({"type":"thingCreated","id":"e","parent_id":"p","label":"L","thing_type":"","created_ts":"t"})",
       R"({"type":"thingCreated","id":"e","parent_id":"p","label":"L","creator":"","thing_type":"","thing_type_version":"","content_locale":"","created_ts":"t"})"},
      {R"({"type":"workflowAskAnswered","id":"e","run_id":"r","step_id":"s","ask_name":"a","value":"v","context_thing_id":"c","answered_by":"i","timestamp":"t"})",
       R"({"type":"workflowAskAnswered","id":"e","run_id":"r","step_id":"s","ask_name":"a","value":"v","input_kind":"free_text","context_thing_id":"c","answered_by":"i","timestamp":"t"})"},
      // Null and absent optionals both read as absent.
      {R"({"type":"thingRankSet","id":"e","thing_id":"t","rank":"r","set_by":"i","timestamp":"ts","extra_indicator":null})",
       R"({"type":"thingRankSet","id":"e","thing_id":"t","rank":"r","set_by":"i","timestamp":"ts"})"},
      {R"({"type":"thingRestored","id":"e","thing_id":"t","restored_by":"i","timestamp":"ts"})",
       R"({"type":"thingRestored","id":"e","thing_id":"t","deletion_id":null,"restored_by":"i","timestamp":"ts"})"},
      // Array forms that end early where every remaining field may be left off.
      {R"(["thingRankSet","e","t","r","i","ts"])",
       R"({"type":"thingRankSet","id":"e","thing_id":"t","rank":"r","set_by":"i","timestamp":"ts"})"},
      {R"(["thingRestored","e","t",null,"i","ts"])",
       R"({"type":"thingRestored","id":"e","thing_id":"t","deletion_id":null,"restored_by":"i","timestamp":"ts"})"},
      {R"(["thingFieldValueSet","e","t","f","{}","v",null,"i","ts"])",
       R"({"type":"thingFieldValueSet","id":"e","thing_id":"t","field_id":"f","value_json":"{}","thing_type_version":"v","set_by":"i","timestamp":"ts"})"},
      {R"(["thingStatusSet","a","b","c","d","e"])",
       R"({"type":"thingStatusSet","id":"a","thing_id":"b","status":"c","set_by":"d","timestamp":"e"})"},
      // A key spelled with an escape is still the key.
      {R"({"t\u0079pe":"thingColorCleared","id":"e","thing_id":"t","cleared_by":"i","timest\u0061mp":"ts"})",
       R"({"type":"thingColorCleared","id":"e","thing_id":"t","cleared_by":"i","timestamp":"ts"})"},
      // Integer edges.
      {R"({"type":"thingTypeVersionConfigured","id":"e","definition_id":"d","version":4294967295,"update_workflow_id":"w","configured_by":"i","timestamp":"t"})",
       R"({"type":"thingTypeVersionConfigured","id":"e","definition_id":"d","version":4294967295,"update_workflow_id":"w","configured_by":"i","timestamp":"t"})"},
      // Grouping records in their other accepted shapes.
      {R"({"type":"installGroupingClaimed","id":"e","things_collection_id":"c","subject_install_id":"s","claimed_by_install_id":"b","claim":["distinctPerson","L"],"context":{"kind":0},"timestamp":"t"})",
       R"({"type":"installGroupingClaimed","id":"e","things_collection_id":"c","subject_install_id":"s","claimed_by_install_id":"b","claim":{"kind":"distinctPerson","device_label":"L"},"context":{"kind":"pairJoin"},"timestamp":"t"})"},
  };
  // Both entries must give the same result for each row, so defaults can't be applied in one and
  // forgotten in the other.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.input), std::string("ok: ") + c.written) << c.input;
    EXPECT_EQ(buffered_message_of(c.input), std::string("ok: ") + c.written) << c.input;
  }
}

// Errors of the JSON text and of the tag: they carry the position.
TEST(DomainReaderErrors, TextStage) {
  // `message` is a `std::string` because some rows join the tag list into it at run time.
  struct Case {
    std::string input;
    std::string message;
  };
  // A column counts the bytes of the current line up to where the reader stopped. For the doubled
  // tag it is 29, the end of the second `"type"` key, so its value hasn't been looked at yet. A
  // wrong tag value is reported at its last byte: `{"type":5` is nine bytes long, hence column 9.
  // Trailing characters are reported at the first byte that isn't whitespace, 88 with a space in
  // between and 87 without.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {"{\n\"id\":\"e\"\n}", "missing field `type` at line 3 column 1"},
      {R"({"type":"thingCreated","type":"thingCreated"})", "duplicate field `type` at line 1 column 29"},
      {R"({"type":"ThingCreated"})", "unknown variant `ThingCreated`, expected one of " + std::string(kAllTags) +
                                         " at line 1 column 22"},
      {R"(["nope"])", "unknown variant `nope`, expected one of " + std::string(kAllTags) + " at line 1 column 7"},
      {"{\n  \"id\": \"e\",\n  \"type\": \"nope\"\n}",
       "unknown variant `nope`, expected one of " + std::string(kAllTags) + " at line 3 column 16"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"([{"a":1}])", "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"("thingCreated")", "invalid type: string \"thingCreated\", expected internally tagged enum DomainEvent at line 1 column 14"},
      {"null", "invalid type: null, expected internally tagged enum DomainEvent at line 1 column 4"},
      {"-1.5", "invalid type: floating point `-1.5`, expected internally tagged enum DomainEvent at line 1 column 4"},
      {R"({"type":"thingColorCleared","id":"e","thing_id":"t","cleared_by":"i","timestamp":"ts"} x)",
       "trailing characters at line 1 column 88"},
      {R"({"type":"thingColorCleared","id":"e","thing_id":"t","cleared_by":"i","timestamp":"ts"}{})",
       "trailing characters at line 1 column 87"},
      // A syntax error wins over a field error met before it, and over an
      // unknown tag met after it.
      {R"({"type":"thingColorCleared","id":5,"x":[1,]})", "trailing comma at line 1 column 43"},
      {R"({"id":5,"x":tru,"type":"nope"})", "expected ident at line 1 column 16"},
      {R"({"type":"thingColorCleared","id":5,"type":"thingColorCleared"})", "duplicate field `type` at line 1 column 41"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.input), c.message) << c.input;
}

TEST(DomainReaderErrors, NestingBudget) {
  // Puts `depth` arrays under the unknown key `x`, so the limit is shown to hold for values that
  // are skipped as well.
  auto nested = [](int depth) {
    return R"({"type":"thingColorCleared","id":"e","thing_id":"t","cleared_by":"i","timestamp":"ts","x":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The event object counts too: 126 arrays make 127 open levels and are accepted, while one array
  // more is refused.
  EXPECT_TRUE(read_domain_event_text(nested(126)));
  const std::string msg = message_of(nested(127));
  // The text and the line are compared but not the column, so the test doesn't depend on the exact
  // byte at which the reader gives up.
  EXPECT_EQ(msg.substr(0, msg.find(" at line")), "recursion limit exceeded");
  EXPECT_NE(msg.find(" at line 1 column "), std::string::npos);
}

// Errors of the fields: no position, on either entry.
TEST(DomainReaderErrors, FieldStage) {
  // The rows also settle which error wins. A wrong type is reported when the value is met, a
  // missing key only after the whole object has been read, so `{"type":"thingDeleted","id":5}`
  // complains about the 5 and not about the absent `thing_id`.
  struct Case {
    const char* input;
    const char* message;
  };
  // In a short array the number names the first field that can't be left off, not the count of
  // values given. `["thingCreated","e","p","L"]` has three values but reports 7: the fields at
  // positions 3 to 6 have defaults, and `created_ts` at position 7 has none. `thingRestored` stops
  // at 2, because `deletion_id` needs a place in the array even when it is null. An array that is
  // too long reports its real count without the tag.
  const Case cases[] = {
      // missing
      {R"({"type":"thingCreated","id":"e","parent_id":"p","label":"L","creator":"c"})", "missing field `created_ts`"},
      {R"({"type":"thingDeleted"})", "missing field `id`"},
      {R"({"type":"thingDeleted","ID":"e","thing_id":"t","deleted_by":"i","timestamp":"ts"})", "missing field `id`"},
      {R"({"type":"thingAssigneeAdded","thingId":"t","id":"e","assignee_install_id":"a","timestamp":"ts"})", "missing field `thing_id`"},
      {R"({"type":"installGroupingClaimed","id":"e","things_collection_id":"c","subject_install_id":"s","claimed_by_install_id":"b","claim":{"kind":0},"timestamp":"t"})", "missing field `context`"},
      // duplicate, before the second value is looked at
      {R"({"type":"thingDeleted","id":"e","id":5})", "duplicate field `id`"},
      {R"({"type":"chatMessageSent","relay_ts":null,"relay_ts":"x"})", "duplicate field `relay_ts`"},
      {R"({"id":"a","type":"thingDeleted","id":"a"})", "duplicate field `id`"},
      {R"({"type":"roomAttentionSet","things_collection_thing_id":"a","room_thing_id":"b"})", "duplicate field `things_collection_thing_id`"},
      {R"({"type":"workflowDecided","chosen_child_id":"a","chosen_step_id":"b"})", "duplicate field `chosen_step_id`"},
      // wrong type: found before a missing key
      {R"({"type":"thingDeleted","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":5,"type":"thingDeleted"})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"thingCreated","id":"e","parent_id":"p","label":null,"created_ts":"t"})", "invalid type: null, expected a string"},
      {R"({"type":"thingCreated","id":"e","parent_id":"p","label":"L","thing_type":null,"created_ts":"t"})", "invalid type: null, expected a string"},
      {R"({"type":"fieldValueSet","value":12})", "invalid type: integer `12`, expected a string"},
      {R"({"type":"thingLabelSet","label":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"type":"thingLabelSet","label":[]})", "invalid type: sequence, expected a string"},
      {R"({"type":"thingRankSet","extra_indicator":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"type":"personCreated","is_me":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"personCreated","is_me":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"thingLocationSet","radius_m":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"thingLocationSet","radius_m":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"thingLocationSet","radius_m":7.0})", "invalid type: floating point `7.0`, expected u32"},
      {R"({"type":"thingLocationSet","radius_m":"7"})", "invalid type: string \"7\", expected u32"},
      {R"({"type":"thingLocationSet","radius_m":null})", "invalid type: null, expected u32"},
      {R"({"type":"photoBlobLinked","width":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"type":"photoBlobLinked","size_bytes":-3})", "invalid value: integer `-3`, expected u64"},
      {R"({"type":"photoBlobLinked","size_bytes":5e0})", "invalid type: floating point `5.0`, expected u64"},
      {R"({"type":"thingFieldValueSet","expected_revision":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"type":"workflowAskLocationAnswerRemoved","response_index":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"type":"workflowAskLocationAnswerRemoved","response_index":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"type":"installGroupingClaimed","claim":null})", "invalid type: null, expected internally tagged enum InstallGroupingClaim"},
      {R"({"type":"installGroupingClaimCorrected","context":{"kind":"pairJoin","pair_invite_id":1}})", "invalid type: integer `1`, expected a string"},
      // array form: too short names the first field that must be present
      {R"(["thingCreated"])", "invalid length 0, expected struct variant DomainEvent::ThingCreated with 8 elements"},
      {R"(["thingCreated","e","p","L"])", "invalid length 7, expected struct variant DomainEvent::ThingCreated with 8 elements"},
      {R"(["thingCreated","e","p","L","c","t","v","l"])", "invalid length 7, expected struct variant DomainEvent::ThingCreated with 8 elements"},
      {R"(["thingRestored","e","t"])", "invalid length 2, expected struct variant DomainEvent::ThingRestored with 5 elements"},
      {R"(["thingLocationSet","e","t","p"])", "invalid length 8, expected struct variant DomainEvent::ThingLocationSet with 10 elements"},
      {R"(["chatMessageSent","t","m","f","x","ts"])", "invalid length 5, expected struct variant DomainEvent::ChatMessageSent with 6 elements"},
      {R"(["personCreated","e","p","n"])", "invalid length 5, expected struct variant DomainEvent::PersonCreated with 9 elements"},
      {R"(["installIdAssigned","e","i","p"])", "invalid length 3, expected struct variant DomainEvent::InstallIdAssigned with 5 elements"},
      // too long, only after every field read
      {R"(["thingDeleted","a","b","c","d","e","f"])", "invalid length 6, expected 4 elements in sequence"},
      {R"(["thingCreated","a","b","c","d","e","f","g","h","i"])", "invalid length 9, expected 8 elements in sequence"},
      {R"(["thingDeleted",1,"b","c","d","e","f"])", "invalid type: integer `1`, expected a string"},
  };
  // Field errors read the same on both entries, which holds because they carry no position; a
  // parsed value has none to give.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.input), c.message) << c.input;
    EXPECT_EQ(buffered_message_of(c.input), c.message) << c.input;
  }
  // A field error wins over trailing characters, which are looked at last.
  EXPECT_EQ(message_of(R"({"type":"thingDeleted"} x)"), "missing field `id`");
}

// A parsed value may also name its kind by index, which the text entry refuses. Index 5 is
// `thingParentSet` and 72, the last, is `timeBudgetArchived`; 73 is one past the end and gets a
// range error, while -1 counts as a wrong type. Messages about the tag have no position here,
// unlike in the text tests.
TEST(DomainReaderErrors, BufferedEntry) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {R"({"type":5,"id":"e","thing_id":"t","parent_id":"p","set_by":"i","timestamp":"ts"})",
       "ok: {\"type\":\"thingParentSet\",\"id\":\"e\",\"thing_id\":\"t\",\"parent_id\":\"p\",\"set_by\":\"i\",\"timestamp\":\"ts\"}"},
      {R"([72,"e","b","i","ts"])", "ok: {\"type\":\"timeBudgetArchived\",\"id\":\"e\",\"budget_id\":\"b\",\"archived_by\":\"i\",\"timestamp\":\"ts\"}"},
      {R"({"type":73})", "invalid value: integer `73`, expected variant index 0 <= i < 73"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":"thingCreated","type":"thingCreated"})", "duplicate field `type`"},
      {R"({})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"("thingCreated")", "invalid type: string \"thingCreated\", expected internally tagged enum DomainEvent"},
      {R"(12)", "invalid type: integer `12`, expected internally tagged enum DomainEvent"},
  };
  for (const Case& c : cases) EXPECT_EQ(buffered_message_of(c.input), c.message) << c.input;
  // Stands outside the table because its message is put together at run time, while `Case` holds
  // plain pointers.
  EXPECT_EQ(buffered_message_of(R"({"type":"Nope"})"), "unknown variant `Nope`, expected one of " + std::string(kAllTags));
}

// A stored record is a `seq` and an `event`. The negative number shows that `seq` is signed, and
// the record must survive two ways of writing.
TEST(DomainReader, StoredEventRecord) {
  const StoredDomainEvent stored{-7, ThingColorCleared{"e", "t", "i", "ts"}};
  std::string text;
  ASSERT_TRUE(write_stored_event_json(stored, text));
  auto back = read_stored_domain_event(*json::parse_buffered(text));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, stored);
  // The second way goes through a value tree and its own writer before the text is parsed again,
  // so both writers must produce something this one reader understands.
  auto from_tree = read_stored_domain_event(*json::parse_buffered(json::write_tree(*stored_event_to_tree(stored))));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, stored);
  struct Case {
    const char* input;
    const char* message;
  };
  // An error inside the event comes out unchanged, with nothing added about the wrapper. In the
  // third row neither member can be read, and the message is the one for `seq`, which stands
  // first.
  const Case cases[] = {
      {R"({"seq":1})", "missing field `event`"},
      {R"({"event":{"type":"thingDeleted"},"seq":1})", "missing field `id`"},
      {R"({"seq":"1","event":{}})", "invalid type: string \"1\", expected i64"},
      {R"({"seq":1,"event":null})", "invalid type: null, expected internally tagged enum DomainEvent"},
  };
  for (const Case& c : cases) {
    auto r = read_stored_domain_event(*json::parse_buffered(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
}

// Records trace events so that a test can look at them afterwards. Of the fields it keeps the two
// that the test compares and ignores the rest.
class CapturingSink : public trace::Sink {
 public:
  // Owned strings, because the sink receives views that needn't outlive the call.
  struct Event {
    std::string message, event_type, error;
  };
  // Takes Warn and the levels ordered before it, whatever the target; the target itself is checked
  // when an event arrives.
  bool enabled(trace::Level level, std::string_view) const override { return level <= trace::Level::Warn; }
  void event(trace::Level, std::string_view target, std::string_view message,
             std::span<const trace::Field> fields) override {
    // A trace from any other target fails the running test, even when its message and fields would
    // match.
    EXPECT_EQ(target, "orvane_core::trace");
    Event e{std::string(message), "", ""};
    for (const auto& f : fields) {
      if (f.name == "event_type") e.event_type = f.value;
      if (f.name == "error") e.error = f.value;
    }
    events.push_back(e);
  }
  std::vector<Event> events;
};

TEST(DomainReader, TolerantParseTracesWhatItSkips) {
  CapturingSink sink;
  trace::set_sink(&sink);
  // Whitespace around the text is accepted, and a successful parse must leave no trace, as the
  // next check shows.
  EXPECT_TRUE(parse_domain_event_json(
      " {\"type\":\"thingCreated\",\"id\":\"e\",\"parent_id\":\"\",\"label\":\"L\",\"created_ts\":\"t\"}\n"));
  EXPECT_TRUE(sink.events.empty());
  struct Case {
    const char* input;
    const char* event_type;
    std::string error;
  };
  // The traced type is the text's own tag when that looks like a name, even an unknown one, and an
  // empty tag stays empty. It is "unknown" when no string tag could be taken, and also for text
  // followed by a second object. A tag with spaces is replaced by its length, 17 bytes for `dear
  // diary, today`. A string in the wrong place is likewise given as 14 bytes, where the readers'
  // own messages quote it in full.
  const Case cases[] = {
      {R"({"type":"thingMelted","id":"e","thing_id":"t"})", "thingMelted",
       "unknown variant `thingMelted`, expected one of " + std::string(kAllTags) + " at line 1 column 21"},
      {R"({"type":"thingCreated","parent_id":"","label":"L","created_ts":"t"})", "thingCreated", "missing field `id`"},
      {"hello", "unknown", "expected value at line 1 column 1"},
      {"[1,2]", "unknown", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"({"type":5})", "unknown", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "unknown", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":""})", "", "unknown variant ``, expected one of " + std::string(kAllTags) + " at line 1 column 10"},
      {R"({"type":"thingColorCleared","id":"e","thing_id":"t","cleared_by":"i","timestamp":"ts"}{"type":"x"})", "unknown",
       "trailing characters at line 1 column 87"},
      // What the text says is not repeated: a type that is no name, a string
      // where none belongs.
      {R"({"type":"dear diary, today","id":"e"})", "<17 bytes>",
       "unknown variant of 17 bytes, expected one of " + std::string(kAllTags) + " at line 1 column 27"},
      {R"({"type":"thingSpecialSet","id":"e","thing_id":"t","special":"my secret plan","set_by":"i","timestamp":"ts"})",
       "thingSpecialSet", "invalid type: a string of 14 bytes, expected a boolean"},
  };
  for (const Case& c : cases) {
    // Emptied for each row, so that the count below belongs to this input alone.
    sink.events.clear();
    EXPECT_FALSE(parse_domain_event_json(c.input)) << c.input;
    // Exactly one trace per refused text. It must stop the test on failure, since the checks below
    // read element 0.
    ASSERT_EQ(sink.events.size(), 1u) << c.input;
    EXPECT_EQ(sink.events[0].message, "unrecognized domain event; skipping");
    EXPECT_EQ(sink.events[0].event_type, c.event_type) << c.input;
    EXPECT_EQ(sink.events[0].error, c.error) << c.input;
  }
  trace::set_sink(nullptr);
}

}  // namespace
}  // namespace orvane
