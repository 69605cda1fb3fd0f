// The checkpoint's tail: the events saved after the "thing_index" row, one
// delta row per save, listed by the tail row. A save after an edit then
// writes the edit's events and a short list instead of the whole state.
//
// The tail row's state: {"base_seq":N,"base_bytes":B,"seq":S,"deltas":
// [[index,first_seq,last_seq,count,bytes],...]}. A delta row holds a state
// with an empty index and its events, its last_applied_seq the last event's
// seq, head_seq_at_write the first's. Rows come back from a file: each is
// checked against the list and the list against the "thing_index" row; any
// mismatch drops the tail, and the store supplies those events instead.
//
// The "thing_index.relay_validated" row keeps a tail of its own, in the same
// form under "thing_index.relay_validated.tail", its list also naming the
// last event saved ("events", "last_seq", "last_id").

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/async/runtime.hpp"
#include "core/json/tree.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_projection_impl.hpp"

namespace orvane::projection {
namespace {

// Past these a change's save is a full one, which starts a new tail. A large
// state keeps more deltas: its full save costs seconds and a write of its
// whole size, a delta only one more row to read at start-up.
constexpr std::size_t kMaxTailDeltas = 64;
constexpr std::size_t kMaxLargeTailDeltas = 1024;
constexpr std::uint64_t kLargeBaseBytes = 16ull << 20;
constexpr std::uint64_t kMaxTailBytes = 64ull << 20;
constexpr std::uint64_t kSeqUpdateMaxBaseBytes = 1ull << 20;
// A relay-validated state this small is written whole by every mark: that
// costs little, and its row alone then holds it.
constexpr std::uint64_t kRelayWholeMaxBytes = 1ull << 20;

using Tail = ThingIndexProjection::Impl::CheckpointTail;

std::string delta_name(std::string_view list, std::uint64_t index) { return fmt::format("{}.{}", list, index); }
std::string delta_name(std::uint64_t index) { return delta_name(kThingIndexTail, index); }

struct TailList {
  std::int64_t base_seq = 0;
  std::uint64_t base_bytes = 0;
  std::int64_t seq = 0;
  std::vector<ThingIndexProjection::Impl::TailDelta> deltas;
};

// `extra`: further members, each with its leading comma.
std::string write_tail_list(const Tail& tail, std::string_view extra = {}) {
  std::string out = fmt::format(R"({{"base_seq":{},"base_bytes":{},"seq":{}{},"deltas":[)", tail.base_seq,
                                tail.base_bytes, tail.seq, extra);
  for (std::size_t i = 0; i < tail.deltas.size(); ++i) {
    const auto& d = tail.deltas[i];
    if (i > 0) out.push_back(',');
    out += fmt::format("[{},{},{},{},{}]", d.index, d.first_seq, d.last_seq, d.count, d.bytes);
  }
  out += "]}";
  return out;
}

template <class T>
bool read_number(const json::Tree& v, T& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0) return false;
    out = static_cast<T>(n);
    return true;
  }
  return false;
}

std::optional<TailList> read_tail_list(std::string_view text) {
  const json::Tree t = json::Tree::parse(text, nullptr, false);
  if (t.is_discarded() || !t.is_object()) return std::nullopt;
  TailList out;
  const auto member = [&](const char* key) -> const json::Tree* {
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &*it;
  };
  const json::Tree* base_seq = member("base_seq");
  const json::Tree* base_bytes = member("base_bytes");
  const json::Tree* seq = member("seq");
  const json::Tree* deltas = member("deltas");
  if (!base_seq || !base_bytes || !seq || !deltas || !deltas->is_array()) return std::nullopt;
  if (!read_number(*base_seq, out.base_seq) || !read_number(*base_bytes, out.base_bytes) ||
      !read_number(*seq, out.seq)) {
    return std::nullopt;
  }
  for (const auto& d : *deltas) {
    if (!d.is_array() || d.size() != 5) return std::nullopt;
    ThingIndexProjection::Impl::TailDelta delta;
    if (!read_number(d[0], delta.index) || !read_number(d[1], delta.first_seq) ||
        !read_number(d[2], delta.last_seq) || !read_number(d[3], delta.count) || !read_number(d[4], delta.bytes)) {
      return std::nullopt;
    }
    out.deltas.push_back(delta);
  }
  return out;
}

