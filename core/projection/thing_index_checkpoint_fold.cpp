// A finished fold in a compact binary form: what pass 1 gathered per thing,
// the labels and parent links, and the built index, so that a start-up
// restores the fold without reading and folding every event again. A
// record is saved as its rank alone, with its thing (the rest is what its
// state builds), so a reader builds each record from one entry, side by
// side with the others; the invented-rank groups the fold keeps are not
// saved (it builds a group again when it first changes, as after a full
// fold).
//
// Layout (lengths, counts and numbers as LEB128, checksums 8 bytes
// little-endian):
//   magic "OVFOLDST", version, header length, header, header checksum;
//   header: events folded, next ordinal, seq, events, last event id and
//           seq, whether descendant counts are kept, the size of each of
//           the fold's maps (see MapOf),
//           chunk count, then per chunk: section, offset, length, entries,
//           checksum, part bits and part;
//   chunks of four sections: things (id, state, label, parent link, and
//           for a created thing its record's rank), child lists,
//           descendant counts, last children.
// A section is cut into 2^bits parts by the top bits of its keys' slot
// hash (chunked_part_of), a chunk a part: the keys of a chunk fill a range
// of slots of each of the fold's chunked maps no other chunk's fill, so a
// reader's threads put the entries straight into the fold's maps, laid out
// for the saved sizes. The version before cut each section into chunks of
// equal counts and saved no sizes; it is still read, each chunk into maps
// of its own that the fold's maps then take.
// A text of another version, or one whose checksums or structure do not
// hold, is refused; the caller folds the events instead.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

#include "core/base/cpu_cores.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_fold.hpp"

namespace orvane {
namespace {

constexpr std::array<char, 8> kMagic{'O', 'V', 'F', 'O', 'L', 'D', 'S', 'T'};
constexpr std::size_t kEntriesPerChunk = 16384;

// A word-at-a-time hash: cheap enough to check every byte of a large state
// at start-up, and it catches torn or altered pieces.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 32);
}

// Whether `bytes` are those a checksum `sum` was taken of. A fuzzing build
// reads past a wrong one, so that its inputs reach the parse behind it.
bool sum_holds(std::uint64_t sum, std::string_view bytes) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  (void)sum;
  (void)bytes;
  return true;
#else
  return checksum(bytes) == sum;
#endif
}

