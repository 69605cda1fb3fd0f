/*
 * Turns JSON into a TimeBudgetDefinition and back, and prints its debug text. Reading is driven by
 * tables: the definition's shape names a reader for each field, the periods go through a shape of
 * their own, and the two tagged unions first split off their tag and then read what the chosen
 * variant needs. The source of the text is fixed at compile time by a template parameter, because
 * it must reach the union readers nested inside those tables. The writer and the debug printer
 * walk the finished structs directly, without the tables.
 */
#include "core/dto/time_budget_definition.hpp"

#include <array>

#include "core/dto/tagged.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace orvane {
namespace {

using json::BufferedValue;
using json::field;

// The position of a name is both the tag's index and the value of BudgetTotal::Kind, since the
// reader casts one to the other. "unlimited" at position 1 must stay matched with Kind::Unlimited;
// a change of order in one place alone would silently swap the variants.
constexpr std::array<std::string_view, 2> kTotalNames = {"fixed", "unlimited"};
// Follows the order of PeriodWindow::Kind. The writer indexes this list too, so a mismatch would
// affect both reading and writing.
constexpr std::array<std::string_view, 5> kWindowNames = {"any_time", "morning", "afternoon", "evening", "custom"};
// Runs parallel to kWindowNames and is indexed by the same enum, so a new kind needs an entry in
// both.
constexpr std::array<std::string_view, 5> kWindowDebug = {"AnyTime", "Morning", "Afternoon", "Evening", "Custom"};

// Being constexpr, this is usable with the template parameter of the readers. For {"type":1}, a
// command payload gives the second name in the list and stored text gives an error.
constexpr dto::TagIndex tag_index(DefinitionSource s) {
  return s == DefinitionSource::CommandPayload ? dto::TagIndex::NamesOrIndex : dto::TagIndex::NamesOnly;
}

// Only the payload is listed. The kind is absent because the reader sets it from the tag before
// these fields are read.
constexpr json::FieldSpec kFixedFields[] = {field<&BudgetTotal::hours, json::read_f64>("hours")};
const json::StructShape kFixedShape{kFixedFields, "struct variant BudgetTotal::Fixed",
                                    json::ShortArrayCount::ElementsPresent};

// The order here is also the order of the array form, so a custom window may be written
// ["custom","09:00","17:30"].
constexpr json::FieldSpec kCustomFields[] = {
    field<&PeriodWindow::start_time, json::read_text>("startTime"),
    field<&PeriodWindow::end_time, json::read_text>("endTime"),
};
const json::StructShape kCustomShape{kCustomFields, "struct variant PeriodWindow::Custom",
                                     json::ShortArrayCount::ElementsPresent};

// Reads the fields of a variant from what the tag left.
Result<void> read_variant_fields(const json::StructShape& shape, const dto::TagSplit& split, void* record) {
  // The record arrives as an untyped pointer, so the compiler cannot check it against the shape.
  // kFixedShape must be paired with a BudgetTotal and kCustomShape with a PeriodWindow.
  if (split.positional) return json::read_struct_elements(shape, split.elements, record);
  return json::read_struct_members(shape, split.members, record);
}

// The two forms differ in strictness. {"type":"unlimited","hours":3} is accepted and the hours are
// ignored, but ["unlimited",3] fails because one element is left after the tag.
Result<void> read_unit_variant(const dto::TagSplit& split) {
  if (split.positional && !split.elements.empty()) return fail(dto::unit_variant_length(split.elements.size()));
  return {};
}

// The source is a template parameter so that this function can serve as a field reader, which is
// handed nothing but the value.
template <DefinitionSource S>
Result<BudgetTotal> read_total(BufferedValue&& v) {
  auto split = dto::split_tagged(v, "type", "internally tagged enum BudgetTotal", kTotalNames, tag_index(S));
  if (!split) return fail(std::move(split.error()));
  BudgetTotal total;
  // The cast relies on the variant being a position in kTotalNames. A tag outside the list has
  // already failed in the split: index 2 is refused with "expected variant index 0 <= i < 2".
  total.kind = static_cast<BudgetTotal::Kind>(split->variant);
  // For an unlimited total, hours keeps its default of 0 whatever the input held, so two unlimited
  // totals read from different texts compare equal.
  auto r = total.kind == BudgetTotal::Kind::Fixed ? read_variant_fields(kFixedShape, *split, &total)
                                                  : read_unit_variant(*split);
  if (!r) return fail(std::move(r.error()));
  return total;
}

// Works as read_total does, with custom as the one variant that has fields. Both times stay empty
// for the other kinds, and for custom they are taken as any text.
template <DefinitionSource S>
Result<PeriodWindow> read_window(BufferedValue&& v) {
  auto split = dto::split_tagged(v, "type", "internally tagged enum PeriodWindow", kWindowNames, tag_index(S));
  if (!split) return fail(std::move(split.error()));
  PeriodWindow window;
  window.kind = static_cast<PeriodWindow::Kind>(split->variant);
  auto r = window.kind == PeriodWindow::Kind::Custom ? read_variant_fields(kCustomShape, *split, &window)
                                                     : read_unit_variant(*split);
  if (!r) return fail(std::move(r.error()));
  return window;
}

// Holds one set of tables for each source. Only the entries for total and window depend on it
// directly, but the tables that contain them must then differ as well.
template <DefinitionSource S>
struct Tables {
  // Pairs each JSON key with its member and reader. The order matters for periods given as arrays:
  // ["p",[]] fills id and days, then fails with "invalid length 2" against 6 elements.
  static constexpr json::FieldSpec period_fields[] = {
      field<&BudgetPeriod::id, json::read_text>("id"),
      field<&BudgetPeriod::days, json::read_text_list>("days"),
      field<&BudgetPeriod::window, read_window<S>>("window"),
      field<&BudgetPeriod::minimum_hours, json::read_f64>("minimumHours"),
      field<&BudgetPeriod::maximum_hours, json::read_f64>("maximumHours"),
      field<&BudgetPeriod::display_order, json::read_i64>("displayOrder"),
  };
  static inline const json::StructShape period_shape{period_fields, "struct BudgetPeriod",
                                                     json::ShortArrayCount::ElementsPresent};

