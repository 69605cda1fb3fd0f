#pragma once
// Thing colours: normalising what the UI sends to "#rrggbb", the contrast
// check against the light surface, and the colour a thing inherits.
// Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane {
struct ThingIndex;
}

namespace orvane::thing_color {

// "#" and six lower-case hex digits. Errors (shown to the user): "Color is
// required", "Use a #RRGGBB hex color", "Invalid hex color".
Result<std::string> normalize_thing_color(std::string_view text);

// True when "#" and six hex digits (either case) reach 3:1 against the light
// surface #fffdfa.
bool thing_color_meets_surface_contrast(std::string_view color);

// The thing's own colour, else that of the nearest ancestor with one; a parent
// cycle of colourless things yields none.
std::optional<std::string> effective_thing_color(const ThingIndex& index, std::string_view thing_id);

}  // namespace orvane::thing_color
