/*
 * Checks the JSON core in both directions: text read by parse_buffered and JsonReader, text
 * written by the append functions, and the error phrases and sorted tree built around them. Tables
 * pair an input with its exact expected message or kind, so a change in wording or position fails
 * a test. The content scanner and the string writer are instead compared with slow byte-by-byte
 * references defined here, over generated texts whose lengths straddle block sizes. The last test
 * sends one value through the reader, the tree and both writers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "core/json/describe.hpp"
#include "core/json/reader.hpp"
#include "core/json/tree.hpp"
#include "core/json/writer.hpp"

namespace orvane::json {
namespace {

// The message is compared whole, position suffix included.
struct SyntaxCase {
  std::string text;
  std::string message;
};

TEST(JsonReader, SyntaxErrorsCarryTheirPosition) {
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1]]", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse_buffered(c.text);
    // Stops the test before an error is read from a result that parsed.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(JsonReader, NestingBudgetAllows127Levels) {
  std::string ok(127, '[');
  ok.append(127, ']');
  EXPECT_TRUE(parse_buffered(ok).has_value());

  // One level past the budget. The error names the 128th opening bracket, so the limit applies on
  // the way in, before a closing bracket is seen.
  std::string deep(128, '[');
  deep.append(128, ']');
  auto r = parse_buffered(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 128");

  // Very deep input stops at the budget, far from the stack's limit.
  std::string huge(200000, '{');
  EXPECT_FALSE(parse_buffered(huge).has_value());
}

// Integers stay exact while they fit: U64 when there is no minus sign, I64 when there is one, and
// F64 beyond those ranges or when a fraction or exponent is written, even if the value is whole.
TEST(JsonReader, NumberClasses) {
  using K = BufferedValue::Kind;
  struct Case {
    std::string text;
    K kind;
  };
  // The limits come in pairs: 18446744073709551615 is the largest U64 and one more becomes F64,
  // and likewise on either side of the smallest I64. Minus zero is F64 because no integer can hold
  // its sign. 1E-400 is too small for a double yet accepted, while 1e400 in the syntax table is an
  // error.
  const std::vector<Case> cases = {
      {"5", K::U64},
      {"0", K::U64},
      {"18446744073709551615", K::U64},
      {"18446744073709551616", K::F64},
      {"-5", K::I64},
      {"-9223372036854775808", K::I64},
      {"-9223372036854775809", K::F64},
      {"-0", K::F64},
      {"5.0", K::F64},
      {"5e0", K::F64},
      {"1E-400", K::F64},
  };
  for (const auto& c : cases) {
    auto r = parse_buffered(c.text);
    // The streamed text is evaluated just when the assertion fails, so error() is not called on a
    // parsed value.
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse_buffered("18446744073709551615")->as_u64(), 18446744073709551615ull);
  EXPECT_EQ(parse_buffered("-9223372036854775808")->as_i64(), INT64_MIN);
  // A plain compare would not do, since -0.0 == 0.0 is true.
  EXPECT_TRUE(std::signbit(parse_buffered("-0")->as_f64()));
  // Exact equality is meant: the reader must reach the same nearest double as the compiler does
  // for the literal.
  EXPECT_EQ(parse_buffered("0.1")->as_f64(), 0.1);
}

TEST(JsonReader, StringsDecodeEscapesAndKeepMemberOrder) {
  auto r = parse_buffered(R"({"b":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","a":[true,false,null],"b":1})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const auto& obj = r->as_object();
  ASSERT_EQ(obj.size(), 3u);
  EXPECT_EQ(obj[0].key, "b");
  EXPECT_EQ(obj[0].value.as_string(), "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(obj[1].key, "a");
  EXPECT_EQ(obj[2].key, "b");
  EXPECT_EQ(obj[2].value.as_u64(), 1u);

  // Raw UTF-8 passes through; a view borrows from the text when it can.
  std::string text = "\"h\xc3\xa9llo\"";
  JsonReader reader(text);
  std::string scratch;
  auto v = reader.read_string_view(scratch);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, "h\xc3\xa9llo");
  // The view starts one byte into the text, just after the opening quote, which proves that
  // nothing was copied to scratch. Such a view is valid as long as the text is.
  EXPECT_EQ(v->data(), text.data() + 1);
}

// The length of the well-formed UTF-8 sequence at text[i] (Unicode table
// 3-7), or 0: the reference the scanner is held to.
std::size_t utf8_reference(std::string_view text, std::size_t i) {
  // Past the end this yields 0, which is in no continuation range, so a sequence cut off by the
  // end of the text is rejected without an out-of-bounds read.
  const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
  const unsigned char c = byte(0);
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; };
  std::size_t n = 0;
  // Bounds for the second byte, narrowed for four lead bytes: e0 and f0 raise lo to shut out
  // overlong forms, ed lowers hi to shut out surrogates, f4 lowers it to stay within U+10FFFF. For
  // ed a0 80, hi is 9f, a0 lies above it, and the result is 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(c, 0xC2, 0xDF)) n = 2;
  else if (in(c, 0xE0, 0xEF)) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (in(c, 0xF0, 0xF4)) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  if (!in(byte(1), lo, hi)) return 0;
  // Starts at 2 because the second byte has already passed its narrower range; later bytes take
  // the full one.
  for (std::size_t k = 2; k < n; ++k) {
    if (!in(byte(k), 0x80, 0xBF)) return 0;
  }
  return n;
}

// The index where plain content ends, from a given start: a quote, a backslash, a control byte,
// the lead of an ill-formed sequence, or the text's size if none comes. With a, c3 a9 and a quote,
// the scan goes 0, 1, 3 and returns 3.
std::size_t content_end_reference(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_reference(text, i);
    // Returns the index of the lead byte, not of the byte that broke the sequence, so the scanner
    // must step back to it as well.
    if (n == 0) return i;
    i += n;
  }
  return text.size();
}

// The scanner works sixteen bytes at a time, with a wider path for long
// runs and an overlapping read near the end: stop bytes and sequences are
// put at every offset of texts of every length around those widths.
TEST(JsonReader, StringContentEndsWhereDecodingMustStart) {
  static constexpr std::string_view kPieces[] = {
      "\"", "\\", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3",
      "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\x80", "\xc3\xa9\xc3"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 rng(16);
  for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 96, 97, 150, 300}) {
    for (int round = 0; round < 60; ++round) {
      std::string text(size, 'a');
      // Places zero, one or two pieces. The size test also keeps the modulo below from dividing by
      // zero for the empty text.
      for (int k = rng() % 3; k > 0 && size > 0; --k) {
        const std::string_view piece = kPieces[rng() % std::size(kPieces)];
        const std::size_t at = rng() % size;
        // Overwrites in place and clips the piece, so the text keeps its length. A three-byte
        // piece at offset 15 of 16 leaves just its first byte, which yields sequences cut off by
        // the end.
        text.replace(at, std::min(piece.size(), size - at), piece.substr(0, size - at));
      }
      // Starts include the end itself and the middle of a sequence, where a continuation byte
      // counts as ill-formed and the scan must stop at once.
      for (std::size_t from = 0; from <= size; ++from) {
        ASSERT_EQ(string_content_end(text, from), content_end_reference(text, from))
            << "size " << size << " from " << from << ": " << ::testing::PrintToString(text);
      }
    }
  }
}

// Escapes are found wherever they fall: the writer passes runs of bytes
// that need none several at a time, so each byte that needs one is put at
// every place of texts of several lengths, beside bytes that look alike
// (0x20, 0x7f, 0x80, 0xff, the solidus).
TEST(JsonWriter, FindsEachEscapeAtEveryPlaceOfALongerText) {
  // The expected output, built a byte at a time with no notion of runs.
  const auto one_by_one = [](std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        out += '\\';
        // The two literals run in parallel and must keep the same order: a newline is found at
        // index 2, which picks n.
        out += "btnfr"[std::string_view("\b\t\n\f\r").find(c)];
      } else if (b < 0x20) {
        out += "\\u00";
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 0xF];
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  // The NUL is added separately with an explicit count, since a string built from a plain literal
  // ends at the first NUL.
  const std::string specials = std::string("\"\\\n\x01\x1f", 5) + std::string(1, '\0');
  // Bytes 0x80 and 0xff alone are not UTF-8, yet the expected text copies them: the writer passes
  // such bytes on and does not validate.
  const std::string fillers = "a \x7f\x80\xff/";
  for (std::size_t size = 1; size <= 19; ++size) {
    for (const char filler : fillers) {
      for (const char special : specials) {
        for (std::size_t at = 0; at < size; ++at) {
          std::string text(size, filler);
          text[at] = special;
          // Longer texts get a second escape, so that the run after the first one is searched too.
          // For size 10 and at 4 it lands at 10 - 1 - 2 = 7.
          if (size > 9) text[size - 1 - at / 2] = special;
          std::string out;
          append_string(out, text);
          EXPECT_EQ(out, one_by_one(text)) << "size " << size << " at " << at;
        }
      }
      std::string plain;
      append_string(plain, std::string(size, filler));
      EXPECT_EQ(plain, one_by_one(std::string(size, filler)));
    }
  }
}

TEST(JsonWriter, EscapesOnlyWhatItMust) {
  std::string out = "prefix";
  // The text already in out must stay, as the append functions add to their buffer.
  append_string(out, "\"\\\n\t\x01\x7f\xc3\xa9/");
  EXPECT_EQ(out, "prefix\"\\\"\\\\\\n\\t\\u0001\x7f\xc3\xa9/\"");

  std::string all;
  std::string controls;
  // All 32 control bytes, NUL included; five have short escapes and the other 27 take the hex
  // form.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  append_string(all, controls);
  EXPECT_EQ(all,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");

  std::string empty;
  append_string(empty, "");
  EXPECT_EQ(empty, "\"\"");

  std::string n;
  append_u64(n, 0);
  n.push_back(' ');
  append_u64(n, 18446744073709551615ull);
  n.push_back(' ');
  append_i64(n, -5);
  EXPECT_EQ(n, "0 18446744073709551615 -5");
}

TEST(JsonDescribe, UnexpectedPhrases) {
  // A whole float keeps its ".0", so that messages tell it from an integer.
  EXPECT_EQ(format_float(5.0), "5.0");
  EXPECT_EQ(format_float(1.5), "1.5");
  EXPECT_EQ(format_float(0.1), "0.1");
  EXPECT_EQ(format_float(1e300), "1e+300");
  EXPECT_EQ(format_float(-0.0), "-0.0");
  EXPECT_EQ(unexpected_phrase(BufferedValue()), "null");
  EXPECT_EQ(unexpected_phrase(BufferedValue(true)), "boolean `true`");
  EXPECT_EQ(unexpected_phrase(BufferedValue(std::uint64_t{5})), "integer `5`");
  EXPECT_EQ(unexpected_phrase(BufferedValue(std::int64_t{-5})), "integer `-5`");
  EXPECT_EQ(unexpected_phrase(BufferedValue(7.0)), "floating point `7.0`");
  EXPECT_EQ(unexpected_phrase(BufferedValue("a\"b\\c\n\x01")), "string \"a\\\"b\\\\c\\n\\u{1}\"");
  EXPECT_EQ(unexpected_phrase(BufferedValue(List{})), "sequence");
  EXPECT_EQ(unexpected_phrase(BufferedValue(Object{})), "map");

  const std::string_view three[] = {"a", "b", "c"};
  // The number of names selects the wording: "one of" for three, "or" for two, the bare name for
  // one, and a separate sentence for none.
  EXPECT_EQ(unknown_variant("x", three).message, "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", std::span(three, 2)).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", std::span(three, 1)).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_field("y", three).message, "unknown field `y`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_field("y", {}).message, "unknown field `y`, there are no fields");
}

TEST(JsonTree, SortsKeysAndRoundTrips) {
  // The key b comes twice, first with a list and then with a string, and the keys are out of order
  // at both levels.
  auto v = parse_buffered(R"({"type":"x","b":[1,-2,2.5],"a":{"z":null,"y":true},"b":"last"})");
  ASSERT_TRUE(v.has_value());
  Tree t = to_tree(*v);
  EXPECT_EQ(write_tree(t), R"({"a":{"y":true,"z":null},"b":"last","type":"x"})");
  // What comes back is the sorted form, not the input: order and the first b are gone, so both
  // writers must now give the same text.
  BufferedValue back = from_tree(t);
  std::string text;
  append_value(text, back);
  EXPECT_EQ(text, R"({"a":{"y":true,"z":null},"b":"last","type":"x"})");
}

}  // namespace
}  // namespace orvane::json
