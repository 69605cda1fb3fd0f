#include "core/projection/thing_index_fold.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <type_traits>

#include "core/base/trace.hpp"
#include "core/events/domain.hpp"
#include "core/json/reader.hpp"
#include "core/things/text_thing_field_projection.hpp"

namespace orvane {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Takes the listed kinds and does nothing with them.
template <class... Kinds>
struct Ignore {
  template <class E>
    requires(std::is_same_v<E, Kinds> || ...)
  void operator()(const E&) const {}
};

// The kinds that carry nothing a thing record holds: chat, people and
// installs, contacts, collection settings, stock, workflows, relations,
// documents, grouping claims and budgets. There is no catch-all: a new kind
// must be handled by the fold or added here, or the fold does not compile.
using KindsWithoutThingFields =
    Ignore<ChatMessageSent, MessageDelivered, ChatReadMarked, ThingCreatedFromMessage, MessageAttachedToThing, PersonCreated, PersonAvatarSet, PersonRenamed, PersonArchived, PersonRestored, PersonaCreated, PersonaRenamed, PersonaRemoved, InstallIdAssigned, InstallUnassigned, InstallDeviceLabelSet, InstallAvatarSet, InstallSuggestedNameSet, InstallLocaleSet, InstallIgnored, InstallUnignored, PersonsMerged, ThingsCollectionAttentionSet, ContactRequestPing, ContactRequestAccepted, ContactRequestRefused, ThingsCollectionDefinitionAvailabilitySet, CollectionStockAdjusted, WorkflowStepMetaSet, WorkflowDefinitionPublished, WorkflowDefinitionRetired, WorkflowRunStarted, WorkflowStepEntered, WorkflowStepCompleted, WorkflowAskAnswered, WorkflowAskLocationAnswered, WorkflowAskLocationAnswerRemoved, WorkflowDecided, WorkflowRunCompleted, WorkflowRunMaterialized, ThingTypeVersionConfigured, ThingRelationAdded, ThingRelationRemoved, DocumentSpecSet, InstallGroupingClaimed, InstallGroupingClaimCorrected, TimeBudgetCreated, TimeBudgetDefinitionSet, TimeBudgetArchived>;

namespace ttfp = text_thing_field_projection;

}  // namespace

ThingIndexFold::State& ThingIndexFold::state_of(const std::string& id) { return states_[id]; }

const std::string* ThingIndexFold::fold_event(const StoredDomainEvent& stored) {
  ++events_folded_;
  const DomainEvent& ev = stored.event;
  const std::string* touched = nullptr;
  auto at = [&](const std::string& id) -> State& {
    auto [it, inserted] = states_.try_emplace(id);
    touched = &it->first;
    touched_state_ = &it->second;
    return it->second;
  };
  auto fields = [&](const std::string& id) -> Fields& {
    State& s = at(id);
    return own_fields(*touched, s);
  };
  auto apply_effect = [](Fields& s, ttfp::FieldEffect&& e, std::string_view time) {
    using P = ttfp::FieldEffect::Property;
    switch (e.property) {
      case P::Status:
        if (e.text) {
          s.status = std::move(e.text);
          s.status_ts = std::string(time);
        } else {
          s.status.reset();
          s.status_ts.reset();
        }
        break;
      case P::DoDate:
        s.do_date_set_ts = e.text ? std::optional<std::string>(time) : std::nullopt;
        s.do_date = std::move(e.text);
        break;
      case P::Color: s.color = std::move(e.text); break;
      case P::Notes: s.notes = std::move(e.text); break;
      case P::TimeBudget: s.time_budget_id = std::move(e.text); break;
      case P::Special: s.special = e.flag; break;
      case P::HelpMe: s.help_me = e.flag; break;
      case P::Location: s.location = std::move(e.location); break;
      case P::Duration: s.duration_minutes = e.duration; break;
      case P::None: break;
    }
  };

  std::visit(
      Overloaded{
          [&](const ThingCreated& e) {
            State& s = at(e.id);
            if (!s.created) {
              s.created = true;
              s.ordinal = next_ordinal_++;
            }
            index_.labels.insert_or_assign(e.id, e.label);
            index_.parent_by_child.insert_or_assign(e.id, e.parent_id);
            Fields& f = own_fields(*touched, s);
            f.creator = e.creator;
            f.thing_type = e.thing_type;
            if (!e.thing_type_version.empty()) f.thing_type_version = e.thing_type_version;
            if (!e.content_locale.empty()) f.content_locale = e.content_locale;
            f.created_ts = e.created_ts;
          },
          [&](const FieldValueSet& e) { fields(e.thing_id).field_value = e.value; },
          [&](const ThingStatusSet& e) {
            Fields& s = fields(e.thing_id);
            s.status = e.status;
            s.status_ts = e.timestamp;
          },
          [&](const ThingLabelSet& e) {
            at(e.thing_id);
            index_.labels.insert_or_assign(e.thing_id, e.label);
          },
          [&](const ThingRankSet& e) {
            State& s = at(e.thing_id);
            RankWrite w{e.timestamp, stored.seq, e.set_by, e.id, e.rank};
            if (!s.rank || compare_rank_write(w, *s.rank) > 0) s.rank = std::move(w);
          },
          [&](const ThingParentSet& e) {
            at(e.thing_id);
            index_.parent_by_child.insert_or_assign(e.thing_id, e.parent_id);
          },
          [&](const ThingAssigneeAdded& e) {
            Fields& s = fields(e.thing_id);
            if (!s.assignees) s.assignees.emplace();
            auto& v = *s.assignees;
            auto pos = std::lower_bound(v.begin(), v.end(), e.assignee_install_id);
            if (pos == v.end() || *pos != e.assignee_install_id) v.insert(pos, e.assignee_install_id);
          },
          [&](const ThingAssigneeRemoved& e) {
            Fields& s = fields(e.thing_id);
            if (!s.assignees) return;
            auto& v = *s.assignees;
            auto pos = std::lower_bound(v.begin(), v.end(), e.assignee_install_id);
            if (pos != v.end() && *pos == e.assignee_install_id) v.erase(pos);
          },
          [&](const ThingDeleted& e) { at(e.thing_id).lifecycle = Lifecycle::Deleted; },
          [&](const ThingRestored& e) { at(e.thing_id).lifecycle = Lifecycle::Restored; },
          [&](const DoDateAdded& e) {
            Fields& s = fields(e.thing_id);
            s.do_date = e.do_date;
            s.do_date_set_ts = e.timestamp;
          },
          [&](const DoDateModified& e) {
            Fields& s = fields(e.thing_id);
            s.do_date = e.do_date;
            s.do_date_set_ts = e.timestamp;
          },
          [&](const DoDateRemoved& e) {
            Fields& s = fields(e.thing_id);
            s.do_date.reset();
            s.do_date_set_ts.reset();
          },
          [&](const ThingColorSet& e) { fields(e.thing_id).color = e.color; },
          [&](const ThingColorCleared& e) { fields(e.thing_id).color.reset(); },
          [&](const ThingLocationSet& e) {
            LocationData loc;
            loc.precision = e.precision;
            if (e.lat) loc.lat = location::parse_coordinate(*e.lat);
            if (e.lng) loc.lng = location::parse_coordinate(*e.lng);
            loc.geohash = e.geohash;
            loc.radius_m = e.radius_m;
            loc.place_label = e.place_label;
            fields(e.thing_id).location = std::move(loc);
          },
          [&](const ThingLocationCleared& e) { fields(e.thing_id).location.reset(); },
          [&](const ThingSpecialSet& e) { fields(e.thing_id).special = e.special; },
          [&](const ThingHelpMeSet& e) { fields(e.thing_id).help_me = e.help_me; },
          [&](const PhotoBlobLinked& e) {
            fields(e.thing_id).photo =
                PhotoData{e.content_hash, e.mime_type, e.size_bytes, e.width, e.height, e.thumb_mime, e.thumb_base64};
          },
          [&](const PhotoOcrTextSet& e) { fields(e.thing_id).photo_ocr_text = e.text; },
          [&](const ThingTypeVersionPublished& e) {
            fields(e.thing_id).thing_type_version = e.definition_id + "@" + e.version;
          },
          [&](const ThingFieldValueSet& e) {
            std::string_view ref = e.thing_type_version;
            if (auto it = states_.find(e.thing_id); ref.empty() && it != states_.end()) {
              const State& held = it->second;
              if (held.fields) {
                if (held.fields->thing_type_version) ref = *held.fields->thing_type_version;
              } else if (held.set & kSetThingTypeVersion) {
                if (const ThingRecord* r = held_record(e.thing_id)) ref = r->thing_type_version;
              }
            }
            auto effect = ttfp::field_set_effect(e.field_id, e.value_json, ref);
            if (!effect) return;
            apply_effect(fields(e.thing_id), std::move(*effect), e.timestamp);
          },
          [&](const ThingFieldValueCleared& e) {
            if (ttfp::is_reserved_field_id(e.field_id)) return;
            auto effect = ttfp::field_effect(e.field_id, nullptr);
            if (effect.property == ttfp::FieldEffect::Property::None) return;
            apply_effect(fields(e.thing_id), std::move(effect), e.timestamp);
          },
          KindsWithoutThingFields{},
      },
      ev.value);
  return touched;
}

