#pragma once
// Counting pending outbox rows by event type: the "outbox-pace" log line of
// the drain loop, and the sync mailbox report.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sync_export_projection.hpp"

namespace orvane::sync {

struct OutboxEventTypeCountDto {
  std::string event_type;
  std::uint64_t count = 0;
  bool operator==(const OutboxEventTypeCountDto&) const = default;
};

// The eventType of an envelope's JSON text, or none when it does not read.
std::optional<std::string> envelope_event_type(std::string_view envelope_json);
// Rows per event type ("?" for a payload that does not read), most first,
// ties by type.
std::vector<OutboxEventTypeCountDto> export_pending_event_type_counts(std::span<const ExportRow> rows);
// "Type=n, Type=m"; empty for no rows.
std::string format_export_pending_breakdown(std::span<const OutboxEventTypeCountDto> counts);

}  // namespace orvane::sync
