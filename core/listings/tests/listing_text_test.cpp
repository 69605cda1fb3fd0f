// The subject hint of a listing and the tags of its subject text.

#include "core/listings/listing_text.hpp"

#include <gtest/gtest.h>

namespace orvane::listings {
namespace {

TEST(SubjectHint, DirectionLabelAndSubject) {
  struct Case {
    std::string direction;
    std::optional<std::string> subject;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"offer", "Fresh apples", "Offer \u00b7 Fresh apples"},
      {"  OFFER ", " Fresh apples ", "Offer \u00b7 Fresh apples"},
      {"want", "ladder", "Request \u00b7 ladder"},
      {"request", "ladder", "Request \u00b7 ladder"},
      {"sell", "bike", "Sell \u00b7 bike"},
      {"SELL", "bike", "Sell \u00b7 bike"},
      {"", "bike", "Listing \u00b7 bike"},
      {"   ", "bike", "Listing \u00b7 bike"},
      // The German sharp s upper-cases to two letters.
      {"\u00dfwap", "bike", "SSwap \u00b7 bike"},
      {"offer", std::nullopt, "Offer \u00b7 Untitled subject"},
      {"offer", "  ", "Offer \u00b7 Untitled subject"},
      {"offer", "0f8fad5b-d9cb-469f-a165-70867728950e", "Offer \u00b7 Untitled subject"},
      {"offer", "0F8FAD5B-D9CB-469F-A165-70867728950E", "Offer \u00b7 Untitled subject"},
      // Dashes in place but a letter that is no hex digit: a subject.
      {"offer", "0f8fad5b-d9cb-469f-a165-70867728950g", "Offer \u00b7 0f8fad5b-d9cb-469f-a165-70867728950g"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_listing_subject_hint(c.direction, c.subject), c.hint) << "'" << c.direction << "'";
  }
}

TEST(SubjectTags, WordsStrippedLowerCasedAndAtLeastThreeBytes) {
  struct Case {
    std::string text;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {"a fresh, re-used and an \u00e9clair", {"fresh", "re-used", "and", "\u00e9clair"}},
      {"abc ABC aBc", {"abc", "abc", "abc"}},
      {"  \u00c9CLAIRS!!  (big)\tok", {"\u00e9clairs", "big"}},
      {"\u00a0caf\u00e9\u2003x2 42kg", {"caf\u00e9", "42kg"}},
      {"--- !!! ??", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(subject_tags(c.text), c.tags) << c.text;
}

}  // namespace
}  // namespace orvane::listings
