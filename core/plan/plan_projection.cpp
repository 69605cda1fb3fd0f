#include "core/plan/plan_projection.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "core/base/timestamps.hpp"
#include "core/base/utf8.hpp"
#include "core/json/writer.hpp"

namespace orvane::plan {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kMaxOffsetSeconds = 93599;
// 9999-12-31 and -9999-01-01 in days since 1970-01-01.
constexpr std::int64_t kLastDay = 2932896;
constexpr std::int64_t kFirstDay = -4371222;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A timestamp text and its instant when it reads: two compare as instants
// when both read, else as bytes (as compare_timestamp_texts does), so a
// bound read once serves a whole pass.
struct Stamp {
  std::string_view text;
  std::optional<Timestamp> at;
  explicit Stamp(std::string_view t) : text(t) {
    if (auto p = parse_rfc3339(t)) at = *p;
  }
  friend bool operator<(const Stamp& a, const Stamp& b) { return a.at && b.at ? *a.at < *b.at : a.text < b.text; }
};

template <class T>
std::span<const T> marks_of(const std::shared_ptr<const ThingMap<std::vector<T>>>& map, const std::string& id) {
  if (!map) return {};
  auto it = map->find(id);
  return it == map->end() ? std::span<const T>() : std::span<const T>(it->second);
}

json::Tree opt_text(std::optional<std::string>&& v) {
  return v ? json::Tree(std::move(*v)) : json::Tree(nullptr);
}

// Each item's object is filled in key order at its end, and the item's
// texts are moved into it: a plan can hold thousands of items.
json::Tree items_to_tree(std::vector<PlanItem>&& items) {
  json::Tree out = json::Tree::array();
  auto& array = out.get_ref<json::Tree::array_t&>();
  array.reserve(items.size());
  for (auto& i : items) {
    json::Tree o = json::Tree::object();
    auto& m = o.get_ref<json::Tree::object_t&>();
    const auto put = [&](const char* key, json::Tree value) { m.emplace_hint(m.end(), key, std::move(value)); };
    put("color", opt_text(std::move(i.color)));
    put("createdTs", std::move(i.created_ts));
    put("doDate", opt_text(std::move(i.do_date)));
    put("done", i.done);
    put("label", std::move(i.label));
    put("lastSameDayTryTs", opt_text(std::move(i.last_same_day_try_ts)));
    put("sameDayTryCount", i.same_day_try_count);
    put("special", i.special);
    put("thingId", std::move(i.thing_id));
    put("thingsCollectionId", std::move(i.things_collection_id));
    put("thingsCollectionLabel", std::move(i.things_collection_label));
    array.push_back(std::move(o));
  }
  return out;
}

// Do-dates as instants; a text that does not read after every one that
// does, by its bytes. Items without a do-date come first. Made from the
// parse the listing already did, so a sort reads no timestamp again.
struct DoDateKey {
  int group = 0;  // 0 none, 1 an instant, 2 unreadable
  Timestamp at;
  // Written in the one whole-second UTC form: another text of the same
  // instant in that form is the same text.
  bool canonical = false;
};

DoDateKey do_date_key(const Stamp& due) {
  if (!due.at) return DoDateKey{2, {}, false};
  const std::string_view t = due.text;
  const bool canonical = t.size() == 20 && t[10] == 'T' && t[19] == 'Z';
  return DoDateKey{1, *due.at, canonical};
}

// A Things collection root and its label in the index (none: the root's
// first 8 characters stand in).
struct Root {
  std::string id;
  const std::string* label = nullptr;
};

// The Things collection root of each thing of one index, as
// resolve_things_collection_root_from_index answers it, keeping the root a
// parent's chain led to for the parent's other children: a pass over every
// thing walks each chain once. Only a chain that ends in a root well within
// the resolver's lookup limit is kept, so the answer is the resolver's own.
// The roots it hands out live as long as it does.
class CollectionRoots {
 public:
  explicit CollectionRoots(const ThingIndex& index) : index_(index) {}

  // `record` is the index's own: its parent_id is the thing's parent link.
  const Root* of(const ThingRecord& record) {
    constexpr int kShortWalk = 100;
    const std::string& thing_id = record.id;
    if (record.parent_id.empty()) return resolved(thing_id);
    const std::string& parent = record.parent_id;
    if (auto kept = by_parent_.find(parent); kept != by_parent_.end()) return &kept->second;
    const std::string* current = &parent;
    for (int i = 0; i < kShortWalk; ++i) {
      const auto step = index_.parent_by_child.find(*current);
      if (step == index_.parent_by_child.end()) break;
      if (step->second.empty()) return &by_parent_.emplace(parent, labelled(*current)).first->second;
      current = &step->second;
    }
    return resolved(thing_id);
  }