class Out {
 public:
  explicit Out(std::string& s) : s_(s) {}
  void u(std::uint64_t v) {
    while (v >= 0x80) {
      s_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    s_.push_back(static_cast<char>(v));
  }
  void i(std::int64_t v) { u((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void fixed(std::uint64_t v) {
    char b[8];
    for (int k = 0; k < 8; ++k) b[k] = static_cast<char>(v >> (8 * k));
    s_.append(b, 8);
  }
  void f(double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    fixed(v);
  }
  void str(std::string_view v) {
    u(v.size());
    s_.append(v);
  }
  void opt(const std::optional<std::string>& v) {
    s_.push_back(v ? 1 : 0);
    if (v) str(*v);
  }
  void opt(const SharedString& v) {
    s_.push_back(v ? 1 : 0);
    if (v) str(*v);
  }
  void byte(std::uint8_t b) { s_.push_back(static_cast<char>(b)); }

 private:
  std::string& s_;
};

class In {
 public:
  explicit In(std::string_view s) : s_(s) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && i_ == s_.size(); }
  std::size_t pos() const { return i_; }
  std::uint64_t u() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (i_ >= s_.size()) return fault();
      const auto b = static_cast<std::uint8_t>(s_[i_++]);
      v |= std::uint64_t{b & 0x7fu} << shift;
      if (!(b & 0x80)) return v;
    }
    return fault();
  }
  std::int64_t i() {
    const std::uint64_t z = u();
    return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
  }
  std::uint64_t fixed() {
    if (s_.size() - i_ < 8) return fault();
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= std::uint64_t{static_cast<std::uint8_t>(s_[i_ + k])} << (8 * k);
    i_ += 8;
    return v;
  }
  double f() {
    const std::uint64_t v = fixed();
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  std::uint8_t byte() {
    if (i_ >= s_.size()) return static_cast<std::uint8_t>(fault());
    return static_cast<std::uint8_t>(s_[i_++]);
  }
  std::string str() {
    const std::uint64_t n = u();
    if (!ok_ || n > s_.size() - i_) {
      fault();
      return {};
    }
    std::string out(s_.substr(i_, n));
    i_ += n;
    return out;
  }
  std::optional<std::string> opt() {
    const std::uint8_t present = byte();
    if (present > 1) fault();
    if (present != 1) return std::nullopt;
    return str();
  }
  // The same as opt, sharing the value of a recent one that equals it.
  template <std::size_t N>
  SharedString opt(std::array<SharedString, N>& recent, std::size_t& next) {
    const std::uint8_t present = byte();
    if (present > 1) fault();
    if (present != 1) return std::nullopt;
    const std::uint64_t n = u();
    if (!ok_ || n > s_.size() - i_) {
      fault();
      return std::nullopt;
    }
    const std::string_view text = s_.substr(i_, n);
    i_ += n;
    for (const auto& r : recent) {
      if (r == text) return r;
    }
    SharedString fresh(text);
    recent[next++ % N] = fresh;
    return fresh;
  }
  std::uint64_t fault() {
    ok_ = false;
    i_ = s_.size();
    return 0;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  bool ok_ = true;
};

// Entry flags.
enum : std::uint8_t {
  kHasState = 1,
  kHasLabel = 2,
  kHasParent = 4,
};
// State flags.
enum : std::uint32_t {
  kCreated = 1u << 0,
  kSpecial = 1u << 1,
  kHelpMe = 1u << 2,
  kAssignees = 1u << 3,
  kLocation = 1u << 4,
  kPhoto = 1u << 5,
  kDuration = 1u << 6,
  kRank = 1u << 7,
  kLifecycleShift = 8,  // two bits
  kKnownFlags = (1u << 10) - 1,
};

}  // namespace

struct ThingIndexFoldCodec {
  using State = ThingIndexFold::State;
  using GroupMember = ThingIndexFold::GroupMember;
  using Fields = ThingIndexFold::Fields;
  using Lifecycle = ThingIndexFold::Lifecycle;
  using StateMap = ThingIndexFold::StateMap;

  // The state of `id` with its fields, wherever the fold holds them.
  static void put_state(Out& o, const ThingIndexFold& fold, const std::string& id, const State& state) {
    std::optional<Fields> held;
    if (!state.fields) held = fold.fields_of(id, state);
    const Fields& s = state.fields ? *state.fields : *held;
    std::uint32_t flags = 0;
    if (state.created) flags |= kCreated;
    if (s.special) flags |= kSpecial;
    if (s.help_me) flags |= kHelpMe;
    if (s.assignees) flags |= kAssignees;
    if (s.location) flags |= kLocation;
    if (s.photo) flags |= kPhoto;
    if (s.duration_minutes) flags |= kDuration;
    if (state.rank) flags |= kRank;
    flags |= static_cast<std::uint32_t>(state.lifecycle) << kLifecycleShift;
    o.u(flags);
    o.u(state.ordinal);
    o.str(s.created_ts);
    for (const auto* v : {&s.creator, &s.thing_type, &s.thing_type_version, &s.content_locale, &s.status,
                          &s.status_ts, &s.do_date, &s.do_date_set_ts, &s.color, &s.photo_ocr_text, &s.field_value,
                          &s.notes, &s.time_budget_id}) {
      o.opt(*v);
    }
    if (s.assignees) {
      o.u(s.assignees->size());
      for (const auto& a : *s.assignees) o.str(a);
    }
    if (s.location) {
      const LocationData& l = *s.location;
      o.str(l.precision);
      o.byte((l.lat ? 1 : 0) | (l.lng ? 2 : 0));
      if (l.lat) o.f(*l.lat);
      if (l.lng) o.f(*l.lng);
      o.opt(l.geohash);
      o.u(l.radius_m);
      o.opt(l.place_label);
    }
    if (s.photo) {
      const PhotoData& p = *s.photo;
      o.str(p.content_hash);
      o.str(p.mime_type);
      o.u(p.size_bytes);
      o.byte((p.width ? 1 : 0) | (p.height ? 2 : 0));
      if (p.width) o.u(*p.width);
      if (p.height) o.u(*p.height);
      o.str(p.thumb_mime);
      o.str(p.thumb_base64);
    }
    if (s.duration_minutes) o.u(*s.duration_minutes);
    if (state.rank) {
      o.str(state.rank->timestamp);
      o.i(state.rank->seq);
      o.str(state.rank->set_by);
      o.str(state.rank->event_id);
      o.str(state.rank->rank);
    }
  }

  // The last few values of each optional text a chunk read: a value many
  // things share (a locale, a status time) is then held once per chunk.
  struct RecentTexts {
    static constexpr std::size_t kFields = 13, kKept = 4;
    std::array<std::array<SharedString, kKept>, kFields> values;
    std::array<std::size_t, kFields> next{};
  };

  static bool get_state(In& in, State& state, RecentTexts& recent) {
    const std::uint64_t flags = in.u();
    if (flags & ~std::uint64_t{kKnownFlags}) return false;
    const auto lifecycle = (flags >> kLifecycleShift) & 3;
    if (lifecycle > 2) return false;
    if (!state.fields) state.fields = std::make_unique<Fields>();
    Fields& s = *state.fields;
    state.created = flags & kCreated;
    s.special = flags & kSpecial;
    s.help_me = flags & kHelpMe;
    state.lifecycle = static_cast<Lifecycle>(lifecycle);
    state.ordinal = in.u();
    s.created_ts = in.str();
    std::size_t field = 0;
    for (auto* v : {&s.creator, &s.thing_type, &s.thing_type_version, &s.content_locale, &s.status, &s.status_ts,
                    &s.do_date, &s.do_date_set_ts, &s.color, &s.photo_ocr_text, &s.field_value, &s.notes,
                    &s.time_budget_id}) {
      *v = in.opt(recent.values[field], recent.next[field]);
      ++field;
    }
    if (flags & kAssignees) {
      const std::uint64_t n = in.u();
      if (!in.ok()) return false;
      s.assignees.emplace();
      for (std::uint64_t k = 0; k < n && in.ok(); ++k) s.assignees->push_back(in.str());
    }
    if (flags & kLocation) {
      LocationData l;
      l.precision = in.str();
      const std::uint8_t has = in.byte();
      if (has > 3) return false;
      if (has & 1) l.lat = in.f();
      if (has & 2) l.lng = in.f();
      l.geohash = in.opt();
      const std::uint64_t radius = in.u();
      if (radius > UINT32_MAX) return false;
      l.radius_m = static_cast<std::uint32_t>(radius);
      l.place_label = in.opt();
      s.location = std::move(l);
    }
    if (flags & kPhoto) {
      PhotoData p;
      p.content_hash = in.str();
      p.mime_type = in.str();
      p.size_bytes = in.u();
      const std::uint8_t has = in.byte();
      if (has > 3) return false;
      if (has & 1) {
        const std::uint64_t w = in.u();
        if (w > UINT32_MAX) return false;
        p.width = static_cast<std::uint32_t>(w);
      }
      if (has & 2) {
        const std::uint64_t h = in.u();
        if (h > UINT32_MAX) return false;
        p.height = static_cast<std::uint32_t>(h);
      }
      p.thumb_mime = in.str();
      p.thumb_base64 = in.str();
      s.photo = std::move(p);
    }
    if (flags & kDuration) s.duration_minutes = in.u();
    if (flags & kRank) {
      RankWrite w;
      w.timestamp = in.str();
      w.seq = in.i();
      w.set_by = in.str();
      w.event_id = in.str();
      w.rank = in.str();
      state.rank = std::move(w);
    }
    return in.ok();
  }

  // One id of the fold: its state, label and parent link, each when held.
  struct Entry {
    const std::string* id;
    const State* state;
  };

  // Sections of the body, each cut into chunks that are read side by side.
  // (2, the records of version 1, is not used: a created thing's entry
  // carries its record's rank.)
  enum Section : std::uint8_t { kThings = 1, kChildren = 3, kCounts = 4, kLastChildren = 5 };

  // A record the fold holds is the one its state builds, but for an
  // invented rank; only the rank is saved. A fold where that does not hold
  // (an index assembled otherwise) is not saved: the events are folded.
  static bool derived(const ThingIndexFold& fold, const std::string& id, const ThingRecord& r, bool deleted) {
    const auto s = fold.states_.find(id);
    if (s == fold.states_.end() || !s->second.created || s->second.deleted() != deleted) return false;
    ThingRecord built = fold.build_record(id, s->second);
    built.rank = r.rank;
    return built == r;
  }

  // The fold's maps a form fills, in the order the header gives their
  // sizes, and the section whose chunks fill each.
  enum MapOf : std::uint8_t {
    kMapStates,
    kMapLabels,
    kMapParents,
    kMapRecords,
    kMapDeleted,
    kMapVisible,
    kMapLists,
    kMapCounts,
    kMapLasts,
    kMaps
  };
  static constexpr Section kSectionOf[kMaps] = {kThings, kThings,   kThings, kThings,      kThings,
                                                kThings, kChildren, kCounts, kLastChildren};
  static std::array<std::uint64_t, kMaps> map_sizes(const ThingIndexFold& fold) {
    const ThingIndex& index = fold.index_;
    return {fold.states_.size(),
            index.labels.size(),
            index.parent_by_child.size(),
            index.records.size(),
            index.deleted_records.size(),
            index.visible.size(),
            index.children_by_parent.size(),
            index.descendant_counts.below.size(),
            index.last_children.size()};
  }
  // A section's chunks are its keys' parts at this many bits, the fewest
  // that keep a chunk to about `per` entries; the keys are hashed at
  // random, so the parts are about equal.
  static unsigned part_bits_for(std::size_t n, std::size_t per) {
    unsigned bits = 0;
    while ((n >> bits) > per && bits < 24) ++bits;
    return bits;
  }

  struct Plan {
    Section section;
    std::size_t from, to;
    std::uint8_t part_bits = 0;
    std::uint64_t part = 0;
  };
  // What the bodies of a form are written from: every id the fold knows,
  // its child lists, counts and last children, cut into chunks.
  struct Layout {
    std::vector<Entry> entries;
    std::vector<std::pair<const std::string*, const std::vector<std::string>*>> lists;
    std::vector<std::pair<const std::string*, std::uint32_t>> counts;
    std::vector<std::pair<const std::string*, const LastChild*>> lasts;
    std::vector<Plan> plan;
  };

  // None for a fold whose index is not what its state builds.
  static std::optional<Layout> layout(const ThingIndexFold& fold) {
    const ThingIndex& index = fold.index_;
    Layout l;
    // Every id the fold knows: those with a state, then labels and parent
    // links of ids without one (none arise from the events today, but the
    // maps are what the fold reads, so the form does not assume it).
    l.entries.reserve(fold.states_.size());
    for (const auto& [id, s] : fold.states_) l.entries.push_back({&id, &s});
    for (const auto& [id, label] : index.labels) {
      if (!fold.states_.contains(id)) l.entries.push_back({&id, nullptr});
    }
    for (const auto& [id, parent] : index.parent_by_child) {
      if (!fold.states_.contains(id) && !index.labels.contains(id)) l.entries.push_back({&id, nullptr});
    }
    // Every record is that of a created thing, in the map its lifecycle
    // names: with as many created things as records, each record is then
    // saved with its thing's entry.
    std::size_t created = 0;
    for (const auto& [id, st] : fold.states_) created += st.created ? 1 : 0;
    if (created != index.records.size() + index.deleted_records.size()) return std::nullopt;
    // The visible set is the visible records' ids in a fold.
    if (index.visible.size() != index.records.size()) return std::nullopt;
    for (const auto& [id, r] : index.records) {
      if (!index.visible.contains(id)) return std::nullopt;
    }
    l.lists.reserve(index.children_by_parent.size());
    for (const auto& [parent, ids] : index.children_by_parent) l.lists.push_back({&parent, &ids});
    l.counts.reserve(index.descendant_counts.below.size());
    for (const auto& [id, n] : index.descendant_counts.below) l.counts.push_back({&id, n});
    l.lasts.reserve(index.last_children.size());
    for (const auto& [id, last] : index.last_children) l.lasts.push_back({&id, &last});
    // Each section's items ordered by their keys' parts, a chunk a part. A
    // walk of a chunked map meets its keys in that order already, so the
    // items are only moved when some are not.
    auto cut = [&](Section section, auto& items, auto key_of, std::size_t per) {
      const unsigned bits = part_bits_for(items.size(), per);
      const std::size_t parts = std::size_t{1} << bits;
      std::vector<std::uint32_t> part_of(items.size());
      std::vector<std::size_t> starts(parts + 1, 0);
      bool in_order = true;
      for (std::size_t k = 0; k < items.size(); ++k) {
        part_of[k] = static_cast<std::uint32_t>(chunked_part_of(key_of(items[k]), bits));
        ++starts[part_of[k] + 1];
        if (k > 0 && part_of[k] < part_of[k - 1]) in_order = false;
      }
      for (std::size_t p = 0; p < parts; ++p) starts[p + 1] += starts[p];
      if (!in_order) {
        std::remove_reference_t<decltype(items)> sorted(items.size());
        std::vector<std::size_t> at(starts.begin(), starts.end() - 1);
        for (std::size_t k = 0; k < items.size(); ++k) sorted[at[part_of[k]]++] = items[k];
        items = std::move(sorted);
      }
      for (std::size_t p = 0; p < parts; ++p) {
        l.plan.push_back({section, starts[p], starts[p + 1], static_cast<std::uint8_t>(bits), p});
      }
    };
    cut(
        kThings, l.entries, [](const Entry& e) -> const std::string& { return *e.id; }, kEntriesPerChunk);
    cut(
        kChildren, l.lists, [](const auto& e) -> const std::string& { return *e.first; }, kEntriesPerChunk * 2);
    cut(
        kCounts, l.counts, [](const auto& e) -> const std::string& { return *e.first; }, kEntriesPerChunk * 4);
    cut(
        kLastChildren, l.lasts, [](const auto& e) -> const std::string& { return *e.first; }, kEntriesPerChunk * 4);
    return l;
  }

  // The body of chunk `c` into `body`; false when a record is not the one
  // its state builds.
  static bool write_body(const ThingIndexFold& fold, const Layout& l, std::size_t c, std::string& body) {
    const ThingIndex& index = fold.index_;
    const Plan& p = l.plan[c];
    Out o(body);
    switch (p.section) {
      case kThings:
        body.reserve((p.to - p.from) * 160);
        for (std::size_t k = p.from; k < p.to; ++k) {
          const Entry& e = l.entries[k];
          const auto label = index.labels.find(*e.id);
          const auto parent = index.parent_by_child.find(*e.id);
          std::uint8_t flags = 0;
          if (e.state) flags |= kHasState;
          if (label != index.labels.end()) flags |= kHasLabel;
          if (parent != index.parent_by_child.end()) flags |= kHasParent;
          o.byte(flags);
          o.str(*e.id);
          if (e.state) put_state(o, fold, *e.id, *e.state);
          if (flags & kHasLabel) o.str(label->second);
          if (flags & kHasParent) o.str(parent->second);
          if (e.state && e.state->created) {
            const bool deleted = e.state->deleted();
            const auto& map = deleted ? index.deleted_records : index.records;
            const auto record = map.find(*e.id);
            if (record == map.end() || !derived(fold, *e.id, record->second, deleted)) return false;
            o.opt(record->second.rank);
          }
        }
        break;
      case kChildren:
        for (std::size_t k = p.from; k < p.to; ++k) {
          o.str(*l.lists[k].first);
          o.u(l.lists[k].second->size());
          for (const auto& id : *l.lists[k].second) o.str(id);
        }
        break;
      case kCounts:
        for (std::size_t k = p.from; k < p.to; ++k) {
          o.str(*l.counts[k].first);
          o.u(l.counts[k].second);
        }
        break;
      case kLastChildren:
        for (std::size_t k = p.from; k < p.to; ++k) {
          o.str(*l.lasts[k].first);
          o.str(l.lasts[k].second->id);
          o.u(l.lasts[k].second->live);
        }
        break;
    }
    return true;
  }

  // The form's start: magic, version, the header (the stamp and each
  // body's place, size, count and checksum) and the header's checksum.
  static std::string write_head(const ThingIndexFold& fold, const projection::FoldStateStamp& stamp,
                                const Layout& l, const std::vector<std::uint64_t>& sizes,
                                const std::vector<std::uint64_t>& sums, std::size_t reserve) {
    std::string header;
    Out h(header);
    h.u(fold.events_folded_);
    h.u(fold.next_ordinal_);
    h.i(stamp.seq);
    h.u(stamp.events);
    h.str(stamp.last_event_id);
    h.i(stamp.last_event_seq);
    h.byte(fold.index_.descendant_counts.kept ? 1 : 0);
    for (const std::uint64_t n : map_sizes(fold)) h.u(n);
    h.u(l.plan.size());
    std::uint64_t offset = 0;
    for (std::size_t c = 0; c < l.plan.size(); ++c) {
      h.byte(l.plan[c].section);
      h.u(offset);
      h.u(sizes[c]);
      h.u(l.plan[c].to - l.plan[c].from);
      h.fixed(sums[c]);
      h.byte(l.plan[c].part_bits);
      h.u(l.plan[c].part);
      offset += sizes[c];
    }
    std::string out;
    out.reserve(kMagic.size() + 20 + header.size() + reserve);
    out.append(kMagic.data(), kMagic.size());
    Out o(out);
    o.u(projection::kFoldStateVersion);
    o.u(header.size());
    out.append(header);
    o.fixed(checksum(header));
    return out;
  }

  static std::optional<std::string> write(const ThingIndexFold& fold, const projection::FoldStateStamp& stamp) {
    const auto l = layout(fold);
    if (!l) return std::nullopt;
    std::vector<std::string> bodies(l->plan.size());
    std::atomic<bool> ok{true};
    run_parallel(l->plan.size(), [&](std::size_t c) {
      if (!write_body(fold, *l, c, bodies[c])) ok = false;
    });
    if (!ok.load()) return std::nullopt;
    std::vector<std::uint64_t> sizes, sums;
    std::uint64_t total = 0;
    for (const auto& b : bodies) {
      sizes.push_back(b.size());
      sums.push_back(checksum(b));
      total += b.size();
    }
    std::string out = write_head(fold, stamp, *l, sizes, sums, total);
    for (auto& b : bodies) {
      out.append(b);
      std::string().swap(b);
    }
    return out;
  }

  // The bytes of write, handed to `put` in order a body at a time. The
  // header names every body's size and checksum, so the bodies are written
  // twice, a few at a time: once to measure them, once to hand them over;
  // only those few are ever held. False when the fold has no form or `put`
  // refused its bytes.
  static bool write_streamed(const ThingIndexFold& fold, const projection::FoldStateStamp& stamp,
                             const std::function<bool(std::string_view)>& put) {
    const auto l = layout(fold);
    if (!l) return false;
    const std::size_t n = l->plan.size();
    // As many bodies as run_parallel writes at once: each wave's bodies are
    // held together until they are handed on.
    const std::size_t wave = std::max(1u, parallel_threads(4));
    std::vector<std::string> bodies(wave);
    std::vector<std::uint64_t> sizes(n), sums(n);
    // Writes the bodies of [from, from + wave) side by side.
    auto write_wave = [&](std::size_t from) {
      const std::size_t count = std::min(wave, n - from);
      std::atomic<bool> ok{true};
      run_parallel(count, [&](std::size_t k) {
        bodies[k].clear();
        if (!write_body(fold, *l, from + k, bodies[k])) ok = false;
      });
      return ok.load();
    };
    for (std::size_t from = 0; from < n; from += wave) {
      if (!write_wave(from)) return false;
      for (std::size_t k = 0; k < wave && from + k < n; ++k) {
        sizes[from + k] = bodies[k].size();
        sums[from + k] = checksum(bodies[k]);
        std::string().swap(bodies[k]);
      }
    }
    if (!put(write_head(fold, stamp, *l, sizes, sums, 0))) return false;
    for (std::size_t from = 0; from < n; from += wave) {
      if (!write_wave(from)) return false;
      for (std::size_t k = 0; k < wave && from + k < n; ++k) {
        // The fold stays unchanged while it is saved; a body that differs
        // from its measure would be refused at load, so none is stored.
        if (bodies[k].size() != sizes[from + k] || checksum(bodies[k]) != sums[from + k]) return false;
        if (!put(bodies[k])) return false;
        std::string().swap(bodies[k]);
      }
    }
    return true;
  }

  // A created thing's record, built once the saved form is let go, from
  // its entry in the chunk's maps (whose nodes stay where they are).
  struct PendingRecord {
    const std::string* id;
    State* state;
    const std::string* parent;
    const std::string* label;
    std::optional<std::string> rank;
  };

  // Where a chunk puts the entries of one of the fold's maps: straight into
  // that map, in the slots of the chunk's part (`direct`), or into a plain
  // map of the chunk's own, whose nodes the fold's map takes once every
  // chunk is read (a form of the version before, or a map too small for
  // its slots to follow the parts).
  template <class Map, class Plain>
  struct Into {
    std::optional<typename Map::Filler> direct;
    Plain part;
    std::size_t added() const { return direct ? direct->added() : part.size(); }
  };
  // The entry of `key`, new; null when the key is held already or is not of
  // the chunk's part.
  template <class Map, class V, class... A>
  static std::pair<const std::string, V>* put(Into<Map, ThingMap<V>>& into, std::string&& key, A&&... args) {
    if (into.direct) {
      auto [at, fresh] = into.direct->try_emplace(std::move(key), std::forward<A>(args)...);
      return fresh ? at : nullptr;
    }
    auto [at, fresh] = into.part.try_emplace(std::move(key), std::forward<A>(args)...);
    return fresh ? &*at : nullptr;
  }
  static bool put(Into<IndexSet, ThingSet>& into, std::string&& key) {
    if (into.direct) return into.direct->insert(std::move(key)).value_or(false);
    return into.part.insert(std::move(key)).second;
  }

  // What one chunk reads, into the fold's maps or maps of its own (their
  // nodes made on the chunk's thread).
  struct Chunk {
    std::uint8_t section = 0;
    std::uint64_t offset = 0, length = 0, entries = 0, sum = 0;
    std::uint8_t part_bits = 0;
    std::uint64_t part = 0;
    Into<StateMap, ThingMap<State>> states;
    Into<IndexMap<std::string>, ThingMap<std::string>> labels, parents;
    std::vector<PendingRecord> pending;
    Into<RecordMap, ThingMap<ThingRecord>> records[2];  // visible, deleted
    Into<IndexSet, ThingSet> visible;
    Into<ChildListMap, ThingMap<std::vector<std::string>>> lists;
    Into<IndexMap<std::uint32_t>, ThingMap<std::uint32_t>> counts;
    Into<IndexMap<LastChild>, ThingMap<LastChild>> lasts;
    // The rankless members of long groups this chunk built, by parent (one
    // of `long_parents`) and the place their invented ranks name (none:
    // they name none).
    struct Member {
      const std::string* parent;
      std::size_t place;
      GroupMember record;
    };
    std::vector<Member> members[2];  // live, deleted
    // The parents of this chunk's child lists of kHeldFrom or more.
    std::vector<std::string> long_parents;
    // The records without a rank of their own under a parent: members of
    // a long group when their parent's list is one.
    struct Rankless {
      const std::string* parent;
      const ThingRecord* record;
      GroupMember key;
      bool deleted;
    };
    std::vector<Rankless> rankless;
  };

  // Groups shorter than this are gathered when they first change, as they
  // cost little to gather; longer ones are held from the start.
  static constexpr std::size_t kHeldFrom = 1024;
  static constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);

  static std::uint32_t u32(In& in) {
    const std::uint64_t v = in.u();
    if (v > UINT32_MAX) in.fault();
    return static_cast<std::uint32_t>(v);
  }

  // One entry of the things' section into the chunk's maps.
  static bool read_thing(In& in, Chunk& c, RecentTexts& recent, std::uint64_t next_ordinal) {
    static const std::string kNoLabel;
    const std::uint8_t flags = in.byte();
    if (flags & ~(kHasState | kHasLabel | kHasParent) || flags == 0) return false;
    std::string id = in.str();
    const bool has_state = flags & kHasState;
    State state;
    if (has_state && !get_state(in, state, recent)) return false;
    std::string label, parent;
    if (flags & kHasLabel) label = in.str();
    if (flags & kHasParent) parent = in.str();
    std::optional<std::string> rank;
    const bool created = has_state && state.created;
    if (created) {
      // Its creation set a parent link; its ordinal is below the fold's next.
      if (!(flags & kHasParent) || state.ordinal >= next_ordinal) return false;
      rank = in.opt();
    }
    if (!in.ok()) return false;
    PendingRecord record{nullptr, nullptr, nullptr, &kNoLabel, std::move(rank)};
    if (flags & kHasLabel) {
      auto* at = put(c.labels, std::string(id), std::move(label));
      if (!at) return false;
      record.label = &at->second;
    }
    if (flags & kHasParent) {
      auto* at = put(c.parents, std::string(id), std::move(parent));
      if (!at) return false;
      record.parent = &at->second;
    }
    if (!has_state) return true;
    state.key = id;
    auto* at = put(c.states, std::move(id), std::move(state));
    if (!at) return false;
    if (created) {
      record.id = &at->first;
      record.state = &at->second;
      c.pending.push_back(std::move(record));
    }
    return true;
  }

  // The chunk's records from its pending ones, and the visible set.
  static bool build_records(Chunk& c) {
    if (!c.records[0].direct) c.records[0].part.reserve(c.pending.size());
    if (!c.visible.direct) c.visible.part.reserve(c.pending.size());
    for (PendingRecord& p : c.pending) {
      const bool deleted = p.state->deleted();
      auto* at = put(c.records[deleted ? 1 : 0], std::string(*p.id));
      if (!at) return false;
      ThingIndexFold::take_record_from(at->second, at->first, *p.state, *p.parent, *p.label);
      at->second.rank = std::move(p.rank);
      if (!deleted && !put(c.visible, std::string(*p.id))) return false;
      if (!p.state->rank && !p.parent->empty()) c.rankless.push_back({p.parent, &at->second, &*p.state->key, deleted});
    }
    std::vector<PendingRecord>().swap(c.pending);
    return true;
  }

  // The chunk's rankless records whose parent is one of `long_parents`, as
  // members of their groups.
  static void place_members(Chunk& c, const ThingSet& long_parents) {
    if (!long_parents.empty()) {
      for (const Chunk::Rankless& r : c.rankless) {
        if (auto parent = long_parents.find(*r.parent); parent != long_parents.end()) {
          const auto place = ThingIndexFold::invented_place(*r.record);
          c.members[r.deleted ? 1 : 0].push_back({&*parent, place.value_or(kNoPlace), r.key});
        }
      }
    }
    std::vector<Chunk::Rankless>().swap(c.rankless);
  }

  static bool read_chunk(std::string_view text, Chunk& c, std::uint64_t next_ordinal) {
    if (!sum_holds(c.sum, text)) return false;
    In in(text);
    const std::size_t n = c.entries;
    switch (c.section) {
      case kThings: {
        RecentTexts recent;
        if (!c.states.direct) c.states.part.reserve(n);
        if (!c.labels.direct) c.labels.part.reserve(n);
        if (!c.parents.direct) c.parents.part.reserve(n);
        c.pending.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
          if (!read_thing(in, c, recent, next_ordinal)) return false;
        }
        break;
      }
      case kChildren:
        if (!c.lists.direct) c.lists.part.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
          std::string parent = in.str();
          const std::uint64_t size = in.u();
          if (!in.ok() || size > text.size()) return false;
          std::vector<std::string> ids;
          ids.reserve(size);
          for (std::uint64_t i = 0; i < size && in.ok(); ++i) ids.push_back(in.str());
          if (!in.ok()) return false;
          if (size >= kHeldFrom && !parent.empty()) c.long_parents.push_back(parent);
          if (!put(c.lists, std::move(parent), std::move(ids))) return false;
        }
        break;
      case kCounts:
        if (!c.counts.direct) c.counts.part.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
          std::string id = in.str();
          const std::uint32_t below = u32(in);
          if (!in.ok() || !put(c.counts, std::move(id), below)) return false;
        }
        break;
      case kLastChildren:
        if (!c.lasts.direct) c.lasts.part.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
          std::string parent = in.str();
          LastChild last;
          last.id = in.str();
          last.live = u32(in);
          if (!in.ok() || !put(c.lasts, std::move(parent), std::move(last))) return false;
        }
        break;
      default: return false;
    }
    if (!in.done()) return false;
    // The records are built where their things were read, while the rest
    // of the form may still be coming in.
    return c.section != kThings || build_records(c);
  }

  // A form's start, read: the stamp, the counters and every chunk's place.
  struct Head {
    projection::ReadFoldState out;
    std::vector<Chunk> list;
    std::size_t body_at = 0;  // where the chunks' bytes start in the form
    std::uint8_t kept = 0;
    // The saved sizes of the fold's maps (none in the version before), and
    // which of them the chunks fill straight.
    std::optional<std::array<std::uint64_t, kMaps>> sizes;
    std::array<bool, kMaps> direct{};
  };
  enum class HeadRead { kRead, kRefused, kShort };

  // The head of a form of `total` bytes from its first `bytes`: kShort when
  // they do not hold the whole head yet.
  static HeadRead read_head(std::string_view bytes, std::size_t total, Head& head) {
    const HeadRead short_or_refused = bytes.size() < total ? HeadRead::kShort : HeadRead::kRefused;
    if (bytes.size() < kMagic.size()) return short_or_refused;
    if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return HeadRead::kRefused;
    In top(bytes.substr(kMagic.size()));
    const std::uint64_t version = top.u();
    const std::uint64_t header_size = top.u();
    if (!top.ok()) return short_or_refused;
    if (version > projection::kFoldStateVersion ||
        !projection::fold_state_version_read(static_cast<std::int64_t>(version))) {
      return HeadRead::kRefused;
    }
    const bool parted = version == projection::kFoldStateVersion;
    const std::size_t header_at = kMagic.size() + top.pos();
    if (header_size > total - header_at || total - header_at - header_size < 8) return HeadRead::kRefused;
    if (bytes.size() < header_at + header_size + 8) return HeadRead::kShort;
    const std::string_view header = bytes.substr(header_at, header_size);
    In sum(bytes.substr(header_at + header_size, 8));
    if (!sum_holds(sum.fixed(), header)) return HeadRead::kRefused;
    head.body_at = header_at + header_size + 8;
    const std::size_t body_size = total - head.body_at;

    In h(header);
    ThingIndexFold& fold = head.out.fold;
    fold.events_folded_ = h.u();
    fold.next_ordinal_ = h.u();
    head.out.stamp.seq = h.i();
    head.out.stamp.events = h.u();
    head.out.stamp.last_event_id = h.str();
    head.out.stamp.last_event_seq = h.i();
    head.kept = h.byte();
    if (parted) {
      head.sizes.emplace();
      for (auto& n : *head.sizes) n = h.u();
    }
    const std::uint64_t chunks = h.u();
    if (!h.ok() || head.kept > 1 || chunks > header.size()) return HeadRead::kRefused;
    head.list = std::vector<Chunk>(chunks);
    std::uint64_t expect = 0;
    // Per section: the entries of its chunks, and the part bits and last
    // part of its chunks so far (parts rise, so no two chunks fill a slot).
    std::array<std::uint64_t, 6> entries{};
    std::array<int, 6> bits;
    bits.fill(-1);
    std::array<std::uint64_t, 6> last_part{};
    for (auto& c : head.list) {
      c.section = h.byte();
      c.offset = h.u();
      c.length = h.u();
      c.entries = h.u();
      c.sum = h.fixed();
      const bool known = c.section == kThings || c.section == kChildren || c.section == kCounts ||
                         c.section == kLastChildren;
      if (!h.ok() || !known || c.offset != expect || c.length > body_size - expect || c.entries > c.length) {
        return HeadRead::kRefused;
      }
      if (parted) {
        c.part_bits = h.byte();
        c.part = h.u();
        const int had = bits[c.section];
        if (!h.ok() || c.part_bits > 24 || c.part >> c.part_bits != 0 || (had >= 0 && had != c.part_bits) ||
            (had >= 0 && c.part <= last_part[c.section])) {
          return HeadRead::kRefused;
        }
        bits[c.section] = c.part_bits;
        last_part[c.section] = c.part;
      }
      entries[c.section] += c.entries;
      expect += c.length;
    }
    if (!h.done() || expect != body_size) return HeadRead::kRefused;
    if (head.sizes) {
      // No map is laid out larger than its chunks' entries could fill: a
      // size is no reason to take memory.
      for (std::size_t m = 0; m < kMaps; ++m) {
        if ((*head.sizes)[m] > entries[kSectionOf[m]]) return HeadRead::kRefused;
      }
      lay_out(head, bits);
    }
    return HeadRead::kRead;
  }

  // Lays out each of the fold's maps whose slots are at least as fine as
  // its section's parts for its saved size, and gives every chunk its
  // fillers of them; the other maps are filled the old way.
  template <class Map, class IntoOf>
  static void lay_out_map(Head& head, MapOf m, Map& map, int bits, IntoOf into) {
    map.lay_out((*head.sizes)[m]);
    head.direct[m] = bits >= 0 && map.slot_bits() >= static_cast<unsigned>(bits);
    if (!head.direct[m]) {
      map.clear();
      return;
    }
    for (Chunk& c : head.list) {
      if (c.section == kSectionOf[m]) into(c).direct.emplace(map, c.part_bits, c.part);
    }
  }
  static void lay_out(Head& head, const std::array<int, 6>& bits) {
    ThingIndexFold& fold = head.out.fold;
    ThingIndex& index = fold.index_;
    const int things = bits[kThings];
    lay_out_map(head, kMapStates, fold.states_, things, [](Chunk& c) -> auto& { return c.states; });
    lay_out_map(head, kMapLabels, index.labels, things, [](Chunk& c) -> auto& { return c.labels; });
    lay_out_map(head, kMapParents, index.parent_by_child, things, [](Chunk& c) -> auto& { return c.parents; });
    lay_out_map(head, kMapRecords, index.records, things, [](Chunk& c) -> auto& { return c.records[0]; });
    lay_out_map(head, kMapDeleted, index.deleted_records, things, [](Chunk& c) -> auto& { return c.records[1]; });
    lay_out_map(head, kMapVisible, index.visible, things, [](Chunk& c) -> auto& { return c.visible; });
    lay_out_map(head, kMapLists, index.children_by_parent, bits[kChildren], [](Chunk& c) -> auto& { return c.lists; });
    lay_out_map(head, kMapCounts, index.descendant_counts.below, bits[kCounts],
                [](Chunk& c) -> auto& { return c.counts; });
    lay_out_map(head, kMapLasts, index.last_children, bits[kLastChildren], [](Chunk& c) -> auto& { return c.lasts; });
  }

  // Chunk `k` of `head` from the form's bytes, which must hold it whole.
  static bool read_chunk_of(Head& head, std::string_view form, std::size_t k) {
    const Chunk& c = head.list[k];
    return read_chunk_text(head, form.substr(head.body_at + c.offset, c.length), k);
  }
  // The same from the chunk's own bytes.
  static bool read_chunk_text(Head& head, std::string_view text, std::size_t k) {
    return read_chunk(text, head.list[k], head.out.fold.next_ordinal_);
  }

  // `owner`, when given, holds `bytes` and is emptied once every chunk is
  // parsed: a large form need not stay beside the fold it builds.
  static std::optional<projection::ReadFoldState> read(std::string_view bytes, std::string* owner = nullptr) {
    Head head;
    if (read_head(bytes, bytes.size(), head) != HeadRead::kRead) return std::nullopt;
    std::vector<char> good(head.list.size(), 0);
    run_parallel(head.list.size(), [&](std::size_t k) { good[k] = read_chunk_of(head, bytes, k); });
    for (char g : good) {
      if (!g) return std::nullopt;
    }
    if (owner) std::string().swap(*owner);
    return assemble(std::move(head));
  }

  // The fold from the chunks of `head`, each of them read.
  static std::optional<projection::ReadFoldState> assemble(Head head) {
    projection::ReadFoldState out = std::move(head.out);
    std::vector<Chunk>& list = head.list;
    ThingIndexFold& fold = out.fold;
    ThingIndex& index = fold.index_;
    const std::size_t chunks = list.size();
    // The parents with long child lists, whose keyless groups are held.
    ThingSet long_parents;
    for (const Chunk& c : list) long_parents.insert(c.long_parents.begin(), c.long_parents.end());
    run_parallel(chunks, [&](std::size_t k) { place_members(list[k], long_parents); });

    // A map the chunks filled straight is counted; any other takes the
    // nodes of the chunks' own, without copying an entry: a shared map is
    // built from all of them at once. A key a chunk still holds afterwards
    // was saved twice. Each map holds as many entries as were saved.
    std::atomic<bool> sound{true};
    auto take_all = [&](MapOf m, auto& into, auto from, unsigned threads) {
      std::size_t total = 0;
      if (head.direct[m]) {
        for (auto& c : list) total += from(c).added();
        into.filled(total);
      } else {
        using Part = decltype(from(list.front()).part);
        std::vector<Part*> parts;
        parts.reserve(list.size());
        for (auto& c : list) parts.push_back(&from(c).part);
        into = std::remove_reference_t<decltype(into)>::built_from(parts, threads);
        for (const Part* part : parts) {
          if (!part->empty()) sound = false;
        }
        total = into.size();
      }
      if (head.sizes && total != (*head.sizes)[m]) sound = false;
    };
    // The states and the long groups on a thread of their own, the index's
    // maps one after another on every thread beside it. The groups' members
    // are the states' shared keys, which moving their nodes leaves alone.
    std::thread aside([&] {
      take_all(kMapStates, fold.states_, [](Chunk& c) -> auto& { return c.states; }, 1);
      hold_long_groups(fold, list, false);
      hold_long_groups(fold, list, true);
    });
    const unsigned threads = parallel_threads(list.size());
    take_all(kMapRecords, index.records, [](Chunk& c) -> auto& { return c.records[0]; }, threads);
    take_all(kMapLabels, index.labels, [](Chunk& c) -> auto& { return c.labels; }, threads);
    take_all(kMapParents, index.parent_by_child, [](Chunk& c) -> auto& { return c.parents; }, threads);
    take_all(kMapVisible, index.visible, [](Chunk& c) -> auto& { return c.visible; }, threads);
    take_all(kMapLists, index.children_by_parent, [](Chunk& c) -> auto& { return c.lists; }, threads);
    take_all(kMapDeleted, index.deleted_records, [](Chunk& c) -> auto& { return c.records[1]; }, threads);
    take_all(kMapCounts, index.descendant_counts.below, [](Chunk& c) -> auto& { return c.counts; }, threads);
    take_all(kMapLasts, index.last_children, [](Chunk& c) -> auto& { return c.lasts; }, threads);
    aside.join();
    if (!sound.load()) return std::nullopt;
    index.descendant_counts.kept = head.kept == 1;
    list.clear();
    return out;
  }

  // Holds each long group whose members' invented ranks name every place
  // once, as the fold held it; any other is gathered when it first changes.
  static void hold_long_groups(ThingIndexFold& fold, const std::vector<Chunk>& list, bool deleted) {
    const std::size_t d = deleted ? 1 : 0;
    ThingMap<std::vector<const Chunk::Member*>> by_parent;
    for (const Chunk& c : list) {
      for (const Chunk::Member& m : c.members[d]) by_parent[*m.parent].push_back(&m);
    }
    auto& groups = fold.rankless_groups_[d];
    for (auto& [parent, found] : by_parent) {
      std::vector<GroupMember> members(found.size(), nullptr);
      bool whole = true;
      for (const Chunk::Member* m : found) {
        if (m->place >= members.size() || members[m->place] != nullptr) {
          whole = false;
          break;
        }
        members[m->place] = m->record;
      }
      if (whole) groups.emplace(parent, std::move(members));
    }
  }

  // The threads for `n` jobs: one a core the process may run on (under a
  // CPU affinity mask, as taskset sets it, fewer than the machine has), at
  // most eight: beyond that the reading of the form, not its parse, is
  // what a start-up waits for.
  static unsigned parallel_threads(std::size_t n) {
    return static_cast<unsigned>(std::min<std::size_t>({n, 8, usable_cores()}));
  }

  // Runs `fn(k)` for k in [0, n) on up to parallel_threads(n) threads.
  template <class F>
  static void run_parallel(std::size_t n, F fn) {
    run_on_threads(n, parallel_threads(n), fn);
  }
};

