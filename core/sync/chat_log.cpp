/*
 * Folds stored chat and thing events, in ascending seq, into a ChatState that readers query
 * through constant snapshots. ChatFold::apply updates the per-thing chats, message records,
 * attachments and parent links. A snapshot copies the state but shares the ThingChat objects, so
 * writable_thing clones a shared one before it changes. ChatLog wraps such a fold in live_ and
 * hands out its current state.
 */
#include "core/sync/chat_log.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "core/store/event_store.hpp"

namespace orvane::sync {

namespace {

// Bounds each of the two walks in collection_root, so that parent links forming a loop cannot hang
// it.
constexpr int kMaxRootSteps = 200;

bool is_coordination_type(std::string_view type) {
  constexpr std::string_view kCoordination = "coordination";
  // Equal lengths keep the index below inside both strings. Case is ignored: "Coordination"
  // matches, "coordinations" does not.
  if (type.size() != kCoordination.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(type[i])) != kCoordination[i]) return false;
  }
  return true;
}

// Must name each type that apply has a branch for: apply returns early on the others, so a branch
// added there alone would never run.
bool folds(const DomainEvent& e) {
  return e.get_if<ChatMessageSent>() || e.get_if<MessageDelivered>() || e.get_if<ChatReadMarked>() ||
         e.get_if<MessageAttachedToThing>() || e.get_if<ThingCreated>() || e.get_if<ThingParentSet>();
}

}  // namespace

bool ThingChat::at_or_after(std::string_view a, std::string_view b) const {
  auto ta = created_ts_of.find(std::string(a));
  auto tb = created_ts_of.find(std::string(b));
  // Equal timestamps count as "at or after": with a at 50, b at 50 gives true and b at 51 false.
  // When either message is unknown to this thing, only the same id matches.
  if (ta != created_ts_of.end() && tb != created_ts_of.end()) return ta->second >= tb->second;
  return a == b;
}

const ThingChat* ChatState::thing(std::string_view thing_id) const {
  const auto* t = things_.find(thing_id);
  return t ? t->get() : nullptr;
}

const ChatMessageRecord* ChatState::message(std::string_view message_id) const {
  const auto* m = messages_.find(message_id);
  return m ? m->get() : nullptr;
}

const std::set<std::string, std::less<>>* ChatState::delivered_installs(std::string_view message_id) const {
  return delivered_.find(message_id);
}

std::optional<std::string> ChatState::first_attachment(std::string_view message_id) const {
  if (const auto* t = first_attachment_.find(message_id)) return *t;
  return std::nullopt;
}

std::optional<std::string> ChatState::last_attachment(std::string_view message_id) const {
  if (const auto* t = last_attachment_.find(message_id)) return *t;
  return std::nullopt;
}

std::optional<std::string> ChatState::collection_root(std::string_view thing_id) const {
  // The first walk follows links whether or not their things were created, and answers only at a
  // link with an empty parent: c under b under a, with a's parent empty, gives a.
  std::string_view current = thing_id;
  for (int i = 0; i < kMaxRootSteps; ++i) {
    const ParentLink* link = parent_of_.find(current);
    if (!link) break;
    if (link->parent_id.empty()) return std::string(current);
    current = link->parent_id;
  }
  // The second walk handles chains whose top is missing. It passes through created things only and
  // answers the first parent that was not created: c created under b, with no link for b, gives b.
  // A starting thing that was itself not created gives none.
  current = thing_id;
  for (int i = 0; i < kMaxRootSteps; ++i) {
    const ParentLink* link = parent_of_.find(current);
    if (!link || !link->created) return std::nullopt;
    if (link->parent_id.empty()) return std::string(current);
    const ParentLink* up = parent_of_.find(link->parent_id);
    if (!up || !up->created) return link->parent_id;
    current = link->parent_id;
  }
  return std::nullopt;
}

bool ChatState::read_covers(std::string_view thing_id, std::string_view install_id,
                            std::string_view message_id) const {
  const ThingChat* t = thing(thing_id);
  if (!t) return false;
  auto marker = t->read_marker_by_install.find(install_id);
  if (marker == t->read_marker_by_install.end()) return false;
  return t->at_or_after(marker->second, message_id);
}

