/*
 * Pairs the applying of a sequence number with the notice registered for it, in whichever order
 * they come, and emits the notice once both have happened. The side that comes first leaves its
 * mark in applied_ or waiting_ under mu_, and the other consumes it. In bulk mode registered
 * notices skip this pairing.
 */
#include "core/projection/domain_import_notifier.hpp"

#include <vector>

namespace orvane::sync {

Result<json::Tree> to_json_tree(const SyncDomainImportedPayload& p) {
  json::Tree t = json::Tree::object();
  t["thingsCollectionId"] = p.things_collection_id;
  t["thingId"] = p.thing_id;
  t["eventType"] = p.event_type;
  t["lastAppliedSeq"] = p.last_applied_seq;
  // Without a status the key is left out, not written as null.
  if (p.status) t["status"] = *p.status;
  return t;
}

std::shared_ptr<DomainImportNotifier> DomainImportNotifier::create(std::shared_ptr<host::EventSink> sink) {
  return std::shared_ptr<DomainImportNotifier>(new DomainImportNotifier(std::move(sink)));
}

async::Task<void> DomainImportNotifier::on_projection_applied(std::int64_t seq) {
  std::optional<SyncDomainImportedPayload> ready;
  {
    std::lock_guard lock(mu_);
    if (bulk_) co_return;
    if (auto it = waiting_.find(seq); it != waiting_.end()) {
      ready = std::move(it->second);
      waiting_.erase(it);
    } else {
      // No notice yet: the seq is kept for emit_when_applied, within a bound of kAppliedMemory
      // entries.
      applied_.insert(seq);
      while (applied_.size() > kAppliedMemory) applied_.erase(applied_.begin());
    }
  }
  // Emitted after mu_ is released, so a slow sink does not hold up other callers.
  if (ready) emit(*ready);
}

void DomainImportNotifier::emit_when_applied(std::int64_t seq, SyncDomainImportedPayload payload) {
  {
    std::lock_guard lock(mu_);
    if (auto it = applied_.find(seq); it == applied_.end()) {
      // A second payload for a seq still waiting replaces the first.
      waiting_.insert_or_assign(seq, std::move(payload));
      return;
    } else {
      applied_.erase(it);
    }
  }
  emit(payload);
}

void DomainImportNotifier::register_notice(std::int64_t seq, SyncDomainImportedPayload payload, bool defer_in_bulk) {
  {
    std::lock_guard lock(mu_);
    if (bulk_) {
      // Without defer_in_bulk the notice is dropped during bulk.
      if (defer_in_bulk) bulk_deferred_.push_back(std::move(payload));
      return;
    }
  }
  emit_when_applied(seq, std::move(payload));
}

void DomainImportNotifier::begin_bulk() {
  std::lock_guard lock(mu_);
  ++bulk_depth_;
  bulk_ = true;
}

void DomainImportNotifier::end_bulk() {
  std::vector<SyncDomainImportedPayload> ready;
  {
    std::lock_guard lock(mu_);
    // Only the outermost end flushes: after two begins the first end takes the depth from 2 to 1
    // and returns.
    if (bulk_depth_ == 0 || --bulk_depth_ > 0) return;
    bulk_ = false;
    ready = std::exchange(bulk_deferred_, {});
  }
  for (const auto& p : ready) emit(p);
}

bool DomainImportNotifier::is_bulk() const {
  std::lock_guard lock(mu_);
  return bulk_;
}

void DomainImportNotifier::notify_local_projection_applied(const SyncDomainImportedPayload& payload) { emit(payload); }

void DomainImportNotifier::set_bulk_mode(bool on) {
  std::lock_guard lock(mu_);
  bulk_ = on;
}

void DomainImportNotifier::emit(const SyncDomainImportedPayload& payload) {
  if (sink_) host::emit_event(*sink_, "sync:domain-imported", payload);
}

}  // namespace orvane::sync