namespace projection {

namespace {

// The memory a form is written into: first a buffer of the whole form;
// once its head is read, when the form is several times larger than its
// largest chunk and piece, a ring of `ring_bytes` mapped twice in a row, so
// that any run of up to `ring_bytes` from any place in it is contiguous.
// The ring's pages are written again lap after lap: a large form is not
// faulted into fresh memory page by page.
struct FormMemory {
  std::string whole;
  char* ring = nullptr;
  std::size_t ring_bytes = 0;

  FormMemory() = default;
  FormMemory(const FormMemory&) = delete;
  FormMemory& operator=(const FormMemory&) = delete;
  ~FormMemory() {
    if (ring) munmap(ring, 2 * ring_bytes);
  }

  void map_whole(std::size_t bytes) {
    // Every byte is written by a piece before it is read.
    whole.resize_and_overwrite(bytes, [](char*, std::size_t n) { return n; });
  }
  void drop_whole() { std::string().swap(whole); }
  // False (and no ring) where the system cannot map one.
  bool map_ring(std::size_t bytes) {
    const int fd = memfd_create("fold form", MFD_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    void* base = ok ? mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    ok = base != MAP_FAILED;
    for (std::size_t lap = 0; ok && lap < 2; ++lap) {
      void* at = static_cast<char*>(base) + lap * bytes;
      ok = mmap(at, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == at;
    }
    close(fd);
    if (!ok) {
      if (base != MAP_FAILED) munmap(base, 2 * bytes);
      return false;
    }
    ring = static_cast<char*>(base);
    ring_bytes = bytes;
    return true;
  }
  // Where the form's byte `at` is.
  char* at(std::size_t pos) { return ring ? ring + pos % ring_bytes : whole.data() + pos; }
};

}  // namespace

struct FoldFormReader::Feed {
  using Codec = ThingIndexFoldCodec;
  std::size_t ring_floor = 0;
  std::shared_ptr<FormMemory> memory;
  std::size_t total = 0;
  std::size_t largest_piece = 0;
  std::mutex mu;
  std::condition_variable more;
  std::condition_variable room;  // the ring's bytes are read up to further
  std::size_t bytes = 0;   // written so far
  bool head_read = false;  // `head` holds the chunks' places
  bool refused = false;
  bool closed = false;     // no more bytes come, or the reader is going
  Codec::Head head;
  std::size_t ready = 0;   // chunks whose bytes are all in
  std::size_t next = 0;    // the next chunk a worker takes
  std::vector<char> good;  // per chunk: read and sound
  std::vector<char> done;  // per chunk: read, sound or not
  std::size_t parsed = 0;  // the chunks before this one are all done
  std::size_t read_to = 0;   // the form's bytes before this are all read
  std::size_t released = 0;  // the whole buffer's bytes before this are handed back
  std::vector<std::thread> workers;
  std::function<void(const projection::FoldStateStamp&)> on_stamp;