bool ChatState::has_receipt(std::string_view thing_id, std::string_view message_id,
                            std::string_view install_id) const {
  const ThingChat* t = thing(thing_id);
  return t && t->receipts.contains(std::make_pair(std::string(message_id), std::string(install_id)));
}

namespace {

std::vector<const ChatMessageRecord*> in_listing_order(std::vector<const ChatMessageRecord*> out) {
  std::ranges::sort(out, [](const ChatMessageRecord* a, const ChatMessageRecord* b) {
    if (a->message.created_ts != b->message.created_ts) return a->message.created_ts < b->message.created_ts;
    // Messages with the same timestamp fall back to store order, so the listing is the same each
    // time.
    return a->seq < b->seq;
  });
  return out;
}

}  // namespace

std::vector<const ChatMessageRecord*> ChatState::room_messages(std::string_view room) const {
  std::vector<const ChatMessageRecord*> out;
  const ThingChat* r = thing(room);
  if (!r) return out;
  for (const auto& m : r->messages) out.push_back(m.get());
  // A coordination root also lists the messages of things created directly under it, not of deeper
  // ones. Moves do not touch created_children, so a child moved elsewhere later still counts here.
  if (r->coordination_root) {
    for (const auto& child : r->created_children) {
      const ThingChat* c = child == room ? nullptr : thing(child);
      if (!c) continue;
      for (const auto& m : c->messages) out.push_back(m.get());
    }
  }
  return in_listing_order(std::move(out));
}

std::vector<const ChatMessageRecord*> ChatState::thing_messages(std::string_view thing_id) const {
  std::vector<const ChatMessageRecord*> out;
  const ThingChat* t = thing(thing_id);
  if (!t) return out;
  for (const auto& m : t->messages) out.push_back(m.get());
  for (const auto& id : t->attached_messages) {
    // Attached and sent here: listed once.
    const ChatMessageRecord* m = message(id);
    // An attachment whose message has not been folded has no record and is left out.
    if (m && m->message.thing_id != thing_id) out.push_back(m);
  }
  return in_listing_order(std::move(out));
}

