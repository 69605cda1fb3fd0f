#pragma once
// Document rendering: a document thing and its spec turned into sections,
// items and the provenance of each item. The one kind rendered is
// "schedule": today's hour grid of one Things collection, from the
// scheduled plan. A snapshot spec renders from the log as it stood at its
// as-of sequence number (or, without one, its as-of time).
//
// Pure functions; thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/timestamps.hpp"
#include "core/events/domain.hpp"
#include "core/json/tree.hpp"
#include "core/plan/document_spec.hpp"
#include "core/plan/plan_log.hpp"
#include "core/plan/scheduler_adapter.hpp"

namespace orvane::plan {

// The spec of a document: "Document spec not found: {id}", or the reader's
// "Invalid document spec: {}".
Result<DocumentSpec> resolve_document_spec(std::string_view document_id, const DocumentState& documents);

// How many leading events (ascending seq) a spec's mode renders from.
std::size_t events_for_render(std::span<const StoredDomainEvent> events, const DocumentMode& mode);

// What a schedule is computed from: the log up to the render's cut.
struct ScheduleSource {
  const ThingIndex& index;
  const InstallSet& me;
  const TimeBudgetFold& budgets;
};

// The checks of a document thing in the whole log's index: "Document Thing
// not found: {}", "Thing is not a document: {}", "Document is not visible:
// {}".
Result<void> check_document_thing(const ThingIndex& index, std::string_view document_id);

// The DocumentRenderDto of a schedule document; `now` is the render time
// (the local day at the spec's offset is today), `rendered_at` its text.
Result<json::Tree> render_schedule_document(std::string_view document_id, const DocumentSpec& spec,
                                            const ScheduleSource& source, Timestamp now,
                                            std::string_view rendered_at);

// The DocumentSpecDto of a stored spec text.
json::Tree document_spec_dto(std::string_view document_id, std::string_view spec_json);

}  // namespace orvane::plan
