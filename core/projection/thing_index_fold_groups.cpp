// The keyless groups: the rankless children of a parent, ordered by
// created_ts then id, and the ranks invented for them ("<key>|<id>", key =
// 1000 * (place + 1)); a changed group renames only its members from the
// first changed place on.

#include "core/projection/thing_index_fold.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/cpu_cores.hpp"

namespace orvane {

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

// Every member but the thing being applied (`mine`) holds "<key>|<its id>"
// of its place before the event: only the key may need writing, in place.
bool in_shape(const ThingRecord& r, std::string_view key, bool mine) {
  const std::optional<std::string>& rank = r.rank;
  return rank && rank->size() > key.size() + 1 && (*rank)[key.size()] == '|' &&
         (!mine || std::string_view(*rank).substr(key.size() + 1) == r.id);
}
bool keyed(const ThingRecord& r, std::string_view key, bool mine) {
  return in_shape(r, key, mine) && std::string_view(*r.rank).substr(0, key.size()) == key;
}
// Gives `r` the invented rank of `key` (`shaped`: in_shape held).
void give_key(ThingRecord& r, std::string_view key, bool shaped) {
  std::optional<std::string>& rank = r.rank;
  if (shaped) {
    std::copy(key.begin(), key.end(), rank->begin());
  } else {
    if (!rank) rank.emplace();
    rank->assign(key).append(1, '|').append(r.id);
  }
}

// Fetches the entries of a group's members that rank_members and
// rank_deferred_groups look up (those not reached), a step at a time: at
// place i, the slot of the member kSlots places on, the chunk of the one
// kChunks on, and so on, each step reading what the one before fetched.
template <class Map>
class LookupsAhead {
 public:
  LookupsAhead(const Map& map, const std::vector<const std::string*>& members, const std::vector<ThingRecord*>& reached,
               std::size_t from)
      : map_(map), members_(members), reached_(reached) {
    for (std::size_t j = from; j < std::min(members.size(), from + kSlots); ++j) slot(j);
  }
  void fetch(std::size_t i) {
    const std::size_t n = members_.size();
    if (i + kKeys < n && !reached_[i + kKeys]) map_.prefetch_keys(hashes_[(i + kKeys) % kSlots]);
    if (i + kNodes < n && !reached_[i + kNodes]) map_.prefetch_nodes(hashes_[(i + kNodes) % kSlots]);
    if (i + kChunks < n && !reached_[i + kChunks]) map_.prefetch_chunk(hashes_[(i + kChunks) % kSlots]);
    if (i + kSlots < n) slot(i + kSlots);
  }

 private:
  static constexpr std::size_t kSlots = 12, kChunks = 8, kNodes = 4, kKeys = 2;
  const Map& map_;
  const std::vector<const std::string*>& members_;
  const std::vector<ThingRecord*>& reached_;
  std::array<std::size_t, kSlots> hashes_{};

  void slot(std::size_t j) {
    if (reached_[j]) return;
    hashes_[j % kSlots] = Map::key_hash(*members_[j]);
    map_.prefetch_slot(hashes_[j % kSlots]);
  }
};

// A member with its record, while nothing changes the records.
struct Placed {
  const std::string* member;
  const ThingRecord* record;
};

// `members` at the places their invented ranks name, among `room` places
// (null where none is); false when a member names none, or one out of room
// or already taken.
bool place_by_ranks(const std::vector<Placed>& members, std::size_t room, std::vector<const std::string*>& places) {
  places.assign(room, nullptr);
  for (const Placed& m : members) {
    const auto place = invented_place(*m.record);
    if (!place || *place >= places.size() || places[*place] != nullptr) return false;
    places[*place] = m.member;
  }
  return true;
}

}  // namespace

std::optional<std::size_t> ThingIndexFold::invented_place(const ThingRecord& r) { return orvane::invented_place(r); }

const ThingRecord& ThingIndexFold::member_record(GroupMember m, bool deleted) const {
  return (deleted ? index_.deleted_records : index_.records).at(*m);
}

ThingRecord& ThingIndexFold::own_member_record(GroupMember m, bool deleted) {
  return (deleted ? index_.deleted_records : index_.records).at(*m);
}

