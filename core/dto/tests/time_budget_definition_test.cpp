/*
 * Exercises the time budget definition through both of its entrances, command payloads and stored
 * text, and through its writer. Most checks compare one string, either the error message or the
 * JSON written back from what was read, so the reader and writer are tested together. The last
 * test holds the difference between the two sources in place.
 */
#include "core/dto/time_budget_definition.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace orvane {
namespace {

// Unlike the query tests, this passes the parsed value straight to the reader. Repeated members
// are still there when it runs, as the two "duplicate field" cases in Forms require.
Result<TimeBudgetDefinition> from_command(std::string_view text) {
  auto v = json::parse_buffered(text);
  if (!v) return fail(v.error());
  return read_time_budget_definition(std::move(*v), DefinitionSource::CommandPayload);
}

// A successful read is shown in its written form, so members that the reader ignored vanish from
// the result and numbers appear as the writer formats them.
std::string outcome(const Result<TimeBudgetDefinition>& d) {
  if (!d) return d.error().message;
  std::string out;
  write_time_budget_definition(out, *d);
  return out;
}

constexpr const char* kPeriod = R"({"id":"p","days":["monday"],"window":{"type":"morning"},"minimumHours":1,"maximumHours":2.5,"displayOrder":3})";

TEST(TimeBudgetDefinition, WrittenTextReadsBack) {
  // The second period carries the edge values: a custom window with both times, no days, zero
  // hours and a negative display order.
  const std::string text = std::string(R"({"name":"Work","total":{"type":"fixed","hours":8},"periods":[)") + kPeriod +
                           R"(,{"id":"q","days":[],"window":{"type":"custom","startTime":"09:00","endTime":"17:30"},"minimumHours":0,"maximumHours":0,"displayOrder":-1}]})";
  auto d = from_command(text);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  std::string written;
  write_time_budget_definition(written, *d);
  // The written text differs from the input only in its hours: 8 becomes 8.0 and 1 becomes 1.0,
  // while displayOrder is an integer and stays 3.
  EXPECT_EQ(written,
            R"({"name":"Work","total":{"type":"fixed","hours":8.0},"periods":[{"id":"p","days":["monday"],"window":{"type":"morning"},"minimumHours":1.0,"maximumHours":2.5,"displayOrder":3},{"id":"q","days":[],"window":{"type":"custom","startTime":"09:00","endTime":"17:30"},"minimumHours":0.0,"maximumHours":0.0,"displayOrder":-1}]})");
  // Reads the output back as stored text, so the round trip crosses from one source to the other.
  // The added spaces and newline must not matter.
  auto again = parse_time_budget_definition("  " + written + "\n");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // Equality is memberwise and compares doubles exactly, so any digit lost in writing would fail
  // here.
  EXPECT_EQ(*again, *d);
}

TEST(TimeBudgetDefinition, Forms) {
  struct Case {
    std::string text;
    std::string result;
  };
  const std::string period = kPeriod;
  // A tag may stand after other members, be an index, or lead an array: type 1 gives unlimited,
  // and ["fixed",2] gives 2.0 hours. Variants without fields pass over extra members, so
  // "unlimited" drops its hours, and a morning window with a stray startTime gets as far as the
  // error in displayOrder. An index must be below the number of names, which makes 2 the first bad
  // one for a total and 5 for a window.
  const Case cases[] = {
      {R"({"name":"n","total":{"type":"unlimited","hours":3},"periods":[]})",
       R"({"name":"n","total":{"type":"unlimited"},"periods":[]})"},
      {R"({"name":"n","total":{"hours":5,"type":"fixed"},"periods":[]})",
       R"({"name":"n","total":{"type":"fixed","hours":5.0},"periods":[]})"},
      {R"(["n",{"type":"unlimited"},[]])", R"({"name":"n","total":{"type":"unlimited"},"periods":[]})"},
      {R"({"name":"n","total":{"type":1},"periods":[]})", R"({"name":"n","total":{"type":"unlimited"},"periods":[]})"},
      {R"({"name":"n","total":["fixed",2],"periods":[]})", R"({"name":"n","total":{"type":"fixed","hours":2.0},"periods":[]})"},
      {R"({"name":"n","total":{"type":"fixed"},"periods":[]})", "missing field `hours`"},
      {R"({"name":"n","total":{"type":"unlimited"}})", "missing field `periods`"},
      {R"({"name":"n","total":{},"periods":[]})", "missing field `type`"},
      {R"({"name":"n","total":[],"periods":[]})", "missing field `type`"},
      {R"({"name":"n","total":{"type":2},"periods":[]})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"name":"n","total":{"type":"Fixed"},"periods":[]})",
       "unknown variant `Fixed`, expected `fixed` or `unlimited`"},
      {R"({"name":"n","total":"fixed","periods":[]})",
       R"(invalid type: string "fixed", expected internally tagged enum BudgetTotal)"},
      {R"({"name":"n","total":{"type":"unlimited"},"periods":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"n","total":{"type":"unlimited"},"periods":[5]})", "invalid type: integer `5`, expected struct BudgetPeriod"},
      {R"({"name":"n","total":{"type":"unlimited"},"periods":[["p",[]]]})",
       "invalid length 2, expected struct BudgetPeriod with 6 elements"},
      {R"(["n",{"type":"unlimited"}])", "invalid length 2, expected struct TimeBudgetDefinition with 3 elements"},
      {R"(["n",{"type":"unlimited"},[],1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(5)", "invalid type: integer `5`, expected struct TimeBudgetDefinition"},
      {R"({"name":"n","total":{"type":"unlimited"},"periods":[{"id":"p","days":["monday"],"window":{"type":"custom","startTime":"09:00"},"minimumHours":1,"maximumHours":2,"displayOrder":0}]})",
       "missing field `endTime`"},
      {R"({"name":"n","total":{"type":"unlimited"},"periods":[{"id":"p","days":["monday"],"window":{"type":"morning","startTime":"x"},"minimumHours":1,"maximumHours":2,"displayOrder":1.5}]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"name":"n","total":{"type":"unlimited"},"periods":[{"id":"p","days":["monday"],"window":{"type":5},"minimumHours":1,"maximumHours":2,"displayOrder":1}]})",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"name":"n","total":{"type":"unlimited"},"periods":[{"id":"p","days":[1],"window":{"type":"evening"},"minimumHours":1,"maximumHours":2,"displayOrder":1}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","total":{"type":"unlimited"},"periods":[{"id":"p","days":[],"window":{"type":"noon"},"minimumHours":1,"maximumHours":2,"displayOrder":1}]})",
       "unknown variant `noon`, expected one of `any_time`, `morning`, `afternoon`, `evening`, `custom`"},
      {R"({"name":"n","total":{"type":"fixed","hours":"8"},"periods":[]})", R"(invalid type: string "8", expected f64)"},
      {R"({"name":"n","name":"m","total":{"type":"unlimited"},"periods":[]})", "duplicate field `name`"},
      {R"({"name":"n","total":{"type":"unlimited","type":"fixed"},"periods":[]})", "duplicate field `type`"},
  };
  // Expectations that do not abort let every case run, and the input text is printed to tell which
  // one failed.
  for (const auto& c : cases) EXPECT_EQ(outcome(from_command(c.text)), c.result) << c.text;
}

TEST(TimeBudgetDefinition, StoredTextTakesTagNamesOnly) {
  // The same total is accepted as unlimited in Forms, where it arrives as a command payload. Here
  // the index is a type error.
  EXPECT_EQ(outcome(parse_time_budget_definition(R"({"name":"n","total":{"type":1},"periods":[]})")),
            "invalid type: integer `1`, expected variant identifier");
  // Anything but whitespace after the value makes the whole text fail.
  EXPECT_FALSE(parse_time_budget_definition(R"({"name":"n","total":{"type":"unlimited"},"periods":[]} x)").has_value());
}

}  // namespace
}  // namespace orvane
