#pragma once
// Pieces shared by the readers of tagged records (commands, queries, time
// budget unions): finding the tag of the object and array forms, and the
// debug-text helpers their renderings are built from.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace orvane::dto {

// How a tag value selects a variant.
enum class TagIndex : bool {
  // Only a string naming a variant.
  NamesOnly,
  // A string, or an unsigned integer below the number of variants.
  NamesOrIndex,
};

// The variant a tag named and where the rest of the record is.
struct TagSplit {
  std::size_t variant = 0;
  bool positional = false;
  // Object form: the tag member is left in place; readers of the fields skip
  // it as a key they do not know.
  std::span<json::Member> members;
  // Array form: the elements after the tag.
  std::span<json::BufferedValue> elements;
};

// Reads the tag of a tagged record held in `v` (object or array form), the
// members visited in their held order. `expecting` names the record in
// "invalid type: U, expected <expecting>" ("internally tagged enum Command").
Result<TagSplit> split_tagged(json::BufferedValue& v, std::string_view tag_key, std::string_view expecting,
                              std::span<const std::string_view> names, TagIndex index = TagIndex::NamesOnly);

// Reads a tag value alone.
Result<std::size_t> read_tag(const json::BufferedValue& tag, std::span<const std::string_view> names, TagIndex index);

// "invalid length N, expected 0 elements in sequence" for a variant without
// fields given elements in the array form.
Error unit_variant_length(std::size_t n);

// Sorts every object of the tree by key in ascending byte order and keeps the
// last of repeated keys: the shape of a value parsed as a map, which the IPC
// readers expect.
void normalise_as_map(json::BufferedValue& v);

// --- debug text ---
void debug_str(std::string& out, std::string_view s);
void debug_opt_str(std::string& out, const std::optional<std::string>& s);
void debug_bool(std::string& out, bool b);
void debug_f64(std::string& out, double d);
void debug_str_list(std::string& out, const std::vector<std::string>& list);

}  // namespace orvane::dto