  // The whole buffer's bytes are handed back to the system this many at a
  // time once every chunk in them is read: what the chunks read is about as
  // large as the form, and the two need not be held at once.
  static constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

  // The whole pages within [from, to) of the whole buffer, which nothing
  // reads again.
  void release(std::size_t from, std::size_t to) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(memory->whole.data());
    const std::uintptr_t start = (base + from + page - 1) / page * page, end = (base + to) / page * page;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  }

  // With the head read: the form goes on in a ring when one of at least
  // the floor holds twice the largest chunk and piece, the form is three
  // times larger still (a smaller one gains little from it), and the bytes
  // written so far past the head fit it. Then no write waits on a chunk
  // that waits for it.
  void choose_memory() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t largest_chunk = 0;
    for (const auto& c : head.list) largest_chunk = std::max<std::size_t>(largest_chunk, c.length);
    std::size_t ring = std::max(ring_floor, 2 * (largest_chunk + largest_piece));
    ring = (ring + page - 1) / page * page;
    if (ring > total / 3 || bytes - head.body_at + largest_piece > ring) return;
    auto& m = *memory;
    if (!m.map_ring(ring)) return;
    read_to = head.body_at;
    for (std::size_t at = head.body_at; at < bytes;) {
      const std::size_t n = std::min(bytes - at, ring - at % ring);
      std::memcpy(m.ring + at % ring, m.whole.data() + at, n);
      at += n;
    }
    m.drop_whole();
  }

