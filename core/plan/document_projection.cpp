/*
 * Turns a document's stored spec and a scheduled plan into the JSON tree of a rendered document. A
 * caller resolves the spec, checks the document thing and, for a snapshot, cuts the log with
 * events_for_render before it folds the index and budgets handed to render_schedule_document. That
 * function works out today's window at the spec's offset, has build_scheduled_plan fill it, and
 * lists the slots and the impossible entries of one collection. The clock is not read here: the
 * time comes in as an argument.
 */
#include "core/plan/document_projection.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/reader.hpp"

namespace orvane::plan {
namespace {

// Compared with the offset in seconds, in either direction: 1559 minutes (93540) pass, 1560
// minutes (93600) are refused.
constexpr std::int64_t kMaxOffsetSeconds = 93599;

// Division rounded down, where C++ rounds toward zero; b must not be zero. floor_div(-1, 86400) is
// -1, the day before day 0, while the plain quotient would be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A bound of the window: local date-time at the offset, or the same instant
// in UTC where the offset is a day or more and has no RFC 3339 form.
std::string bound_text(std::int64_t unix_seconds, std::int32_t offset_minutes) {
  if (offset_minutes <= -1440 || offset_minutes >= 1440) return format_utc(unix_seconds, 0);
  // Shifted so that the sum, read as if it were UTC, shows the local clock: at offset -300 the
  // instant 18000 becomes 0, a local midnight.
  const std::int64_t local = unix_seconds + std::int64_t{offset_minutes} * 60;
  return naive_to_iso(scheduler::DateTime(std::chrono::seconds(local)), offset_minutes);
}

}  // namespace

Result<DocumentSpec> resolve_document_spec(std::string_view document_id, const DocumentState& documents) {
  auto it = documents.find(std::string(document_id));
  if (it == documents.end()) return fail(fmt::format("Document spec not found: {}", document_id));
  return parse_document_spec(it->second);
}

std::size_t events_for_render(std::span<const StoredDomainEvent> events, const DocumentMode& mode) {
  if (!mode.snapshot) return events.size();
  if (mode.as_of_seq) {
    const std::int64_t seq = *mode.as_of_seq;
    // The event at the cut itself is included: with seqs 3, 5 and 9, a cut at 5 or at 7 both give
    // 2. The binary search relies on the ascending order.
    auto it = std::upper_bound(events.begin(), events.end(), seq,
                               [](std::int64_t s, const StoredDomainEvent& e) { return s < e.seq; });
    return static_cast<std::size_t>(it - events.begin());
  }
  if (mode.as_of_ts) {
    const std::string_view ts = *mode.as_of_ts;
    // Times are compared as text, and the search expects the events at or before the cut to form
    // one leading run.
    auto it = std::partition_point(events.begin(), events.end(),
                                   [&](const StoredDomainEvent& e) { return created_ts(e.event) <= ts; });
    return static_cast<std::size_t>(it - events.begin());
  }
  // A snapshot with neither cut renders from the whole log.
  return events.size();
}

Result<void> check_document_thing(const ThingIndex& index, std::string_view document_id) {
  const ThingRecord* r = index.record(document_id);
  if (!r) return fail(fmt::format("Document Thing not found: {}", document_id));
  if (r->thing_type != "document") return fail(fmt::format("Thing is not a document: {}", document_id));
  if (!index.thing_visible(document_id)) return fail(fmt::format("Document is not visible: {}", document_id));
  return {};
}

Result<json::Tree> render_schedule_document(std::string_view document_id, const DocumentSpec& spec,
                                            const ScheduleSource& source, Timestamp now,
                                            std::string_view rendered_at) {
  if (!spec.scope.things_collection_id) return fail("schedule document requires scope.thingsCollectionId");
  const std::string& collection = *spec.scope.things_collection_id;
  const std::int32_t offset = spec.structure.utc_offset_minutes.value_or(0);
  // Widened to 64 bits before multiplying, so no 32-bit offset can overflow the product.
  if (std::int64_t{offset} * 60 < -kMaxOffsetSeconds || std::int64_t{offset} * 60 > kMaxOffsetSeconds) {
    return fail("seconds was not in range");
  }
  // An absent window is 24 hours, more than 48 becomes 48 and 0 becomes 1.
  std::uint32_t hours = std::min<std::uint32_t>(spec.structure.window_hours.value_or(24), 48);
  if (hours == 0) hours = 1;

  const std::int64_t offset_seconds = std::int64_t{offset} * 60;
  // Local midnight counted on the shifted clock, then shifted back to an instant. For now =
  // 1700000000 at offset 120, the shifted time 1700007200 rounds down to 1700006400, and start is
  // 1699999200.
  const std::int64_t local_midnight = floor_div(now.unix_seconds + offset_seconds, 86400) * 86400;
  const std::int64_t start = local_midnight - offset_seconds;
  // The grid stays within one day: 8 hours end at start + 28800, while 36 or 48 hours both end at
  // start + 86400.
  const std::int64_t end = std::min(start + std::int64_t{hours} * 3600, start + 86400);
  const std::string start_text = bound_text(start, offset);
  const std::string end_text = bound_text(end, offset);

  auto plan = build_scheduled_plan(source.index, source.me, source.budgets, start_text, end_text, offset);
  if (!plan) return fail(std::move(plan.error()));

  json::Tree items = json::Tree::array();
  json::Tree provenance = json::Tree::array();
  std::size_t slot_count = 0;
  std::size_t impossible_count = 0;
  // Returns the index of the entry just added, which ties an item to its source. Each item adds
  // exactly one entry, so an item and its provenance stand at the same position.
  const auto add_provenance = [&](const std::string& thing_id, std::string_view field) {
    json::Tree p = json::Tree::object();
    p["thingId"] = thing_id;
    p["field"] = field;
    provenance.push_back(std::move(p));
    return provenance.size() - 1;
  };
  for (const auto& s : plan->slots) {
    // The plan is built without naming a collection, so entries of other collections are dropped
    // here, before they are counted or given provenance.
    if (s.things_collection_id != collection) continue;
    ++slot_count;
    json::Tree item = json::Tree::object();
    item["provenanceIndex"] = add_provenance(s.thing_id, "placement");
    item["id"] = "slot:" + s.thing_id;
    item["sectionId"] = "schedule-grid";
    item["label"] = s.title;
    item["itemType"] = "slot";
    item["start"] = s.start;
    item["end"] = s.end;
    item["meta"] = {{"durationMinutes", s.duration_minutes}, {"thingsCollectionId", s.things_collection_id}};
    items.push_back(std::move(item));
  }
  for (const auto& i : plan->impossible) {
    if (i.things_collection_id != collection) continue;
    ++impossible_count;
    json::Tree item = json::Tree::object();
    item["provenanceIndex"] = add_provenance(i.thing_id, "scheduling");
    item["id"] = "impossible:" + i.thing_id;
    item["sectionId"] = "schedule-impossible";
    item["label"] = fmt::format("Could not schedule ({})", i.minutes_missing);
    item["itemType"] = "impossible";
    item["start"] = i.period_start;
    // An open period leaves the "end" key out instead of writing null.
    if (i.period_end) item["end"] = *i.period_end;
    item["meta"] = {{"minutesMissing", i.minutes_missing}, {"thingsCollectionId", i.things_collection_id}};
    items.push_back(std::move(item));
  }

  json::Tree sections = json::Tree::array();
  // Both sections are sent even when empty. Their ids must match the sectionId set on the items
  // above.
  sections.push_back({{"id", "schedule-grid"},
                      {"title", "Hour grid"},
                      {"sectionType", "hour_grid"},
                      {"payload", {{"startIso", start_text}, {"endIso", end_text}, {"slotCount", slot_count}}}});
  sections.push_back({{"id", "schedule-impossible"},
                      {"title", "Could not schedule"},
                      {"sectionType", "impossible_list"},
                      {"payload", {{"count", impossible_count}}}});

  json::Tree out = json::Tree::object();
  out["documentId"] = document_id;
  out["kind"] = spec.kind;
  out["mode"] = spec.mode.snapshot ? "snapshot" : "live";
  out["renderedAt"] = rendered_at;
  if (spec.mode.snapshot && spec.mode.as_of_seq) out["asOfSeq"] = *spec.mode.as_of_seq;
  // A spec that cannot be written only costs the specJson key; the render still succeeds.
  if (auto text = spec_to_json(spec)) out["specJson"] = std::move(*text);
  out["sections"] = std::move(sections);
  out["items"] = std::move(items);
  out["provenance"] = std::move(provenance);
  return out;
}

json::Tree document_spec_dto(std::string_view document_id, std::string_view spec_json) {
  json::Tree out = json::Tree::object();
  out["documentId"] = document_id;
  out["specJson"] = spec_json;
  // Text that is not JSON is still answered as it is stored, without the "parsed" key.
  if (auto parsed = json::parse_buffered(spec_json)) out["parsed"] = json::to_tree(std::move(*parsed));
  return out;
}

}  // namespace orvane::plan
