/*
 * Checks that private text is replaced by its length before it can reach a log, first in the
 * masking functions and then through the trace sinks. Secrets, byte fields and the text quoted in
 * reader messages become byte counts, while field names, positions and expected types stay
 * readable. The sink tests install a local sink, send events through it, and take it down before
 * looking at what arrived.
 */
#include "core/base/redaction.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base/trace.hpp"

namespace orvane {
namespace {

TEST(Redaction, ShowsSecretsAsAMaskAndBytesAsTheirLength) {
  EXPECT_EQ(redact::secret("tok-123456"), "<redacted 10 bytes>");
  EXPECT_EQ(redact::secret(""), "<redacted 0 bytes>");
  EXPECT_EQ(redact::bytes(std::string(204800, 'A')), "<204800 bytes>");
  EXPECT_EQ(redact::shown(redact::Exposure::Plain, "as is"), "as is");
}

TEST(Redaction, ReaderMessagesKeepWhatFailedAndWhereButNotTheTextRead) {
  struct Case {
    std::string message;
    std::string shown;
  } cases[] = {
      {R"(invalid type: string "buy milk tomorrow", expected u64 at line 1 column 40)",
       "invalid type: a string of 17 bytes, expected u64 at line 1 column 40"},
      // Escapes count as the byte they stand for; a quote inside does not end it.
      {R"(invalid value: string "say \"hi\"\n", expected a timestamp)",
       "invalid value: a string of 9 bytes, expected a timestamp"},
      {R"(invalid type: string "\u{1f}é", expected bool)", "invalid type: a string of 3 bytes, expected bool"},
      {"unknown variant `nope`, expected one of `welcome`, `joined` at line 1 column 14",
       "unknown variant `nope`, expected one of `welcome`, `joined` at line 1 column 14"},
      {"unknown variant `see you at 5`, expected `a` or `b`", "unknown variant of 12 bytes, expected `a` or `b`"},
      // A name that itself holds the list's opening cannot hide in it.
      {"unknown field `x`, expected y`, expected `a`", "unknown field of 14 bytes, expected `a`"},
      {"unknown variant `secret plan`, there are no variants", "unknown variant of 11 bytes, there are no variants"},
      {"EOF while parsing a string at line 1 column 9", "EOF while parsing a string at line 1 column 9"},
      {"missing field `thing_id`", "missing field `thing_id`"},
      // An unclosed quote hides the rest.
      {R"(invalid type: string "never closed)", "invalid type: a string of 12 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::reader_message(c.message), c.shown) << c.message;
  // A name from outside is shown only if it looks like one; text with spaces gives just its
  // length.
  EXPECT_EQ(redact::outside_name("chatMessageSent"), "chatMessageSent");
  EXPECT_EQ(redact::outside_name("meet me at noon"), "<15 bytes>");
  // The 812 is the size of the whole input, appended as given; the 11 is that of the quoted string
  // alone.
  EXPECT_EQ(redact::parse_failure("frame", R"(invalid type: string "hello there", expected u64)", 812),
            "frame: invalid type: a string of 11 bytes, expected u64 (812 bytes)");
}

// Records each event as it is handed to a sink, with no masking of its own, so whatever shows up
// in its lines was already decided before the sink was called.
class CapturingSink final : public trace::Sink {
 public:
  bool enabled(trace::Level, std::string_view) const override { return true; }
  void event(trace::Level, std::string_view, std::string_view message, std::span<const trace::Field> fields) override {
    std::string line(message);
    for (const auto& f : fields) {
      line += " " + std::string(f.name) + "=" + std::string(f.value);
      // A field that still arrives marked as secret or bytes gets a suffix, which makes the exact
      // comparisons below fail.
      if (f.exposure != redact::Exposure::Plain) line += " (unmasked!)";
    }
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

TEST(Redaction, TraceSinksSeeOnlyTheMasksOfSecretAndBytesFields) {
  CapturingSink capture;
  trace::set_sink(&capture);
  trace::event(trace::Level::Trace, "orvane_core::pairing", "redeemed",
               {{"pending_id", "p1"}, trace::secret("token", "pair~abcdef"), trace::bytes("photo", "QUJDRA==")});
  trace::warn("orvane_core::pairing", "plain", {{"a", "b"}});
  // The installed sink is a local object held by pointer, so it is removed before it goes out of
  // scope.
  trace::set_sink(nullptr);
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0], "redeemed pending_id=p1 token=<redacted 11 bytes> photo=<8 bytes>");
  EXPECT_EQ(capture.lines[1], "plain a=b");

  std::FILE* mem = std::tmpfile();
  trace::TextSink text(*trace::Filter::parse("orvane_core=trace"), mem);
  trace::set_sink(&text);
  trace::event(trace::Level::Debug, "orvane_core::pairing", "redeemed", {trace::secret("code", "123-456")});
  trace::set_sink(nullptr);
  // A stream that was written to must be repositioned before it is read.
  std::rewind(mem);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, mem);
  std::fclose(mem);
  const std::string line(buf, n);
  EXPECT_NE(line.find(R"(orvane_core::pairing: redeemed code="<redacted 7 bytes>")"), std::string::npos) << line;
  // Besides finding the mask, make sure the code itself is nowhere in the line.
  EXPECT_EQ(line.find("123-456"), std::string::npos) << line;
}

}  // namespace
}  // namespace orvane
