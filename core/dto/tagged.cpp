/*
 * Resolves the tag of a record to a variant index and hands the rest back as spans into the
 * caller's value. split_tagged finds the tag, read_tag turns it into an index, and the caller
 * reads the fields from the spans, which hold only while that value lives and its containers keep
 * their size. normalise_as_map therefore belongs before the split: it reorders and shrinks the
 * vectors the spans point into. The debug helpers append to the caller's string, so a rendering is
 * built up in one buffer.
 */
#include "core/dto/tagged.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/describe.hpp"
#include "core/json/record_reader.hpp"

namespace orvane::dto {

Result<std::size_t> read_tag(const json::BufferedValue& tag, std::span<const std::string_view> names, TagIndex index) {
  if (tag.is_string()) {
    if (auto i = json::match_name(tag.as_string(), names)) return *i;
    return fail(json::unknown_variant(tag.as_string(), names));
  }
  if (index == TagIndex::NamesOrIndex && tag.is_u64()) {
    // Compared before the cast, so a huge index is refused and not truncated; with 98 names, 97
    // passes and 98 fails.
    if (tag.as_u64() < names.size()) return static_cast<std::size_t>(tag.as_u64());
    return fail(json::invalid_value(json::unexpected_u64(tag.as_u64()),
                                    fmt::format("variant index 0 <= i < {}", names.size())));
  }
  return fail(json::invalid_type(tag, "variant identifier"));
}

Result<TagSplit> split_tagged(json::BufferedValue& v, std::string_view tag_key, std::string_view expecting,
                              std::span<const std::string_view> names, TagIndex index) {
  TagSplit split;
  if (v.is_object()) {
    auto& members = v.as_object();
    bool seen = false;
    for (const auto& m : members) {
      // The scan goes on past the first tag so that a second one is reported; an unreadable first
      // tag returns before that.
      if (m.key != tag_key) continue;
      if (seen) return fail(json::duplicate_field(tag_key));
      auto variant = read_tag(m.value, names, index);
      if (!variant) return fail(std::move(variant.error()));
      split.variant = *variant;
      seen = true;
    }
    if (!seen) return fail(json::missing_field(tag_key));
    split.members = members;
    return split;
  }
  if (v.is_list()) {
    auto& elements = v.as_list();
    if (elements.empty()) return fail(json::missing_field(tag_key));
    auto variant = read_tag(elements.front(), names, index);
    if (!variant) return fail(std::move(variant.error()));
    split.variant = *variant;
    split.positional = true;
    split.elements = std::span<json::BufferedValue>(elements).subspan(1);
    return split;
  }
  return fail(json::invalid_type(v, expecting));
}

Error unit_variant_length(std::size_t n) { return json::invalid_length(n, "0 elements in sequence"); }

namespace {

// Records hold a handful of members: a stable insertion sort needs no scratch
// buffer, and an object already in order costs one pass.
void sort_small_last_wins(json::Object& members) {
  bool ordered = true;
  // Strict comparison: equal neighbours count as unordered, so an object with repeats reaches the
  // removal below.
  for (std::size_t i = 1; i < members.size() && ordered; ++i) ordered = members[i - 1].key < members[i].key;
  if (ordered) return;
  if (members.size() > 32) {
    json::sort_members_last_wins(members);
    return;
  }
  for (std::size_t i = 1; i < members.size(); ++i) {
    // j stops behind an equal key, so repeats keep their input order, which the last-wins pass
    // relies on.
    std::size_t j = i;
    while (j > 0 && members[i].key < members[j - 1].key) --j;
    if (j != i) std::rotate(members.begin() + static_cast<std::ptrdiff_t>(j), members.begin() + static_cast<std::ptrdiff_t>(i),
                            members.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Drops an entry when the next has the same key: a=1, a=2, b=3 becomes a=2, b=3.
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

}  // namespace

void normalise_as_map(json::BufferedValue& v) {
  if (v.is_object()) {
    auto& members = v.as_object();
    sort_small_last_wins(members);
    for (auto& m : members) normalise_as_map(m.value);
  } else if (v.is_list()) {
    for (auto& e : v.as_list()) normalise_as_map(e);
  }
}

void debug_str(std::string& out, std::string_view s) { out.append(json::debug_quote(s)); }

void debug_opt_str(std::string& out, const std::optional<std::string>& s) {
  if (!s) {
    out.append("None");
    return;
  }
  out.append("Some(");
  debug_str(out, *s);
  out.push_back(')');
}

void debug_bool(std::string& out, bool b) { out.append(b ? "true" : "false"); }

void debug_f64(std::string& out, double d) { out.append(json::format_float(d)); }

void debug_str_list(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.append(", ");
    debug_str(out, list[i]);
  }
  out.push_back(']');
}

}  // namespace orvane::dto
