#pragma once
// The base of a pinned definition reference: "@scope/name" without the
// version, as the definition kernel parses package ids.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// "@orvane/text-thing@1.0.0" -> "@orvane/text-thing"; none when the text is
// not a package id. Pure.
std::optional<std::string> definition_base_ref(std::string_view definition_ref);

}  // namespace orvane
