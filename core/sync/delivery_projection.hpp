#pragma once
// The delivery state of the user's own chat messages, computed on demand
// from the log: has the relay taken a message, has every other person of
// the conversation received it, has every other person read up to it.
// Judged per person: a person counts once any one of their installs has; an
// install the people tree attributes to nobody counts as a person of its
// own. Pure functions over their inputs, except relay_acked_message_ids,
// which asks the outbox.

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/events/domain.hpp"
#include "core/state/app_state.hpp"
#include "core/store/sync_export_projection.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::sync {

struct DeliveryIndex {
  std::map<std::string, std::set<std::string>, std::less<>> delivered_installs_by_message;
  std::map<std::pair<std::string, std::string>, std::string> read_marker_by_thing_install;
  // (message id, created_ts), sorted by created_ts (stable).
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> messages_by_thing;
};

struct ChatDeliveryStateDto {
  std::string message_id;
  bool relay_acked = false;
  bool all_persons_delivered = false;
  bool all_persons_read = false;
  bool operator==(const ChatDeliveryStateDto&) const = default;
};
json::Tree to_json_tree(const ChatDeliveryStateDto& dto);

// Who is who: the person of an install, and whether an install is the
// user's own. Without a people view every install is its own person and
// only this install is the user's.
class PeopleLookup {
 public:
  PeopleLookup(const PeopleTreeView* view, std::string local_install_id)
      : view_(view), local_(std::move(local_install_id)) {}
  std::string person_for_install(std::string_view install_id) const;
  bool is_me(std::string_view install_id) const;
  const std::string& local_install_id() const { return local_; }

 private:
  const PeopleTreeView* view_;
  std::string local_;
};

DeliveryIndex build_delivery_index(std::span<const StoredDomainEvent> events);
// Whether a is at or after b in a thing's message list (by created_ts; ids
// not in the list compare equal only to themselves).
bool message_at_or_after_in_order(std::span<const std::pair<std::string, std::string>> messages, std::string_view a,
                                  std::string_view b);
bool local_read_covers_message(const DeliveryIndex& index, std::string_view thing_id, std::string_view install_id,
                               std::string_view message_id);
// The ids whose outbox row is "relay_acked"; lookup errors count as not.
async::Task<std::set<std::string>> relay_acked_message_ids(std::shared_ptr<ExportProjection> outbox,
                                                           std::vector<std::string> message_ids);
// The persons of a thing's conversation other than `excluded_install_id`:
// its creator and assignees, and every install that wrote, received or read
// in its chat.
std::set<std::string> receipt_audience_person_ids(std::string_view thing_id, std::string_view excluded_install_id,
                                                  const ThingIndex& index, std::span<const StoredDomainEvent> events,
                                                  const PeopleLookup& people);

struct DeliveryInputs {
  std::span<const StoredDomainEvent> events;
  const ThingIndex* thing_index = nullptr;
  const PeopleLookup* people = nullptr;
  const DeliveryIndex* delivery = nullptr;
  const std::set<std::string>* relay_acked = nullptr;
};
ChatDeliveryStateDto compute_delivery_state(const DeliveryInputs& in, std::string_view thing_id,
                                            std::string_view author_install_id, std::string_view message_id);

}  // namespace orvane::sync
