#pragma once
// The governed-thing state: for every thing a definition governs, its pinned
// definition (id, version and the document text it was created with), its
// field values and its typed relations, folded from the five governed events
// (ThingTypeVersionPublished, ThingFieldValueSet, ThingFieldValueCleared,
// ThingRelationAdded, ThingRelationRemoved). None of it lives in the thing
// index.
//
// GovernedState is a value: copies are cheap (they share structure) and a
// change to one copy never shows in another, which is what lets one writer
// keep folding new events while readers hold the snapshots it handed out.
// One object must not be used from two threads at once; distinct copies may.
//
// The fold cannot fail: a value that is not JSON is stored as null, events
// for unknown things create entries, removing what is absent does nothing.
// Deletion is not folded: a deleted thing keeps its governed values.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/tree.hpp"

namespace orvane::definition_kernel {
struct ThingAppearance;
}

namespace orvane {

struct DomainEvent;
struct StoredDomainEvent;

// The definition document a thing was pinned with, kept verbatim. Things
// pinned with the same text share one of these.
class PinnedDocument {
 public:
  explicit PinnedDocument(std::string text);
  ~PinnedDocument();
  PinnedDocument(const PinnedDocument&) = delete;
  PinnedDocument& operator=(const PinnedDocument&) = delete;

  const std::string& text() const { return text_; }
  // The appearance the document declares when it reads as a Thing type
  // version that has one; null otherwise (not JSON, not a document, a field
  // profile, no appearance). Read once, on first use; thread-safe.
  const definition_kernel::ThingAppearance* appearance() const;

 private:
  std::string text_;
  mutable std::once_flag parsed_;
  mutable std::unique_ptr<definition_kernel::ThingAppearance> appearance_;
};

struct Relation {
  std::string relation_id;
  std::string target_thing_id;
  bool operator==(const Relation&) const = default;
};

// Field id -> value, ordered by key bytes.
using GovernedFields = json::Tree::object_t;

struct GovernedThing {
  std::string thing_id;
  // From the last ThingTypeVersionPublished: the package id without its
  // version (as "@orvane/economic-deal"), the version, the document.
  std::optional<std::string> definition_id;
  std::optional<std::string> version;
  std::shared_ptr<const PinnedDocument> document;
  GovernedFields fields;
  std::vector<Relation> relations;  // in the order added, no two equal
  // Field-value and relation events applied to this thing.
  std::uint64_t revision = 0;

  // "{definition_id}@{version}", none when either is missing.
  std::optional<std::string> definition_ref() const;
  // The pinned document text, or null.
  const std::string* document_json() const { return document ? &document->text() : nullptr; }

  // Documents compare by text.
  bool operator==(const GovernedThing& o) const;
};

// Thing id -> GovernedThing; iteration order is unspecified.
class GovernedState {
 public:
  GovernedState();

  // The thing of exactly this id, or null.
  const GovernedThing* get(std::string_view thing_id) const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void for_each(const std::function<void(const GovernedThing&)>& fn) const;

  // The entry of `thing_id` to change, first inserting an empty one when
  // absent. Shared structure is copied first.
  GovernedThing& ensure_thing(std::string_view thing_id);

  // Same things with the same contents.
  bool operator==(const GovernedState& o) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Shard = std::unordered_map<std::string, std::shared_ptr<GovernedThing>, Hash, std::equal_to<>>;
  static constexpr std::size_t kShards = 64;
  static std::size_t shard_of(std::string_view id) { return Hash{}(id) % kShards; }

  std::array<std::shared_ptr<Shard>, kShards> shards_;
  std::size_t size_ = 0;
};

// Hands out one PinnedDocument per distinct document text, so that the
// documents of many things pinned with one definition are stored once.
class DocumentInterner {
 public:
  std::shared_ptr<const PinnedDocument> intern(std::string_view text);
  void clear() { docs_.clear(); }

 private:
  std::unordered_map<std::string_view, std::shared_ptr<const PinnedDocument>> docs_;
};

// Folds one event into the state; false (state untouched) for an event of
// another kind. `docs` may be null (each document then kept on its own).
bool apply_governed_event(GovernedState& state, const DomainEvent& event, DocumentInterner* docs);

// Whether `event` is one of the five kinds the fold reads.
bool is_governed_event(const DomainEvent& event);

// Folds the events in the order given into a new state.
GovernedState build_governed_state(std::span<const StoredDomainEvent> events);

}  // namespace orvane
