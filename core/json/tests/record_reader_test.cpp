/*
 * Checks how read_record turns a parsed JSON value into a struct, guided by a table of field
 * specs. The helper read parses a text and hands the value over together with a StructShape, which
 * joins the field table with the name used in errors and a rule for counting short arrays. Two
 * shapes share one table, so the same input shows how that rule changes the message. Records are
 * read from objects by key and from arrays by position.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"

namespace orvane::json {
namespace {

struct Sample {
  std::string id;
  std::optional<std::string> note;
  std::string kind;
  bool flag = false;
  std::uint32_t count = 0;
  std::string when;
};

// Fills kind when the key is absent. An explicit null does not lead here: the error table expects
// it to fail as a non-string.
std::string default_kind() { return "thing"; }

// The order here is the order of elements in the array form, and the six entries give the "6
// elements" in messages. A second name such as remark feeds the same member as the first, so
// giving both counts as a duplicate.
constexpr FieldSpec kSampleFields[] = {
    field<&Sample::id, read_text>("id"),
    field<&Sample::note, read_opt_text>("note", Presence::Optional, false, "remark"),
    field_default<&Sample::kind, read_text, default_kind>("kind", true),
    field<&Sample::flag, read_bool>("flag", Presence::Default, true),
    field<&Sample::count, read_u32>("count", Presence::Default, true),
    field<&Sample::when, read_text>("when"),
};

// The two shapes differ on ["a",null]: FieldIndex reports 5, the index of when, the first field
// that cannot be left off, while ElementsPresent reports 2.
const StructShape kEventStyle{kSampleFields, "struct variant DomainEvent::Sample", ShortArrayCount::FieldIndex};
const StructShape kCommandStyle{kSampleFields, "struct variant Command::Sample", ShortArrayCount::ElementsPresent};

// A syntax error is returned through the same Result as a record error; otherwise the value is
// moved into the reader, which may consume it.
Result<Sample> read(const StructShape& shape, std::string_view text) {
  auto v = parse_buffered(text);
  if (!v) return fail(v.error());
  return read_record<Sample>(shape, std::move(*v));
}

TEST(RecordReader, ObjectForm) {
  // Keys outside the table are skipped with whatever they hold, and repeating one is no error,
  // unlike repeating a known key.
  auto s = read(kEventStyle, R"({"when":"t","id":"a","unknown":{"x":[1]},"unknown":null})");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->id, "a");
  EXPECT_FALSE(s->note.has_value());
  EXPECT_EQ(s->kind, "thing");
  EXPECT_EQ(s->when, "t");

  auto aliased = read(kEventStyle, R"({"id":"a","remark":"r","when":"t"})");
  ASSERT_TRUE(aliased.has_value());
  EXPECT_EQ(aliased->note, "r");
}

TEST(RecordReader, ErrorMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Errors surface in input order, and a missing field is found last: {"id":1} fails on the type
  // although when is absent. A repeated key fails before its value is looked at, so the second id
  // with 5 is a duplicate, not a wrong type. Key case matters. For u32, 4294967296 is one past the
  // maximum and gives an invalid value, whereas 7.0 is an invalid type even though it is whole.
  const std::vector<Case> cases = {
      {R"({"id":"a"})", "missing field `when`"},
      {R"({"when":"t"})", "missing field `id`"},
      {R"({"ID":"a","when":"t"})", "missing field `id`"},
      {R"({"id":"a","id":5,"when":"t"})", "duplicate field `id`"},
      {R"({"id":"a","note":null,"remark":"x","when":"t"})", "duplicate field `note`"},
      {R"({"id":null,"when":"t"})", "invalid type: null, expected a string"},
      {R"({"id":"a","kind":null,"when":"t"})", "invalid type: null, expected a string"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","flag":"true","when":"t"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"a","count":4294967296,"when":"t"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","count":-1,"when":"t"})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","count":7.0,"when":"t"})", "invalid type: floating point `7.0`, expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct variant DomainEvent::Sample"},
      {R"(["a",null])", "invalid length 5, expected struct variant DomainEvent::Sample with 6 elements"},
      {R"([])", "invalid length 0, expected struct variant DomainEvent::Sample with 6 elements"},
      {R"(["a",null,"k",true,1,"t","extra"])", "invalid length 7, expected 6 elements in sequence"},
      {R"(["a",null,"k",true,1])", "invalid length 5, expected struct variant DomainEvent::Sample with 6 elements"},
  };
  for (const auto& c : cases) {
    auto s = read(kEventStyle, c.text);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error().message, c.message) << c.text;
  }
  // Commands count the elements present.
  auto s = read(kCommandStyle, R"(["a",null])");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "invalid length 2, expected struct variant Command::Sample with 6 elements");
}

TEST(RecordReader, ArrayFormTakesDefaultsForFieldsThatMayBeLeftOff) {
  // Elements go to fields by their place in kSampleFields, so "n" at index 1 becomes note and 3 at
  // index 4 becomes count.
  auto s = read(kEventStyle, R"(["a","n","k",true,3,"t"])");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->note, "n");
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->count, 3u);
}

TEST(RecordReader, SingleFieldCountsInTheSingular) {
  struct One {
    std::string id;
  };
  static constexpr FieldSpec fields[] = {field<&One::id, read_text>("id")};
  const StructShape shape{fields, "struct variant Command::One", ShortArrayCount::ElementsPresent};
  auto none = read_record<One>(shape, *parse_buffered("[]"));
  EXPECT_EQ(none.error().message, "invalid length 0, expected struct variant Command::One with 1 element");
  // Too many elements use a different sentence, which leaves out the shape's name.
  auto two = read_record<One>(shape, *parse_buffered(R"(["a","b"])"));
  EXPECT_EQ(two.error().message, "invalid length 2, expected 1 element in sequence");
}

TEST(RecordReader, SortedMembersKeepTheLastDuplicate) {
  auto v = parse_buffered(R"({"when":"t1","id":"a","when":"t2"})");
  ASSERT_TRUE(v.has_value());
  // Sorts in place: id moves ahead of when, and of the two when members t2, the later in the
  // input, remains.
  sort_members_last_wins(v->as_object());
  ASSERT_EQ(v->as_object().size(), 2u);
  EXPECT_EQ(v->as_object()[0].key, "id");
  EXPECT_EQ(v->as_object()[1].value.as_string(), "t2");
}

}  // namespace
}  // namespace orvane::json
