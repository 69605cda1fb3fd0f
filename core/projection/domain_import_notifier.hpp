#pragma once
// DomainImportNotifier: tells the UI, as "sync:domain-imported", that an
// imported event has been folded into the thing index. The import pipeline
// registers what it waits for; the thing index projection reports every
// sequence number it has applied.
//
// Shared by reference counting; thread-safe. Holds the optional EventSink
// for the life of the process (the projection also emits
// "sync:thing-index-ready" through it).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <set>
#include <string>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/host/host.hpp"

namespace orvane::sync {

// The payload of "sync:domain-imported": keys "thingsCollectionId",
// "thingId", "eventType", "lastAppliedSeq", "status", in that order of
// declaration (the tree sorts them).
struct SyncDomainImportedPayload {
  std::string things_collection_id;
  std::string thing_id;
  std::string event_type;
  std::int64_t last_applied_seq = 0;
  // ThingStatusSet's new status; the key is left out when none.
  std::optional<std::string> status;

  bool operator==(const SyncDomainImportedPayload&) const = default;
};

Result<json::Tree> to_json_tree(const SyncDomainImportedPayload& payload);

class DomainImportNotifier {
 public:
  // `sink` may be null: nothing is ever emitted then.
  static std::shared_ptr<DomainImportNotifier> create(std::shared_ptr<host::EventSink> sink);

  // The sink given to create, or null.
  const std::shared_ptr<host::EventSink>& event_sink() const { return sink_; }

  // Seq `seq` is reflected in the thing index. A payload waiting for exactly
  // that seq is emitted (and forgotten); otherwise the seq is remembered as
  // applied. Does nothing while bulk mode is on. Never fails.
  async::Task<void> on_projection_applied(std::int64_t seq);

  // Emits "sync:domain-imported" once `seq` has been applied: at once when
  // it already was, else at the matching on_projection_applied. A second
  // notice for the same seq replaces the first.
  void emit_when_applied(std::int64_t seq, SyncDomainImportedPayload payload);
  // The import pipeline's registration. While a catch-up runs (bulk mode) the
  // notice is kept for end_bulk when `defer_in_bulk` (a live push), else
  // dropped (the catch-up reports on its own); otherwise emit_when_applied.
  void register_notice(std::int64_t seq, SyncDomainImportedPayload payload, bool defer_in_bulk);

  // Emits the payload at once (a local change the projection has applied).
  void notify_local_projection_applied(const SyncDomainImportedPayload& payload);

  // While on, on_projection_applied is ignored (a catch-up reports its end
  // once, on its own).
  void set_bulk_mode(bool on);
  // Catch-up runs nest: bulk mode lasts from the first begin_bulk to the
  // last end_bulk, which emits the deferred notices in arrival order.
  void begin_bulk();
  void end_bulk();
  bool is_bulk() const;

 private:
  explicit DomainImportNotifier(std::shared_ptr<host::EventSink> sink) : sink_(std::move(sink)) {}
  void emit(const SyncDomainImportedPayload& payload);

  // How many applied seqs nobody waited for are remembered; the oldest go
  // first.
  static constexpr std::size_t kAppliedMemory = 4096;

  std::shared_ptr<host::EventSink> sink_;
  mutable std::mutex mu_;
  bool bulk_ = false;
  std::uint32_t bulk_depth_ = 0;
  std::vector<SyncDomainImportedPayload> bulk_deferred_;
  std::map<std::int64_t, SyncDomainImportedPayload> waiting_;
  std::set<std::int64_t> applied_;
};

}  // namespace orvane::sync
