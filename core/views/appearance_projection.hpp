#pragma once
// Appearance lines: the title and subtitle line of a definition-governed
// thing, composed from the field values its definition's `appearance` lists,
// and the title under which any thing is shown (its appearance title when it
// has one, else its display label).
//
// A field's text: a string is trimmed; the id of a known thing (live records
// first, then deleted ones) shows as that thing's display label, any other
// UUID-shaped text as "Untitled thing [<first 8>]", other text humanized. An
// object with a "thingId" (else "thing_id") string is a thing reference.
// Other values are humanized. An "ocrText" field without a text falls back
// to the first line of the record's OCR text. Texts join with " · ".
//
// Pure functions; the definition document's appearance is read once per
// pinned document (PinnedDocument::appearance).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/projection/governed_thing_projection.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::views {

// One line over `field_ids` (list order; an id listed twice counts twice);
// empty when no field gives a text.
std::string compose_line(const std::vector<std::string>& field_ids, const GovernedFields& values,
                         const ThingIndex& index, const ThingRecord* record);

// (title, subtitle); both empty when the thing has no pinned document or its
// document declares no appearance.
std::pair<std::string, std::string> project_appearance_lines(const GovernedThing& thing, const ThingIndex& index,
                                                             const ThingRecord* record);

// The appearance title of the governed thing when it is not empty, else the
// display label of the id and label.
std::string display_title_for_thing(std::string_view thing_id, std::string_view label, const GovernedThing* thing,
                                    const ThingIndex& index, const ThingRecord* record);

// 36 bytes, "-" at 8, 13, 18 and 23, ASCII hex digits elsewhere.
bool has_uuid_shape(std::string_view text);

}  // namespace orvane::views
