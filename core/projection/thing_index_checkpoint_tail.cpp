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

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/async/runtime.hpp"
#include "core/json/tree.hpp"
#include "core/projection/thing_index_checkpoint.hpp"
#include "core/projection/thing_index_projection_impl.hpp"

namespace orvane::projection {
namespace {

// Past these a change's save is a full one, which starts a new tail.
constexpr std::size_t kMaxTailDeltas = 64;
constexpr std::uint64_t kMaxTailBytes = 64ull << 20;
constexpr std::uint64_t kSeqUpdateMaxBaseBytes = 1ull << 20;

std::string delta_name(std::uint64_t index) { return fmt::format("{}.{}", kThingIndexTail, index); }

struct TailList {
  std::int64_t base_seq = 0;
  std::uint64_t base_bytes = 0;
  std::int64_t seq = 0;
  std::vector<ThingIndexProjection::Impl::TailDelta> deltas;
};

std::string write_tail_list(const ThingIndexProjection::Impl::CheckpointTail& tail) {
  std::string out = fmt::format(R"({{"base_seq":{},"base_bytes":{},"seq":{},"deltas":[)", tail.base_seq,
                                tail.base_bytes, tail.seq);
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

}  // namespace

using Impl = ThingIndexProjection::Impl;

void Impl::start_tail(CheckpointBatch& batch, std::int64_t seq, std::size_t events) {
  batch.removals.push_back(kThingIndexTail);
  for (const auto& d : tail.deltas) batch.removals.push_back(delta_name(d.index));
  for (auto& name : tail.stale) batch.removals.push_back(std::move(name));
  tail = CheckpointTail{};
  tail.based = true;
  tail.base_seq = seq;
  tail.base_bytes = batch.upserts.empty() ? 0 : batch.upserts.front().state_json.size();
  tail.saved_events = events;
  tail.rewrites = cache_rewrites;
  tail.seq = seq;
  tail_broken.store(false);
}

void Impl::adopt_tail(KeptTail kept, std::size_t base_events) {
  tail = CheckpointTail{};
  tail.based = true;
  tail.base_seq = kept.base_seq;
  tail.base_bytes = kept.base_bytes;
  tail.saved_events = base_events + kept.events;
  tail.rewrites = cache_rewrites;
  tail.seq = kept.seq;
  for (const auto& d : kept.deltas) {
    tail.bytes += d.bytes;
    tail.next_index = std::max(tail.next_index, d.index + 1);
  }
  tail.deltas = std::move(kept.deltas);
  tail_broken.store(false);
}

bool Impl::startup_extends_tail() const { return delta_allowed() && tail.base_bytes > kSeqUpdateMaxBaseBytes; }

async::Task<void> Impl::extend_tail_in_background(std::string failure) {
  // Nothing after the stored tail: it already says how far the log was read.
  if (cache.size() == tail.saved_events && last_applied_seq.load() == tail.seq) co_return;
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
  return tail.based && !tail_broken.load() && tail.rewrites == cache_rewrites && cache.size() >= tail.saved_events &&
         tail.deltas.size() < kMaxTailDeltas && tail.bytes < kMaxTailBytes;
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
  // The writer waits for the encoding, so the cache's tail stays as it is.
  const std::span<const SharedStoredEvent> fresh = std::span(cache).subspan(tail.saved_events);
  if (!fresh.empty()) {
    // On the blocking pool, as every encoding; the writer waits meanwhile.
    auto job = [fresh]() { return write_checkpoint_state_of(ThingIndex{}, fresh); };
    auto task = async::spawn_blocking(std::move(job));
    auto state = co_await std::move(task);
    if (!state) co_return fail(state.error());
    TailDelta d{tail.next_index, fresh.front()->seq, fresh.back()->seq, fresh.size(), state->size()};
    write.batch.upserts.push_back(ProjectionCheckpointRow{delta_name(d.index), kThingIndexLogicVersion,
                                                          kThingIndexStreamSchemaVersion, d.last_seq, d.first_seq,
                                                          std::move(*state)});
    ++tail.next_index;
    tail.bytes += d.bytes;
    tail.deltas.push_back(d);
    tail.saved_events = cache.size();
  }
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
      if (r.logic_version != kThingIndexLogicVersion || r.stream_schema_version != kThingIndexStreamSchemaVersion ||
          r.last_applied_seq != d.last_seq || r.head_seq_at_write != d.first_seq || r.state_json.size() != d.bytes ||
          d.first_seq <= after || d.last_seq < d.first_seq || d.last_seq > list->seq) {
        co_return std::optional<LoadedTail>();
      }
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

}  // namespace orvane::projection