namespace {

// The record's fields from a thing's Fields, copied or (from an rvalue)
// moved.
template <class F>
void put_fields(ThingRecord& r, F&& f) {
  r.created_ts = std::forward<F>(f).created_ts;
  r.creator = std::forward<F>(f).creator.value_or("");
  r.thing_type = std::forward<F>(f).thing_type.value_or("thing");
  r.status = std::forward<F>(f).status.value_or("open");
  r.status_ts = std::forward<F>(f).status_ts;
  if (f.assignees) r.assignees = *std::forward<F>(f).assignees;
  r.do_date = std::forward<F>(f).do_date;
  r.do_date_set_ts = std::forward<F>(f).do_date_set_ts;
  r.color = std::forward<F>(f).color;
  r.special = f.special;
  r.help_me = f.help_me;
  r.photo = std::forward<F>(f).photo;
  r.thing_type_version = std::forward<F>(f).thing_type_version.value_or("");
  r.field_value = std::forward<F>(f).field_value;
  r.photo_ocr_text = std::forward<F>(f).photo_ocr_text;
  r.location = std::forward<F>(f).location;
  r.content_locale = std::forward<F>(f).content_locale;
  r.duration_minutes = f.duration_minutes;
  r.notes = std::forward<F>(f).notes;
  r.time_budget_id = std::forward<F>(f).time_budget_id;
}

}  // namespace

const ThingRecord* ThingIndexFold::held_record(const std::string& id) const {
  if (auto it = index_.records.find(id); it != index_.records.end()) return &it->second;
  if (auto it = index_.deleted_records.find(id); it != index_.deleted_records.end()) return &it->second;
  return nullptr;
}

ThingIndexFold::Fields ThingIndexFold::fields_of(const std::string& id, const State& s) const {
  if (s.fields) return *s.fields;
  Fields f;
  const ThingRecord* r = held_record(id);
  if (r == nullptr) return f;  // not a state this fold left; nothing to take back
  f.created_ts = r->created_ts;
  if (s.set & kSetCreator) f.creator = r->creator;
  if (s.set & kSetThingType) f.thing_type = r->thing_type;
  if (s.set & kSetThingTypeVersion) f.thing_type_version = r->thing_type_version;
  f.content_locale = r->content_locale;
  if (s.set & kSetStatus) f.status = r->status;
  f.status_ts = r->status_ts;
  if (s.set & kSetAssignees) f.assignees = r->assignees;
  f.do_date = r->do_date;
  f.do_date_set_ts = r->do_date_set_ts;
  f.color = r->color;
  f.location = r->location;
  f.special = r->special;
  f.help_me = r->help_me;
  f.photo = r->photo;
  f.photo_ocr_text = r->photo_ocr_text;
  f.field_value = r->field_value;
  f.duration_minutes = r->duration_minutes;
  f.notes = r->notes;
  f.time_budget_id = r->time_budget_id;
  return f;
}

std::size_t ThingIndexFold::fields_held_twice() const {
  std::size_t n = 0;
  for (const auto& [id, s] : states_) n += s.fields && held_record(id) != nullptr ? 1 : 0;
  return n;
}

ThingIndexFold::Fields& ThingIndexFold::own_fields(const std::string& id, State& s) {
  if (!s.fields) s.fields = std::make_unique<Fields>(fields_of(id, s));
  return *s.fields;
}

const std::string& ThingIndexFold::created_ts_of(const std::string& id, const State& s) const {
  if (s.fields) return s.fields->created_ts;
  if (const ThingRecord* r = held_record(id)) return r->created_ts;
  static const std::string kNone;
  return kNone;
}

ThingRecord ThingIndexFold::build_record(const std::string& id, const State& s) const {
  ThingRecord r;
  if (s.fields) {
    put_fields(r, *s.fields);
  } else if (const ThingRecord* held = held_record(id)) {
    r = *held;
  }
  finish_record(r, id, s);
  return r;
}

ThingRecord ThingIndexFold::take_record(const std::string& id, State& s) {
  ThingRecord r;
  if (!s.fields) {
    if (auto it = index_.records.find(id); it != index_.records.end()) {
      r = std::move(it->second);
    } else if (auto del = index_.deleted_records.find(id); del != index_.deleted_records.end()) {
      r = std::move(del->second);
    }
  }
  take_record_into(r, id, s);
  return r;
}

void ThingIndexFold::take_record_into(ThingRecord& r, const std::string& id, State& s) const {
  move_fields(r, s);
  finish_record(r, id, s);
}

