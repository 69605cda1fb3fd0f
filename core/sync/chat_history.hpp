#pragma once
// What a received chat message's UI notice reads of the whole history,
// answered from the chat log's folded state instead of re-read per message:
// the thing the message is attached to (the first MessageAttachedToThing of
// its id, in store order) and whether its sender is one of the user's own
// installs (message_is_from_me). The chat log folds only what was stored
// since the last lookup; a wipe or purge makes it fold afresh.
//
// Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/state/app_state.hpp"
#include "core/sync/chat_log.hpp"

namespace orvane {
class EventStore;
}

namespace orvane::sync {

// True when `sender_install_id` is this install, or an install the people
// tree assigns to the user's own person (directly or through a persona).
// Without a people tree only this install counts. `events` is the history the
// tree was folded from.
bool message_is_from_me(std::span<const StoredDomainEvent> events, std::string_view local_install_id,
                        std::string_view sender_install_id, const PeopleTreeView* people);

// The first attachment of `message_id` in `events`, or none.
std::optional<std::string> first_attached_thing_id(std::span<const StoredDomainEvent> events,
                                                   std::string_view message_id);

struct ChatMessageFacts {
  bool is_mine = false;
  std::optional<std::string> attached_thing_id;
  bool operator==(const ChatMessageFacts&) const = default;
};

class ChatHistoryIndex {
 public:
  explicit ChatHistoryIndex(std::shared_ptr<EventStore> store) : log_(std::make_shared<ChatLog>(std::move(store))) {}
  explicit ChatHistoryIndex(std::shared_ptr<ChatLog> log) : log_(std::move(log)) {}

  // The facts of one message over everything stored so far; the store's
  // display text when it cannot be read.
  async::Task<Result<ChatMessageFacts>> facts(std::string message_id, std::string local_install_id,
                                              std::string sender_install_id,
                                              std::shared_ptr<const PeopleTree> people_tree);

 private:
  std::shared_ptr<ChatLog> log_;
};

}  // namespace orvane::sync
