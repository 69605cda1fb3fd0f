#pragma once
// SyncEnvelope: the unit devices replicate. One domain event with the Things
// collection it travels in, the install that wrote it and, for exports, its
// local store sequence. The writer is compact with keys in a fixed order
// ("envelopeId", "thingsCollectionId", "thingId", "fromInstallId",
// "createdTs", "eventType", "payloadJson", "streamSeq"); "streamSeq" is left
// out when absent, never written as null.
//
// The reader is strict: unknown keys are skipped, a key given twice fails
// with "duplicate field `k`", the first missing text field with "missing
// field `k`", an array form must hold the eight fields in order ("invalid
// length N, expected struct SyncEnvelope with 8 elements"), text after the
// value fails with "trailing characters". It never yields a partial record.
//
// A plain value; pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/events/domain.hpp"

namespace orvane::sync {

struct SyncEnvelope {
  std::string envelope_id;
  std::string things_collection_id;
  std::string thing_id;
  std::string from_install_id;
  std::string created_ts;
  std::string event_type;
  // The event's compact JSON text, carried as a string (not nested).
  std::string payload_json;
  std::optional<std::int64_t> stream_seq;

  bool operator==(const SyncEnvelope&) const = default;

  // Wraps `event`: its id (the message id of a chat message), its thing, its
  // time text and PascalCase type, its compact JSON.
  static Result<SyncEnvelope> from_domain_event(const DomainEvent& event, std::string_view things_collection_id,
                                                std::string_view from_install_id,
                                                std::optional<std::int64_t> stream_seq);
  Result<std::string> to_json() const;
  static Result<SyncEnvelope> from_json(std::string_view text);
};

}  // namespace orvane::sync