void ThingIndexFold::take_record_from(ThingRecord& r, const std::string& id, State& s, const std::string& parent,
                                      std::string_view label) {
  move_fields(r, s);
  finish_record_from(r, id, s, parent, label);
}

void ThingIndexFold::move_fields(ThingRecord& r, State& s) {
  if (!s.fields) return;
  Fields& f = *s.fields;
  s.set = static_cast<std::uint8_t>((f.creator ? kSetCreator : 0) | (f.thing_type ? kSetThingType : 0) |
                                    (f.thing_type_version ? kSetThingTypeVersion : 0) |
                                    (f.status ? kSetStatus : 0) | (f.assignees ? kSetAssignees : 0));
  put_fields(r, std::move(f));
  s.fields.reset();
}

void ThingIndexFold::finish_record_from(ThingRecord& r, const std::string& id, const State& s,
                                        const std::string& parent, std::string_view label) {
  r.id = id;
  r.parent_id = parent;
  r.label = display_thing_label(id, label);
  if (s.rank) {
    r.rank = s.rank->rank;
  } else {
    r.rank.reset();
  }
}

void ThingIndexFold::finish_record(ThingRecord& r, const std::string& id, const State& s) const {
  static const std::string kNoParent;
  auto parent = index_.parent_by_child.find(id);
  auto label = index_.labels.find(id);
  finish_record_from(r, id, s, parent == index_.parent_by_child.end() ? kNoParent : parent->second,
                     label == index_.labels.end() ? std::string_view() : std::string_view(label->second));
}

namespace {

// Below this many things the index is built on one thread.
constexpr std::size_t kParallelBuildThings = 4096;

}  // namespace

void ThingIndexFold::build_all() {
  // The records take the states' fields: each step below moves only those
  // of its own things.
  using Entry = std::pair<const std::string*, State*>;
  std::vector<Entry> ordered;
  for (auto& [id, s] : states_) {
    if (s.created) ordered.emplace_back(&id, &s);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second->ordinal < b.second->ordinal; });
  // Visible things, then deleted ones, each in the order of first creation.
  const auto first_deleted =
      std::stable_partition(ordered.begin(), ordered.end(), [](const Entry& e) { return !e.second->deleted(); });
  // Each step writes one member of the index and only reads the states, the
  // labels and the parent links, so the steps may run side by side.
  auto build_map = [&](auto from, auto to, ThingMap<ThingRecord>& map) {
    map.reserve(static_cast<std::size_t>(to - from));
    for (auto it = from; it != to; ++it) {
      State& s = *it->second;
      map.emplace(*it->first, s.fields ? take_record(*it->first, s) : build_record(*it->first, s));
    }
    fill_missing_ranks(map);
  };
  auto build_visible = [&] {
    index_.visible.reserve(static_cast<std::size_t>(first_deleted - ordered.begin()));
    for (auto it = ordered.begin(); it != first_deleted; ++it) index_.visible.insert(*it->first);
  };
  auto build_lists = [&] {
    // Every created thing has a parent link: its creation set one.
    for (const auto& [id, s] : ordered) index_.children_by_parent[index_.parent_by_child.at(*id)].push_back(*id);
  };
  auto build_live = [&] { build_map(ordered.begin(), first_deleted, index_.records); };
  auto build_deleted = [&] {
    build_map(first_deleted, ordered.end(), index_.deleted_records);
    build_visible();
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (ordered.size() < kParallelBuildThings || cores < 2) {
    build_lists();
    build_live();
    build_deleted();
    recount_descendants(index_);
    return;
  }
  std::thread lists(build_lists);
  std::optional<std::thread> deleted;
  if (cores >= 3) {
    deleted.emplace(build_deleted);
  }
  build_live();
  if (!deleted) build_deleted();
  lists.join();
  if (deleted) deleted->join();
  recount_descendants(index_);
}

void ThingIndexFold::add(std::span<const StoredDomainEvent> events) {
  for (const auto& e : events) fold_event(e);
}

void ThingIndexFold::add(std::span<const std::shared_ptr<const StoredDomainEvent>> events) {
  for (const auto& e : events) fold_event(*e);
}

void ThingIndexFold::finish() { build_all(); }

