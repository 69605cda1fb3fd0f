#pragma once
// ChatPreviewIndex: where the chat messages and the child things of each
// thing sit in the cached log, so that a collection's chat preview reads its
// own messages instead of scanning the whole log. The log only grows within
// a generation, so the index is extended with the events stored since it
// was last asked; a new generation starts it again.
//
// Answers exactly as collection_chat_preview_text over the same snapshot.
// Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/queries/event_log_cache.hpp"

namespace orvane {

// `s` without leading and trailing Unicode White_Space.
std::string_view trim_white_space_chars(std::string_view s);

// The preview of a room's messages, given in log order: the earliest `limit`
// non-blank texts by created_ts (log order among equal times), trimmed and
// joined with single spaces; none when nothing is left.
std::optional<std::string> chat_preview_of_messages(std::span<const ChatMessageSent* const> messages,
                                                    std::size_t limit);

class ChatPreviewIndex {
 public:
  std::optional<std::string> preview(const EventLogSnapshot& log, std::string_view collection_id, std::size_t limit);

 private:
  void cover(const EventLogSnapshot& log);

  std::mutex mu_;
  std::optional<std::uint64_t> generation_;
  std::size_t covered_ = 0;  // events [0, covered_) of the generation are indexed
  // Positions in the log: of thingCreated events by parent id, and of
  // chatMessageSent events by thing id.
  std::unordered_map<std::string, std::vector<std::size_t>> created_under_;
  std::unordered_map<std::string, std::vector<std::size_t>> messages_of_;
};

}  // namespace orvane