std::vector<ThingIndexFold::GroupMember> ThingIndexFold::group_from_list(const std::string& parent, bool deleted,
                                                                         bool sorted, std::size_t& from) {
  from = 0;
  std::vector<GroupMember> members;
  // Read only: gathering a long group makes none of its records' or child
  // lists' chunks this fold's own.
  auto it = std::as_const(index_.children_by_parent).find(parent);
  if (it == index_.children_by_parent.end()) return members;
  const auto& map = std::as_const(deleted ? index_.deleted_records : index_.records);
  std::vector<Placed> found;
  for (const auto& child : it->second) {
    if (applying_ && child == *applying_) continue;
    const auto& states = std::as_const(states_);
    const auto s = states.find(child);
    if (s == states.end()) (void)states.at(child);  // as a missing state always did: out_of_range
    if (s->second.deleted() != deleted || s->second.rank) continue;
    found.push_back({&*s->second.key, &map.at(child)});
  }
  if (!sorted) {
    // Before the event the group was these members and at most the thing
    // being applied.
    std::vector<GroupMember> places;
    if (place_by_ranks(found, found.size() + 1, places)) {
      // Members before the first gap keep their places.
      from = static_cast<std::size_t>(std::find(places.begin(), places.end(), nullptr) - places.begin());
      std::erase(places, nullptr);
      return places;
    }
  }
  std::sort(found.begin(), found.end(), [](const Placed& a, const Placed& b) { return member_before(*a.record, *b.record); });
  members.reserve(found.size());
  for (const Placed& p : found) members.push_back(p.member);
  return members;
}

void ThingIndexFold::hold_groups(bool deleted, const std::function<bool()>& abandoned) {
  auto& groups = rankless_groups_[deleted ? 1 : 0];
  groups.clear();
  rankless_groups_.reached[deleted ? 1 : 0].clear();
  ThingMap<std::vector<Placed>> found;
  // How many steps go between two questions: well under a millisecond.
  constexpr std::size_t kAskEvery = 4096;
  std::size_t steps = 0;
  const auto given_up = [&] { return abandoned && ++steps % kAskEvery == 0 && abandoned(); };
  for (const auto& [id, record] : std::as_const(deleted ? index_.deleted_records : index_.records)) {
    if (given_up()) return;
    if (record.parent_id.empty()) continue;
    // Read only: the copy's two maps of groups are gathered side by side.
    const auto s = std::as_const(states_).find(id);
    if (s == states_.end() || s->second.rank) continue;
    found[record.parent_id].push_back({&*s->second.key, &record});
  }
  for (auto& [parent, members] : found) {
    if (given_up()) return;
    std::vector<GroupMember> places;
    if (place_by_ranks(members, members.size(), places)) groups.emplace(parent, std::move(places));
  }
}

void ThingIndexFold::refill_group(const std::string& parent, bool deleted, const Leaving* leaving,
                                  GroupMember joining) {
  if (parent.empty()) return;  // top-level things never get an invented rank
  auto& groups = rankless_groups_[deleted ? 1 : 0];
  auto held = groups.find(parent);
  // The reached records follow the members' places, or are let go when the
  // members are gathered again.
  auto& all_reached = rankless_groups_.reached[deleted ? 1 : 0];
  auto reached_at = all_reached.find(parent);
  const auto in_step = [&](const std::vector<GroupMember>& members) {
    if (reached_at == all_reached.end()) return false;
    if (reached_at->second.records.size() == members.size()) return true;
    all_reached.erase(reached_at);
    reached_at = all_reached.end();
    return false;
  };
  const auto let_go = [&] {
    if (reached_at != all_reached.end()) all_reached.erase(reached_at);
    reached_at = all_reached.end();
  };
  std::size_t from = 0;
  if (held == groups.end()) {
    let_go();
    std::vector<GroupMember> members = group_from_list(parent, deleted, false, from);
    held = groups.emplace(parent, std::move(members)).first;
  } else {
    std::vector<GroupMember>& members = held->second;
    from = members.size();
    if (leaving) {
      // The leaving member is compared by its old key, never read.
      const auto before_leaving = [&](GroupMember m, const Leaving& l) {
        if (m == l.member) return false;
        const ThingRecord& r = member_record(m, deleted);
        return r.created_ts != l.created_ts ? r.created_ts < l.created_ts : r.id < l.id;
      };
      auto at = std::lower_bound(members.begin(), members.end(), *leaving, before_leaving);
      if (at == members.end() || *at != leaving->member) {
        let_go();
        members = group_from_list(parent, deleted, true, from);  // not as this fold left it: start again
      } else {
        from = static_cast<std::size_t>(at - members.begin());
        if (in_step(members)) {
          auto& records = reached_at->second.records;
          records.erase(records.begin() + static_cast<std::ptrdiff_t>(from));
        }
        members.erase(at);
      }
    }
  }
  std::vector<GroupMember>& members = held->second;
  if (joining) {
    const auto before_joining = [&](GroupMember m, const ThingRecord& j) {
      return member_before(member_record(m, deleted), j);
    };
    auto at = std::lower_bound(members.begin(), members.end(), member_record(joining, deleted), before_joining);
    if (at != members.end() && (*at == joining || **at == *joining)) {
      let_go();
      members = group_from_list(parent, deleted, true, from);
      at = std::lower_bound(members.begin(), members.end(), member_record(joining, deleted), before_joining);
    }
    const std::size_t place = static_cast<std::size_t>(at - members.begin());
    from = std::min(from, place);
    if (in_step(members)) {
      auto& records = reached_at->second.records;
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(place), nullptr);
    }
    members.insert(at, joining);
    // Whatever it held is not of its place; settling writes it afresh.
    if (deferring_) own_member_record(joining, deleted).rank.reset();
  }
  if (deferring_) {
    auto [first, fresh] = deferred_groups_[deleted ? 1 : 0].try_emplace(parent, from);
    if (!fresh) first->second = std::min(first->second, from);
  } else {
    rank_members(parent, deleted, members, from);
  }
  if (members.empty()) {
    // By key: renaming may have added an entry since reached_at was found.
    all_reached.erase(parent);
    groups.erase(held);
  }
}

