#pragma once
// Table-driven reader of record fields, shared by the readers of domain
// events, commands, queries and nested records.
//
// A record kind is described once by a table of FieldSpec (declaration
// order = array-form order). The reader fills a default-constructed record
// from the object form (members in the order the caller holds them) or from
// the array form (elements in field order), with the message families of
// describe.hpp:
//   - a member whose key (or alias) names no field is skipped unread;
//   - a field met twice: "duplicate field `k`" (k the declared key), before
//     the second value is looked at;
//   - a value error stops the walk at once, so it wins over a missing field;
//   - after the walk, the first required field not met in declaration order:
//     "missing field `k`";
//   - array form too short: "invalid length N, expected <expecting> with M
//     elements" (" element" when M == 1); too long: "invalid length T,
//     expected M elements in sequence" ("1 element in sequence").
//
// Thread-safe: pure functions over their arguments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/describe.hpp"
#include "core/json/value.hpp"

namespace orvane::json {

enum class Presence : std::uint8_t {
  // Must be met in the object form; a missing element is a length error.
  Required,
  // A missing key (or a null, which the field's value reader takes) leaves the
  // record's initial value (none).
  Optional,
  // A missing key gives the default (set_default, or the record's initial
  // value); a null is read by the value reader like any other value.
  Default,
};

// How the count of a too-short array is reported.
enum class ShortArrayCount : std::uint8_t {
  // The index of the first field that must be present (domain events).
  FieldIndex,
  // The number of field elements present (commands, queries).
  ElementsPresent,
};

struct FieldSpec {
  std::string_view key;
  // A second key selecting the same field; empty for none.
  std::string_view alias;
  Presence presence = Presence::Required;
  // Whether the array form may end before this field.
  bool may_be_left_off = false;
  // Reads one value into the field of `record`.
  Result<void> (*read)(BufferedValue&& value, void* record) = nullptr;
  // Sets the default when the field is not met; nullptr keeps the initial value.
  void (*set_default)(void* record) = nullptr;
  // For fields whose reader takes any JSON string as it stands: stores the
  // decoded text, so a reader of JSON text copies it once, straight from the
  // text. nullptr: every value goes through `read`.
  void (*take_text)(std::string_view text, void* record) = nullptr;
};

struct StructShape {
  std::span<const FieldSpec> fields;
  // The record's name in messages: "struct variant DomainEvent::ThingCreated",
  // "struct GovernedFieldPatchDto".
  std::string_view expecting;
  ShortArrayCount short_count = ShortArrayCount::FieldIndex;
};

// One record's object form read member by member: which fields were met, and
// the rules of duplicates, missing fields and defaults. The readers of
// buffered members and of JSON text share it.
class FieldWalk {
 public:
  FieldWalk(const StructShape& shape, void* record) : fields_(shape.fields), record_(record) {}

  // The field `key` (or its alias) selects, or nullopt for a key to skip.
  // Writers put members in declaration order, so the search starts behind
  // the field found last.
  std::optional<std::size_t> field_of(std::string_view key) {
    const std::size_t n = fields_.size();
    std::size_t i = next_;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (i == n) i = 0;
      const FieldSpec& f = fields_[i];
      if (f.key == key || (!f.alias.empty() && f.alias == key)) {
        next_ = i + 1;
        return i;
      }
    }
    return std::nullopt;
  }
  // The field the next member most likely selects: the one after the field
  // found last.
  std::size_t predicted() const { return next_ < fields_.size() ? next_ : 0; }
  // Notes that a member selected field i, found without field_of.
  void found(std::size_t i) { next_ = i + 1; }
  // Marks field i met; meeting it again fails with "duplicate field `k`".
  Result<void> meet(std::size_t i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (met_ & bit) return fail(duplicate_field(fields_[i].key));
    met_ |= bit;
    return {};
  }
  // Reads a value into field i.
  Result<void> take(std::size_t i, BufferedValue&& value) { return fields_[i].read(std::move(value), record_); }
  // Whether field i takes a JSON string as it stands (take_text).
  bool takes_text(std::size_t i) const { return fields_[i].take_text != nullptr; }
  void take_text(std::size_t i, std::string_view text) { fields_[i].take_text(text, record_); }
  // After the last member: "missing field `k`" for the first required field
  // not met, in declaration order; the others not met take their defaults.
  Result<void> finish();

 private:
  std::span<const FieldSpec> fields_;
  void* record_;
  std::uint64_t met_ = 0;
  std::size_t next_ = 0;
};

// Object form: visits `members` in their order and moves values out of them.
Result<void> read_struct_members(const StructShape& shape, std::span<Member> members, void* record);
// Array form: the field elements (the tag, if any, already taken off).
Result<void> read_struct_elements(const StructShape& shape, std::span<BufferedValue> elements, void* record);
// Either form, by the value's type; any other value fails with
// "invalid type: U, expected <expecting>".
Result<void> read_struct_value(const StructShape& shape, BufferedValue&& value, void* record);

