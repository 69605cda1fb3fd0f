/*
 * Builds sample events for the writer and reader tests without a hand-written case for each kind.
 * Both public functions share one template that makes an event of the wanted kind, walks the
 * kind's field descriptors and lets a callback store each value through an untyped base pointer.
 * One callback computes values from the kind and the field's position; the other draws them from
 * the caller's generator, so the same seed and order of calls give the same events.
 */
#include <fmt/format.h>

#include <limits>
#include <string>

#include "core/events/domain_catalog.hpp"
#include "core/events/tests/domain_fixtures.hpp"

namespace orvane::testing {
namespace {

// A text holding every kind of byte the string writer treats specially.
constexpr std::string_view kTricky = "q\"b\\s/l\nt\tc\x01u\x1f" "d\x7f" "e\xc3\xa9" "z\xe2\x82\xac" "g\xf0\x9f\x98\x80";

// `pick` gets the struct inside the event, one descriptor and the field's position. It must store
// through the C++ type that belongs to `f.type`: the base is a bare `void*`, so the compiler can't
// check the match.
template <class Pick>
DomainEvent build(std::size_t kind, Pick&& pick) {
  DomainEvent ev = make_event_of_kind(kind);
  void* base = event_struct(ev);
  const KindDescriptor& kd = kind_descriptor(kind);
  for (std::size_t i = 0; i < kd.fields.size(); ++i) pick(base, kd.fields[i], i);
  return ev;
}

}  // namespace

DomainEvent fixture_event(std::size_t kind) {
  return build(kind, [kind](void* base, const FieldDescriptor& f, std::size_t i) {
    // Neighbouring fields alternate: kind 4 fills an optional at position 2 (sum 6) and leaves one
    // at position 3 (sum 7) as it was made.
    const bool present = (kind + i) % 2 == 0;
    std::string text = fmt::format("{}-{}", f.key, kind);
    // Kind 10 takes this text at position 2, as 10 % 7 is 3; kind 5 gets an empty text at position
    // 1. The positions differ, so neither line undoes the other.
    if (kind % 7 == 3 && i == 2) text = std::string(kTricky);
    if (kind % 11 == 5 && i == 1) text.clear();
    switch (f.type) {
      case FieldType::Text: field_ref<std::string>(base, f) = text; break;
      case FieldType::OptText:
        if (present) field_ref<std::optional<std::string>>(base, f) = text;
        break;
      case FieldType::Bool: field_ref<bool>(base, f) = present; break;
      case FieldType::U32:
        field_ref<std::uint32_t>(base, f) = kind % 2 ? std::numeric_limits<std::uint32_t>::max() : 0;
        break;
      case FieldType::U64:
      case FieldType::USize:
        field_ref<std::uint64_t>(base, f) = kind % 2 ? std::numeric_limits<std::uint64_t>::max() : kind * 1000 + i;
        break;
      case FieldType::OptU32:
        if (present) field_ref<std::optional<std::uint32_t>>(base, f) = static_cast<std::uint32_t>(640 + i);
        break;
      case FieldType::OptU64:
        if (present) field_ref<std::optional<std::uint64_t>>(base, f) = 0;
        break;
      case FieldType::Claim:
        if (kind % 2 == 0) {
          field_ref<InstallGroupingClaim>(base, f) = DistinctPerson{"Lab \"top\"", std::nullopt};
        } else {
          field_ref<InstallGroupingClaim>(base, f) = SamePersonAsClaimer{};
        }
        break;
      case FieldType::Context:
        if (kind % 2 == 0) field_ref<InstallGroupingContext>(base, f) = PairJoin{"inv-1"};
        break;
    }
  });
}

namespace {

std::string random_text(std::mt19937_64& rng) {
  // Pieces are appended whole, so no multi-byte character is cut and the result stays valid UTF-8.
  // Between zero and eleven are drawn, so empty texts occur too.
  static constexpr std::string_view kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f",
                                                 "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xcc\x81",
                                                 "id-", "2024-05-01T10:00:00Z", "{\"k\":[1,2]}"};
  std::string s;
  const std::size_t n = rng() % 12;
  for (std::size_t i = 0; i < n; ++i) s.append(kPieces[rng() % std::size(kPieces)]);
  return s;
}

std::uint64_t random_u64(std::mt19937_64& rng) {
  // Zero and the maximum each have a case of their own. Cast to 32 bits the maximum becomes
  // 4294967295, so U32 fields reach their upper end as well.
  switch (rng() % 4) {
    case 0: return 0;
    case 1: return std::numeric_limits<std::uint64_t>::max();
    case 2: return rng() % 1000;
    default: return rng();
  }
}

std::optional<std::string> random_optional_text(std::mt19937_64& rng) {
  if (rng() % 3 == 0) return std::nullopt;
  return random_text(rng);
}

}  // namespace

DomainEvent random_event(std::mt19937_64& rng, std::size_t kind) {
  return build(kind, [&rng](void* base, const FieldDescriptor& f, std::size_t) {
    switch (f.type) {
      case FieldType::Text: field_ref<std::string>(base, f) = random_text(rng); break;
      case FieldType::OptText: field_ref<std::optional<std::string>>(base, f) = random_optional_text(rng); break;
      case FieldType::Bool: field_ref<bool>(base, f) = rng() % 2; break;
      case FieldType::U32: field_ref<std::uint32_t>(base, f) = static_cast<std::uint32_t>(random_u64(rng)); break;
      case FieldType::U64:
      case FieldType::USize: field_ref<std::uint64_t>(base, f) = random_u64(rng); break;
      case FieldType::OptU32:
        if (rng() % 2) field_ref<std::optional<std::uint32_t>>(base, f) = static_cast<std::uint32_t>(random_u64(rng));
        break;
      case FieldType::OptU64:
        if (rng() % 2) field_ref<std::optional<std::uint64_t>>(base, f) = random_u64(rng);
        break;
      case FieldType::Claim:
        if (rng() % 2) {
          field_ref<InstallGroupingClaim>(base, f) = SamePersonAsClaimer{};
        } else {
          // Braces evaluate the two draws left to right, which keeps the record the same for a
          // given seed.
          field_ref<InstallGroupingClaim>(base, f) = DistinctPerson{random_text(rng), random_optional_text(rng)};
        }
        break;
      case FieldType::Context:
        field_ref<InstallGroupingContext>(base, f) = PairJoin{random_optional_text(rng)};
        break;
    }
  });
}

}  // namespace orvane::testing