// The relay tail's last saved event: how many the rows hold, and the seq
// and id of the last of them.
struct SavedLast {
  std::size_t events = 0;
  std::int64_t seq = 0;
  std::string id;
};

std::string write_saved_last(const SavedLast& last) {
  return fmt::format(R"(,"events":{},"last_seq":{},"last_id":{})", last.events, last.seq, json::Tree(last.id).dump());
}

SavedLast saved_last(const ThingIndexProjection::Impl& self, std::size_t events) {
  SavedLast out{events, 0, {}};
  if (events > 0) {
    if (auto key = self.cached_key(events - 1)) {
      out.seq = key->first;
      out.id = std::move(key->second);
    }
  }
  return out;
}

std::optional<SavedLast> read_saved_last(std::string_view text) {
  const json::Tree t = json::Tree::parse(text, nullptr, false);
  if (t.is_discarded() || !t.is_object()) return std::nullopt;
  const auto events = t.find("events");
  const auto seq = t.find("last_seq");
  const auto id = t.find("last_id");
  SavedLast out;
  if (events == t.end() || seq == t.end() || id == t.end() || !id->is_string() || !read_number(*events, out.events) ||
      !read_number(*seq, out.seq)) {
    return std::nullopt;
  }
  out.id = id->get<std::string>();
  return out;
}

// A full save starts a new tail; its write removes the rows of the last.
void restart_tail(Tail& tail, std::string_view list, CheckpointBatch& batch, std::int64_t seq, std::size_t events,
                  std::uint64_t rewrites, std::uint64_t base_bytes) {
  batch.removals.emplace_back(list);
  for (const auto& d : tail.deltas) batch.removals.push_back(delta_name(list, d.index));
  for (auto& name : tail.stale) batch.removals.push_back(std::move(name));
  tail = Tail{};
  tail.based = true;
  tail.base_seq = seq;
  tail.base_bytes = base_bytes;
  tail.saved_events = events;
  tail.rewrites = rewrites;
  tail.seq = seq;
}

// Whether a delta row (its state `bytes` long) is the one the list names,
// after the delta ending at `after` and within the list's seq.
bool delta_row_matches(const ProjectionCheckpointRow& r, std::uint64_t bytes,
                       const ThingIndexProjection::Impl::TailDelta& d, std::int64_t after, std::int64_t list_seq) {
  return r.logic_version == kThingIndexLogicVersion && r.stream_schema_version == kThingIndexStreamSchemaVersion &&
         r.last_applied_seq == d.last_seq && r.head_seq_at_write == d.first_seq && bytes == d.bytes &&
         d.first_seq > after && d.last_seq >= d.first_seq && d.last_seq <= list_seq;
}

// Takes up a stored tail: its base and its deltas, the cache's first
// `events` entries being the events they hold.
void take_up_tail(Tail& tail, std::int64_t base_seq, std::uint64_t base_bytes, std::size_t events,
                  std::uint64_t rewrites, std::int64_t seq, std::vector<ThingIndexProjection::Impl::TailDelta> deltas) {
  tail = Tail{};
  tail.based = true;
  tail.base_seq = base_seq;
  tail.base_bytes = base_bytes;
  tail.saved_events = events;
  tail.rewrites = rewrites;
  tail.seq = seq;
  for (const auto& d : deltas) {
    tail.bytes += d.bytes;
    tail.next_index = std::max(tail.next_index, d.index + 1);
  }
  tail.deltas = std::move(deltas);
}

bool tail_takes_delta(const Tail& tail, bool broken, std::uint64_t rewrites, std::size_t cached) {
  return tail.based && !broken && tail.rewrites == rewrites && cached >= tail.saved_events &&
         tail.deltas.size() < (tail.base_bytes >= kLargeBaseBytes ? kMaxLargeTailDeltas : kMaxTailDeltas) &&
         tail.bytes < kMaxTailBytes;
}

