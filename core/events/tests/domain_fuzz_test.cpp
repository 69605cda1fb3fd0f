// A short, fixed-seed stand-in for the fuzz target "domain_event": written
// events and their array forms, mutated byte by byte, fed to the text entry.

#include <gtest/gtest.h>

#include <random>

#include "core/events/domain_catalog.hpp"
#include "core/events/tests/domain_fixtures.hpp"
#include "core/json/reader.hpp"
#include "fuzz/checks/domain_event.hpp"

namespace orvane {
namespace {

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  std::mt19937_64 rng(7);
  for (std::size_t k = 0; k < kDomainEventKindCount; ++k) {
    out.push_back(event_json(testing::fixture_event(k)));
    out.push_back(event_json(testing::random_event(rng, k)));
  }
  out.push_back(R"(["thingRankSet","e","t","r","i","ts"])");
  out.push_back(R"({"id":"e","type":"roomAttentionSet","room_thing_id":"c","install_id":"i","state":"s","timestamp":"t"})");
  out.push_back(R"({"type":"installGroupingClaimed","claim":["distinctPerson","L",null],"context":{"kind":0}})");
  return out;
}

std::string mutate(std::string s, std::mt19937_64& rng) {
  static constexpr std::string_view kBytes = "{}[]\",:0123456789-+.eEtruefalsn\\u \n\t\x01\xc3\xa9\xff";
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    const char b = kBytes[rng() % kBytes.size()];
    switch (rng() % 5) {
      case 0: if (at < s.size()) s[at] = b; break;
      case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), b); break;
      case 2: if (at < s.size()) s.erase(at, 1 + rng() % 8); break;
      case 3: s.resize(at); break;
      case 4: if (at < s.size()) s.insert(at, s.substr(at, rng() % 24)); break;
    }
  }
  return s;
}

TEST(DomainEventFuzz, MutatedEventsKeepTheInvariants) {
  const auto corpus = seeds();
  std::mt19937_64 rng(0x5eed);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string input = mutate(corpus[rng() % corpus.size()], rng);
    if (read_domain_event_text(input)) ++accepted;
    auto broken = fuzz::check_domain_event(input);
    ASSERT_FALSE(broken) << *broken << "\ninput: " << input;
  }
  // The mutations must leave some inputs readable, or the check proves little.
  EXPECT_GT(accepted, 100);
}

// One value of a written event, cut out of its text.
struct Value {
  std::string head, value, tail;
};

// The values of the fields `pick` selects, from random events of every kind.
template <class Pick>
std::vector<Value> written_values(std::uint64_t seed, Pick pick) {
  std::vector<Value> values;
  std::mt19937_64 rng(seed);
  for (std::size_t k = 0; k < kDomainEventKindCount; ++k) {
    for (int round = 0; round < 4; ++round) {
      const std::string text = event_json(testing::random_event(rng, k));
      for (const FieldDescriptor& f : kind_descriptor(k).fields) {
        if (!pick(f.type)) continue;
        const std::size_t at = text.find(f.json_prefix);
        if (at == std::string::npos) continue;
        const std::size_t from = at + f.json_prefix.size();
        json::JsonReader r(text);
        r.seek(from);
        EXPECT_TRUE(r.skip_value());
        values.push_back({text.substr(0, from), text.substr(from, r.offset() - from), text.substr(r.offset())});
      }
    }
  }
  return values;
}

// Mutates one value at a time with bytes of `bytes`, checking every input;
// the count of inputs accepted.
int mutate_values(const std::vector<Value>& values, std::string_view bytes, std::mt19937_64& rng) {
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const Value& v = values[rng() % values.size()];
    std::string value = v.value;
    for (int e = 1 + static_cast<int>(rng() % 3); e > 0; --e) {
      const std::size_t at = value.empty() ? 0 : rng() % (value.size() + 1);
      const char b = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
        case 0: if (at < value.size()) value[at] = b; break;
        case 1: value.insert(value.begin() + static_cast<std::ptrdiff_t>(at), b); break;
        case 2: if (at < value.size()) value.erase(at, 1); break;
      }
    }
    const std::string input = v.head + value + v.tail;
    if (read_domain_event_text(input)) ++accepted;
    auto broken = fuzz::check_domain_event(input);
    EXPECT_FALSE(broken) << *broken << "\ninput: " << input;
    if (broken) break;
  }
  return accepted;
}

// The direct path reads numbers, booleans and nulls of written text
// itself: mutations kept inside one such value, checked against the
// general and the buffered path.
TEST(DomainEventFuzz, MutatedValuesKeepTheInvariants) {
  const auto values = written_values(0x7a1e, [](FieldType t) {
    return t != FieldType::Text && t != FieldType::Claim && t != FieldType::Context;
  });
  ASSERT_GT(values.size(), 100u);
  std::mt19937_64 rng(0x7a1e);
  EXPECT_GT(mutate_values(values, "0123456789-+.eEtruefalsn\" ,}", rng), 1000);
}

// So does it texts with one-letter escapes and the nested grouping records
// in their written shapes; everything else goes to the general path.
TEST(DomainEventFuzz, MutatedStringsAndRecordsKeepTheInvariants) {
  auto values = written_values(0x57e1, [](FieldType t) {
    return t == FieldType::Text || t == FieldType::OptText || t == FieldType::Claim || t == FieldType::Context;
  });
  ASSERT_GT(values.size(), 100u);
  // Escaped variants of some texts, for the decoding of escapes.
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; i += 7) {
    if (values[i].value.starts_with('"')) {
      values.push_back({values[i].head, R"("a\"b\\c\/d\n\t\r\b\f")", values[i].tail});
      values.push_back({values[i].head, R"("\"é\u00e9\ud83d\ude00")", values[i].tail});
    }
  }
  std::mt19937_64 rng(0x57e1);
  static constexpr std::string_view kBytes = "\"\\/bfnrtul0aA:{},[]kind \x01\x7f\xc3\xa9\xff";
  EXPECT_GT(mutate_values(values, kBytes, rng), 1000);
}

}  // namespace
}  // namespace orvane