 private:
  Root labelled(std::string id) const {
    const auto label = index_.labels.find(id);
    return Root{std::move(id), label != index_.labels.end() ? &label->second : nullptr};
  }
  const Root* resolved(const std::string& thing_id) {
    auto root = resolve_things_collection_root_from_index(index_, thing_id);
    if (!root) return nullptr;
    return &resolved_.emplace_back(labelled(std::move(*root)));
  }

  const ThingIndex& index_;
  ThingMap<Root> by_parent_;
  std::deque<Root> resolved_;
};

// One thing the plan lists, read in place from the index: copied into a
// PlanItem, or written straight into the reply's text.
struct Listed {
  const ThingRecord* record = nullptr;
  const Root* root = nullptr;
  bool done = false;  // today's items only
  std::uint32_t same_day_try_count = 0;
  std::optional<std::string> last_same_day_try_ts;
  DoDateKey key;  // past and scheduled items only
};

// The four sections, each sorted; the records, roots and labels they point
// to belong to the index and to `roots`.
struct Listing {
  explicit Listing(const ThingIndex& index) : roots(index) {}
  CollectionRoots roots;
  std::vector<Listed> today;
  std::vector<Listed> past;
  std::vector<Listed> flexible;
  std::vector<Listed> scheduled;
};

void sort_by_do_date(std::vector<Listed>& items) {
  std::sort(items.begin(), items.end(), [](const Listed& a, const Listed& b) {
    if (a.key.group != b.key.group) return a.key.group < b.key.group;
    if (a.key.group == 1 && a.key.at != b.key.at) return a.key.at < b.key.at;
    const bool same_text = a.key.group == 0 || (a.key.canonical && b.key.canonical);
    if (!same_text) {
      const std::string_view da = a.record->do_date ? std::string_view(*a.record->do_date) : std::string_view();
      const std::string_view db = b.record->do_date ? std::string_view(*b.record->do_date) : std::string_view();
      if (da != db) return da < db;
    }
    return a.record->id < b.record->id;
  });
}

void sort_by_created(std::vector<Listed>& items) {
  std::sort(items.begin(), items.end(), [](const Listed& a, const Listed& b) {
    const ThingRecord& ra = *a.record;
    const ThingRecord& rb = *b.record;
    return ra.created_ts != rb.created_ts ? ra.created_ts < rb.created_ts : ra.id < rb.id;
  });
}

PlanItem item_of(const Listed& l) {
  const ThingRecord& r = *l.record;
  PlanItem item;
  item.thing_id = r.id;
  item.label = r.label;
  item.things_collection_id = l.root->id;
  item.things_collection_label = l.root->label ? *l.root->label : std::string(utf8_prefix(l.root->id, 8));
  item.do_date = std::optional<std::string>(r.do_date);
  item.done = l.done;
  item.color = std::optional<std::string>(r.color);
  item.special = r.special;
  item.created_ts = r.created_ts;
  item.same_day_try_count = l.same_day_try_count;
  item.last_same_day_try_ts = l.last_same_day_try_ts;
  return item;
}

std::vector<PlanItem> items_of(const std::vector<Listed>& listed) {
  std::vector<PlanItem> out;
  out.reserve(listed.size());
  for (const Listed& l : listed) out.push_back(item_of(l));
  return out;
}

// How many records ahead of the judged one each step of the prefetch runs.
constexpr std::size_t kAhead = 8;

// The record's lines the plan's tests read.
void prefetch_fields(const ThingRecord& r) {
  __builtin_prefetch(&r.status);
  __builtin_prefetch(&r.do_date_set_ts);
  __builtin_prefetch(&r.parent_id);
}
// The blocks those fields point to: the do-date's and the assignees'.
void prefetch_blocks(const ThingRecord& r) {
  if (r.do_date) __builtin_prefetch(&*r.do_date);
  if (!r.assignees.empty()) __builtin_prefetch(r.assignees.data());
}
// The do-date's bytes and the first assignee's, when held apart.
void prefetch_texts(const ThingRecord& r) {
  if (r.do_date) __builtin_prefetch(r.do_date->data());
  if (!r.assignees.empty()) __builtin_prefetch(r.assignees.front().data());
}

// The lines and texts of a listed record that its item's text reads.
void prefetch_item_fields(const ThingRecord& r) {
  __builtin_prefetch(&r.label);
  __builtin_prefetch(&r.created_ts);
  __builtin_prefetch(&r.color);
  __builtin_prefetch(&r.special);
}
void prefetch_item_texts(const ThingRecord& r) {
  __builtin_prefetch(r.id.data());
  __builtin_prefetch(r.created_ts.data());
  if (r.color) __builtin_prefetch(&*r.color);
}

void append_text_or_null(std::string& out, const SharedString& v) {
  if (v) {
    json::append_string(out, *v);
  } else {
    json::append_null(out);
  }
}

// The items as items_to_tree's array writes them: keys in ascending order.
void append_items(std::string& out, const std::vector<Listed>& items) {
  out.push_back('[');
  bool first = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The record's lines and texts a few items ahead, as the listing does.
    if (i + 2 * kAhead < items.size()) prefetch_item_fields(*items[i + 2 * kAhead].record);
    if (i + kAhead < items.size()) prefetch_item_texts(*items[i + kAhead].record);
    const Listed& l = items[i];
    const ThingRecord& r = *l.record;
    out.append(first ? "{" : ",{");
    first = false;
    out.append("\"color\":");
    append_text_or_null(out, r.color);
    out.append(",\"createdTs\":");
    json::append_string(out, r.created_ts);
    out.append(",\"doDate\":");
    append_text_or_null(out, r.do_date);
    out.append(",\"done\":");
    json::append_bool(out, l.done);
    out.append(",\"label\":");
    json::append_string(out, r.label);
    out.append(",\"lastSameDayTryTs\":");
    if (l.last_same_day_try_ts) {
      json::append_string(out, *l.last_same_day_try_ts);
    } else {
      json::append_null(out);
    }
    out.append(",\"sameDayTryCount\":");
    json::append_u64(out, l.same_day_try_count);
    out.append(",\"special\":");
    json::append_bool(out, r.special);
    out.append(",\"thingId\":");
    json::append_string(out, r.id);
    out.append(",\"thingsCollectionId\":");
    json::append_string(out, l.root->id);
    out.append(",\"thingsCollectionLabel\":");
    json::append_string(out, l.root->label ? std::string_view(*l.root->label) : utf8_prefix(l.root->id, 8));
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace

std::optional<std::int64_t> local_date_of(std::string_view timestamp, std::int32_t offset_minutes) {
  auto t = parse_rfc3339(timestamp);
  if (!t) return std::nullopt;
  const std::int64_t offset = std::int64_t{offset_minutes} * 60;
  if (offset < -kMaxOffsetSeconds || offset > kMaxOffsetSeconds) return std::nullopt;
  const std::int64_t day = floor_div(t->unix_seconds + offset, 86400);
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  return day;
}

std::optional<std::string> local_day_end_iso(std::string_view timestamp, std::int32_t offset_minutes) {
  auto day = local_date_of(timestamp, offset_minutes);
  if (!day || *day >= kLastDay) return std::nullopt;
  const chr::year_month_day ymd{chr::sys_days{chr::days{*day + 1}}};
  const int year = static_cast<int>(ymd.year());
  if (year < 0) return std::nullopt;
  std::string out = fmt::format("{:04}-{:02}-{:02}T00:00:00", year, static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()));
  if (offset_minutes == 0) return out + "Z";
  const std::int32_t m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return out + fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
}

std::string status_at_end_of_local_day(std::span<const StatusMark> statuses, std::string_view day_end) {
  std::string_view status = "open";
  const Stamp end(day_end);
  for (const auto& s : statuses) {
    if (Stamp(s.timestamp) < end) status = s.status;
  }
  return std::string(status);
}

std::vector<std::string> same_day_failed_try_timestamps(std::span<const DoDateMark> do_dates,
                                                        std::span<const StatusMark> statuses,
                                                        std::int32_t offset_minutes) {
  std::vector<std::string> out;
  for (const auto& d : do_dates) {
    auto named = local_date_of(d.do_date, offset_minutes);
    auto set_on = local_date_of(d.timestamp, offset_minutes);
    if (!named || !set_on || *named != *set_on) continue;
    auto end = local_day_end_iso(d.do_date, offset_minutes);
    if (!end) continue;
    if (status_at_end_of_local_day(statuses, *end) != "done") out.push_back(d.timestamp);
  }
  return out;
}

namespace {

std::unique_ptr<Listing> list_plan(const ThingIndex& index, const InstallSet& me, const PlanSnapshot& log,
                                   std::string_view today_start, std::string_view today_end,
                                   std::int32_t offset_minutes) {
  const Stamp start(today_start);
  const Stamp end(today_end);
  auto out = std::make_unique<Listing>(index);
  // Me is a handful of installs: compared in turn, not hashed per assignee.
  const std::vector<std::string_view> mine_ids(me.begin(), me.end());
  const auto is_mine = [&](const std::string& a) {
    return std::find(mine_ids.begin(), mine_ids.end(), std::string_view(a)) != mine_ids.end();
  };
  const auto judge = [&](const ThingRecord* r) {
    const bool done = r->status == "done";
    std::optional<Stamp> due;
    if (r->do_date) due.emplace(*r->do_date);
    const bool upcoming = due && !(*due < end);
    // Cheap tests first: most things are in no section at all. Coming-up
    // things are listed whoever they are for; the others only when mine.
    if (upcoming) {
      if (done) return;
    } else {
      if (!due && done) return;
      const bool mine = std::any_of(r->assignees.begin(), r->assignees.end(), is_mine);
      if (!mine) return;
    }
    const bool overdue = due && *due < start;
    if (overdue && done) return;
    const bool today = due && !overdue && !upcoming;
    if (today && done && !(r->status_ts && !(Stamp(*r->status_ts) < start) && Stamp(*r->status_ts) < end)) {
      return;
    }
    const Root* root = out->roots.of(*r);
    if (!root) return;

    Listed item;
    item.record = r;
    item.root = root;
    // Most things never had a do-date set on its own day: their marks are
    // not read at all.
    if (!log.same_day_candidates || log.same_day_candidates->contains(r->id)) {
      const auto tries =
          same_day_failed_try_timestamps(marks_of(log.do_dates, r->id), marks_of(log.statuses, r->id), offset_minutes);
      item.same_day_try_count = static_cast<std::uint32_t>(tries.size());
      if (!tries.empty()) item.last_same_day_try_ts = *std::max_element(tries.begin(), tries.end());
    }

    if (!r->do_date) {
      out->flexible.push_back(std::move(item));
    } else if (overdue) {
      bool missed = false;
      if (r->do_date_set_ts) {
        auto named = local_date_of(*r->do_date, offset_minutes);
        auto set_on = local_date_of(*r->do_date_set_ts, offset_minutes);
        if (named && set_on && *named == *set_on) {
          auto end = local_day_end_iso(*r->do_date, offset_minutes);
          missed = end && status_at_end_of_local_day(marks_of(log.statuses, r->id), *end) != "done";
        }
      }
      if (missed) {
        out->flexible.push_back(std::move(item));
      } else {
        item.key = do_date_key(*due);
        out->past.push_back(std::move(item));
      }
    } else if (today) {
      item.done = done;
      out->today.push_back(std::move(item));
    } else {
      item.key = do_date_key(*due);
      out->scheduled.push_back(std::move(item));
    }
  };
  // The walk of the map's node list is one chain of loads, each node's
  // first line; the lines a test reads, and the blocks of the do-date and
  // the assignees, are asked for ahead of the record judged, so that the
  // misses of many records overlap rather than follow one another.
  std::vector<const ThingRecord*> records;
  records.reserve(index.records.size());
  for (const auto& entry : index.records) records.push_back(&entry.second);
  const std::size_t n = records.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 3 * kAhead < n) prefetch_fields(*records[i + 3 * kAhead]);
    if (i + 2 * kAhead < n) prefetch_blocks(*records[i + 2 * kAhead]);
    if (i + kAhead < n) prefetch_texts(*records[i + kAhead]);
    judge(records[i]);
  }
  // Equal keys are broken by thing id, so every call lists them alike.
  sort_by_created(out->today);
  sort_by_created(out->flexible);
  sort_by_do_date(out->past);
  sort_by_do_date(out->scheduled);
  return out;
}

}  // namespace