// The delta row of the cached events the tail does not hold yet, encoded on
// the blocking pool (the caller waits, so the cache's end stays as it is);
// none when there are none. The tail then counts them. `cache` holds the
// events after the first `head`, which the tail holds.
async::Task<Result<std::optional<ProjectionCheckpointRow>>> encode_delta(Tail& tail, std::string_view list,
                                                                         std::span<const SharedStoredEvent> cache,
                                                                         std::size_t head) {
  if (tail.saved_events < head) co_return fail("a checkpoint delta would start inside the events not held");
  const std::span<const SharedStoredEvent> fresh = cache.subspan(tail.saved_events - head);
  if (fresh.empty()) co_return std::optional<ProjectionCheckpointRow>();
  auto job = [fresh]() { return write_checkpoint_state_of(ThingIndex{}, fresh); };
  auto task = async::spawn_blocking(std::move(job));
  auto state = co_await std::move(task);
  if (!state) co_return fail(state.error());
  ThingIndexProjection::Impl::TailDelta d{tail.next_index, fresh.front()->seq, fresh.back()->seq, fresh.size(),
                                          state->size()};
  ++tail.next_index;
  tail.bytes += d.bytes;
  tail.deltas.push_back(d);
  tail.saved_events = head + cache.size();
  co_return ProjectionCheckpointRow{
      delta_name(list, d.index), kThingIndexLogicVersion, kThingIndexStreamSchemaVersion, d.last_seq, d.first_seq,
      std::move(*state)};
}

}  // namespace

using Impl = ThingIndexProjection::Impl;

void Impl::start_tail(CheckpointBatch& batch, std::int64_t seq, std::size_t events, std::uint64_t base_bytes) {
  restart_tail(tail, kThingIndexTail, batch, seq, events, cache_rewrites, base_bytes);
  tail_broken.store(false);
}

void Impl::adopt_tail(KeptTail kept, std::size_t base_events) {
  take_up_tail(tail, kept.base_seq, kept.base_bytes, base_events + kept.events, cache_rewrites, kept.seq,
               std::move(kept.deltas));
  tail_broken.store(false);
}

bool Impl::startup_extends_tail() const { return delta_allowed() && tail.base_bytes > kSeqUpdateMaxBaseBytes; }

async::Task<void> Impl::extend_tail_in_background(std::string failure) {
  // Nothing after the stored tail: it already says how far the log was read.
  if (cached_events() == tail.saved_events && last_applied_seq.load() == tail.seq) co_return;
  auto encoded = encode_change();
  auto write = co_await std::move(encoded);
  if (!write) {
    report(failure + write.error().message);
    co_return;
  }
  write->failure = std::move(failure);
  queue_write(std::move(*write));
}

bool Impl::delta_allowed() const {
  return tail_takes_delta(tail, tail_broken.load(), cache_rewrites, cached_events()) &&
         tail.saved_events >= head_events();
}

async::Task<Result<Impl::CheckpointWrite>> Impl::encode_change() {
  if (!delta_allowed()) {
    auto full = encode_live(kThingIndexCheckpoint, true);
    auto write = co_await std::move(full);
    co_return write;
  }
  const std::int64_t seq = last_applied_seq.load();
  CheckpointWrite write;
  write.live = true;
  write.tail = true;
  write.gen = change_gen.load();
  auto delta = encode_delta(tail, kThingIndexTail, cache, head_events());
  auto row = co_await std::move(delta);
  if (!row) co_return fail(row.error());
  if (*row) write.batch.upserts.push_back(std::move(**row));
  tail.seq = seq;
  write.batch.upserts.push_back(ProjectionCheckpointRow{kThingIndexTail, kThingIndexTailVersion,
                                                        kThingIndexStreamSchemaVersion, seq, tail.base_seq,
                                                        write_tail_list(tail)});
  // The row's seq follows, so that it tells how far the checkpoint reaches
  // (its head_seq_at_write stays the seq its own state reaches); but only a
  // small row's: SQLite reads a row's whole state to update it, and past
  // this the tail row alone says how far the checkpoint reaches.
  if (tail.base_bytes <= kSeqUpdateMaxBaseBytes) write.batch.seq_updates.push_back({kThingIndexCheckpoint, seq});
  co_return write;
}

