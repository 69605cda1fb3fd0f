#include "core/sync/delivery_projection.hpp"

#include <algorithm>

namespace orvane::sync {

namespace {

using MessageList = std::vector<std::pair<std::string, std::string>>;

const std::pair<std::string, std::string>* find_message(std::span<const std::pair<std::string, std::string>> list,
                                                        std::string_view id) {
  for (const auto& m : list) {
    if (m.first == id) return &m;
  }
  return nullptr;
}

}  // namespace

json::Tree to_json_tree(const ChatDeliveryStateDto& d) {
  return json::Tree{{"messageId", d.message_id},
                    {"relayAcked", d.relay_acked},
                    {"allPersonsDelivered", d.all_persons_delivered},
                    {"allPersonsRead", d.all_persons_read}};
}

std::string PeopleLookup::person_for_install(std::string_view install_id) const {
  if (view_) {
    if (auto a = view_->find_install_assignment(install_id, "")) return a->person_id;
  }
  return std::string(install_id);
}

bool PeopleLookup::is_me(std::string_view install_id) const {
  if (install_id == local_) return true;
  if (!view_) return false;
  const auto me = view_->me_person_id();
  if (!me) return false;
  const auto a = view_->find_install_assignment(install_id, "");
  return a && a->person_id == *me;
}

bool message_at_or_after_in_order(std::span<const std::pair<std::string, std::string>> messages, std::string_view a,
                                  std::string_view b) {
  const auto* ma = find_message(messages, a);
  const auto* mb = find_message(messages, b);
  if (ma && mb) return ma->second >= mb->second;
  return a == b;
}

DeliveryIndex build_delivery_index(std::span<const StoredDomainEvent> events) {
  DeliveryIndex out;
  for (const auto& s : events) {
    if (const auto* m = s.event.get_if<ChatMessageSent>()) {
      out.messages_by_thing[m->thing_id].emplace_back(m->message_id, m->created_ts);
    } else if (const auto* d = s.event.get_if<MessageDelivered>()) {
      out.delivered_installs_by_message[d->message_id].insert(d->install_id);
    } else if (const auto* r = s.event.get_if<ChatReadMarked>()) {
      const MessageList& list = out.messages_by_thing[r->thing_id];
      auto key = std::make_pair(r->thing_id, r->install_id);
      auto it = out.read_marker_by_thing_install.find(key);
      if (it == out.read_marker_by_thing_install.end()) {
        out.read_marker_by_thing_install.emplace(std::move(key), r->read_up_to_message_id);
      } else if (message_at_or_after_in_order(list, r->read_up_to_message_id, it->second)) {
        it->second = r->read_up_to_message_id;
      }
    }
  }
  for (auto& [thing, list] : out.messages_by_thing) {
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
  }
  return out;
}

bool local_read_covers_message(const DeliveryIndex& index, std::string_view thing_id, std::string_view install_id,
                               std::string_view message_id) {
  auto marker = index.read_marker_by_thing_install.find(std::make_pair(std::string(thing_id), std::string(install_id)));
  if (marker == index.read_marker_by_thing_install.end()) return false;
  auto list = index.messages_by_thing.find(thing_id);
  if (list != index.messages_by_thing.end()) return message_at_or_after_in_order(list->second, marker->second, message_id);
  return marker->second == message_id;
}

async::Task<std::set<std::string>> relay_acked_message_ids(std::shared_ptr<ExportProjection> outbox,
                                                           std::vector<std::string> message_ids) {
  std::set<std::string> out;
  if (!outbox) co_return out;
  for (auto& id : message_ids) {
    auto get = outbox->get_by_envelope_id(id);
    auto row = co_await std::move(get);
    if (row && *row && (*row)->state == ExportState::RelayAcked) out.insert(std::move(id));
  }
  co_return out;
}

std::set<std::string> receipt_audience_person_ids(std::string_view thing_id, std::string_view excluded_install_id,
                                                  const ThingIndex& index, std::span<const StoredDomainEvent> events,
                                                  const PeopleLookup& people) {
  std::set<std::string> installs;
  auto add = [&](std::string_view i) {
    if (i != excluded_install_id) installs.insert(std::string(i));
  };
  if (auto it = index.records.find(std::string(thing_id)); it != index.records.end()) {
    add(it->second.creator);
    for (const auto& a : it->second.assignees) add(a);
  }
  for (const auto& s : events) {
    if (const auto* m = s.event.get_if<ChatMessageSent>(); m && m->thing_id == thing_id) add(m->from);
    else if (const auto* d = s.event.get_if<MessageDelivered>(); d && d->thing_id == thing_id) add(d->install_id);
    else if (const auto* r = s.event.get_if<ChatReadMarked>(); r && r->thing_id == thing_id) add(r->install_id);
  }
  std::set<std::string> persons;
  for (const auto& i : installs) persons.insert(people.person_for_install(i));
  return persons;
}

ChatDeliveryStateDto compute_delivery_state(const DeliveryInputs& in, std::string_view thing_id,
                                            std::string_view author_install_id, std::string_view message_id) {
  ChatDeliveryStateDto out{std::string(message_id), false, false, false};
  const auto audience = receipt_audience_person_ids(thing_id, author_install_id, *in.thing_index, in.events, *in.people);
  // A message written on another of the user's devices: that device's relay took it.
  out.relay_acked = in.relay_acked->contains(std::string(message_id)) ||
                    (author_install_id != in.people->local_install_id() && in.people->is_me(author_install_id));
  if (audience.empty()) return out;
  if (auto d = in.delivery->delivered_installs_by_message.find(message_id);
      d != in.delivery->delivered_installs_by_message.end() && !d->second.empty()) {
    std::set<std::string> delivered_persons;
    for (const auto& i : d->second) delivered_persons.insert(in.people->person_for_install(i));
    out.all_persons_delivered = std::ranges::all_of(audience, [&](const std::string& p) {
      return delivered_persons.contains(p);
    });
  }
  if (auto list = in.delivery->messages_by_thing.find(thing_id); list != in.delivery->messages_by_thing.end()) {
    out.all_persons_read = std::ranges::all_of(audience, [&](const std::string& p) {
      for (const auto& [key, marker] : in.delivery->read_marker_by_thing_install) {
        if (key.first != thing_id) continue;
        if (key.second != p && in.people->person_for_install(key.second) != p) continue;
        if (message_at_or_after_in_order(list->second, marker, message_id)) return true;
      }
      return false;
    });
  }
  return out;
}

}  // namespace orvane::sync