  // Declared ahead of definition_fields, whose initialiser names it; a static member's initialiser
  // sees only what the class has declared before it.
  static Result<std::vector<BudgetPeriod>> read_periods(BufferedValue&& v) {
    if (!v.is_list()) return fail(json::invalid_type(v, "a sequence"));
    std::vector<BudgetPeriod> out;
    out.reserve(v.as_list().size());
    for (auto& e : v.as_list()) {
      auto p = json::read_record<BudgetPeriod>(period_shape, std::move(e));
      // The first bad period ends the read and the ones already collected are dropped. The error
      // is passed on unchanged and does not say which period it came from.
      if (!p) return fail(std::move(p.error()));
      out.push_back(std::move(*p));
    }
    return out;
  }

  static constexpr json::FieldSpec definition_fields[] = {
      field<&TimeBudgetDefinition::name, json::read_text>("name"),
      field<&TimeBudgetDefinition::total, read_total<S>>("total"),
      field<&TimeBudgetDefinition::periods, read_periods>("periods"),
  };
  // ElementsPresent makes a short array report how many elements it had:
  // ["n",{"type":"unlimited"}] gives "invalid length 2" against 3 elements.
  static inline const json::StructShape definition_shape{definition_fields, "struct TimeBudgetDefinition",
                                                         json::ShortArrayCount::ElementsPresent};
};

// Hours are written for a fixed total only, in floating-point form, so 8 appears as 8.0.
void write_total(std::string& out, const BudgetTotal& t) {
  if (t.kind == BudgetTotal::Kind::Unlimited) {
    out.append(R"({"type":"unlimited"})");
    return;
  }
  out.append(R"({"type":"fixed","hours":)");
  json::append_f64(out, t.hours);
  out.push_back('}');
}

void write_window(std::string& out, const PeriodWindow& w) {
  out.append(R"({"type":)");
  json::append_string(out, kWindowNames[static_cast<int>(w.kind)]);
  // Times are left out for every other kind, even if the struct holds some, so such texts do not
  // survive writing and reading back.
  if (w.kind == PeriodWindow::Kind::Custom) {
    out.append(R"(,"startTime":)");
    json::append_string(out, w.start_time);
    out.append(R"(,"endTime":)");
    json::append_string(out, w.end_time);
  }
  out.push_back('}');
}

// Gives the variant name alone, or for a custom window Custom { start_time: "09:00", end_time:
// "17:30" }.
void debug_window(std::string& out, const PeriodWindow& w) {
  out.append(kWindowDebug[static_cast<int>(w.kind)]);
  if (w.kind != PeriodWindow::Kind::Custom) return;
  out.append(" { start_time: ");
  dto::debug_str(out, w.start_time);
  out.append(", end_time: ");
  dto::debug_str(out, w.end_time);
  out.append(" }");
}

}  // namespace