ThingChat& ChatFold::writable_thing(std::string_view thing_id) {
  auto& p = state_.things_.writable(thing_id);
  if (!p) {
    p = std::make_shared<ThingChat>();
  } else if (p.use_count() > 1) {
    // Another holder, such as a published snapshot, still reads this object, so the change goes to
    // a copy.
    p = std::make_shared<ThingChat>(*p);
  } else {
    // use_count gives no memory ordering by itself; the fence orders a former holder's last reads
    // before the writes made here.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *p;
}

void ChatFold::apply(const StoredDomainEvent& stored) {
  // Makes replays harmless: after seq 7, an event with seq 7 or 5 is ignored. Events must
  // therefore arrive in ascending order. The position also advances for types that are not folded.
  if (stored.seq <= state_.last_seq_) return;
  state_.last_seq_ = stored.seq;
  const DomainEvent& e = stored.event;
  if (!folds(e)) return;
  // A snapshot nobody else holds keeps no shard from being changed in place.
  if (published_ && published_.use_count() == 1) published_.reset();
  if (const auto* m = e.get_if<ChatMessageSent>()) {
    auto record = std::make_shared<const ChatMessageRecord>(ChatMessageRecord{stored.seq, *m});
    ThingChat& t = writable_thing(m->thing_id);
    t.messages.push_back(record);
    // A repeated message id keeps its first timestamp here, while messages_ takes the newer
    // record.
    t.created_ts_of.try_emplace(m->message_id, m->created_ts);
    t.chat_installs.insert(m->from);
    state_.messages_.writable(m->message_id) = std::move(record);
  } else if (const auto* d = e.get_if<MessageDelivered>()) {
    ThingChat& t = writable_thing(d->thing_id);
    t.chat_installs.insert(d->install_id);
    t.receipts.emplace(d->message_id, d->install_id);
    state_.delivered_.writable(d->message_id).insert(d->install_id);
  } else if (const auto* r = e.get_if<ChatReadMarked>()) {
    ThingChat& t = writable_thing(r->thing_id);
    t.chat_installs.insert(r->install_id);
    auto it = t.read_marker_by_install.find(r->install_id);
    if (it == t.read_marker_by_install.end()) {
      t.read_marker_by_install.emplace(r->install_id, r->read_up_to_message_id);
    } else if (t.at_or_after(r->read_up_to_message_id, it->second)) {
      // The marker only moves forward: from a message at 20, one at 10 leaves it alone, and so
      // does another message this thing does not know.
      it->second = r->read_up_to_message_id;
    }
  } else if (const auto* a = e.get_if<MessageAttachedToThing>()) {
    if (!state_.first_attachment_.find(a->message_id)) state_.first_attachment_.writable(a->message_id) = a->thing_id;
    // An empty string means no attachment so far. Attached to A and then B, a message keeps A as
    // its first attachment, has B as its last, and moves from A's set to B's.
    std::string& last = state_.last_attachment_.writable(a->message_id);
    if (!last.empty() && last != a->thing_id) writable_thing(last).attached_messages.erase(a->message_id);
    last = a->thing_id;
    writable_thing(a->thing_id).attached_messages.insert(a->message_id);
  } else if (const auto* c = e.get_if<ThingCreated>()) {
    // As the thing index folds them: a move stored before the creation
    // keeps its parent.
    const bool moved_before = state_.parent_of_.find(c->id) != nullptr;
    // This may add the entry, so moved_before has to be read first. A thing moved to B before its
    // creation under A keeps B as parent, yet is listed among A's created children.
    ChatState::ParentLink& link = state_.parent_of_.writable(c->id);
    if (!moved_before) link.parent_id = c->parent_id;
    link.created = true;
    if (c->parent_id.empty()) {
      // The root list is shared with snapshots in the same way as the things, so it is cloned
      // before it grows.
      if (state_.roots_.use_count() > 1) state_.roots_ = std::make_shared<std::vector<std::string>>(*state_.roots_);
      state_.roots_->push_back(c->id);
      if (is_coordination_type(c->thing_type)) writable_thing(c->id).coordination_root = true;
    } else {
      writable_thing(c->parent_id).created_children.insert(c->id);
    }
  } else if (const auto* p = e.get_if<ThingParentSet>()) {
    // A move that would make the thing its own ancestor is left out, as
    // the thing index leaves it out.
    std::unordered_set<std::string_view> seen;
    // Climbs from the new parent; `seen` ends the climb if the links already loop. With a under b,
    // moving b under a climbs from a to b, meets the moved thing and drops the move.
    for (std::string_view up = p->parent_id; !up.empty() && seen.insert(up).second;) {
      if (up == p->thing_id) return;
      const ChatState::ParentLink* link = state_.parent_of_.find(up);
      if (!link) break;
      up = link->parent_id;
    }
    state_.parent_of_.writable(p->thing_id).parent_id = p->parent_id;
  }
}

void ChatFold::apply_all(std::span<const StoredDomainEvent> events) {
  for (const auto& e : events) apply(e);
}

void ChatFold::advance_to(std::int64_t seq) {
  // Never goes back; later events at or below the new position are skipped by apply.
  if (seq > state_.last_seq_) state_.last_seq_ = seq;
}

std::shared_ptr<const ChatState> ChatFold::snapshot() {
  // While the position is unchanged, callers get the same object and nothing is copied.
  if (published_ && published_->last_seq_ == state_.last_seq_) return published_;
  published_ = std::make_shared<const ChatState>(state_);
  return published_;
}

std::shared_ptr<const ChatState> fold_chat_state(std::span<const StoredDomainEvent> events) {
  ChatFold fold;
  fold.apply_all(events);
  return fold.snapshot();
}

// Each fold the factory makes starts empty, at the beginning of the log.
ChatLog::ChatLog(std::shared_ptr<EventStore> store) : live_(std::move(store), [] { return ChatFold(); }) {}

async::Task<Result<std::shared_ptr<const ChatState>>> ChatLog::current() { return live_.current(); }

}  // namespace orvane::sync
