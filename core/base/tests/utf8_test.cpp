#include "core/base/utf8.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Utf8, ValidityLossyRepairAndPrefix) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x92\xAA", true, "\xF0\x9F\x92\xAA"},
      {"a\xE9z", false, "a\xEF\xBF\xBDz"},             // Latin-1 byte
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"end\xE2\x82", false, "end\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
      // Long ASCII runs are checked a word at a time: a bad byte at, just
      // before and just after a word's end.
      {"01234567\xE9", false, "01234567\xEF\xBF\xBD"},
      {"0123456\xE9", false, "0123456\xEF\xBF\xBD"},
      {"012345678\xE9ghijklmn", false, "012345678\xEF\xBF\xBDghijklmn"},
      {"0123456789ghijkl\xC3\xA9ghijklmn01234567", true, "0123456789ghijkl\xC3\xA9ghijklmn01234567"},
      {"0123456\xC3\xA9ghijklmn\xC3", false, "0123456\xC3\xA9ghijklmn\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(utf8_lossy(c.text), c.lossy) << c.text;
  }
  EXPECT_EQ(utf8_prefix("\xC3\xA9t\xC3\xA9!", 3), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(utf8_prefix("ab", 160), "ab");
  EXPECT_EQ(utf8_prefix("", 1), "");
}

}  // namespace
}  // namespace orvane
