#pragma once
// The delivery state of the user's own chat messages, computed on demand
// from the chat log's folded state: has the relay taken a message, has
// every other person of the conversation received it, has every other
// person read up to it. Judged per person: a person counts once any one of
// their installs has; an install the people tree attributes to nobody
// counts as a person of its own. Pure functions over their inputs, except
// relay_acked_message_ids, which asks the outbox.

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
#include "core/sync/chat_log.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::sync {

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

// The ids whose outbox row is "relay_acked" (one outbox visit); none when
// the outbox cannot be read.
async::Task<std::set<std::string>> relay_acked_message_ids(std::shared_ptr<ExportProjection> outbox,
                                                           std::vector<std::string> message_ids);
// The persons of a thing's conversation other than `excluded_install_id`:
// its creator and assignees, and every install that wrote, received or read
// in its chat.
std::set<std::string> receipt_audience_person_ids(std::string_view thing_id, std::string_view excluded_install_id,
                                                  const ThingIndex& index, const ChatState& chat,
                                                  const PeopleLookup& people);

struct DeliveryInputs {
  const ChatState* chat = nullptr;
  const ThingIndex* thing_index = nullptr;
  const PeopleLookup* people = nullptr;
  const std::set<std::string>* relay_acked = nullptr;
};
ChatDeliveryStateDto compute_delivery_state(const DeliveryInputs& in, std::string_view thing_id,
                                            std::string_view author_install_id, std::string_view message_id);

}  // namespace orvane::sync
