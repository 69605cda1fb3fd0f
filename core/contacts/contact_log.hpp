#pragma once
// ContactLog: what the contact code needs of the whole event log, folded
// once and kept current from the store's broadcast (a LiveLogFold), never
// re-read per ping or per command:
//  - the contact events (pings, acceptances, refusals) in stored order, for
//    the consent fold;
//  - per listing, the earliest ping time of each coordination collection,
//    for the reply rank;
//  - per collection, the requester install of its newest ping naming one;
//  - the roots of the log (a thingCreated without parent), with their
//    thing types, for the coordination scaffold and the ping checks.
//
// Thread-safe; snapshots stay unchanged for as long as they are held.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"

namespace orvane {
class EventStore;
namespace projection {
template <class Fold>
class LiveLogFold;
}
}  // namespace orvane

namespace orvane::contacts {

struct ContactLogSnapshot {
  // Pings, acceptances and refusals, in stored order.
  std::vector<StoredDomainEvent> contact_events;
  // listing id -> collection id -> earliest ping timestamp (text).
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> listing_pings;
  // collection id -> the trimmed requester install of its newest ping naming one.
  std::map<std::string, std::string, std::less<>> requester_of;
  // root thing id -> its thing type.
  std::map<std::string, std::string, std::less<>> roots;
  // The seq of the newest event folded into what the snapshot holds.
  std::int64_t last_seq = 0;

  bool has_root(std::string_view id) const { return roots.contains(id); }
  // The thing type of a root, none when the log has no such root.
  std::optional<std::string> root_type(std::string_view id) const;
};

// The request's rank among the coordination collections pinged about the
// same listing: by earliest ping time, then collection id; a collection not
// seen yet comes after all of them. 1 for a blank listing id.
std::uint32_t coordination_reply_ordinal(const ContactLogSnapshot& log, const std::optional<std::string>& listing_id,
                                         std::string_view things_collection_id);

class ContactLogFold {
 public:
  void apply(const StoredDomainEvent& stored);
  void apply_all(std::span<const StoredDomainEvent> events);
  void advance_to(std::int64_t seq);
  std::int64_t last_seq() const { return last_seq_; }
  std::shared_ptr<const ContactLogSnapshot> snapshot();

 private:
  ContactLogSnapshot next_;
  std::shared_ptr<const ContactLogSnapshot> shared_;
  std::int64_t last_seq_ = 0;
  bool dirty_ = true;
};

class ContactLog {
 public:
  explicit ContactLog(std::shared_ptr<EventStore> store);
  ~ContactLog();
  // The fold of every event stored so far; the store's text when the log
  // cannot be read.
  async::Task<Result<std::shared_ptr<const ContactLogSnapshot>>> current() const;

 private:
  std::unique_ptr<projection::LiveLogFold<ContactLogFold>> live_;
};

}  // namespace orvane::contacts
