/*
 * Reads governed field patches from buffered JSON through one record shape and writes them as
 * debug text. The list reader and the list renderer each run the single-patch version per element,
 * so a change to the shape or the text reaches both.
 */
#include "core/dto/field_patch.hpp"

#include "core/dto/tagged.hpp"
#include "core/json/describe.hpp"
#include "core/json/record_reader.hpp"

namespace orvane {
namespace {

using json::Presence;

// Row order is the array form's element order: ["f", "1"] gives field_id f and value_json 1, while
// ["f"] leaves value_json none.
constexpr json::FieldSpec kPatchFields[] = {
    json::field<&GovernedFieldPatchDto::field_id, json::read_text>("fieldId"),
    json::field<&GovernedFieldPatchDto::value_json, json::read_opt_text>("valueJson", Presence::Optional, true),
};

const json::StructShape kPatchShape{kPatchFields, "struct GovernedFieldPatchDto",
                                    json::ShortArrayCount::ElementsPresent};

}  // namespace

Result<GovernedFieldPatchDto> read_field_patch(json::BufferedValue&& v) {
  return json::read_record<GovernedFieldPatchDto>(kPatchShape, std::move(v));
}

Result<std::vector<GovernedFieldPatchDto>> read_field_patches(json::BufferedValue&& v) {
  if (!v.is_list()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<GovernedFieldPatchDto> out;
  out.reserve(v.as_list().size());
  for (auto& e : v.as_list()) {
    // Elements are given up one by one, so after an error v is partly used and the patches already
    // read are dropped.
    auto p = read_field_patch(std::move(e));
    if (!p) return fail(std::move(p.error()));
    out.push_back(std::move(*p));
  }
  return out;
}

void append_debug(std::string& out, const GovernedFieldPatchDto& p) {
  out.append("GovernedFieldPatchDto { field_id: ");
  dto::debug_str(out, p.field_id);
  out.append(", value_json: ");
  dto::debug_opt_str(out, p.value_json);
  out.append(" }");
}

void append_debug(std::string& out, const std::vector<GovernedFieldPatchDto>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.append(", ");
    append_debug(out, list[i]);
  }
  out.push_back(']');
}

}  // namespace orvane
