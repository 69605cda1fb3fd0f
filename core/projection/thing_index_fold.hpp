#pragma once
// The fold of stored events into a ThingIndex: build_thing_index in one call,
// and ThingIndexFold, the working state of the thing index fold, kept alive so
// that stored events can be applied one at a time. After any sequence of
// `apply` calls the index equals build_thing_index over the same events (the
// differential test in tests/ holds it to that), so the live projection never
// needs to refold its whole event cache for a newly stored event.
//
// Not thread-safe: one owner (the projection's writer, or a fold call).
//
// The implementation is split by concern: thing_index_fold.cpp (pass 1 and
// the entry points), _records (records from states), _apply (one event onto
// a built fold), _last_child, _groups (keyless groups and their invented
// ranks) and _copy (the parallel copy and the size estimate).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/things/thing_index.hpp"
#include "core/things/thing_rank.hpp"

namespace orvane {

struct DomainEvent;
struct StoredDomainEvent;

// Folds stored events, in the order given, into a new index. Never fails.
// A thing's creation sets its label and parent only where no event before it
// did, and a move that would make a thing its own ancestor is left out.
// The traced form emits the thing_projection summary.
ThingIndex build_thing_index(std::span<const StoredDomainEvent> events);
ThingIndex build_thing_index_silent(std::span<const StoredDomainEvent> events);
ThingIndex build_thing_index_inner(std::span<const StoredDomainEvent> events, bool trace_summary);

// Applies one stored event in place when it only changes one property of a
// record the index holds; false (index untouched) when the caller must fold
// again.
bool try_apply_stored_event_incremental(ThingIndex& index, const DomainEvent& event);

class ThingIndexFold {
 public:
  ThingIndexFold() = default;

  // Pass 1 over `events`, then the records, child lists and invented ranks of
  // every created thing: the full fold.
  static ThingIndexFold from_events(std::span<const StoredDomainEvent> events);
  // The same over shared events (the projection's cache).
  static ThingIndexFold from_shared(std::span<const std::shared_ptr<const StoredDomainEvent>> events);

  // The full fold in steps, for a log that arrives in parts: `add` runs pass
  // 1 over more events (in the order given, after those added before), then
  // `finish` builds the index once. `add` over the parts of a log, then
  // `finish`, equals from_events over the whole log. Until `finish` the
  // records, child lists and visible set are not built and `apply` must not
  // be called. Building the index of many things uses up to three threads.
  void add(std::span<const StoredDomainEvent> events);
  void add(std::span<const std::shared_ptr<const StoredDomainEvent>> events);
  void finish();

  // Folds one more event (later than every event folded so far) and updates
  // the index in place: only the thing it names, its old and new child lists
  // and the invented ranks of its old and new sibling groups are touched.
  void apply(const StoredDomainEvent& stored);
  // `apply` over each of `events` in turn, with the same fold at the end;
  // meanwhile a keyless group is renamed once, not at every change, and
  // the last children it touches are settled once. Nothing may read the
  // fold until it returns. With `threads` above one, a long run's settling
  // uses up to that many threads: for a caller that has the cores to
  // itself meanwhile, as a start-up (see parallel_threads).
  void apply_all(std::span<const StoredDomainEvent> events, unsigned threads = 1);
  void apply_all(std::span<const std::shared_ptr<const StoredDomainEvent>> events, unsigned threads = 1);
  // Up to four of the cores the process may run on.
  static unsigned parallel_threads();

  // The same as a copy (which shares every map with this fold, chunk by
  // chunk, and keeps the keyless groups it holds); with `groups` it holds
  // every keyless group of the fold in order, gathered on two threads, so
  // that its first changes need not gather them: worth it for a copy nobody
  // waits for. `abandoned`, asked now and then while the groups are
  // gathered (from both threads), ends the gathering once it says so: the
  // copy then holds only some of the groups (a sound fold still), for a
  // caller that no longer wants it.
  ThingIndexFold copy_in_parallel(bool groups = true, const std::function<bool()>& abandoned = {}) const;

  // About how many bytes of memory a copy of the fold holds: its maps'
  // nodes and buckets and the strings of a sample of their entries, so it
  // costs no walk over a large fold. The records count as a copy holds
  // them at first: shared.
  std::size_t estimated_bytes() const;

  // Takes the records of `same`, a fold of the same events (so its records
  // equal this fold's), to share them with it: two folds that fold the same
  // events each make their own copies of the chunks they change, and would
  // come to hold a copy of every chunk each. The records this fold held go
  // to `dropped`, for the caller to free.
  void share_records(const ThingIndexFold& same, ThingIndex& dropped);

