/*
 * Fills records from buffered JSON values by walking a table of fields, and holds the value
 * readers such a table can name for text, booleans, numbers and text lists. An object goes through
 * a FieldWalk, which looks up keys, marks fields met and reads their values, until finish settles
 * the fields left over. An array pairs elements with fields by index and needs no FieldWalk.
 * Values are moved out of the input, and the first error ends the read with the record possibly
 * partly filled.
 */
#include "core/json/record_reader.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace orvane::json {
namespace {

void apply_default(const FieldSpec& f, void* record) {
  if (f.set_default != nullptr) f.set_default(record);
}

}  // namespace

std::string with_elements(std::string_view expecting, std::size_t m) {
  return fmt::format("{} with {} {}", expecting, m, m == 1 ? "element" : "elements");
}

Result<void> FieldWalk::finish() {
  // Only the fields not met, lowest index (declaration order) first.
  const std::size_t n = fields_.size();
  // met_ has one bit per field, so a table can hold at most 64 fields. With 3 fields the mask is
  // 0b111; if fields 0 and 2 were met, unmet is 0b010. A full table takes the all-ones branch
  // because shifting a 64-bit value by 64 is undefined.
  std::uint64_t unmet = ~met_ & (n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
  // Each round clears the lowest set bit. The loop test also keeps zero away from __builtin_ctzll,
  // whose result is undefined for it.
  for (; unmet != 0; unmet &= unmet - 1) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(unmet));
    switch (fields_[i].presence) {
      case Presence::Required: return fail(missing_field(fields_[i].key));
      case Presence::Optional: break;
      case Presence::Default: apply_default(fields_[i], record_); break;
    }
  }
  return {};
}

Result<void> read_struct_members(const StructShape& shape, std::span<Member> members, void* record) {
  FieldWalk walk(shape, record);
  for (auto& m : members) {
    auto idx = walk.field_of(m.key);
    if (!idx) continue;
    if (auto r = walk.meet(*idx); !r) return r;
    if (auto r = walk.take(*idx, std::move(m.value)); !r) return r;
  }
  return walk.finish();
}

// Presence is not consulted here: only may_be_left_off decides whether a field may lack an
// element, so an Optional field without it still gives a length error.
Result<void> read_struct_elements(const StructShape& shape, std::span<BufferedValue> elements, void* record) {
  const auto fields = shape.fields;
  const std::size_t m = fields.size();
  for (std::size_t i = 0; i < m; ++i) {
    if (i < elements.size()) {
      if (auto r = fields[i].read(std::move(elements[i]), record); !r) return r;
      continue;
    }
    if (fields[i].may_be_left_off) {
      apply_default(fields[i], record);
      continue;
    }
    // With fields a, b, c, where only b may be left off, and one element given, the loop stops at
    // c: FieldIndex reports 2, ElementsPresent reports 1.
    const std::size_t count = shape.short_count == ShortArrayCount::FieldIndex ? i : elements.size();
    return fail(invalid_length(count, with_elements(shape.expecting, m)));
  }
  // Checked after the fields are read, so a bad value among the first m elements is reported ahead
  // of the surplus.
  if (elements.size() > m) {
    return fail(invalid_length(elements.size(), m == 1 ? std::string("1 element in sequence")
                                                       : fmt::format("{} elements in sequence", m)));
  }
  return {};
}

Result<void> read_struct_value(const StructShape& shape, BufferedValue&& value, void* record) {
  if (value.is_object()) return read_struct_members(shape, value.as_object(), record);
  if (value.is_list()) return read_struct_elements(shape, value.as_list(), record);
  return fail(invalid_type(value, shape.expecting));
}

