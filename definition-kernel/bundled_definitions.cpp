/*
 * Builds the list of bundled definitions once and hands out a shared reference to it. Base values
 * and pack documents go through one loop, which pairs the id read from each document with the
 * canonical text of the same value.
 */
#include "definition-kernel/bundled_definitions.hpp"

#include "core/json/reader.hpp"
#include "core/json/tree.hpp"
#include "definition-kernel/base_definitions.hpp"
#include "definition-kernel/canonical.hpp"
#include "definition-kernel/model.hpp"

namespace orvane::definition_kernel {
namespace {

std::vector<BundledDefinition> build() {
  std::vector<BundledDefinition> out;
  auto base = json::parse_buffered(base_definitions_text());
  if (!base || !base->is_list()) return out;
  std::vector<Json> values;
  values.reserve(base->as_list().size());
  for (const auto& v : base->as_list()) values.push_back(json::to_tree(v));
  // The returned vector lives until the loop ends, so its elements can be moved out.
  for (auto& v : bundled_pack_documents()) values.push_back(std::move(v));
  for (const auto& v : values) {
    auto doc = Document::from_json(v);
    if (!doc) continue;
    out.push_back({doc->id(), canonical_json(v)});
  }
  return out;
}

}  // namespace

std::vector<Json> bundled_pack_documents() {
  // The built-in packs append their document lists here, in installation order.
  return {};
}

const std::vector<BundledDefinition>& bundled_definitions() {
  // Concurrent first callers wait for one build.
  static const std::vector<BundledDefinition> list = build();
  return list;
}

}  // namespace orvane::definition_kernel
