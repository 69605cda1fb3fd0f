#include "core/sync/chat_history.hpp"

#include "core/store/event_store.hpp"

namespace orvane::sync {

namespace {

bool sender_is_me(const PeopleTreeView& view, std::string_view sender) {
  const auto me = view.me_person_id();
  if (!me) return false;
  const auto assigned = view.find_install_assignment(sender, "");
  return assigned && assigned->person_id == *me;
}

}  // namespace

bool message_is_from_me(std::span<const StoredDomainEvent>, std::string_view local_install_id,
                        std::string_view sender_install_id, const PeopleTreeView* people) {
  if (sender_install_id == local_install_id) return true;
  if (!people) return false;
  return sender_is_me(*people, sender_install_id);
}

std::optional<std::string> first_attached_thing_id(std::span<const StoredDomainEvent> events,
                                                   std::string_view message_id) {
  for (const auto& s : events) {
    if (const auto* a = s.event.get_if<MessageAttachedToThing>(); a && a->message_id == message_id) return a->thing_id;
  }
  return std::nullopt;
}

void ChatHistoryIndex::append(State& s, std::vector<StoredDomainEvent> page) {
  for (auto& stored : page) {
    if (const auto* a = stored.event.get_if<MessageAttachedToThing>()) s.first_attachment.try_emplace(a->message_id, a->thing_id);
    s.events.push_back(std::move(stored));
  }
}

async::Task<Result<ChatMessageFacts>> ChatHistoryIndex::facts(std::string message_id, std::string local_install_id,
                                                              std::string sender_install_id,
                                                              std::shared_ptr<const PeopleTree> people_tree) {
  constexpr std::int64_t kPage = 50000;
  auto guard = co_await lock_.acquire("");
  State& s = state_;
  auto head_read = store_->head_seq();
  auto head = co_await std::move(head_read);
  if (!head) co_return fail(head.error().message());
  if (!s.events.empty() && *head < s.events.back().seq) s = State{};
  while (true) {
    const std::int64_t after = s.events.empty() ? 0 : s.events.back().seq;
    auto read = store_->read_after_sequence(after, kPage);
    auto page = co_await std::move(read);
    if (!page) co_return fail(page.error().message());
    const bool last = static_cast<std::int64_t>(page->size()) < kPage;
    append(s, std::move(*page));
    if (last) break;
  }
  ChatMessageFacts out;
  if (auto it = s.first_attachment.find(message_id); it != s.first_attachment.end()) out.attached_thing_id = it->second;
  if (sender_install_id == local_install_id) {
    out.is_mine = true;
  } else if (people_tree) {
    // The live tree, kept current from the log by the people engine.
    auto view = co_await people_tree->current();
    if (!view) co_return fail(std::move(view.error()));
    out.is_mine = *view && sender_is_me(**view, sender_install_id);
  }
  co_return out;
}

}  // namespace orvane::sync