namespace {

// A copy goes on to take new things. A map copied from one built to its
// size would rehash at one of the first of them, relinking every node in the
// middle of a catch-up: it may fill a little past its load first.
template <class Map>
void leave_room(Map& map) {
  constexpr float kMostLoad = 1.25f;
  if (map.bucket_count() == 0) return;
  const std::size_t room = map.size() / 32 + 64;
  const float needed = static_cast<float>(map.size() + room) / static_cast<float>(map.bucket_count());
  if (needed > map.max_load_factor() && needed <= kMostLoad) map.max_load_factor(needed);
}

// Copies `from` into `into` (empty) on `parts` threads: each copies a run of
// the entries in `from`'s own order (mostly the order of their nodes in
// memory) into a map of its own, and the runs are merged into the first
// (a merge moves nodes, keeping their cached hashes). `into` gets `from`'s
// buckets, so that room left in it stays.
template <class Map>
void copy_in_parts(const Map& from, Map& into, std::size_t parts) {
  const std::size_t n = from.size(), buckets = from.bucket_count();
  std::vector<Map> runs(parts - 1);
  auto run = [&](std::size_t k) {
    Map& to = k == 0 ? into : runs[k - 1];
    to.max_load_factor(from.max_load_factor());
    // A run's share of the buckets needed varies a little with the hashes.
    to.rehash(k == 0 ? buckets : buckets / parts + buckets / (8 * parts));
    auto it = std::next(from.begin(), static_cast<std::ptrdiff_t>(n * k / parts));
    for (std::size_t i = n * k / parts, end = n * (k + 1) / parts; i < end; ++i, ++it) {
      to.emplace(it->first, it->second);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < parts; ++k) threads.emplace_back(run, k);
  run(0);
  for (std::size_t k = 1; k < parts; ++k) {
    threads[k - 1].join();
    into.merge(runs[k - 1]);
  }
}

}  // namespace

ThingIndexFold ThingIndexFold::copy_in_parallel(bool groups) const {
  // Below this the threads cost more than they save.
  constexpr std::size_t kParallelFrom = 20000;
  if (states_.size() < kParallelFrom) return *this;
  ThingIndexFold out;
  out.next_ordinal_ = next_ordinal_;
  out.events_folded_ = events_folded_;
  // Every member of the fold and of its index, in shares of about the same
  // weight; each share touches only its own members.
  // The groups are gathered from the copied records, told rankless by this
  // fold's states (read-only meanwhile).
  auto take_groups = [&](bool deleted) {
    if (groups) {
      out.hold_groups(deleted, states_);
    } else {
      out.carry_groups(deleted, rankless_groups_);
    }
  };
  // The records weigh about as much as all the rest.
  auto records = [&] {
    copy_in_parts(index_.records, out.index_.records, 4);
    leave_room(out.index_.records);
    take_groups(false);
  };
  auto states = [&] {
    out.states_ = states_;
    leave_room(out.states_);
  };
  auto lists = [&] {
    out.index_.deleted_records = index_.deleted_records;
    leave_room(out.index_.deleted_records);
    take_groups(true);
    out.index_.children_by_parent = index_.children_by_parent;
    leave_room(out.index_.children_by_parent);
  };
  auto labels = [&] {
    out.index_.labels = index_.labels;
    leave_room(out.index_.labels);
  };
  auto links = [&] {
    out.index_.parent_by_child = index_.parent_by_child;
    out.index_.last_children = index_.last_children;
    leave_room(out.index_.parent_by_child);
    leave_room(out.index_.last_children);
  };
  auto sets = [&] {
    out.index_.visible = index_.visible;
    out.index_.descendant_counts = index_.descendant_counts;
    leave_room(out.index_.visible);
    leave_room(out.index_.descendant_counts.below);
  };
  std::thread a(states), b(lists), c(labels), d(links), e(sets);
  records();
  a.join();
  b.join();
  c.join();
  d.join();
  e.join();
  return out;
}

namespace {

// What the allocator hands out for `n` bytes: a header and 16-byte steps.
constexpr std::size_t allocated(std::size_t n) { return n == 0 ? 0 : (n + 8 + 15) / 16 * 16; }

std::size_t heap_of(const std::string& s) { return s.capacity() > 15 ? allocated(s.capacity() + 1) : 0; }
std::size_t heap_of(const std::optional<std::string>& s) { return s ? heap_of(*s) : 0; }
// A shared text is one allocation however many copies hold it: a copy of the
// fold adds none.
std::size_t heap_of(const SharedString&) { return 0; }

std::size_t heap_of(const ThingRecord& r) {
  std::size_t n = heap_of(r.id) + heap_of(r.parent_id) + heap_of(r.label) + heap_of(r.created_ts) +
                  heap_of(r.creator) + heap_of(r.thing_type) + heap_of(r.status) + heap_of(r.status_ts) +
                  heap_of(r.do_date) + heap_of(r.do_date_set_ts) + heap_of(r.rank) + heap_of(r.color) +
                  heap_of(r.thing_type_version) + heap_of(r.field_value) + heap_of(r.photo_ocr_text) +
                  heap_of(r.content_locale) + heap_of(r.notes) + heap_of(r.time_budget_id);
  n += allocated(r.assignees.capacity() * sizeof(std::string));
  for (const auto& a : r.assignees) n += heap_of(a);
  return n;
}

// Entries sampled per map.
constexpr std::size_t kSample = 64;

// The bytes of a map's nodes and buckets, with `heap` giving the heap of
// one value beside its key, averaged over the first entries.
template <class V, class Heap>
std::size_t map_bytes(const ThingMap<V>& map, Heap heap) {
  if (map.empty()) return 0;
  std::size_t sampled = 0, seen = 0;
  for (auto it = map.begin(); it != map.end() && seen < kSample; ++it, ++seen) {
    sampled += heap_of(it->first) + heap(it->second);
  }
  // A node holds the entry, the next pointer and the cached hash.
  const std::size_t node = allocated(sizeof(std::pair<const std::string, V>) + 2 * sizeof(void*));
  return map.size() * (node + sampled / seen) + map.bucket_count() * sizeof(void*);
}

}  // namespace

std::size_t ThingIndexFold::estimated_bytes() const {
  const auto none = [](const auto&) { return std::size_t{0}; };
  const auto text = [](const std::string& s) { return heap_of(s); };
  const auto record = [](const ThingRecord& r) { return heap_of(r); };
  const auto state = [](const State& s) { return s.fields ? allocated(sizeof(Fields)) : std::size_t{0}; };
  const auto last = [](const LastChild& l) { return heap_of(l.id); };
  // Every created thing is listed once under its parent; the lists vary too
  // much in length to be sampled, so they count by the things' ids.
  const std::size_t things = index_.records.size() + index_.deleted_records.size();
  std::size_t id_heap = 0;
  if (!index_.parent_by_child.empty()) {
    std::size_t seen = 0;
    for (auto it = index_.parent_by_child.begin(); it != index_.parent_by_child.end() && seen < kSample; ++it, ++seen) {
      id_heap += heap_of(it->first);
    }
    id_heap /= seen;
  }
  const std::size_t lists = map_bytes(index_.children_by_parent, none) +
                            things * (sizeof(std::string) + id_heap) * 5 / 4;  // and the vectors' room to grow
  std::size_t visible = 0;
  if (!index_.visible.empty()) {
    std::size_t sampled = 0, seen = 0;
    for (auto it = index_.visible.begin(); it != index_.visible.end() && seen < kSample; ++it, ++seen) {
      sampled += heap_of(*it);
    }
    visible = index_.visible.size() * (allocated(sizeof(std::string) + 2 * sizeof(void*)) + sampled / seen) +
              index_.visible.bucket_count() * sizeof(void*);
  }
  return map_bytes(states_, state) + map_bytes(index_.records, record) +
         map_bytes(index_.deleted_records, record) + map_bytes(index_.labels, text) +
         map_bytes(index_.parent_by_child, text) + lists + visible +
         map_bytes(index_.descendant_counts.below, none) + map_bytes(index_.last_children, last);
}

ThingIndexFold ThingIndexFold::from_events(std::span<const StoredDomainEvent> events) {
  ThingIndexFold fold;
  fold.add(events);
  fold.finish();
  return fold;
}

ThingIndexFold ThingIndexFold::from_shared(std::span<const std::shared_ptr<const StoredDomainEvent>> events) {
  ThingIndexFold fold;
  fold.add(events);
  fold.finish();
  return fold;
}

void ThingIndexFold::list_insert(const std::string& parent, const std::string& id, const State& s) {
  auto& list = index_.children_by_parent[parent];
  const auto key = [this](const std::string& child) {
    const State& c = states_.at(child);
    return std::pair(c.deleted(), c.ordinal);
  };
  // Mostly a new thing, which goes last.
  if (list.empty() || key(list.back()) < std::pair(s.deleted(), s.ordinal)) {
    list.push_back(id);
    return;
  }
  auto pos = std::lower_bound(list.begin(), list.end(), std::pair(s.deleted(), s.ordinal),
                              [&](const std::string& child, const std::pair<bool, std::uint64_t>& k) {
                                return key(child) < k;
                              });
  list.insert(pos, id);
}

void ThingIndexFold::list_remove(const std::string& parent, const std::string& id, bool was_deleted,
                                 std::uint64_t ordinal) {
  auto it = index_.children_by_parent.find(parent);
  if (it == index_.children_by_parent.end()) return;
  auto& list = it->second;
  // The list is ordered by (deleted, ordinal) as the thing stood before this
  // event; its own entry is found by that key.
  const auto key = [&](const std::string& child) {
    if (child == id) return std::pair(was_deleted, ordinal);
    const State& c = states_.at(child);
    return std::pair(c.deleted(), c.ordinal);
  };
  auto pos = std::lower_bound(list.begin(), list.end(), std::pair(was_deleted, ordinal),
                              [&](const std::string& child, const std::pair<bool, std::uint64_t>& k) {
                                return key(child) < k;
                              });
  if (pos != list.end() && *pos == id) {
    list.erase(pos);
  } else {
    std::erase(list, id);
  }
  if (list.empty()) index_.children_by_parent.erase(it);
}

bool ThingIndexFold::closes_cycle(const std::string& id, const std::string& parent) const {
  // The chain above `parent` reaches `id` only through a created thing
  // whose parent link is `id`, which its child list holds: a thing without
  // one (a new thing, a leaf) closes no loop.
  if (!index_.children_by_parent.contains(id)) return false;
  // Only created things are listed, so the chain of lists ends at the first
  // id that was never created.
  const std::string* current = &parent;
  for (std::size_t steps = 0; steps <= states_.size(); ++steps) {
    if (current->empty()) return false;
    if (*current == id) return true;
    const auto s = states_.find(*current);
    if (s == states_.end() || !s->second.created) return false;
    current = &index_.parent_by_child.at(*current);
  }
  return true;
}

bool ThingIndexFold::add_to_counts(const std::string& from, std::int64_t delta) {
  auto& below = index_.descendant_counts.below;
  const std::string* current = &from;
  // A visible chain never repeats while the counts are kept; the bound only
  // guards that.
  for (std::size_t steps = 0; steps <= index_.visible.size() + 1; ++steps) {
    auto it = below.find(*current);
    const std::int64_t n = (it == below.end() ? 0 : std::int64_t{it->second}) + delta;
    if (n < 0) return false;
    if (n == 0) {
      if (it != below.end()) below.erase(it);
    } else if (it == below.end()) {
      below.emplace(*current, static_cast<std::uint32_t>(n));
    } else {
      it->second = static_cast<std::uint32_t>(n);
    }
    // An invisible thing hides what lies below it from its ancestors. The
    // visible things are those with a live record, whose parent is their
    // parent link.
    if (current->empty()) return true;
    const auto live = index_.records.find(*current);
    if (live == index_.records.end()) return true;
    current = &live->second.parent_id;
  }
  return false;
}

void ThingIndexFold::recount_move(const std::string& id, bool was_visible, const std::string& old_parent,
                                  bool now_visible, const std::string& new_parent) {
  DescendantCounts& counts = index_.descendant_counts;
  if (!counts.kept) return;
  // The thing's own count does not change with its place; it moves with it.
  const auto own_it = counts.below.find(id);
  const std::int64_t own = 1 + (own_it == counts.below.end() ? 0 : std::int64_t{own_it->second});
  bool ok = !closes_cycle(id, new_parent);
  if (ok && was_visible) ok = add_to_counts(old_parent, -own);
  if (ok && now_visible) ok = add_to_counts(new_parent, own);
  if (!ok) {
    // Readers walk from here on; the next full fold counts afresh.
    counts.below.clear();
    counts.kept = false;
  }
}

namespace {

// The order of a keyless group: created_ts, then id.
bool member_before(const ThingRecord& a, const ThingRecord& b) {
  return a.created_ts != b.created_ts ? a.created_ts < b.created_ts : a.id < b.id;
}

constexpr std::string_view kRankDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// format_rank_key(n) written into `buf`, without a string of its own.
std::string_view rank_key_into(std::array<char, 16>& buf, std::uint64_t n) {
  std::size_t at = buf.size();
  do {
    buf[--at] = kRankDigits[n % 36];
    n /= 36;
  } while (n > 0);
  while (buf.size() - at < 8) buf[--at] = '0';
  return {buf.data() + at, buf.size() - at};
}

// The place an invented rank "<key>|<id>" names (key = 1000 * (place + 1)),
// when `r` holds one of its own.
std::optional<std::size_t> invented_place(const ThingRecord& r) {
  if (!r.rank || r.rank->size() <= r.id.size() + 1) return std::nullopt;
  const std::string& rank = *r.rank;
  const std::size_t width = rank.size() - r.id.size() - 1;
  if (width < 8 || width > 13 || rank[width] != '|' || !rank.ends_with(r.id)) return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t digit = kRankDigits.find(rank[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    n = n * 36 + digit;
  }
  if (n == 0 || n % 1000 != 0) return std::nullopt;
  return static_cast<std::size_t>(n / 1000 - 1);
}

// `members` at the places their invented ranks name, among `room` places
// (null where none is); false when a member names none, or one out of room
// or already taken.
bool place_by_ranks(const std::vector<ThingRecord*>& members, std::size_t room, std::vector<ThingRecord*>& places) {
  places.assign(room, nullptr);
  for (ThingRecord* m : members) {
    const auto place = invented_place(*m);
    if (!place || *place >= places.size() || places[*place] != nullptr) return false;
    places[*place] = m;
  }
  return true;
}

}  // namespace

std::optional<std::size_t> ThingIndexFold::invented_place(const ThingRecord& r) { return orvane::invented_place(r); }

std::vector<ThingIndexFold::GroupMember> ThingIndexFold::group_from_list(const std::string& parent, bool deleted,
                                                                         bool sorted, std::size_t& from) {
  from = 0;
  std::vector<GroupMember> members;
  auto it = index_.children_by_parent.find(parent);
  if (it == index_.children_by_parent.end()) return members;
  auto& map = deleted ? index_.deleted_records : index_.records;
  for (const auto& child : it->second) {
    if (applying_ && child == *applying_) continue;
    const State& s = states_.at(child);
    if (s.deleted() != deleted || s.rank) continue;
    members.push_back(&map.at(child));
  }
  if (!sorted) {
    // Before the event the group was these members and at most the thing
    // being applied.
    std::vector<GroupMember> places;
    if (place_by_ranks(members, members.size() + 1, places)) {
      // Members before the first gap keep their places.
      from = static_cast<std::size_t>(std::find(places.begin(), places.end(), nullptr) - places.begin());
      std::erase(places, nullptr);
      return places;
    }
  }
  std::sort(members.begin(), members.end(), [](GroupMember a, GroupMember b) { return member_before(*a, *b); });
  return members;
}

void ThingIndexFold::hold_groups(bool deleted, const ThingMap<State>& states) {
  auto& groups = rankless_groups_[deleted ? 1 : 0];
  groups.clear();
  for (auto& [id, record] : deleted ? index_.deleted_records : index_.records) {
    if (record.parent_id.empty()) continue;
    const auto s = states.find(id);
    if (s == states.end() || s->second.rank) continue;
    groups[record.parent_id].push_back(&record);
  }
  for (auto it = groups.begin(); it != groups.end();) {
    std::vector<GroupMember>& members = it->second;
    std::vector<GroupMember> places;
    if (!place_by_ranks(members, members.size(), places)) {
      it = groups.erase(it);
      continue;
    }
    members = std::move(places);
    ++it;
  }
}

void ThingIndexFold::carry_groups(bool deleted, const RanklessGroups& from) {
  auto& groups = rankless_groups_[deleted ? 1 : 0];
  auto& map = deleted ? index_.deleted_records : index_.records;
  groups.clear();
  const auto& held = from.by_parent[deleted ? 1 : 0];
  groups.reserve(held.size());
  for (const auto& [parent, members] : held) {
    std::vector<GroupMember> mine;
    mine.reserve(members.size());
    for (const GroupMember m : members) {
      auto it = map.find(m->id);
      if (it == map.end()) break;  // not as that fold keeps it: gathered when it changes
      mine.push_back(&it->second);
    }
    if (mine.size() == members.size()) groups.emplace(parent, std::move(mine));
  }
}

void ThingIndexFold::refill_group(const std::string& parent, bool deleted, const Leaving* leaving,
                                  ThingRecord* joining) {
  if (parent.empty()) return;  // top-level things never get an invented rank
  auto& groups = rankless_groups_[deleted ? 1 : 0];
  auto held = groups.find(parent);
  std::size_t from = 0;
  if (held == groups.end()) {
    std::vector<GroupMember> members = group_from_list(parent, deleted, false, from);
    held = groups.emplace(parent, std::move(members)).first;
  } else {
    std::vector<GroupMember>& members = held->second;
    from = members.size();
    if (leaving) {
      // The leaving member is compared by its old key, never read.
      const auto before_leaving = [](GroupMember m, const Leaving& l) {
        if (m == l.record) return false;
        return m->created_ts != l.created_ts ? m->created_ts < l.created_ts : m->id < l.id;
      };
      auto at = std::lower_bound(members.begin(), members.end(), *leaving, before_leaving);
      if (at == members.end() || *at != leaving->record) {
        members = group_from_list(parent, deleted, true, from);  // not as this fold left it: start again
      } else {
        from = static_cast<std::size_t>(at - members.begin());
        members.erase(at);
      }
    }
  }
  std::vector<GroupMember>& members = held->second;
  if (joining) {
    auto at = std::lower_bound(members.begin(), members.end(), joining,
                               [](GroupMember m, GroupMember j) { return member_before(*m, *j); });
    if (at != members.end() && (*at == joining || (*at)->id == joining->id)) {
      members = group_from_list(parent, deleted, true, from);
      at = std::lower_bound(members.begin(), members.end(), joining,
                            [](GroupMember m, GroupMember j) { return member_before(*m, *j); });
    }
    from = std::min(from, static_cast<std::size_t>(at - members.begin()));
    members.insert(at, joining);
    // Whatever it held is not of its place; settling writes it afresh.
    if (deferring_) joining->rank.reset();
  }
  if (deferring_) {
    auto [first, fresh] = deferred_groups_[deleted ? 1 : 0].try_emplace(parent, from);
    if (!fresh) first->second = std::min(first->second, from);
  } else {
    rank_members(parent, deleted, members, from);
  }
  if (members.empty()) groups.erase(held);
}

void ThingIndexFold::apply(const StoredDomainEvent& stored) {
  const std::string_view tid = thing_id(stored.event);
  if (tid.empty()) {
    ++events_folded_;
    return;
  }
  // How the thing stood before the event.
  bool was_created = false, was_deleted = false, was_rankless = false;
  std::string old_parent, old_created_ts;
  std::optional<std::string> old_rank;
  // Its stored record: the entry the new record replaces, compared by
  // address once the event is in.
  ThingRecord* old_record = nullptr;
  std::uint64_t ordinal = 0;
  std::optional<std::string> last_rank;
  probe_.assign(tid);
  if (auto it = states_.find(probe_); it != states_.end() && it->second.created) {
    const State& s = it->second;
    was_created = true;
    was_deleted = s.deleted();
    was_rankless = !s.rank;
    ordinal = s.ordinal;
    auto& map = was_deleted ? index_.deleted_records : index_.records;
    old_record = &map.at(it->first);
    // A built record's parent is its parent link.
    old_parent = old_record->parent_id;
    old_created_ts = s.fields ? s.fields->created_ts : old_record->created_ts;
    old_rank = old_record->rank;
    if (!was_deleted) {
      if (auto kept = index_.last_children.find(old_parent);
          kept != index_.last_children.end() && kept->second.id == tid) {
        last_rank = old_rank;
      }
    }
  }

  const std::string* touched = fold_event(stored);
  if (!touched) return;
  const std::string& id = *touched;
  State& s = *touched_state_;
  if (!s.created) return;  // only the label and parent maps moved
  // The record is still where it was: the event has only touched states.
  const std::string created_ts =
      s.fields ? s.fields->created_ts : (old_record ? old_record->created_ts : created_ts_of(id, s));

  const std::string& new_parent = index_.parent_by_child.at(id);
  const bool now_deleted = s.deleted();
  const bool now_rankless = !s.rank;
  const bool moved = !was_created || old_parent != new_parent || was_deleted != now_deleted;
  const bool group_changed = moved || was_rankless != now_rankless || old_created_ts != created_ts;

  if (was_created && moved) list_remove(old_parent, id, was_deleted, ordinal);
  if (moved) list_insert(new_parent, id, s);

  // The record takes the fields the event changed, or is the held one
  // refreshed (as take_record does, without looking it up again); its old
  // entry is replaced below.
  ThingRecord record;
  if (old_record && !s.fields) record = std::move(*old_record);
  take_record_into(record, id, s);
  // A rankless thing outside a changed group keeps its invented rank.
  const bool placed = group_changed || (!now_rankless && record.rank != old_rank);
  if (!group_changed && now_rankless) record.rank = std::move(old_rank);
  ThingRecord* stored_record = nullptr;
  if (old_record && was_deleted == now_deleted) {
    // Same map, same visibility: the entry is replaced where it stands.
    *old_record = std::move(record);
    stored_record = old_record;
  } else {
    if (old_record) (was_deleted ? index_.deleted_records : index_.records).erase(id);
    stored_record =
        &(now_deleted ? index_.deleted_records : index_.records).insert_or_assign(id, std::move(record)).first->second;
    if (now_deleted) {
      index_.visible.erase(id);
    } else {
      index_.visible.insert(id);
    }
  }
  if (moved) recount_move(id, was_created && !was_deleted, old_parent, !now_deleted, new_parent);

  applying_ = &id;
  applying_record_ = stored_record;
  if (group_changed) {
    const bool same_group = was_created && old_parent == new_parent && was_deleted == now_deleted;
    std::optional<Leaving> left;
    if (was_created && was_rankless) left = Leaving{old_record, old_created_ts, id};
    ThingRecord* joined = now_rankless ? stored_record : nullptr;
    if (left && !same_group) refill_group(old_parent, was_deleted, &*left, nullptr);
    if (now_rankless || (same_group && was_rankless)) {
      refill_group(new_parent, now_deleted, same_group && left ? &*left : nullptr, joined);
    }
  }
  applying_ = nullptr;
  applying_record_ = nullptr;
  if (deferring_) {
    note_last_child(id, was_created && !was_deleted, old_parent, placed);
  } else {
    keep_last_child(id, was_created && !was_deleted, old_parent, last_rank, old_created_ts, placed);
  }
}

void ThingIndexFold::apply_all(std::span<const StoredDomainEvent> events) { apply_deferring(events); }

void ThingIndexFold::apply_all(std::span<const std::shared_ptr<const StoredDomainEvent>> events) {
  apply_deferring(events);
}

template <class Events>
void ThingIndexFold::apply_deferring(const Events& events) {
  const auto stored = [](const auto& e) -> const StoredDomainEvent& {
    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, StoredDomainEvent>) {
      return e;
    } else {
      return *e;
    }
  };
  if (events.size() < 2) {
    for (const auto& e : events) apply(stored(e));
    return;
  }
  deferring_ = true;
  for (const auto& e : events) apply(stored(e));
  deferring_ = false;
  settle_deferred();
}

void ThingIndexFold::note_last_child(const std::string& id, bool was_live, const std::string& old_parent, bool placed) {
  // keep_last_child's steps that compare no ranks; the rest is settled.
  if (!placed) return;
  auto& kept = index_.last_children;
  const bool now_live = index_.records.contains(id);
  const std::string& new_parent = index_.parent_by_child.at(id);
  const bool stayed = was_live && now_live && old_parent == new_parent;
  const auto walk = [&](const std::string& parent) { deferred_lasts_[parent].walk = true; };
  if (was_live && !stayed) {
    if (auto it = kept.find(old_parent); it != kept.end()) {
      if (it->second.id == id) {
        walk(old_parent);
      } else {
        --it->second.live;
      }
    }
  }
  if (!now_live) return;
  auto it = kept.find(new_parent);
  if (it == kept.end() || it->second.id == id) {
    walk(new_parent);
    return;
  }
  if (!stayed) ++it->second.live;
  deferred_lasts_[new_parent].placed.push_back(id);
}

void ThingIndexFold::settle_deferred() {
  auto& kept = index_.last_children;
  // The kept last children that may still be the last, with their ranks of
  // before the run: a rename can only move a member of a group down when
  // one before it left.
  struct Settling {
    const std::string* parent;
    LastChild* entry;
    const ThingRecord* last;
    std::optional<std::string> rank;
  };
  std::vector<Settling> settling;
  const auto consider = [&](const std::string& parent, DeferredLast* noted) {
    if (noted && noted->walk) return;
    auto it = kept.find(parent);
    if (it == kept.end()) return;
    auto r = index_.records.find(it->second.id);
    if (r == index_.records.end() || r->second.parent_id != parent) {
      deferred_lasts_[parent].walk = true;
      return;
    }
    settling.push_back(Settling{&it->first, &it->second, &r->second, r->second.rank});
  };
  for (auto& [parent, noted] : deferred_lasts_) consider(parent, &noted);
  for (const auto& [parent, from] : deferred_groups_[0]) {
    if (!deferred_lasts_.contains(parent)) consider(parent, nullptr);
  }
  for (std::size_t deleted = 0; deleted < 2; ++deleted) {
    auto& groups = rankless_groups_[deleted];
    for (const auto& [parent, from] : deferred_groups_[deleted]) {
      if (auto held = groups.find(parent); held != groups.end()) rank_members(parent, deleted == 1, held->second, from);
    }
  }
  for (const Settling& s : settling) {
    const std::optional<std::string_view> before = s.rank, now = s.last->rank;
    if (compare_thing_rank(now, before) < 0) {
      deferred_lasts_[*s.parent].walk = true;
      continue;
    }
    const ThingRecord* last = s.last;
    const auto offer = [&](const ThingRecord& r) {
      if (compare_sibling_records(r, *last) > 0) last = &r;
    };
    if (auto held = rankless_groups_[0].find(*s.parent); held != rankless_groups_[0].end() && !held->second.empty()) {
      offer(*held->second.back());
    }
    if (auto noted = deferred_lasts_.find(*s.parent); noted != deferred_lasts_.end()) {
      for (const auto& id : noted->second.placed) {
        if (auto r = index_.records.find(id); r != index_.records.end() && r->second.parent_id == *s.parent) {
          offer(r->second);
        }
      }
    }
    s.entry->id = last->id;
  }
  for (const auto& [parent, noted] : deferred_lasts_) {
    if (noted.walk) walk_last_child(parent);
  }
  deferred_groups_[0].clear();
  deferred_groups_[1].clear();
  deferred_lasts_.clear();
}

void ThingIndexFold::walk_last_child(const std::string& parent) {
  LastChild entry;
  const ThingRecord* last = nullptr;
  if (auto list = index_.children_by_parent.find(parent); list != index_.children_by_parent.end()) {
    for (const auto& child : list->second) {
      auto r = index_.records.find(child);
      if (r == index_.records.end() || r->second.parent_id != parent) continue;
      ++entry.live;
      if (last == nullptr || compare_sibling_records(r->second, *last) >= 0) last = &r->second;
    }
  }
  if (last == nullptr) {
    index_.last_children.erase(parent);
    return;
  }
  entry.id = last->id;
  index_.last_children.insert_or_assign(parent, std::move(entry));
}

void ThingIndexFold::rank_members(const std::string& parent, bool deleted, const std::vector<GroupMember>& members,
                                  std::size_t from) {
  // Renames of live children are noted while an event is applied to a
  // parent whose last child is kept (see settle_renamed).
  bool noting_renames = false;
  const ThingRecord* last = nullptr;  // the kept last child, when live
  if (!deleted && applying_) {
    if (auto kept = index_.last_children.find(parent); kept != index_.last_children.end()) {
      noting_renames = true;
      if (auto r = index_.records.find(kept->second.id); r != index_.records.end()) last = &r->second;
    }
  }
  Renamed* noted = nullptr;
  const ThingRecord* highest = nullptr;
  std::array<char, 16> buf;
  // A long group's members lie all over the heap, each rank in a block of
  // its own: the records, then their ranks' texts, are fetched ahead.
  constexpr std::size_t kRecordsAhead = 16, kRanksAhead = 8;
  for (std::size_t i = from; i < members.size(); ++i) {
    if (i + kRecordsAhead < members.size()) __builtin_prefetch(&members[i + kRecordsAhead]->rank, 1);
    if (i + kRanksAhead < members.size()) {
      if (const auto& ahead = members[i + kRanksAhead]->rank) __builtin_prefetch(ahead->data(), 1);
    }
    ThingRecord& record = *members[i];
    const std::string_view key = rank_key_into(buf, 1000 * (i + 1));
    std::optional<std::string>& rank = record.rank;
    // Every member but the thing being applied holds "<key>|<its id>" of
    // its place before the event: only the key may need writing, in place.
    // Most members of a long group move by one place, so they all do.
    const bool mine = &record == applying_record_;
    const bool shaped = rank && rank->size() > key.size() + 1 && (*rank)[key.size()] == '|' &&
                        (!mine || std::string_view(*rank).substr(key.size() + 1) == record.id);
    if (shaped && std::string_view(*rank).substr(0, key.size()) == key) continue;
    const bool noting = noting_renames && !mine;
    bool moved_down = false;
    if (noting && &record == last) {
      std::string fresh = std::string(key) + "|" + record.id;
      moved_down = compare_thing_rank(std::optional<std::string_view>(fresh),
                                      rank ? std::optional<std::string_view>(*rank) : std::nullopt) < 0;
    }
    if (shaped) {
      std::copy(key.begin(), key.end(), rank->begin());
    } else {
      if (!rank) rank.emplace();
      rank->assign(key).append(1, '|').append(record.id);
    }
    if (!noting) continue;
    if (noted == nullptr) {
      auto it = std::find_if(renamed_.begin(), renamed_.end(), [&](const Renamed& r) { return r.parent == parent; });
      if (it == renamed_.end()) it = renamed_.insert(renamed_.end(), Renamed{parent, {}, false});
      noted = &*it;
    }
    highest = &record;
    // Any step down counts, so a member renamed twice is never taken for
    // one that went up.
    noted->last_moved_down = noted->last_moved_down || moved_down;
  }
  if (highest) noted->members.push_back(highest);
}

bool ThingIndexFold::settle_renamed(const std::string& parent, const std::string& applying_id) {
  const auto entry = std::find_if(renamed_.begin(), renamed_.end(), [&](const Renamed& r) { return r.parent == parent; });
  const auto kept = index_.last_children.find(parent);
  if (entry == renamed_.end() || kept == index_.last_children.end()) return false;
  if (entry->last_moved_down || kept->second.id == applying_id) return false;
  const auto last = index_.records.find(kept->second.id);
  if (last == index_.records.end() || last->second.parent_id != parent) return false;
  // Every other live child kept its key, so none passed the kept last one
  // (whose rank did not go down); only a renamed member may have. The thing
  // the event is about is placed by the caller, as without renames.
  const ThingRecord* best = &last->second;
  for (const ThingRecord* m : entry->members) {
    if (m->parent_id == parent && compare_sibling_records(*m, *best) > 0) best = m;
  }
  if (best != &last->second) kept->second.id = best->id;
  return true;
}

void ThingIndexFold::keep_last_child(const std::string& id, bool was_live, const std::string& old_parent,
                                     const std::optional<std::string>& last_rank, const std::string& old_created_ts,
                                     bool placed) {
  auto& kept = index_.last_children;
  std::vector<std::string> renamed;  // the parents walked
  for (const auto& r : renamed_) {
    if (settle_renamed(r.parent, id)) continue;
    walk_last_child(r.parent);
    renamed.push_back(r.parent);
  }
  renamed_.clear();
  if (!placed) return;
  const auto walked = [&](const std::string& parent) {
    return std::find(renamed.begin(), renamed.end(), parent) != renamed.end();
  };
  const auto record = index_.records.find(id);
  const bool now_live = record != index_.records.end();
  const std::string& new_parent = index_.parent_by_child.at(id);
  const bool stayed = was_live && now_live && old_parent == new_parent;
  if (was_live && !stayed && !walked(old_parent)) {
    if (auto it = kept.find(old_parent); it != kept.end()) {
      if (it->second.id == id) {
        walk_last_child(old_parent);
      } else {
        --it->second.live;
      }
    }
  }
  if (!now_live || walked(new_parent)) return;
  auto it = kept.find(new_parent);
  // The first placement under a parent since the full fold walks it once.
  if (it == kept.end()) {
    walk_last_child(new_parent);
    return;
  }
  if (!stayed) ++it->second.live;
  if (it->second.id == id) {
    // Still the last unless it moved back among its siblings.
    ThingRecord before;
    before.rank = last_rank;
    before.created_ts = old_created_ts;
    before.id = id;
    if (!stayed || compare_sibling_records(record->second, before) < 0) walk_last_child(new_parent);
  } else if (compare_sibling_records(record->second, index_.records.at(it->second.id)) > 0) {
    it->second.id = id;
  }
}

// --- the fold entry points ---

void trace_thing_index_summary(std::size_t event_count, const ThingIndex& index) {
  constexpr std::string_view kTarget = "orvane_core::thing_projection";
  if (!trace::enabled(trace::Level::Debug, kTarget)) return;
  const std::string count = std::to_string(event_count);
  const std::string visible = std::to_string(index.visible.size());
  const std::string records = std::to_string(index.records.size());
  trace::event(trace::Level::Debug, kTarget, "projection",
               {{"projection", "thing"}, {"event_count", count}, {"visible", visible}, {"records", records}});
}

ThingIndex build_thing_index_inner(std::span<const StoredDomainEvent> events, bool trace_summary) {
  ThingIndex index = ThingIndexFold::from_events(events).take_index();
  if (trace_summary) trace_thing_index_summary(events.size(), index);
  return index;
}

ThingIndex build_thing_index(std::span<const StoredDomainEvent> events) {
  return build_thing_index_inner(events, true);
}

ThingIndex build_thing_index_silent(std::span<const StoredDomainEvent> events) {
  return build_thing_index_inner(events, false);
}

// --- in-place apply of single-property events ---

bool try_apply_stored_event_incremental(ThingIndex& index, const DomainEvent& event) {
  auto find = [&](const std::string& id) -> ThingRecord* {
    if (auto it = index.records.find(id); it != index.records.end()) return &it->second;
    if (auto it = index.deleted_records.find(id); it != index.deleted_records.end()) return &it->second;
    return nullptr;
  };
  return std::visit(
      Overloaded{
          [&](const ThingStatusSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->status = e.status;
            r->status_ts = e.timestamp;
            return true;
          },
          [&](const ThingColorSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->color = e.color;
            return true;
          },
          [&](const ThingColorCleared& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->color.reset();
            return true;
          },
          [&](const ThingSpecialSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->special = e.special;
            return true;
          },
          [&](const ThingHelpMeSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->help_me = e.help_me;
            return true;
          },
          [&](const PhotoOcrTextSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            r->photo_ocr_text = e.text;
            return true;
          },
          [&](const ThingFieldValueSet& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            const std::string ref = e.thing_type_version.empty() ? r->thing_type_version : e.thing_type_version;
            return ttfp::apply_field_set_to_record(*r, e.field_id, e.value_json, e.timestamp, ref);
          },
          [&](const ThingFieldValueCleared& e) {
            ThingRecord* r = find(e.thing_id);
            if (!r) return false;
            if (ttfp::is_reserved_field_id(e.field_id)) return false;
            ttfp::apply_field_value_to_record(*r, e.field_id, nullptr, "");
            return true;
          },
          [](const auto&) { return false; },
      },
      event.value);
}

}  // namespace orvane
