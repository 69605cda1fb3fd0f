#pragma once
// GovernedFieldPatchDto: one staged value of a governed field, carried by
// commands and form queries. Its JSON keys are camelCase ("fieldId",
// "valueJson"), unlike the records that carry it.

#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace orvane {

struct GovernedFieldPatchDto {
  std::string field_id;
  // The field's value as JSON text; none clears the field.
  std::optional<std::string> value_json;

  bool operator==(const GovernedFieldPatchDto&) const = default;
};

// One patch, in the object form or the array form (field id, then the value,
// which may be left off). Errors: "missing field `fieldId`", "invalid type:
// U, expected struct GovernedFieldPatchDto", "invalid type: U, expected a
// string", the length errors of the array form.
Result<GovernedFieldPatchDto> read_field_patch(json::BufferedValue&& v);
// A list of patches: "invalid type: U, expected a sequence" for a non-array;
// the first bad element's message otherwise.
Result<std::vector<GovernedFieldPatchDto>> read_field_patches(json::BufferedValue&& v);

// GovernedFieldPatchDto { field_id: "f", value_json: Some("1") }
void append_debug(std::string& out, const GovernedFieldPatchDto& p);
void append_debug(std::string& out, const std::vector<GovernedFieldPatchDto>& list);

}  // namespace orvane