  const ThingIndex& index() const { return index_; }
  ThingIndex take_index() && { return std::move(index_); }

  std::size_t events_folded() const { return events_folded_; }

  // The things whose state holds its own fields beside a built record: none
  // once the fold is built and after every apply (a record holds its
  // thing's strings once). For tests.
  std::size_t fields_held_twice() const;
  // The chunks of the states this fold holds, and those of them it shares
  // with another copy; the keyless groups it holds. For tests.
  struct Chunks {
    std::size_t held = 0, shared = 0;
  };
  Chunks state_chunks() const { return {states_.chunk_count(), states_.shared_chunks()}; }
  std::size_t groups_held() const { return rankless_groups_.by_parent[0].size() + rankless_groups_.by_parent[1].size(); }

 private:
  // The fold's compact saved form (projection/thing_index_checkpoint_fold.cpp).
  friend struct ThingIndexFoldCodec;

  enum class Lifecycle : std::uint8_t { None, Deleted, Restored };
  // What a thing's record shows of it, as the events set it.
  struct Fields {
    std::string created_ts;
    SharedString creator, thing_type, thing_type_version, content_locale;
    SharedString status, status_ts;
    std::optional<std::vector<std::string>> assignees;  // sorted, distinct
    SharedString do_date, do_date_set_ts, color;
    SharedValue<LocationData> location;  // shared with the record, as the photo
    bool special = false, help_me = false;
    SharedValue<PhotoData> photo;
    SharedString photo_ocr_text, field_value;
    std::optional<std::uint64_t> duration_minutes;
    SharedString notes, time_budget_id;
  };
  // Which of the fields a record shows with a default were set (a record
  // cannot tell an unset creator from an empty one).
  enum : std::uint8_t {
    kSetCreator = 1,
    kSetThingType = 2,
    kSetThingTypeVersion = 4,
    kSetStatus = 8,
    kSetAssignees = 16,
  };
  // A thing's fold state. Once its record is built, the record holds the
  // fields and `fields` is null (`set` tells what the record cannot): a
  // large fold then holds each thing's strings once, not in a state and a
  // record. An event that changes a field takes them back from the record
  // (own_fields) until the record is built again.
  struct State {
    bool created = false;
    Lifecycle lifecycle = Lifecycle::None;
    std::uint8_t set = 0;
    std::uint64_t ordinal = 0;  // order of first creation
    SharedValue<RankWrite> rank;  // shared by the copies of the fold
    // The thing's id, one text every copy of this state shares wherever
    // its chunk is copied to: what a GroupMember points at.
    SharedString key;
    std::unique_ptr<Fields> fields = std::make_unique<Fields>();

    State() = default;
    State(const State& o)
        : created(o.created),
          lifecycle(o.lifecycle),
          set(o.set),
          ordinal(o.ordinal),
          rank(o.rank),
          key(o.key),
          fields(o.fields ? std::make_unique<Fields>(*o.fields) : nullptr) {}
    State& operator=(const State& o) {
      if (this != &o) *this = State(o);
      return *this;
    }
    State(State&&) noexcept = default;
    State& operator=(State&&) noexcept = default;

    bool deleted() const { return lifecycle == Lifecycle::Deleted; }
  };

  // The states by thing id, shared between the fold's copies chunk by
  // chunk like the index's maps. A state is never removed.
  using StateMap = ChunkedMap<State, 8>;