  // Each worker takes the next chunk whose bytes are in, until none is
  // left or no more bytes come.
  void work() {
    std::unique_lock lock(mu);
    while (true) {
      more.wait(lock, [&] { return next < ready || closed || refused; });
      if (refused || next >= ready) return;
      const std::size_t k = next++;
      const auto& c = head.list[k];
      const std::string_view text(memory->at(head.body_at + c.offset), c.length);
      lock.unlock();
      const bool ok = Codec::read_chunk_text(head, text, k);
      lock.lock();
      good[k] = ok;
      done[k] = 1;
      if (!ok) {
        refused = true;
        room.notify_all();
      }
      while (parsed < done.size() && done[parsed]) ++parsed;
      if (parsed == 0) continue;
      const auto& last = head.list[parsed - 1];
      const std::size_t end = head.body_at + last.offset + last.length;
      if (end > read_to) {
        read_to = end;
        if (memory->ring) room.notify_all();
      }
      if (memory->ring || end - released < kReleaseStep) continue;
      const std::size_t from = std::exchange(released, end);
      lock.unlock();
      release(from, end);
      lock.lock();
    }
  }

  // `drain`: the chunks whose bytes are in are read first.
  void stop(bool drain) {
    {
      std::lock_guard lock(mu);
      closed = true;
      if (!drain) refused = true;
    }
    more.notify_all();
    room.notify_all();
    for (auto& t : workers) t.join();
    workers.clear();
  }
};

FoldFormReader::FoldFormReader(std::size_t ring_floor) : feed_(std::make_unique<Feed>()) {
  feed_->ring_floor = ring_floor;
}

FoldFormReader::~FoldFormReader() { feed_->stop(false); }

void FoldFormReader::reserve(std::size_t total, std::size_t largest_piece) {
  Feed& f = *feed_;
  auto memory = std::make_shared<FormMemory>();
  memory->map_whole(total);
  std::lock_guard lock(f.mu);
  f.memory = std::move(memory);
  f.total = total;
  f.largest_piece = largest_piece;
}

char* FoldFormReader::room(std::size_t at, std::size_t n, bool wait) {
  Feed& f = *feed_;
  std::unique_lock lock(f.mu);
  if (!f.memory || at > f.total || n > f.total - at || n > f.largest_piece) return nullptr;
  if (f.memory->ring) {
    // The ring's bytes there must all be read: a chunk is read in place.
    const auto fits = [&] { return at + n <= f.read_to + f.memory->ring_bytes; };
    if (!wait && !fits()) return nullptr;
    f.room.wait(lock, [&] { return fits() || f.refused || f.closed; });
    if (!fits()) return nullptr;
  }
  if (f.refused || f.closed) return nullptr;
  return f.memory->at(at);
}

std::shared_ptr<const void> FoldFormReader::memory() const {
  std::lock_guard lock(feed_->mu);
  return feed_->memory;
}

void FoldFormReader::filled(std::size_t bytes) {
  Feed& f = *feed_;
  std::unique_lock lock(f.mu);
  if (!f.memory) return;
  f.bytes = std::min(bytes, f.total);
  if (f.refused || f.closed) return;
  std::optional<FoldStateStamp> stamp;
  if (!f.head_read) {
    switch (Feed::Codec::read_head(std::string_view(f.memory->whole.data(), f.bytes), f.total, f.head)) {
      case Feed::Codec::HeadRead::kShort: return;
      case Feed::Codec::HeadRead::kRefused: f.refused = true; return;
      case Feed::Codec::HeadRead::kRead: break;
    }
    f.head_read = true;
    if (f.on_stamp) stamp = f.head.out.stamp;
    f.choose_memory();
    f.good.assign(f.head.list.size(), 0);
    f.done.assign(f.head.list.size(), 0);
    const unsigned threads = Feed::Codec::parallel_threads(f.head.list.size());
    for (unsigned t = 0; t < threads; ++t) f.workers.emplace_back([&f] { f.work(); });
  }
  const std::size_t old = f.ready;
  while (f.ready < f.head.list.size()) {
    const auto& c = f.head.list[f.ready];
    if (f.head.body_at + c.offset + c.length > f.bytes) break;
    ++f.ready;
  }
  lock.unlock();
  if (f.ready != old) f.more.notify_all();
  if (stamp) std::exchange(f.on_stamp, nullptr)(*stamp);
}

void FoldFormReader::on_stamp(std::function<void(const FoldStateStamp&)> fn) { feed_->on_stamp = std::move(fn); }

bool FoldFormReader::in_ring() const {
  std::lock_guard lock(feed_->mu);
  return feed_->memory && feed_->memory->ring;
}

std::optional<ReadFoldState> FoldFormReader::finish() {
  Feed& f = *feed_;
  f.stop(true);
  // The chunks hold what they read, and the pieces are all written.
  std::shared_ptr<FormMemory> memory = std::exchange(f.memory, nullptr);
  if (!memory || f.refused || !f.head_read || f.next < f.head.list.size()) return std::nullopt;
  for (char g : f.good) {
    if (!g) return std::nullopt;
  }
  memory.reset();
  return Feed::Codec::assemble(std::move(f.head));
}

void TextDigest::add(std::string_view part) {
  bytes_ += part.size();
  auto word = [this](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h_ = (h_ ^ w) * 0xff51afd7ed558ccdull;
    h_ ^= h_ >> 29;
  };
  if (held_ > 0) {
    const std::size_t take = std::min(8 - held_, part.size());
    std::memcpy(pending_ + held_, part.data(), take);
    held_ += take;
    part.remove_prefix(take);
    if (held_ < 8) return;
    word(pending_);
    held_ = 0;
  }
  std::size_t i = 0;
  for (; i + 8 <= part.size(); i += 8) word(part.data() + i);
  held_ = part.size() - i;
  std::memcpy(pending_, part.data() + i, held_);
}

std::uint64_t TextDigest::value() const {
  std::uint64_t tail = 0;
  std::memcpy(&tail, pending_, held_);
  std::uint64_t h = (h_ ^ tail ^ (bytes_ << 3)) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 32);
}

std::optional<std::string> write_fold_state(const ThingIndexFold& fold, const FoldStateStamp& stamp) {
  return ThingIndexFoldCodec::write(fold, stamp);
}

bool stream_fold_state(const ThingIndexFold& fold, const FoldStateStamp& stamp,
                       const std::function<bool(std::string_view)>& put) {
  return ThingIndexFoldCodec::write_streamed(fold, stamp, put);
}

std::optional<ReadFoldState> read_fold_state(std::string_view bytes) { return ThingIndexFoldCodec::read(bytes); }
std::optional<ReadFoldState> read_fold_state(std::string&& bytes) {
  const std::string_view view = bytes;
  return ThingIndexFoldCodec::read(view, &bytes);
}

}  // namespace projection
}  // namespace orvane
