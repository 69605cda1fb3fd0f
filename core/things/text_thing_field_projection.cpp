#include "core/things/text_thing_field_projection.hpp"

#include <cmath>

#include "core/json/reader.hpp"

namespace orvane::text_thing_field_projection {
namespace {

using json::BufferedValue;

using Field = FieldEffect::Property;

Field field_of(std::string_view id) {
  if (id.size() != 36) return Field::None;
  if (id == kFieldStatus) return Field::Status;
  if (id == kFieldDoDate) return Field::DoDate;
  if (id == kFieldColor) return Field::Color;
  if (id == kFieldSpecial) return Field::Special;
  if (id == kFieldHelpMe) return Field::HelpMe;
  if (id == kFieldLocation) return Field::Location;
  if (id == kFieldDuration) return Field::Duration;
  if (id == kFieldNotes) return Field::Notes;
  if (id == kFieldTimeBudget) return Field::TimeBudget;
  return Field::None;
}

std::optional<std::string> nonempty_string(const BufferedValue* v) {
  if (v && v->is_string() && !v->as_string().empty()) return v->as_string();
  return std::nullopt;
}

std::optional<bool> boolean(const BufferedValue* v) {
  if (v && v->is_bool()) return v->as_bool();
  return std::nullopt;
}

std::optional<double> coordinate(const BufferedValue& v) {
  double d;
  switch (v.kind()) {
    case BufferedValue::Kind::U64: d = static_cast<double>(v.as_u64()); break;
    case BufferedValue::Kind::I64: d = static_cast<double>(v.as_i64()); break;
    case BufferedValue::Kind::F64: d = v.as_f64(); break;
    case BufferedValue::Kind::String: return location::parse_coordinate(v.as_string());
    default: return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

bool accepts_definition(std::string_view definition_ref) {
  return definition_ref.empty() || definition_ref.starts_with(kTextThingRefPrefix);
}

std::optional<BufferedValue> parse_value(std::string_view value_json) {
  auto v = json::parse_buffered(value_json);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

FieldEffect field_effect(std::string_view field_id, const BufferedValue* value) {
  FieldEffect a;
  a.property = field_of(field_id);
  switch (a.property) {
    case Field::Status:
    case Field::DoDate:
    case Field::Color:
    case Field::Notes:
    case Field::TimeBudget: a.text = nonempty_string(value); break;
    case Field::Special:
    case Field::HelpMe: a.flag = boolean(value).value_or(false); break;
    case Field::Location:
      if (value && value->is_object()) a.location = location_from_field_value(*value);
      break;
    case Field::Duration:
      if (value && value->is_u64()) a.duration = value->as_u64();
      break;
    case Field::None: break;
  }
  return a;
}

std::optional<FieldEffect> field_set_effect(std::string_view field_id, std::string_view value_json,
                                            std::string_view definition_ref) {
  if (is_reserved_field_id(field_id) || !accepts_definition(definition_ref)) return std::nullopt;
  auto v = parse_value(value_json);
  if (!v) return std::nullopt;
  return field_effect(field_id, &*v);
}

LocationData location_from_field_value(const BufferedValue& object) {
  LocationData loc;
  loc.precision = "exact";
  // Of a repeated key the last counts, as for any parsed map.
  for (const auto& m : object.as_object()) {
    const BufferedValue& v = m.value;
    if (m.key == "precision") {
      loc.precision = v.is_string() ? v.as_string() : "exact";
    } else if (m.key == "lat") {
      loc.lat = coordinate(v);
    } else if (m.key == "lng") {
      loc.lng = coordinate(v);
    } else if (m.key == "geohash") {
      loc.geohash = v.is_string() ? std::optional<std::string>(v.as_string()) : std::nullopt;
    } else if (m.key == "radiusM") {
      loc.radius_m = v.is_u64() ? static_cast<std::uint32_t>(v.as_u64()) : 0;
    } else if (m.key == "placeLabel") {
      loc.place_label = v.is_string() ? std::optional<std::string>(v.as_string()) : std::nullopt;
    }
  }
  return loc;
}

void apply_field_value(std::string_view thing_id, std::string_view field_id, const BufferedValue* value,
                       std::string_view event_time, TextThingFieldMaps& maps) {
  FieldEffect a = field_effect(field_id, value);
  if (a.property == Field::None) return;
  std::string id(thing_id);
  switch (a.property) {
    case Field::Status:
      if (a.text) {
        maps.status.insert_or_assign(id, std::move(*a.text));
        maps.status_ts.insert_or_assign(std::move(id), std::string(event_time));
      } else {
        maps.status.erase(id);
        maps.status_ts.erase(id);
      }
      break;
    case Field::DoDate: {
      std::optional<std::string> ts = a.text ? std::optional<std::string>(event_time) : std::nullopt;
      maps.do_date.insert_or_assign(id, std::move(a.text));
      maps.do_date_set_ts.insert_or_assign(std::move(id), std::move(ts));
      break;
    }
    case Field::Color: maps.color.insert_or_assign(std::move(id), std::move(a.text)); break;
    case Field::Notes: maps.notes.insert_or_assign(std::move(id), std::move(a.text)); break;
    case Field::TimeBudget: maps.time_budget_id.insert_or_assign(std::move(id), std::move(a.text)); break;
    case Field::Special: maps.special.insert_or_assign(std::move(id), a.flag); break;
    case Field::HelpMe: maps.help_me.insert_or_assign(std::move(id), a.flag); break;
    case Field::Location: maps.location.insert_or_assign(std::move(id), std::move(a.location)); break;
    case Field::Duration: maps.duration_minutes.insert_or_assign(std::move(id), a.duration); break;
    case Field::None: break;
  }
}

void apply_field_value_to_record(ThingRecord& r, std::string_view field_id, const BufferedValue* value,
                                 std::string_view event_time) {
  FieldEffect a = field_effect(field_id, value);
  switch (a.property) {
    case Field::Status:
      if (a.text) {
        r.status = std::move(*a.text);
        r.status_ts = std::string(event_time);
      } else {
        r.status = "open";
        r.status_ts.reset();
      }
      break;
    case Field::DoDate:
      r.do_date_set_ts = a.text ? std::optional<std::string>(event_time) : std::nullopt;
      r.do_date = std::move(a.text);
      break;
    case Field::Color: r.color = std::move(a.text); break;
    case Field::Notes: r.notes = std::move(a.text); break;
    case Field::TimeBudget: r.time_budget_id = std::move(a.text); break;
    case Field::Special: r.special = a.flag; break;
    case Field::HelpMe: r.help_me = a.flag; break;
    case Field::Location: r.location = std::move(a.location); break;
    case Field::Duration: r.duration_minutes = a.duration; break;
    case Field::None: break;
  }
}

bool apply_field_set(std::string_view thing_id, std::string_view field_id, std::string_view value_json,
                     std::string_view event_time, std::string_view definition_ref, TextThingFieldMaps& maps) {
  if (is_reserved_field_id(field_id) || !accepts_definition(definition_ref)) return false;
  auto v = parse_value(value_json);
  if (!v) return false;
  apply_field_value(thing_id, field_id, &*v, event_time, maps);
  return true;
}

bool apply_field_set_to_record(ThingRecord& record, std::string_view field_id, std::string_view value_json,
                               std::string_view event_time, std::string_view definition_ref) {
  if (is_reserved_field_id(field_id) || !accepts_definition(definition_ref)) return false;
  auto v = parse_value(value_json);
  if (!v) return false;
  apply_field_value_to_record(record, field_id, &*v, event_time);
  return true;
}

}  // namespace orvane::text_thing_field_projection
