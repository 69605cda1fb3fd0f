/*
 * Pins the base64 writer and reader to exact text. One test encodes each input and decodes the
 * result back to the same bytes, while the other gives the decoder malformed text and compares the
 * whole error message.
 */
#include "core/blobs/base64.hpp"

#include <gtest/gtest.h>

namespace orvane::blobs {
namespace {

TEST(Base64, WritesThePaddedStandardAlphabet) {
  struct Case {
    std::string_view in, out;
  };
  // The bytes fb ff split into the six-bit values 62, 63 and 60, which gives "+/8=" and so reaches
  // both symbols of the alphabet.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foobar", "Zm9vYmFy"}, Case{"\xfb\xff", "+/8="}}) {
    EXPECT_EQ(to_base64(c.in), c.out) << c.in;
    auto back = from_base64(c.out);
    ASSERT_TRUE(back.has_value()) << c.out;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.in);
  }
}

TEST(Base64, RefusesEverythingButTheCanonicalText) {
  struct Case {
    std::string_view text, error;
  };
  // In "Zh==" the h is 33, binary 100001, whose low four bits belong to no byte and must be zero.
  for (const Case& c : {Case{"Zg=", "invalid length"}, Case{"Zg", "invalid length"}, Case{"Zm9v\n", "invalid length"},
                        Case{"Zm 9", "invalid character at offset 2"}, Case{"Zh==", "non-canonical trailing bits"},
                        Case{"Zm9=", "non-canonical trailing bits"}, Case{"Z===", "invalid padding"},
                        Case{"Zg==Zm9v", "invalid padding"}, Case{"Zm-v", "invalid character at offset 2"}}) {
    auto r = from_base64(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace orvane::blobs
