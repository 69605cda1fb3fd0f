#include "core/sync/mailbox_debug.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/sync/envelope.hpp"

namespace orvane::sync {

std::optional<std::string> envelope_event_type(std::string_view envelope_json) {
  auto e = SyncEnvelope::from_json(envelope_json);
  if (!e) return std::nullopt;
  return std::move(e->event_type);
}

std::vector<OutboxEventTypeCountDto> export_pending_event_type_counts(std::span<const ExportRow> rows) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& row : rows) ++counts[envelope_event_type(row.payload_json).value_or("?")];
  std::vector<OutboxEventTypeCountDto> out;
  for (auto& [type, n] : counts) out.push_back({type, n});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return out;
}

std::string format_export_pending_breakdown(std::span<const OutboxEventTypeCountDto> counts) {
  std::string out;
  for (const auto& c : counts) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", c.event_type, c.count);
  }
  return out;
}

}  // namespace orvane::sync