  // Pass 1 for one event; returns the thing it concerns (its state's key),
  // or null when it changes nothing the index shows.
  const std::string* fold_event(const StoredDomainEvent& stored);
  // Whether linking `id` under `parent` makes it its own ancestor through
  // the parent links (things not created yet included).
  bool closes_parent_loop(const std::string& id, const std::string& parent) const;
  // The record `s` builds, whether it holds its fields or its record does.
  ThingRecord build_record(const std::string& id, const State& s) const;
  // The same, moving the state's fields into the record (or the record out
  // of its map, when it holds them): the state is left holding none.
  ThingRecord take_record(const std::string& id, State& s);
  // Into `r`: a state holding its fields gives them to `r`; one holding none
  // leaves `r`'s as they are. Changes only `r` and `s`, so records of
  // distinct states may be taken side by side.
  void take_record_into(ThingRecord& r, const std::string& id, State& s) const;
  // The built record of `id`, visible or deleted; null without one.
  const ThingRecord* held_record(const std::string& id) const;
  // The state's fields, taken back from its record first when it holds them.
  Fields& own_fields(const std::string& id, State& s);
  // A copy of the fields, wherever they are held (the state must be of a
  // thing with a record when it holds none).
  Fields fields_of(const std::string& id, const State& s) const;
  const std::string& created_ts_of(const std::string& id, const State& s) const;
  // The id, parent link, label and rank every built record takes from the
  // fold's maps and the state.
  void finish_record(ThingRecord& r, const std::string& id, const State& s) const;
  // take_record_into for a thing whose parent link and raw label are at
  // hand, without the fold's maps: a saved form builds its records so, side
  // by side, before the maps are whole.
  static void take_record_from(ThingRecord& r, const std::string& id, State& s, const std::string& parent,
                               std::string_view label);
  // The two halves of both: the state's fields into the record, then what
  // the record takes from the maps and the state.
  static void move_fields(ThingRecord& r, State& s);
  static void finish_record_from(ThingRecord& r, const std::string& id, const State& s, const std::string& parent,
                                 std::string_view label);
  void build_all();
  // A rankless child of a kept group: its state's key (State::key), which
  // every copy of the fold shares, so a member is the same pointer in each
  // of them and compares by address; its record is looked up in the group's
  // map (live or deleted) when it is read. Not the address of a map's entry:
  // the states and records are shared with the fold's copies chunk by
  // chunk, and an entry moves when its chunk is copied at a fold's first
  // change to it. Members are ordered by the record's created_ts, then id.
  using GroupMember = const std::string*;
  // The thing an event takes out of a group, as it stood before the event:
  // its record may since have changed or gone to the other map, so it is
  // found by its old key and its member is only compared.
  struct Leaving {
    GroupMember member;
    std::string_view created_ts;
    std::string_view id;
  };
  // The member's record, read only (a reference kept past a change of the
  // map may lead into a chunk a copy holds), and the same as this fold's
  // own, to be written.
  const ThingRecord& member_record(GroupMember m, bool deleted) const;
  ThingRecord& own_member_record(GroupMember m, bool deleted);
  // The ordered rankless groups met since the full fold, by parent (live,
  // then deleted). Their members are keys the fold's copies share, so a
  // copy keeps them.
  struct RanklessGroups {
    ThingMap<std::vector<GroupMember>> by_parent[2];
    ThingMap<std::vector<GroupMember>>& operator[](std::size_t deleted) { return by_parent[deleted]; }
    // For a held group: the record of each member at its place, where
    // rank_members last reached it through a change (null where it did
    // not), so that renaming the group again reads no map; valid while the
    // records map's epoch is `epoch` (its entries were this fold's own and
    // kept their addresses). Kept in step with the group's members by
    // refill_group; a member whose record is not its own is looked up.
    struct Reached {
      std::uint64_t epoch = 0;
      std::vector<ThingRecord*> records;
    };
    // A copy of the fold reaches none of them: its maps are in an epoch of
    // their own.
    struct ReachedMaps {
      ThingMap<Reached> by_parent[2];
      ThingMap<Reached>& operator[](std::size_t deleted) { return by_parent[deleted]; }
      ReachedMaps() = default;
      ReachedMaps(const ReachedMaps&) {}
      ReachedMaps& operator=(const ReachedMaps&) {
        by_parent[0].clear();
        by_parent[1].clear();
        return *this;
      }
      ReachedMaps(ReachedMaps&&) = default;
      ReachedMaps& operator=(ReachedMaps&&) = default;
    };
    ReachedMaps reached;
  };
  // The group's reached records, made fresh (all null) when they are not
  // of `members` in the map's current epoch.
  RanklessGroups::Reached& reached_records(const std::string& parent, bool deleted,
                                           const std::vector<GroupMember>& members);
  // Keeps the invented ranks of the rankless children of `parent` in the map
  // chosen by `deleted` after `leaving` left the group and/or `joining`
  // joined it: only the members from the first changed place on are renamed.
  void refill_group(const std::string& parent, bool deleted, const Leaving* leaving, GroupMember joining);
  // Holds every keyless group of the map chosen by `deleted`, ordered by the
  // places the members' invented ranks name. A group whose ranks do not
  // name places is left to be built when it first changes.
  void hold_groups(bool deleted, const std::function<bool()>& abandoned = {});
  // The place an invented rank "<key>|<id>" of `r` names; none when `r`
  // holds no such rank.
  static std::optional<std::size_t> invented_place(const ThingRecord& r);
  // The members of the group of `parent` other than the thing being applied,
  // in order, from its child list; `from` gets the first place whose member
  // may need a new rank. The members' invented ranks tell their order
  // (every other member kept its place's key since the last event), so no
  // sort is needed unless they do not (`sorted`: compare them instead).
  std::vector<GroupMember> group_from_list(const std::string& parent, bool deleted, bool sorted,
                                           std::size_t& from);
  void list_insert(const std::string& parent, const std::string& id, const State& s);
  void list_remove(const std::string& parent, const std::string& id, bool was_deleted, std::uint64_t ordinal);
  // Keeps index_.descendant_counts after `id` changed place or visibility.
  void recount_move(const std::string& id, bool was_visible, const std::string& old_parent, bool now_visible,
                    const std::string& new_parent);
  // Whether listing `id` under `parent` closes a loop of child lists.
  bool closes_cycle(const std::string& id, const std::string& parent) const;
  // Adds `delta` to the counts of `from` and its visible ancestors; false
  // when the counts no longer add up.
  bool add_to_counts(const std::string& from, std::int64_t delta);
  // Keeps index_.last_children after `id` changed place, rank or
  // visibility (`placed`), or other live children of a parent got new
  // invented ranks: compared with the kept last child where that settles
  // it, else the parent's children are walked again. `last_rank` is the
  // thing's rank before the event when it was its parent's kept last child.
  void keep_last_child(const std::string& id, bool was_live, const std::string& old_parent,
                       const std::optional<std::string>& last_rank, const std::string& old_created_ts, bool placed);
  void walk_last_child(const std::string& parent);
  // What walk_last_child finds, without keeping it: the parent's last live
  // child and their number; none without a live child. Reads only.
  std::optional<LastChild> find_last_child(const std::string& parent) const;
  // Gives the members of a keyless group from `from` on the invented ranks
  // of their places. While an event is applied, the renamed live children
  // of a parent whose last child is kept are noted for settle_renamed.
  void rank_members(const std::string& parent, bool deleted, const std::vector<GroupMember>& members,
                    std::size_t from);
  // Settles the last child of a parent whose members were renamed; false
  // when only a walk can tell (the kept last child itself moved down, or is
  // the thing the event is about).
  bool settle_renamed(const std::string& parent, const std::string& applying_id);
  // What apply_all defers. While it runs, a changed group's members from
  // `from` on keep the ranks of before the run, a member that joined holds
  // none, and keep_last_child's steps are noted instead.
  template <class Events>
  void apply_deferring(const Events& events, unsigned threads);
  void note_last_child(const std::string& id, bool was_live, const std::string& old_parent, bool placed);
  void settle_deferred();
  // settle_deferred's renaming of the changed groups from their first
  // changed places on, as rank_members renames each; many members are
  // renamed on several threads (see settle_threads).
  void rank_deferred_groups();
  // The threads settling `work` lookups takes: one below a size at which
  // starting more costs more than it saves, else those apply_all was given.
  unsigned settle_threads(std::size_t work) const;