// Sorts members by key in ascending byte order, keeping only the last of
// repeated keys: the view of an object as a parsed map.
void sort_members_last_wins(Object& members);

// Index of `text` in `names`, compared byte for byte.
std::optional<std::size_t> match_name(std::string_view text, std::span<const std::string_view> names);

// "<expecting> with M elements" / "... with 1 element".
std::string with_elements(std::string_view expecting, std::size_t m);

// --- value readers (the expectation in their invalid-type errors) ---
Result<std::string> read_text(BufferedValue&& v);                      // "a string"
Result<std::optional<std::string>> read_opt_text(BufferedValue&& v);   // null -> none
Result<bool> read_bool(BufferedValue&& v);                             // "a boolean"
Result<std::uint32_t> read_u32(BufferedValue&& v);                     // "u32"
Result<std::uint64_t> read_u64(BufferedValue&& v);                     // "u64"
Result<std::uint64_t> read_usize(BufferedValue&& v);                   // "usize"
Result<std::optional<std::uint32_t>> read_opt_u32(BufferedValue&& v);
Result<std::optional<std::uint64_t>> read_opt_u64(BufferedValue&& v);
Result<std::int32_t> read_i32(BufferedValue&& v);                      // "i32"
Result<std::optional<std::int32_t>> read_opt_i32(BufferedValue&& v);
Result<std::int64_t> read_i64(BufferedValue&& v);                      // "i64"
Result<double> read_f64(BufferedValue&& v);                            // "f64"; integers convert
Result<std::optional<double>> read_opt_f64(BufferedValue&& v);
// "a sequence"; each element "a string".
Result<std::vector<std::string>> read_text_list(BufferedValue&& v);
// The value itself, unchecked.
inline Result<BufferedValue> read_any(BufferedValue&& v) { return std::move(v); }

// --- building tables ---
namespace detail {
template <class C, class T>
C class_of(T C::*);
}  // namespace detail

// Stores Reader(value) into `Member` of the record.
template <auto Member, auto Reader>
Result<void> read_into(BufferedValue&& value, void* record) {
  using R = decltype(detail::class_of(Member));
  auto r = Reader(std::move(value));
  if (!r) return fail(std::move(r.error()));
  static_cast<R*>(record)->*Member = std::move(*r);
  return {};
}

template <auto Member>
void assign_text(std::string_view text, void* record) {
  using R = decltype(detail::class_of(Member));
  // Built at its size and moved in: cheaper than assign's general path.
  static_cast<R*>(record)->*Member = std::string(text.data(), text.size());
}

template <auto Member>
void assign_opt_text(std::string_view text, void* record) {
  using R = decltype(detail::class_of(Member));
  (static_cast<R*>(record)->*Member).emplace(text);
}

// The take_text of a field read by Reader: set for the readers that keep any
// string as it stands.
template <auto Member, auto Reader>
constexpr auto text_taker() -> void (*)(std::string_view, void*) {
  if constexpr (std::is_same_v<decltype(Reader), decltype(&read_text)>) {
    if constexpr (Reader == &read_text) return &assign_text<Member>;
  } else if constexpr (std::is_same_v<decltype(Reader), decltype(&read_opt_text)>) {
    if constexpr (Reader == &read_opt_text) return &assign_opt_text<Member>;
  }
  return nullptr;
}

// A field table row: field<&Rec::member, read_text>("key", Presence::Required).
template <auto Member, auto Reader>
constexpr FieldSpec field(std::string_view key, Presence presence = Presence::Required, bool may_be_left_off = false,
                          std::string_view alias = {}) {
  return FieldSpec{key,     alias, presence, may_be_left_off, &read_into<Member, Reader>,
                   nullptr, text_taker<Member, Reader>()};
}

template <auto Member, auto Default>
void set_member_default(void* record) {
  using R = decltype(detail::class_of(Member));
  static_cast<R*>(record)->*Member = Default();
}

// A defaulted field whose default comes from Default() (e.g. "thing").
template <auto Member, auto Reader, auto Default>
constexpr FieldSpec field_default(std::string_view key, bool may_be_left_off = false, std::string_view alias = {}) {
  return FieldSpec{key,
                   alias,
                   Presence::Default,
                   may_be_left_off,
                   &read_into<Member, Reader>,
                   &set_member_default<Member, Default>,
                   text_taker<Member, Reader>()};
}

// Reads a record type R with a table of fields; `R` must be default-constructible.
template <class R>
Result<R> read_record(const StructShape& shape, BufferedValue&& value) {
  R record{};
  if (auto r = read_struct_value(shape, std::move(value), &record); !r) return fail(std::move(r.error()));
  return record;
}

}  // namespace orvane::json