// Turns the runtime source into the matching set of tables. A new source needs a branch here, or
// it would be read as stored text.
Result<TimeBudgetDefinition> read_time_budget_definition(BufferedValue&& v, DefinitionSource source) {
  if (source == DefinitionSource::CommandPayload) {
    return json::read_record<TimeBudgetDefinition>(Tables<DefinitionSource::CommandPayload>::definition_shape,
                                                   std::move(v));
  }
  return json::read_record<TimeBudgetDefinition>(Tables<DefinitionSource::StoredText>::definition_shape,
                                                 std::move(v));
}

// Tags must be names in this form, which the writer guarantees for its own output, so a definition
// first read with an index tag can be written and then parsed here.
Result<TimeBudgetDefinition> parse_time_budget_definition(std::string_view text) {
  auto v = json::parse_buffered(text);
  if (!v) return fail(std::move(v.error()));
  return read_time_budget_definition(std::move(*v), DefinitionSource::StoredText);
}

// Appends to whatever out already holds and does not clear it. Keys are spelled as in the reader's
// tables, and the two must change together or written text will no longer read back.
void write_time_budget_definition(std::string& out, const TimeBudgetDefinition& d) {
  out.append(R"({"name":)");
  json::append_string(out, d.name);
  out.append(R"(,"total":)");
  write_total(out, d.total);
  out.append(R"(,"periods":[)");
  for (std::size_t i = 0; i < d.periods.size(); ++i) {
    const auto& p = d.periods[i];
    if (i) out.push_back(',');
    out.append(R"({"id":)");
    json::append_string(out, p.id);
    out.append(R"(,"days":[)");
    for (std::size_t j = 0; j < p.days.size(); ++j) {
      if (j) out.push_back(',');
      json::append_string(out, p.days[j]);
    }
    out.append(R"(],"window":)");
    write_window(out, p.window);
    out.append(R"(,"minimumHours":)");
    json::append_f64(out, p.minimum_hours);
    out.append(R"(,"maximumHours":)");
    json::append_f64(out, p.maximum_hours);
    out.append(R"(,"displayOrder":)");
    // Written as an integer, without the decimal part that hours get, because the reader refuses a
    // floating-point displayOrder.
    json::append_i64(out, p.display_order);
    out.push_back('}');
  }
  out.append("]}");
}

// Mirrors the structs and not the JSON: it uses member names such as minimum_hours, and variant
// names in place of the type tag. No reader here accepts this text.
void append_debug(std::string& out, const TimeBudgetDefinition& d) {
  out.append("TimeBudgetDefinition { name: ");
  dto::debug_str(out, d.name);
  out.append(", total: ");
  if (d.total.kind == BudgetTotal::Kind::Unlimited) {
    out.append("Unlimited");
  } else {
    out.append("Fixed { hours: ");
    dto::debug_f64(out, d.total.hours);
    out.append(" }");
  }
  out.append(", periods: [");
  for (std::size_t i = 0; i < d.periods.size(); ++i) {
    const auto& p = d.periods[i];
    if (i) out.append(", ");
    out.append("BudgetPeriod { id: ");
    dto::debug_str(out, p.id);
    out.append(", days: ");
    dto::debug_str_list(out, p.days);
    out.append(", window: ");
    debug_window(out, p.window);
    out.append(", minimum_hours: ");
    dto::debug_f64(out, p.minimum_hours);
    out.append(", maximum_hours: ");
    dto::debug_f64(out, p.maximum_hours);
    out.append(", display_order: ");
    out.append(std::to_string(p.display_order));
    out.append(" }");
  }
  out.append("] }");
}

}  // namespace orvane