  ThingIndex index_;
  StateMap states_;
  // A group not held here is built from its child list when it first
  // changes.
  RanklessGroups rankless_groups_;
  std::uint64_t next_ordinal_ = 0;
  std::size_t events_folded_ = 0;
  // While `apply` runs: its thing (its key in states_), and the parents
  // whose other live children got new invented ranks.
  const std::string* applying_ = nullptr;
  // The state fold_event last touched, and the id apply looks up (kept, so
  // that its text is not allocated for every event).
  State* touched_state_ = nullptr;
  std::string probe_;
  struct Renamed {
    std::string parent;
    // The last in sibling order of each renumbering: the members of a
    // group take ascending keys, so it is the highest of those it renamed.
    std::vector<const ThingRecord*> members;
    bool last_moved_down = false;  // the kept last child is among them, ranked lower than before
  };
  std::vector<Renamed> renamed_;
  // While apply_all runs: the first place of each changed group (by
  // parent, live then deleted) whose members may need new ranks, and the
  // parents whose kept last child is settled after: walked, or chosen
  // among the kept one, the group's last member and the things placed
  // under it.
  bool deferring_ = false;
  unsigned settle_with_ = 1;  // the threads apply_all was given
  ThingMap<std::size_t> deferred_groups_[2];
  struct DeferredLast {
    bool walk = false;
    std::vector<std::string> placed;
  };
  ThingMap<DeferredLast> deferred_lasts_;
};

// The thing_projection trace summary of a fold of `event_count` events, as
// build_thing_index emits it; for folds made through ThingIndexFold.
void trace_thing_index_summary(std::size_t event_count, const ThingIndex& index);

}  // namespace orvane
