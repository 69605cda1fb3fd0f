/*
 * Builds a collection's chat preview from positions recorded in the event log. A call extends the
 * index with events it has not yet seen, gathers the messages sent to the collection itself or to
 * things created directly under it, then reads, orders and joins their texts. The lock covers the
 * index only; the texts are read after it is released, from the snapshot the caller holds.
 * Trimming and word splitting share one UTF-8 decoder and one white-space test.
 */
#include "core/queries/chat_preview_index.hpp"

#include <algorithm>
#include <unordered_set>

namespace orvane {
namespace {

// Decodes one UTF-8 scalar at `i` (advancing it); malformed bytes read as
// themselves, which no white-space test matches.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length. A sequence cut off by the end of `s` falls
  // back to one byte, so the reads stay in bounds and `i` still moves forward. E3 80 80 has length
  // 3 and builds up 0x3, 0xC0, 0x3000, which is white space.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return c;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The non-blank runs of `s`, in order.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  // `start` is npos between words. In "a  b" the first space closes the word at 0, the second
  // finds none open, and "b" is added after the loop.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = is_white_space(next_scalar(s, i));
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace

std::string_view trim_white_space_chars(std::string_view s) {
  // Forward only: the start of the first and the end of the last scalar
  // that is not white space.
  std::size_t i = 0, begin = std::string_view::npos, end = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    if (!is_white_space(next_scalar(s, i))) {
      if (begin == std::string_view::npos) begin = at;
      // `i` already stands past this scalar, so `end` is exclusive: " hi " gives begin 1 and end
      // 3.
      end = i;
    }
  }
  // Empty or all-blank input; substr would throw on npos.
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, end - begin);
}

std::optional<std::string> chat_preview_of_messages(std::span<const ChatMessageSent* const> messages,
                                                    std::size_t limit) {
  struct Message {
    std::string_view created_ts;
    std::size_t order;  // log order, so equal times keep it
    const ChatMessageSent* sent;
  };
  std::vector<Message> sorted;
  sorted.reserve(messages.size());
  for (const ChatMessageSent* sent : messages) sorted.push_back({sent->created_ts, sorted.size(), sent});
  const auto earlier = [](const Message& a, const Message& b) {
    return a.created_ts != b.created_ts ? a.created_ts < b.created_ts : a.order < b.order;
  };
  // Blank messages do not count towards the limit, so order just enough of
  // the earliest to find `limit` that are not blank, widening when blanks
  // took places.
  std::vector<std::string_view> kept;
  std::size_t ordered = 0;
  // Each round leaves [0, ordered) in final order with nothing earlier behind it, so the next one
  // sorts only the tail. With limit 3 and one blank among the first three, the second round orders
  // up to six more and stops at the first non-blank. A limit of 0 skips the loop and gives none.
  for (std::size_t want = limit; kept.size() < limit && ordered < sorted.size(); want *= 2) {
    const auto upto = sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), ordered + want));
    std::partial_sort(sorted.begin() + static_cast<std::ptrdiff_t>(ordered), upto, sorted.end(), earlier);
    for (auto it = sorted.begin() + static_cast<std::ptrdiff_t>(ordered); it != upto && kept.size() < limit; ++it) {
      const std::string_view text = trim_white_space_chars(it->sent->text);
      if (!text.empty()) kept.push_back(text);
    }
    ordered = static_cast<std::size_t>(upto - sorted.begin());
  }
  std::string joined;
  for (const std::string_view text : kept) {
    // Inner white space collapses too: "a\n b" and "c" become "a b c".
    for (const auto word : split_white_space(text)) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(word);
    }
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// The caller must hold mu_. A first call always resets, since an empty generation_ equals no
// number.
void ChatPreviewIndex::cover(const EventLogSnapshot& log) {
  if (generation_ != log.generation()) {
    generation_ = log.generation();
    covered_ = 0;
    created_under_.clear();
    messages_of_.clear();
  }
  const auto events = log.events();
  // Each position is visited once and in ascending order; a snapshot no longer than covered_ adds
  // nothing.
  for (; covered_ < events.size(); ++covered_) {
    const DomainEvent& e = events[covered_].event;
    if (const auto* sent = e.get_if<ChatMessageSent>()) {
      messages_of_[sent->thing_id].push_back(covered_);
    } else if (const auto* created = e.get_if<ThingCreated>()) {
      created_under_[created->parent_id].push_back(covered_);
    }
  }
}

std::optional<std::string> ChatPreviewIndex::preview(const EventLogSnapshot& log, std::string_view collection_id,
                                                     std::size_t limit) {
  const std::string room(trim_white_space_chars(collection_id));
  if (room.empty()) return std::nullopt;
  const auto events = log.events();
  std::vector<std::size_t> positions;
  {
    std::lock_guard lock(mu_);
    cover(log);
    // An older, shorter snapshot than the index covers sees only its prefix.
    std::unordered_set<std::string_view> chat_things{room};
    if (auto it = created_under_.find(room); it != created_under_.end()) {
      for (std::size_t at : it->second) {
        if (at < events.size()) chat_things.insert(events[at].event.get_if<ThingCreated>()->id);
      }
    }
    // The set names each thing once, so a repeated creation event cannot add its messages twice.
    for (const std::string_view thing : chat_things) {
      const auto it = messages_of_.find(std::string(thing));
      if (it == messages_of_.end()) continue;
      for (std::size_t at : it->second) {
        if (at < events.size()) positions.push_back(at);
      }
    }
  }
  // The set has no useful order, and messages with equal times are ranked by their place in this
  // list, so log order must be restored.
  std::sort(positions.begin(), positions.end());
  std::vector<const ChatMessageSent*> messages;
  messages.reserve(positions.size());
  for (std::size_t at : positions) messages.push_back(events[at].event.get_if<ChatMessageSent>());
  return chat_preview_of_messages(messages, limit);
}

}  // namespace orvane
