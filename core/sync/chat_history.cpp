/*
 * Decides whether a message's sender is the user and which thing the message was attached to
 * first. The free functions scan a span and a people view handed to them, while
 * ChatHistoryIndex::facts takes the attachment from the chat log's folded state; both sender
 * checks share sender_is_me.
 */
#include "core/sync/chat_history.hpp"

namespace orvane::sync {

namespace {

// A view with no person for the user matches nobody, and so does an install without an assignment.
bool sender_is_me(const PeopleTreeView& view, std::string_view sender) {
  const auto me = view.me_person_id();
  if (!me) return false;
  const auto assigned = view.find_install_assignment(sender, "");
  return assigned && assigned->person_id == *me;
}

}  // namespace

bool message_is_from_me(std::span<const StoredDomainEvent>, std::string_view local_install_id,
                        std::string_view sender_install_id, const PeopleTreeView* people) {
  // Checked before the tree, so this install's own messages count even when people is null.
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

async::Task<Result<ChatMessageFacts>> ChatHistoryIndex::facts(std::string message_id, std::string local_install_id,
                                                              std::string sender_install_id,
                                                              std::shared_ptr<const PeopleTree> people_tree) {
  auto read = log_->current();
  auto chat = co_await std::move(read);
  if (!chat) co_return fail(std::move(chat.error()));
  ChatMessageFacts out;
  out.attached_thing_id = (*chat)->first_attachment(message_id);
  if (sender_install_id == local_install_id) {
    out.is_mine = true;
  } else if (people_tree) {
    // The live tree, kept current from the log by the people engine.
    auto view = co_await people_tree->current();
    // A tree that cannot be read fails the whole lookup; a null view leaves is_mine false.
    if (!view) co_return fail(std::move(view.error()));
    out.is_mine = *view && sender_is_me(**view, sender_install_id);
  }
  co_return out;
}

}  // namespace orvane::sync