void sort_members_last_wins(Object& members) {
  // The sort must be stable: equal keys keep their input order, which makes the end of each run
  // the member given last.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  // Keep the last member of each run of equal keys.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Keys b, a, b sort to a, b, b; the first b is skipped here and the second moves down to index
    // 1, leaving two members.
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    // The test avoids moving a member onto itself, which could lose its contents.
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

std::optional<std::size_t> match_name(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

Result<std::string> read_text(BufferedValue&& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::move(v.as_string());
}

Result<std::optional<std::string>> read_opt_text(BufferedValue&& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::optional<std::string>(std::move(v.as_string()));
}

Result<bool> read_bool(BufferedValue&& v) {
  if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
  return v.as_bool();
}

namespace {
// A negative integer or one above max is an invalid value, while a float is an invalid type even
// when whole: for u32, 4294967296 fails the first way and 1.0 the second.
Result<std::uint64_t> read_unsigned(const BufferedValue& v, std::uint64_t max, std::string_view name) {
  if (v.is_u64()) {
    if (v.as_u64() > max) return fail(invalid_value(unexpected_u64(v.as_u64()), name));
    return v.as_u64();
  }
  if (v.is_i64()) return fail(invalid_value(unexpected_i64(v.as_i64()), name));
  return fail(invalid_type(v, name));
}

// max must not be negative, since it is cast to unsigned for the comparison. The i64 branch checks
// only min, relying on non-negative integers being held as u64.
Result<std::int64_t> read_signed(const BufferedValue& v, std::int64_t min, std::int64_t max, std::string_view name) {
  if (v.is_u64()) {
    if (v.as_u64() > static_cast<std::uint64_t>(max)) return fail(invalid_value(unexpected_u64(v.as_u64()), name));
    return static_cast<std::int64_t>(v.as_u64());
  }
  if (v.is_i64()) {
    if (v.as_i64() < min) return fail(invalid_value(unexpected_i64(v.as_i64()), name));
    return v.as_i64();
  }
  return fail(invalid_type(v, name));
}
}  // namespace

Result<std::uint32_t> read_u32(BufferedValue&& v) {
  auto r = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return fail(std::move(r.error()));
  return static_cast<std::uint32_t>(*r);
}

Result<std::uint64_t> read_u64(BufferedValue&& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Same range as read_u64; only the name in the error messages differs.
Result<std::uint64_t> read_usize(BufferedValue&& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
}

Result<std::optional<std::uint32_t>> read_opt_u32(BufferedValue&& v) {
  if (v.is_null()) return std::optional<std::uint32_t>();
  auto r = read_u32(std::move(v));
  if (!r) return fail(std::move(r.error()));
  return std::optional<std::uint32_t>(*r);
}

Result<std::optional<std::uint64_t>> read_opt_u64(BufferedValue&& v) {
  if (v.is_null()) return std::optional<std::uint64_t>();
  auto r = read_u64(std::move(v));
  if (!r) return fail(std::move(r.error()));
  return std::optional<std::uint64_t>(*r);
}

Result<std::int32_t> read_i32(BufferedValue&& v) {
  auto r = read_signed(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
  if (!r) return fail(std::move(r.error()));
  return static_cast<std::int32_t>(*r);
}

Result<std::optional<std::int32_t>> read_opt_i32(BufferedValue&& v) {
  if (v.is_null()) return std::optional<std::int32_t>();
  auto r = read_i32(std::move(v));
  if (!r) return fail(std::move(r.error()));
  return std::optional<std::int32_t>(*r);
}

Result<std::int64_t> read_i64(BufferedValue&& v) {
  return read_signed(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

// Integers beyond 2^53 may be rounded to the nearest double without an error: 9007199254740993
// becomes 9007199254740992.
Result<double> read_f64(BufferedValue&& v) {
  if (v.is_f64()) return v.as_f64();
  if (v.is_u64()) return static_cast<double>(v.as_u64());
  if (v.is_i64()) return static_cast<double>(v.as_i64());
  return fail(invalid_type(v, "f64"));
}

Result<std::optional<double>> read_opt_f64(BufferedValue&& v) {
  if (v.is_null()) return std::optional<double>();
  auto r = read_f64(std::move(v));
  if (!r) return fail(std::move(r.error()));
  return std::optional<double>(*r);
}

// A null element fails like any other non-string, and one bad element discards the whole list.
Result<std::vector<std::string>> read_text_list(BufferedValue&& v) {
  if (!v.is_list()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.as_list().size());
  for (auto& e : v.as_list()) {
    auto s = read_text(std::move(e));
    if (!s) return fail(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace orvane::json
