/*
 * Works out, per message, whether the relay, every other person's delivery and every other
 * person's reading have caught up. compute_delivery_state first builds the audience as a set of
 * persons, then tests delivered installs and read marks against it, mapping installs to persons
 * through PeopleLookup each time. The outbox answer is fetched beforehand by
 * relay_acked_message_ids and passed in as a set, so the computation itself never waits.
 */
#include "core/sync/delivery_projection.hpp"

#include <algorithm>

namespace orvane::sync {

json::Tree to_json_tree(const ChatDeliveryStateDto& d) {
  return json::Tree{{"messageId", d.message_id},
                    {"relayAcked", d.relay_acked},
                    {"allPersonsDelivered", d.all_persons_delivered},
                    {"allPersonsRead", d.all_persons_read}};
}

// Falls back to the install id itself, so the result is never a missing person and can go straight
// into a set.
std::string PeopleLookup::person_for_install(std::string_view install_id) const {
  if (view_) {
    if (auto a = view_->find_install_assignment(install_id, "")) return a->person_id;
  }
  return std::string(install_id);
}

// The local install is compared first, so it counts as the user's even when the people view has no
// assignment for it or names no "me".
bool PeopleLookup::is_me(std::string_view install_id) const {
  if (install_id == local_) return true;
  if (!view_) return false;
  const auto me = view_->me_person_id();
  if (!me) return false;
  const auto a = view_->find_install_assignment(install_id, "");
  return a && a->person_id == *me;
}

async::Task<std::set<std::string>> relay_acked_message_ids(std::shared_ptr<ExportProjection> outbox,
                                                           std::vector<std::string> message_ids) {
  if (!outbox || message_ids.empty()) co_return std::set<std::string>{};
  auto ask = outbox->relay_acked_among(std::move(message_ids));
  auto acked = co_await std::move(ask);
  // A failed read looks the same as no acknowledgement: the caller gets an empty set and no error.
  co_return acked ? std::move(*acked) : std::set<std::string>{};
}

// The exclusion compares install ids, before they are mapped to persons. Sets remove duplicates at
// both steps: a creator who also wrote in the chat is one install, and two installs of one person
// give one entry.
std::set<std::string> receipt_audience_person_ids(std::string_view thing_id, std::string_view excluded_install_id,
                                                  const ThingIndex& index, const ChatState& chat,
                                                  const PeopleLookup& people) {
  std::set<std::string> installs;
  auto add = [&](std::string_view i) {
    if (i != excluded_install_id) installs.insert(std::string(i));
  };
  if (auto it = index.records.find(std::string(thing_id)); it != index.records.end()) {
    add(it->second.creator);
    for (const auto& a : it->second.assignees) add(a);
  }
  if (const ThingChat* t = chat.thing(thing_id)) {
    for (const auto& i : t->chat_installs) add(i);
  }
  std::set<std::string> persons;
  for (const auto& i : installs) persons.insert(people.person_for_install(i));
  return persons;
}

ChatDeliveryStateDto compute_delivery_state(const DeliveryInputs& in, std::string_view thing_id,
                                            std::string_view author_install_id, std::string_view message_id) {
  ChatDeliveryStateDto out{std::string(message_id), false, false, false};
  const auto audience = receipt_audience_person_ids(thing_id, author_install_id, *in.thing_index, *in.chat, *in.people);
  // A message written on another of the user's devices: that device's relay took it.
  out.relay_acked = in.relay_acked->contains(std::string(message_id)) ||
                    (author_install_id != in.people->local_install_id() && in.people->is_me(author_install_id));
  // all_of is true over an empty range, so without this return a message with no audience would
  // count as delivered to and read by all. relay_acked is already set by now.
  if (audience.empty()) return out;
  // With audience {p1, p2} and receipts from two installs of p1, delivered_persons is {p1} and the
  // flag stays false.
  if (const auto* d = in.chat->delivered_installs(message_id); d && !d->empty()) {
    std::set<std::string> delivered_persons;
    for (const auto& i : *d) delivered_persons.insert(in.people->person_for_install(i));
    out.all_persons_delivered = std::ranges::all_of(audience, [&](const std::string& p) {
      return delivered_persons.contains(p);
    });
  }
  if (const ThingChat* t = in.chat->thing(thing_id)) {
    out.all_persons_read = std::ranges::all_of(audience, [&](const std::string& p) {
      // One mark at or after the message is enough for a person, whichever install set it; marks
      // of their other installs may lag behind.
      for (const auto& [install, marker] : t->read_marker_by_install) {
        if (install != p && in.people->person_for_install(install) != p) continue;
        if (t->at_or_after(marker, message_id)) return true;
      }
      return false;
    });
  }
  return out;
}

}  // namespace orvane::sync
