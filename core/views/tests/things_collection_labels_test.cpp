// Default, coordination and placeholder names of Things collections.

#include "core/views/things_collection_labels.hpp"

#include <gtest/gtest.h>

namespace orvane::views {
namespace {

TEST(DefaultCollectionLabel, NumberFromTheUuidStaysInRange) {
  const std::uint8_t zero[16] = {};
  const std::uint8_t ones[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const std::uint8_t small[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x23, 0x28};  // 9000
  const std::uint8_t just_below[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x23, 0x27};
  EXPECT_EQ(things_collection_label_number(zero), 1000u);
  EXPECT_EQ(things_collection_label_number(small), 1000u);
  EXPECT_EQ(things_collection_label_number(just_below), 9999u);
  // 2^128 - 1 is 7455 modulo 9000: all sixteen bytes take part.
  EXPECT_EQ(things_collection_label_number(ones), 8455u);
  for (int i = 0; i < 200; ++i) {
    const std::string label = default_things_collection_label();
    ASSERT_EQ(label.size(), 11u) << label;
    ASSERT_EQ(label.substr(0, 7), "Things-");
    const int n = std::stoi(label.substr(7));
    EXPECT_GE(n, 1000);
    EXPECT_LE(n, 9999);
  }
}

TEST(CoordinationLabel, NamesAndOrdinal) {
  EXPECT_EQ(coordination_collection_label(std::string(" Ann "), std::string("   "), 0), "Ann #1");
  EXPECT_EQ(coordination_collection_label(std::nullopt, std::nullopt, 7), "#7");
  EXPECT_EQ(coordination_collection_label(std::string("Ann"), std::string(" Bo "), 2), "Ann \xC2\xB7 Bo #2");
  EXPECT_EQ(coordination_collection_label(std::nullopt, std::string("Bo"), 3), "Bo #3");
}

TEST(PlaceholderLabel, Cases) {
  struct Case {
    const char* label;
    bool placeholder;
  };
  const Case cases[] = {
      {"", true},
      {"  COORDINATION  ", true},
      {"Coordination \xC2\xB7 1a2b3c4d", true},
      {"coordination \xC2\xB7", true},  // exactly the 15-byte prefix
      {"Coordination team", false},
      {"0a1B2c3D", true},
      {"0a1b2c3g", false},
      {"Coordinatio", false},
      {"Family", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_placeholder_coordination_label(c.label), c.placeholder) << c.label;
}

}  // namespace
}  // namespace orvane::views