PlanSections build_plan(const ThingIndex& index, const InstallSet& me, const PlanSnapshot& log,
                        std::string_view today_start, std::string_view today_end, std::int32_t offset_minutes) {
  const auto listing = list_plan(index, me, log, today_start, today_end, offset_minutes);
  PlanSections out;
  out.today = items_of(listing->today);
  out.past = items_of(listing->past);
  out.flexible = items_of(listing->flexible);
  out.scheduled = items_of(listing->scheduled);
  return out;
}

std::string write_my_plan(const ThingIndex& index, const InstallSet& me, const PlanSnapshot& log,
                          std::string_view today_start, std::string_view today_end, std::int32_t offset_minutes) {
  const auto listing = list_plan(index, me, log, today_start, today_end, offset_minutes);
  const std::size_t items =
      listing->today.size() + listing->past.size() + listing->flexible.size() + listing->scheduled.size();
  // An item takes some 300 bytes: one allocation for most plans.
  std::string out;
  out.reserve(64 + items * 320);
  // The sections in the order of their keys, as the tree writes them.
  out.append("{\"flexible\":");
  append_items(out, listing->flexible);
  out.append(",\"past\":");
  append_items(out, listing->past);
  out.append(",\"scheduled\":");
  append_items(out, listing->scheduled);
  out.append(",\"today\":");
  append_items(out, listing->today);
  out.push_back('}');
  return out;
}

json::Tree to_tree(PlanSections plan) {

  json::Tree out = json::Tree::object();
  out["today"] = items_to_tree(std::move(plan.today));
  out["past"] = items_to_tree(std::move(plan.past));
  out["flexible"] = items_to_tree(std::move(plan.flexible));
  out["scheduled"] = items_to_tree(std::move(plan.scheduled));
  return out;
}

}  // namespace orvane::plan
