#pragma once
// ChatLog: the chat state of the whole log, folded once and kept current
// from the stored events, handed out as immutable snapshots. It holds what
// the chat commands, the chat queries and the import pipeline's receipt and
// notice steps read, so that none of them reads the log per call:
//   - each thing's messages (log order), read marks, the installs that
//     wrote, received or read in its chat, the receipts filed under it, the
//     things created under it and the messages whose last attachment it is;
//   - per message id: the message, the installs that received it, its first
//     and last attachment;
//   - the parent of each thing (thingCreated, thingParentSet) and the root
//     things in log order.
//
// Snapshots share their storage with the fold: the maps are split in
// shards that the fold copies only while a snapshot still holds them, so a
// snapshot costs a few pointer copies and a change costs one shard's copy
// at most. Thread-safe; snapshots stay valid for as long as they are held.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/projection/live_log_fold.hpp"

namespace orvane {
class EventStore;
}

namespace orvane::sync {

// A string-keyed map split in shards shared between copies; a write copies
// the shard it changes when another copy still holds it.
template <class V>
class ShardedMap {
 public:
  static constexpr std::size_t kShards = 64;

  ShardedMap() {
    for (auto& s : shards_) s = std::make_shared<Shard>();
  }
  const V* find(std::string_view key) const {
    const Shard& s = *shards_[shard_of(key)];
    auto it = s.find(key);
    return it == s.end() ? nullptr : &it->second;
  }
  // The entry of `key` (default-made when absent), in a shard no copy shares.
  V& writable(std::string_view key) {
    Shard& s = writable_shard(key);
    auto it = s.find(key);
    if (it == s.end()) it = s.emplace(std::string(key), V{}).first;
    return it->second;
  }
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& s : shards_) {
      for (const auto& [k, v] : *s) fn(k, v);
    }
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Shard = std::unordered_map<std::string, V, Hash, std::equal_to<>>;
  static std::size_t shard_of(std::string_view key) { return std::hash<std::string_view>{}(key) % kShards; }
  Shard& writable_shard(std::string_view key) {
    auto& p = shards_[shard_of(key)];
    if (p.use_count() > 1) {
      p = std::make_shared<Shard>(*p);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *p;
  }
  std::array<std::shared_ptr<Shard>, kShards> shards_;
};

struct ChatMessageRecord {
  std::int64_t seq = 0;
  ChatMessageSent message;
};

struct ThingChat {
  std::vector<std::shared_ptr<const ChatMessageRecord>> messages;  // log order
  // The created_ts of each message id (its first message).
  std::unordered_map<std::string, std::string> created_ts_of;
  // The latest read mark of each install: a mark replaces the last one only
  // when it is at or after it (judged over the messages stored before it).
  std::map<std::string, std::string, std::less<>> read_marker_by_install;
  // Installs that wrote, received (a receipt filed here) or read here.
  std::set<std::string, std::less<>> chat_installs;
  std::set<std::pair<std::string, std::string>> receipts;  // (message id, install)
  std::set<std::string, std::less<>> created_children;     // thingCreated under it
  std::set<std::string, std::less<>> attached_messages;    // last attached here
  bool coordination_root = false;  // a root thing created with type "coordination"

  bool has_message(std::string_view message_id) const { return created_ts_of.contains(std::string(message_id)); }
  // Whether message a is at or after b by created_ts; ids this thing has no
  // message of compare equal only to themselves.
  bool at_or_after(std::string_view a, std::string_view b) const;
};

class ChatState {
 public:
  const ThingChat* thing(std::string_view thing_id) const;
  // The last message stored with this id.
  const ChatMessageRecord* message(std::string_view message_id) const;
  // Installs whose receipt names the message (under any thing); null: none.
  const std::set<std::string, std::less<>>* delivered_installs(std::string_view message_id) const;
  std::optional<std::string> first_attachment(std::string_view message_id) const;
  std::optional<std::string> last_attachment(std::string_view message_id) const;
  // The Things collection root of a thing, found as the thing index finds
  // it: along the parent links (thingCreated, thingParentSet) to the first
  // thing whose parent is empty; when that chain breaks, along created
  // things to the one whose parent is empty or was never created (that
  // parent). None otherwise. (A deleted thing still counts as created.)
  std::optional<std::string> collection_root(std::string_view thing_id) const;
  // The ids of the root thingCreated events, in log order.
  std::span<const std::string> root_things() const { return *roots_; }
  // Whether `install`'s read mark in the thing is at or after the message.
  bool read_covers(std::string_view thing_id, std::string_view install_id, std::string_view message_id) const;
  bool has_receipt(std::string_view thing_id, std::string_view message_id, std::string_view install_id) const;
  // A room's messages (its own, and those of the things created under it
  // when it is a coordination room) and a thing's messages (sent to it or
  // last attached to it): by created_ts, log order among equal times.
  std::vector<const ChatMessageRecord*> room_messages(std::string_view room) const;
  std::vector<const ChatMessageRecord*> thing_messages(std::string_view thing_id) const;
  std::int64_t last_seq() const { return last_seq_; }
  template <class Fn>
  void for_each_thing(Fn&& fn) const {
    things_.for_each([&](const std::string& id, const std::shared_ptr<ThingChat>& t) { fn(id, *t); });
  }

 private:
  friend class ChatFold;
  ShardedMap<std::shared_ptr<ThingChat>> things_;
  ShardedMap<std::shared_ptr<const ChatMessageRecord>> messages_;
  ShardedMap<std::set<std::string, std::less<>>> delivered_;
  ShardedMap<std::string> first_attachment_;
  ShardedMap<std::string> last_attachment_;
  struct ParentLink {
    std::string parent_id;
    bool created = false;
  };
  ShardedMap<ParentLink> parent_of_;
  std::shared_ptr<std::vector<std::string>> roots_ = std::make_shared<std::vector<std::string>>();
  std::int64_t last_seq_ = 0;
};

// The fold LiveLogFold keeps current.
class ChatFold {
 public:
  void apply(const StoredDomainEvent& stored);
  void apply_all(std::span<const StoredDomainEvent> events);
  void advance_to(std::int64_t seq);
  std::int64_t last_seq() const { return state_.last_seq_; }
  std::shared_ptr<const ChatState> snapshot();

 private:
  ThingChat& writable_thing(std::string_view thing_id);
  ChatState state_;
  std::shared_ptr<const ChatState> published_;
};

// The chat state of `events` (ascending).
std::shared_ptr<const ChatState> fold_chat_state(std::span<const StoredDomainEvent> events);

class ChatLog {
 public:
  explicit ChatLog(std::shared_ptr<EventStore> store);
  // The chat state of every event stored so far; the store's display text
  // when it cannot be read.
  async::Task<Result<std::shared_ptr<const ChatState>>> current();

 private:
  projection::LiveLogFold<ChatFold> live_;
};

}  // namespace orvane::sync
