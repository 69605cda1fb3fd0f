// SharedString reads as std::optional<std::string>: unset and set-but-empty
// stay apart through copies, moves and comparisons, and a copy is never
// changed by what is done to its source.

#include "core/base/shared_string.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

TEST(SharedString, TellsUnsetFromEmptyAsAnOptionalDoes) {
  const std::vector<std::optional<std::string>> values = {std::nullopt, "", "a", std::string(100, 'x')};
  for (const auto& a : values) {
    const SharedString s(a);
    EXPECT_EQ(s.has_value(), a.has_value());
    EXPECT_EQ(std::optional<std::string>(s), a);
    EXPECT_EQ(s.value_or("fallback"), a.value_or("fallback"));
    EXPECT_EQ(s == std::nullopt, !a);
    if (a) {
      EXPECT_TRUE(s == std::string_view(*a));
    }
    for (const auto& b : values) {
      const SharedString t(b);
      EXPECT_EQ(s == t, a == b) << a.value_or("<unset>") << " vs " << b.value_or("<unset>");
      EXPECT_EQ(s == b, a == b);
    }
  }
  EXPECT_FALSE(SharedString() == "");
  EXPECT_FALSE(SharedString("") == SharedString());
}

TEST(SharedString, ACopyKeepsItsValueWhateverItsSourceBecomes) {
  SharedString source(std::string(40, 'q'));
  SharedString copy = source;
  EXPECT_TRUE(copy.same_as(source));
  source = "other";
  EXPECT_EQ(*copy, std::string(40, 'q'));
  source.reset();
  EXPECT_EQ(*copy, std::string(40, 'q'));
  SharedString moved = std::move(copy);
  EXPECT_FALSE(copy.has_value());  // NOLINT(bugprone-use-after-move): a move leaves it unset
  EXPECT_EQ(*moved, std::string(40, 'q'));
  moved.emplace(3, 'z');
  EXPECT_EQ(*moved, "zzz");
}

// Copies made and dropped on several threads at once leave the value whole
// (the sanitizer build checks the count).
TEST(SharedString, CopiesMayBeMadeAndDroppedOnAnyThread) {
  const SharedString shared(std::string(64, 's'));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        SharedString c = shared;
        ASSERT_EQ(c->size(), 64u);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*shared, std::string(64, 's'));
}

}  // namespace
}  // namespace orvane
