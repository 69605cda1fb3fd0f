/*
 * Pins the exact JSON text and error messages of document specs. A spec starts as text from
 * build_initial_spec_json, becomes a DocumentSpec through parse_document_spec, may be turned into
 * a snapshot by snapshot_spec_from, and goes back to text through spec_to_json. Accepted specs are
 * compared as whole strings, so key order and dropped keys count as much as values. The tests
 * share no state and can run in any order.
 */
#include "core/plan/document_spec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::plan {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(DocumentSpec, TheInitialScheduleSpecIsWrittenInDeclarationOrder) {
  EXPECT_EQ(*build_initial_spec_json("schedule", "c1", 60),
            R"({"schemaVersion":1,"kind":"schedule","mode":{"type":"live"},"scope":{"thingsCollectionId":"c1"},)"
            R"("selection":{"assignee":"me","includeFlexible":true,"status":["open","in_progress"]},)"
            R"("structure":{"layout":"hour_grid","windowHours":24,"utcOffsetMinutes":60,"print":{"pageSize":"A4",)"
            R"("orientation":"portrait","includeProvenanceFooter":true}},"policies":{}})");
  // The kind is matched with its case, so "Schedule" is refused although "schedule" is accepted,
  // and the message repeats the text as given.
  EXPECT_EQ(build_initial_spec_json("Schedule", "c1", 0).error().message, "Unsupported document kind: Schedule");
  EXPECT_EQ(build_initial_spec_json("report", "c1", 0).error().message, "Unsupported document kind: report");
}

TEST(DocumentSpec, ReadsWhatItAcceptsAndWritesItBackNormalised) {
  // Each pair is the input and the text expected back. The mode's "type" may come after its other
  // keys. A null as_of_ts or retention counts as absent and is not written, but a null nested
  // inside retention is kept. In the array form position names the field: 1 is schemaVersion, "k"
  // the kind, ["live"] the mode and {} the scope, while the three parts after them default.
  const std::pair<const char*, const char*> cases[] = {
      // Missing parts default; unknown keys are dropped.
      {R"({"schemaVersion":2,"kind":"k","mode":{"type":"live","x":1},"scope":{},"extra":[1]})",
       R"({"schemaVersion":2,"kind":"k","mode":{"type":"live"},"scope":{},"selection":{},"structure":{},"policies":{}})"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"snapshot"},"scope":{}})",
       R"({"schemaVersion":1,"kind":"k","mode":{"type":"snapshot"},"scope":{},"selection":{},"structure":{},"policies":{}})"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"as_of_ts":null,"type":"snapshot","as_of_seq":5},"scope":{}})",
       R"({"schemaVersion":1,"kind":"k","mode":{"type":"snapshot","as_of_seq":5},"scope":{},"selection":{},"structure":{},"policies":{}})"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{},"structure":{"utcOffsetMinutes":-300},"policies":{"retention":{"b":[1,{"a":null}]}}})",
       R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{},"selection":{},"structure":{"utcOffsetMinutes":-300},"policies":{"retention":{"b":[1,{"a":null}]}}})"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{},"policies":{"retention":null}})",
       R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{},"selection":{},"structure":{},"policies":{}})"},
      // The array form.
      {R"([1,"k",["live"],{}])",
       R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{},"selection":{},"structure":{},"policies":{}})"},
  };
  for (const auto& [in, out] : cases) {
    auto spec = parse_document_spec(in);
    // Stops the test on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(spec.has_value()) << in << ": " << spec.error().message;
    EXPECT_EQ(*spec_to_json(*spec), out) << in;
  }
}

TEST(DocumentSpec, RefusesWhatItDoesNot) {
  // Each pair is the input and a part of its error. Leaving selection out is fine, but an explicit
  // null is refused. The array [1,"k"] ends before the required mode and scope, and text after a
  // complete object refuses the whole input.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"}})", "missing field `scope`"},
      {R"({"kind":"k","mode":{"type":"live"},"scope":{}})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"kind":"k","mode":"live","scope":{}})", "internally tagged enum DocumentMode"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"later"},"scope":{}})", "unknown variant `later`"},
      {R"({"schemaVersion":1,"kind":"k","mode":{},"scope":{}})", "missing field `type`"},
      {R"({"schemaVersion":1,"kind":"k","kind":"j","mode":{"type":"live"},"scope":{}})", "duplicate field `kind`"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{},"structure":{"windowHours":-1}})", "u32"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{},"structure":{"windowHours":1.5}})", "u32"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{},"selection":null})",
       "struct DocumentSelection"},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"snapshot","as_of_seq":"x"},"scope":{}})", "i64"},
      {R"([1,"k"])", "struct DocumentSpec with 7 elements"},
      {R"(not json)", ""},
      {R"({"schemaVersion":1,"kind":"k","mode":{"type":"live"},"scope":{}} x)", ""},
  };
  for (const auto& [in, want] : cases) {
    auto spec = parse_document_spec(in);
    ASSERT_FALSE(spec.has_value()) << in;
    // The prefix is expected on JSON syntax errors too, not just on wrong fields.
    EXPECT_THAT(spec.error().message, StartsWith("Invalid document spec: ")) << in;
    EXPECT_THAT(spec.error().message, HasSubstr(want)) << in;
  }
}

TEST(DocumentSpec, ASnapshotKeepsEverythingButTheMode) {
  auto live = parse_document_spec(*build_initial_spec_json("schedule", "c1", 0));
  ASSERT_TRUE(live.has_value());
  DocumentSpec snap = snapshot_spec_from(*live, 42, "2026-03-01T09:00:00Z");
  EXPECT_EQ(snap.mode, (DocumentMode{true, 42, "2026-03-01T09:00:00Z"}));
  // With the live mode put back, one whole-value comparison covers all the other parts.
  snap.mode = live->mode;
  EXPECT_EQ(snap, *live);
  // The timestamp is written as handed over, even a text like "t" that is no date.
  EXPECT_THAT(*spec_to_json(snapshot_spec_from(*live, 7, "t")),
              HasSubstr(R"("mode":{"type":"snapshot","as_of_seq":7,"as_of_ts":"t"})"));
}

}  // namespace
}  // namespace orvane::plan
