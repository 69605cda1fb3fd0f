// Building records from the fold's states: a state's fields go into its
// record (copied, or moved so that a large fold holds each string once) and
// are taken back when an event changes them; build_all builds every record,
// child list and visible set of the full fold.

#include "core/projection/thing_index_fold.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/base/cpu_cores.hpp"

namespace orvane {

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
  auto build_map = [&](auto from, auto to, RecordMap& map) {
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
    // Every created thing has a parent link: its creation set one. Read
    // only: a change of a chunked map may split its chunks, and the other
    // steps read the parent links meanwhile.
    const auto& links = std::as_const(index_.parent_by_child);
    for (const auto& [id, s] : ordered) index_.children_by_parent[links.at(*id)].push_back(*id);
  };
  auto build_live = [&] { build_map(ordered.begin(), first_deleted, index_.records); };
  auto build_deleted = [&] {
    build_map(first_deleted, ordered.end(), index_.deleted_records);
    build_visible();
  };
  const unsigned cores = usable_cores();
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

}  // namespace orvane