async::Task<Result<std::optional<Impl::LoadedTail>>> Impl::load_tail(std::int64_t base_seq,
                                                                     std::uint64_t base_bytes) {
  auto load = checkpoints->load(kThingIndexTail);
  auto row = co_await std::move(load);
  if (!row) co_return fail(row.error());
  if (!*row) co_return std::optional<LoadedTail>();
  std::optional<TailList> list;
  if ((*row)->logic_version == kThingIndexTailVersion &&
      (*row)->stream_schema_version == kThingIndexStreamSchemaVersion) {
    list = read_tail_list((*row)->state_json);
  }
  // The names to remove when the tail is dropped: every listed delta.
  std::vector<std::string> names = {kThingIndexTail};
  if (list) {
    for (const auto& d : list->deltas) names.push_back(delta_name(d.index));
  }
  auto check = [&]() -> async::Task<Result<std::optional<LoadedTail>>> {
    if (!list || list->base_seq != base_seq || list->base_bytes != base_bytes || list->seq < base_seq) {
      co_return std::optional<LoadedTail>();
    }
    LoadedTail out;
    std::int64_t after = base_seq;
    for (const auto& d : list->deltas) {
      auto delta_load = checkpoints->load(delta_name(d.index));
      auto delta = co_await std::move(delta_load);
      if (!delta) co_return fail(delta.error());
      if (!*delta) co_return std::optional<LoadedTail>();
      const auto& r = **delta;
      if (!delta_row_matches(r, r.state_json.size(), d, after, list->seq)) co_return std::optional<LoadedTail>();
      auto state = read_checkpoint_state(r.state_json);
      if (!state || !state->index.records.empty() || state->events.size() != d.count || state->events.empty() ||
          state->events.front().seq != d.first_seq || state->events.back().seq != d.last_seq ||
          std::adjacent_find(state->events.begin(), state->events.end(),
                             [](const auto& a, const auto& b) { return a.seq >= b.seq; }) != state->events.end()) {
        co_return std::optional<LoadedTail>();
      }
      append_shared(out.events, std::move(state->events));
      after = d.last_seq;
    }
    out.seq = list->seq;
    out.deltas = list->deltas;
    co_return out;
  };
  auto checked_task = check();
  auto checked = co_await std::move(checked_task);
  if (!checked) co_return fail(checked.error());
  if (*checked) {
    // The next full save removes these rows.
    tail.stale = std::move(names);
    co_return checked;
  }
  report("checkpoint tail dropped: it does not match the checkpoint; the store supplies its events");
  CheckpointBatch drop;
  drop.removals = std::move(names);
  auto remove = checkpoints->write_batch(std::move(drop));
  auto removed = co_await std::move(remove);
  if (!removed) co_return fail(removed.error());
  co_return std::optional<LoadedTail>();
}

// --- the relay-validated row's tail ---

void Impl::start_relay_tail(CheckpointBatch& batch, std::int64_t seq, std::size_t events,
                            std::uint64_t base_bytes) {
  restart_tail(relay_tail, kRelayValidatedTail, batch, seq, events, cache_rewrites, base_bytes);
  relay_tail_broken.store(false);
  if (relay_tail.base_bytes <= kRelayWholeMaxBytes) return;
  // Listed at once, so that a later run can take the tail up from here.
  std::erase(batch.removals, std::string(kRelayValidatedTail));
  const SavedLast last = saved_last(*this, events);
  batch.upserts.push_back(ProjectionCheckpointRow{kRelayValidatedTail, kThingIndexTailVersion,
                                                  kThingIndexStreamSchemaVersion, seq, seq,
                                                  write_tail_list(relay_tail, write_saved_last(last))});
}

bool Impl::relay_delta_allowed() const {
  // A delta holds no index: the stored state is then the fold of its events,
  // which the snapshot is only while the index reflects the whole cache.
  return fold_of_cache() != nullptr && relay_tail.base_bytes > kRelayWholeMaxBytes &&
         tail_takes_delta(relay_tail, relay_tail_broken.load(), cache_rewrites, cached_events());
}

