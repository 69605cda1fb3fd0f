#pragma once
// Maps definition field values of the built-in text-thing definition
// ("@orvane/text-thing@...") onto the plain-thing properties they mirror
// (status, do date, colour, special and help-me flags, location, duration,
// notes, time budget), either into the fold's per-property maps or onto one
// record in place.
//
// Pure functions over what they are given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/things/location.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::text_thing_field_projection {

inline constexpr std::string_view kTextThingDefinitionId = "@orvane/text-thing";
inline constexpr std::string_view kTextThingDefinitionRef = "@orvane/text-thing@1.0.0";
inline constexpr std::string_view kTextThingRefPrefix = "@orvane/text-thing@";

inline constexpr std::string_view kFieldStatus = "9f9a6dd8-18e0-4300-bf6b-d5b6dbfd3118";
inline constexpr std::string_view kFieldDoDate = "326f2f76-28cb-406f-ae28-df0d93926ab9";
inline constexpr std::string_view kFieldColor = "f8ea95bb-b4f0-4cc7-a95b-c24d5f798143";
inline constexpr std::string_view kFieldSpecial = "c9863d83-a8cc-4d06-bf08-fbc3f4d8a88b";
inline constexpr std::string_view kFieldHelpMe = "19fe143f-f4c6-4c0f-b281-4fca8432f67b";
inline constexpr std::string_view kFieldLocation = "309cd6f5-3c70-4f83-a40d-e8e4b5d4ef4b";
inline constexpr std::string_view kFieldDuration = "f0d4f53f-0d4d-4c52-8b7d-d5368d2f7f55";
inline constexpr std::string_view kFieldNotes = "f95afd95-a13f-4a95-bf91-468f2719ecb7";
inline constexpr std::string_view kFieldTimeBudget = "67f2f848-5cf1-4ec1-a9af-4efadb376eb0";

// Field ids this projection never applies.
inline bool is_reserved_field_id(std::string_view field_id) {
  return field_id == "@formProgress" || field_id == "@state";
}

// The fold's property maps that text-thing field values write, keyed by
// thing id. A cleared status removes the thing from both status maps.
struct TextThingFieldMaps {
  ThingMap<std::string>& status;
  ThingMap<std::string>& status_ts;
  ThingMap<std::optional<std::string>>& do_date;
  ThingMap<std::optional<std::string>>& do_date_set_ts;
  ThingMap<std::optional<std::string>>& color;
  ThingMap<bool>& special;
  ThingMap<bool>& help_me;
  ThingMap<std::optional<LocationData>>& location;
  ThingMap<std::optional<std::uint64_t>>& duration_minutes;
  ThingMap<std::optional<std::string>>& notes;
  ThingMap<std::optional<std::string>>& time_budget_id;
};

// Reads `value_json` and applies it. False, with nothing changed, for a
// reserved field id, a reference to another definition (an empty reference
// counts as a plain thing), or a value that is not JSON; true otherwise, also
// for field ids that drive nothing.
bool apply_field_set(std::string_view thing_id, std::string_view field_id, std::string_view value_json,
                     std::string_view event_time, std::string_view definition_ref, TextThingFieldMaps& maps);
// Applies a parsed value, or a clear when `value` is null.
void apply_field_value(std::string_view thing_id, std::string_view field_id, const json::BufferedValue* value,
                       std::string_view event_time, TextThingFieldMaps& maps);

bool apply_field_set_to_record(ThingRecord& record, std::string_view field_id, std::string_view value_json,
                               std::string_view event_time, std::string_view definition_ref);
void apply_field_value_to_record(ThingRecord& record, std::string_view field_id, const json::BufferedValue* value,
                                 std::string_view event_time);

// What one field value (or a clear, `value` null) does to the property its
// field id drives: the fold applies it to its own state. `property` None for
// field ids that drive nothing.
struct FieldEffect {
  enum class Property { None, Status, DoDate, Color, Special, HelpMe, Location, Duration, Notes, TimeBudget };
  Property property = Property::None;
  std::optional<std::string> text;  // status, do date, colour, notes, time budget; none: cleared
  bool flag = false;                // special, help me
  std::optional<LocationData> location;
  std::optional<std::uint64_t> duration;
};
FieldEffect field_effect(std::string_view field_id, const json::BufferedValue* value);
// The effect of a ThingFieldValueSet, or none when it is declined (as
// apply_field_set declines).
std::optional<FieldEffect> field_set_effect(std::string_view field_id, std::string_view value_json,
                                            std::string_view definition_ref);

// The location a location field value describes (camelCase keys; missing or
// mistyped keys give the defaults).
LocationData location_from_field_value(const json::BufferedValue& object);

}  // namespace orvane::text_thing_field_projection