ThingIndexFold::RanklessGroups::Reached& ThingIndexFold::reached_records(const std::string& parent, bool deleted,
                                                                         const std::vector<GroupMember>& members) {
  const RecordMap& map = deleted ? index_.deleted_records : index_.records;
  auto& reached = rankless_groups_.reached[deleted ? 1 : 0][parent];
  if (reached.epoch != map.epoch() || reached.records.size() != members.size()) {
    reached.epoch = map.epoch();
    reached.records.assign(members.size(), nullptr);
  }
  return reached;
}

void ThingIndexFold::rank_members(const std::string& parent, bool deleted, const std::vector<GroupMember>& members,
                                  std::size_t from) {
  // Renames of live children are noted while an event is applied to a
  // parent whose last child is kept (see settle_renamed).
  bool noting_renames = false;
  const std::string* last = nullptr;  // the kept last child, when live
  if (!deleted && applying_) {
    if (auto kept = std::as_const(index_.last_children).find(parent); kept != index_.last_children.end()) {
      noting_renames = true;
      if (index_.records.contains(kept->second.id)) last = &kept->second.id;
    }
  }
  Renamed* noted = nullptr;
  const ThingRecord* highest = nullptr;
  std::array<char, 16> buf;
  RecordMap& map = deleted ? index_.deleted_records : index_.records;
  std::vector<ThingRecord*>& reached = reached_records(parent, deleted, members).records;
  // The records reached before are fetched a few places ahead, and their
  // id and rank texts a few places after: a long group's records lie all
  // over the heap. Those not reached are looked up, their steps fetched
  // ahead as well.
  constexpr std::size_t kAhead = 8, kTextsAhead = 4;
  const auto fetch_texts = [&](std::size_t j) {
    if (j >= members.size() || !reached[j]) return;
    const ThingRecord& r = *reached[j];
    __builtin_prefetch(r.id.data());
    if (r.rank) __builtin_prefetch(r.rank->data());
  };
  for (std::size_t i = from; i < members.size() && i < from + kAhead; ++i) {
    if (reached[i]) __builtin_prefetch(reached[i]);
  }
  LookupsAhead<RecordMap> ahead(map, members, reached, from);
  for (std::size_t i = from; i < members.size(); ++i) {
    if (i + kAhead < members.size() && reached[i + kAhead]) __builtin_prefetch(reached[i + kAhead]);
    fetch_texts(i + kTextsAhead);
    ahead.fetch(i);
    const std::string_view key = rank_key_into(buf, 1000 * (i + 1));
    // Most members of a long group move by one place, so they all do. A
    // member whose rank stays is only read, so its chunk stays shared.
    const bool mine = members[i] == applying_;
    ThingRecord* own = reached[i];
    if (own && own->id != *members[i]) own = nullptr;  // not in step after all: looked up
    if (own) {
      if (keyed(*own, key, mine)) continue;
    } else {
      const auto seen_at = std::as_const(map).find(*members[i]);
      if (seen_at == map.end()) (void)std::as_const(map).at(*members[i]);  // as a missing member always did
      if (keyed(seen_at->second, key, mine)) continue;
      // One lookup for both: the read above found the entry.
      own = &map.own_entry(seen_at)->second;
      reached[i] = own;
    }
    ThingRecord& record = *own;
    const std::optional<std::string>& rank = record.rank;
    const bool shaped = in_shape(record, key, mine);
    const bool noting = noting_renames && !mine;
    bool moved_down = false;
    if (noting && last && record.id == *last) {
      std::string fresh = std::string(key) + "|" + record.id;
      moved_down = compare_thing_rank(std::optional<std::string_view>(fresh),
                                      rank ? std::optional<std::string_view>(*rank) : std::nullopt) < 0;
    }
    give_key(record, key, shaped);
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

void ThingIndexFold::rank_deferred_groups() {
  // Between events: nothing is being applied, so no rename is noted and
  // every member holds a key of its place before the run.
  struct Group {
    const std::string* parent;
    bool deleted;
    const std::vector<GroupMember>* members;
    std::size_t from;
    std::vector<ThingRecord*>* reached = nullptr;
  };
  std::vector<Group> changed;
  std::size_t work = 0;
  for (std::size_t deleted = 0; deleted < 2; ++deleted) {
    auto& groups = rankless_groups_[deleted];
    for (const auto& [parent, from] : deferred_groups_[deleted]) {
      auto held = groups.find(parent);
      if (held == groups.end()) continue;
      changed.push_back({&parent, deleted == 1, &held->second, from});
      work += held->second.size() - std::min(from, held->second.size());
    }
  }
  const unsigned threads = settle_threads(work);
  if (threads < 2 || applying_) {
    for (const Group& g : changed) rank_members(*g.parent, g.deleted, *g.members, g.from);
    return;
  }
  // Each group's members are records of its own, so the groups are renamed
  // side by side, each in place where its record's chunk is this fold's own
  // already. A member whose chunk must be copied or split first (a change
  // of the map), or that is not found, is left to be renamed after, on
  // this thread, as rank_members renames it.
  for (Group& g : changed) g.reached = &reached_records(*g.parent, g.deleted, *g.members).records;
  std::vector<std::vector<std::size_t>> left(changed.size());
  run_on_threads(changed.size(), threads, [&](std::size_t k) {
    const Group& g = changed[k];
    RecordMap& map = g.deleted ? index_.deleted_records : index_.records;
    const std::vector<GroupMember>& members = *g.members;
    std::vector<ThingRecord*>& reached = *g.reached;
    std::array<char, 16> buf;
    // The members' records lie all over a large fold: those not reached
    // before have their slots fetched a few places ahead, then the slots'
    // chunks, their nodes and the nodes' keys, each a few after the step
    // before.
    LookupsAhead<RecordMap> ahead(map, members, reached, g.from);
    for (std::size_t i = g.from; i < members.size(); ++i) {
      ahead.fetch(i);
      const std::string_view key = rank_key_into(buf, 1000 * (i + 1));
      ThingRecord* own = reached[i];
      if (own && own->id != *members[i]) own = nullptr;
      if (!own) {
        const auto seen_at = std::as_const(map).find(*members[i]);
        if (seen_at == map.end()) {
          left[k].push_back(i);
          continue;
        }
        if (keyed(seen_at->second, key, false)) continue;
        own = map.own_in_place(seen_at);
        if (!own) {
          left[k].push_back(i);
          continue;
        }
        reached[i] = own;
      } else if (keyed(*own, key, false)) {
        continue;
      }
      give_key(*own, key, in_shape(*own, key, false));
    }
  });
  std::array<char, 16> buf;
  for (std::size_t k = 0; k < changed.size(); ++k) {
    for (const std::size_t i : left[k]) {
      const Group& g = changed[k];
      RecordMap& map = g.deleted ? index_.deleted_records : index_.records;
      const GroupMember m = (*g.members)[i];
      const auto seen_at = std::as_const(map).find(*m);
      if (seen_at == map.end()) (void)std::as_const(map).at(*m);  // as a missing member always did
      const std::string_view key = rank_key_into(buf, 1000 * (i + 1));
      if (keyed(seen_at->second, key, false)) continue;
      ThingRecord& own = map.own_entry(seen_at)->second;
      (*g.reached)[i] = &own;
      give_key(own, key, in_shape(own, key, false));
    }
  }
}

}  // namespace orvane
