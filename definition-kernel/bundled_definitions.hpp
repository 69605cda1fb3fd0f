#pragma once
// Every definition document the executable carries, in the order the
// definition cache installs them: the base definitions first, then the
// documents each built-in pack contributes.

#include <string>
#include <vector>

#include "definition-kernel/reading.hpp"

namespace orvane::definition_kernel {

struct BundledDefinition {
  std::string id;              // the document's own id
  std::string canonical_json;  // the stored form
};

// Built on first use and then shared read-only (thread-safe). Values that do
// not read as a document are left out; base text that is not a JSON array
// gives an empty list, pack documents included.
const std::vector<BundledDefinition>& bundled_definitions();

// The documents the built-in packs contribute, in installation order:
// community commodities, local pie shop, sprint delivery, webshop, bike shop,
// economic deal. Built anew on every call.
std::vector<Json> bundled_pack_documents();

}  // namespace orvane::definition_kernel