async::Task<void> Impl::mark_relay_validated(async::OneshotSender<Result<void>> reply) {
  // Its rows go after those of a full save in flight.
  auto settle = settle_save();
  co_await std::move(settle);
  if (!relay_tail.based && !relay_tail_looked_up && fold_of_cache()) {
    relay_tail_looked_up = true;
    auto adopt = adopt_stored_relay_tail();
    co_await std::move(adopt);
  }
  if (relay_delta_allowed() && relay_tail.saved_events < head_events()) {
    // The last mark lies inside the events the cache let go: the delta
    // since it needs them back.
    auto base = take_base_events();
    co_await std::move(base);
  }
  if (!relay_delta_allowed() || relay_tail.saved_events < head_events()) {
    auto t = save_in_background(kRelayValidatedCheckpoint, false, std::move(reply), {});
    co_await std::move(t);
    co_return;
  }
  const std::int64_t seq = last_applied_seq.load();
  if (relay_tail.saved_events == cached_events() && relay_tail.seq == seq) {
    reply.send(Result<void>{});  // the stored snapshot is this one
    co_return;
  }
  CheckpointWrite write;
  write.relay = true;
  write.tail = true;
  write.gen = change_gen.load();
  auto delta = encode_delta(relay_tail, kRelayValidatedTail, cache, head_events());
  auto row = co_await std::move(delta);
  if (!row) {
    reply.send(fail(row.error()));
    co_return;
  }
  if (*row) write.batch.upserts.push_back(std::move(**row));
  relay_tail.seq = seq;
  const SavedLast last = saved_last(*this, relay_tail.saved_events);
  write.batch.upserts.push_back(ProjectionCheckpointRow{kRelayValidatedTail, kThingIndexTailVersion,
                                                        kThingIndexStreamSchemaVersion, seq, relay_tail.base_seq,
                                                        write_tail_list(relay_tail, write_saved_last(last))});
  write_for(std::move(write), std::move(reply));
}

async::Task<void> Impl::adopt_stored_relay_tail() {
  auto load = checkpoints->load(kRelayValidatedTail);
  auto loaded = co_await std::move(load);
  if (!loaded || !*loaded) co_return;
  const ProjectionCheckpointRow& row = **loaded;
  std::optional<TailList> list;
  std::optional<SavedLast> last;
  if (row.logic_version == kThingIndexTailVersion && row.stream_schema_version == kThingIndexStreamSchemaVersion) {
    list = read_tail_list(row.state_json);
    last = read_saved_last(row.state_json);
  }
  // Whatever fails a check below is removed by the next full save.
  std::vector<std::string> names;
  if (list) {
    for (const auto& d : list->deltas) names.push_back(delta_name(kRelayValidatedTail, d.index));
  }
  auto check = [&]() -> async::Task<Result<std::optional<std::size_t>>> {
    using None = std::optional<std::size_t>;
    if (!list || !last || list->seq < list->base_seq || list->seq > last_applied_seq.load()) co_return None();
    // The cache starts with the saved events when it holds as many up to
    // the last one's seq, and that one is the same event (read back when
    // it lies among those the cache let go).
    if (last->events > cached_events()) co_return None();
    if (last->events > 0) {
      auto key = cached_key(last->events - 1);
      if (!key) {
        auto base = take_base_events();
        if (!co_await std::move(base)) co_return None();
        if (last->events > cached_events()) co_return None();
        key = cached_key(last->events - 1);
      }
      if (!key || key->first != last->seq || key->second != last->id) co_return None();
    }
    auto head_load = checkpoints->load_head(kRelayValidatedCheckpoint);
    auto head = co_await std::move(head_load);
    if (!head) co_return fail(head.error());
    if (!*head || (*head)->row.logic_version != kThingIndexLogicVersion ||
        (*head)->row.stream_schema_version != kThingIndexStreamSchemaVersion ||
        (*head)->row.head_seq_at_write != list->base_seq || (*head)->state_bytes != list->base_bytes) {
      co_return None();
    }
    std::int64_t after = list->base_seq;
    for (const auto& d : list->deltas) {
      auto delta_load = checkpoints->load_head(delta_name(kRelayValidatedTail, d.index));
      auto delta = co_await std::move(delta_load);
      if (!delta) co_return fail(delta.error());
      if (!*delta) co_return None();
      if (!delta_row_matches((*delta)->row, (*delta)->state_bytes, d, after, list->seq)) co_return None();
      after = d.last_seq;
    }
    auto pieces_check =
        check_checkpoint_pieces(*checkpoints, kRelayValidatedCheckpoint, list->base_seq, list->base_bytes);
    auto pieces = co_await std::move(pieces_check);
    if (!pieces) co_return fail(pieces.error());
    co_return *pieces;
  };
  auto checked_task = check();
  auto checked = co_await std::move(checked_task);
  if (!checked || !*checked) {
    relay_tail.stale = std::move(names);
    co_return;
  }
  note_pieces(kRelayValidatedCheckpoint, **checked);
  take_up_tail(relay_tail, list->base_seq, list->base_bytes, last->events, cache_rewrites, list->seq,
               std::move(list->deltas));
  relay_tail_broken.store(false);
}

}  // namespace orvane::projection
