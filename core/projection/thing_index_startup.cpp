// The start-up: the checkpoint loaded (or refused), the log since caught up
// with or replayed; and the log readers and the cache merge.

#include "core/projection/thing_index_projection_impl.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "core/async/runtime.hpp"
#include "core/store/event_store.hpp"

namespace orvane::projection {
namespace {

constexpr std::int64_t kPageSize = 50000;

std::int64_t seq_of(const StoredDomainEvent& e) { return e.seq; }
std::int64_t seq_of(const SharedStoredEvent& e) { return e->seq; }
const DomainEvent& event_of(const StoredDomainEvent& e) { return e.event; }
const DomainEvent& event_of(const SharedStoredEvent& e) { return e->event; }

constexpr auto by_seq = [](const auto& a, const auto& b) { return seq_of(a) < seq_of(b); };

template <class Event>
void sort_by_seq(std::vector<Event>& events) {
  if (!std::is_sorted(events.begin(), events.end(), by_seq)) std::stable_sort(events.begin(), events.end(), by_seq);
}

// Whether the store holds exactly `rows` rows up to `seq`, the last of them
// the event `last_id` still stored under `last_seq` (none: no row to name).
// Rows only ever go, so this tells a saved state of this log from one a
// purge or wipe has left behind.
// `counted`, when given, is the store's count of rows up to `seq`.
async::Task<Result<bool>> store_holds_through(std::shared_ptr<EventStore> store, std::int64_t seq, std::int64_t rows,
                                              std::optional<std::string> last_id, std::int64_t last_seq,
                                              std::optional<Result<std::int64_t>> counted = std::nullopt) {
  if (!counted) {
    auto count_task = store->count_rows_through(seq);
    auto n = co_await std::move(count_task);
    counted = n ? Result<std::int64_t>(*n) : fail(n.error().message());
  }
  if (!*counted) co_return fail(counted->error());
  if (**counted != rows) co_return false;
  if (!last_id) co_return true;
  auto seq_task = store->local_seq_for_event_id(std::move(*last_id));
  auto stored_seq = co_await std::move(seq_task);
  if (!stored_seq) co_return fail(stored_seq.error().message());
  co_return *stored_seq == last_seq;
}

template <class T>
Result<T> text_error(StoreResult<T> r) {
  if (!r) return fail(r.error().message());
  return std::move(*r);
}

// The log after the checked events is read ahead, while the form is still
// read, only when it is at most this long (by seqs): a longer one waits for
// the fold, so that it is not held beside the whole form.
constexpr std::int64_t kTailReadAhead = 2 * kPageSize;

// The stored tail a restored fold's catch-up checks after the saved events:
// its events, the first and last of their seqs and the last one's id.
struct StoredTailShape {
  std::size_t events = 0;
  std::int64_t first_seq = 0;
  bool in_order = true;  // seqs rising
  std::string last_id;
  std::int64_t last_seq = 0;
};

// The checks the catch-up of a fold restored up to `saved_seq` (with a stored
// tail up to `after`, when `tail`) asks of the store, in the order it asks
// them: the head and the counts; once the form's stamp is in (`stamp`), what
// store_holds_through then asks of the saved events and of the tail, each
// only where the catch-up would ask it; and, when they hold, the log since.
async::Task<void> ask_store_for_catch_up(std::shared_ptr<ThingIndexProjection::Impl> self,
                                         std::shared_ptr<EventStore> store, std::int64_t saved_seq,
                                         std::optional<StoredTailShape> tail, std::int64_t after,
                                         async::OneshotReceiver<FoldStateStamp> stamp,
                                         async::OneshotSender<ThingIndexProjection::Impl::StoreAnswers> out) {
  ThingIndexProjection::Impl::StoreAnswers a;
  a.after = after;
  auto head_task = store->head_seq();
  a.head = text_error(co_await std::move(head_task));
  auto saved_task = store->count_rows_through(saved_seq);
  a.rows_through_saved = text_error(co_await std::move(saved_task));
  if (tail) {
    auto tail_task = store->count_rows_through(after);
    a.rows_through_tail = text_error(co_await std::move(tail_task));
  }
  auto wait = stamp.recv();
  std::optional<FoldStateStamp> got = co_await std::move(wait);
  // As the catch-up goes: the tail must follow the saved events in order,
  // and the head must reach it.
  if (got && got->seq == saved_seq && a.head && after <= *a.head &&
      (!tail || tail->events == 0 || (tail->in_order && tail->first_seq > got->last_event_seq))) {
    auto saved = store_holds_through(
        store, saved_seq, static_cast<std::int64_t>(got->events),
        got->events > 0 ? std::optional<std::string>(got->last_event_id) : std::nullopt, got->last_event_seq,
        a.rows_through_saved);
    a.saved_held = co_await std::move(saved);
    bool held = *a.saved_held && **a.saved_held;
    if (held && tail && tail->events > 0 && tail->last_seq != after) held = false;
    if (held && tail && tail->events > 0) {
      const auto rows = static_cast<std::int64_t>(got->events + tail->events);
      auto check = store_holds_through(store, after, rows, tail->last_id, after, *a.rows_through_tail);
      Result<bool> tail_held = co_await std::move(check);
      held = tail_held && *tail_held;
      using TailHeld = ThingIndexProjection::Impl::StoreAnswers::TailHeld;
      a.tail_held.emplace(TailHeld{rows, tail->last_id, std::move(tail_held)});
    }
    if (held && *a.head - after <= kTailReadAhead) {
      auto read = read_domain_log_since(store, after);
      auto log = co_await std::move(read);
      // A failed read is asked again by the catch-up.
      if (log) a.log = std::move(*log);
    }
    a.stamp = std::move(*got);
  }
  out.send(std::move(a));
  self->finished();
}

bool same_stamp(const FoldStateStamp& a, const FoldStateStamp& b) {
  return a.seq == b.seq && a.events == b.events && a.last_event_id == b.last_event_id &&
         a.last_event_seq == b.last_event_seq;
}

}  // namespace

using Impl = ThingIndexProjection::Impl;

async::Task<Result<bool>> Impl::try_load_fold(const ProjectionCheckpointStore::RowHead& head,
                                             std::shared_ptr<EventStore> store) {
  const std::int64_t own_seq = std::min(head.row.last_applied_seq, head.row.head_seq_at_write);
  auto load = checkpoints->load(kThingIndexFoldRow);
  auto row = co_await std::move(load);
  if (!row) co_return fail(row.error());
  if (!*row || !fold_state_version_read((*row)->logic_version) ||
      (*row)->stream_schema_version != kThingIndexStreamSchemaVersion || (*row)->head_seq_at_write != own_seq) {
    co_return false;
  }
  // The state's pieces must be stored as listed: the start-up reads them
  // only after the index is announced.
  auto check_task = check_checkpoint_pieces(*checkpoints, kThingIndexCheckpoint, head.row.head_seq_at_write,
                                            head.state_bytes);
  auto pieces = co_await std::move(check_task);
  if (!pieces) co_return fail(pieces.error());
  if (!*pieces) co_return false;
  auto tail_task = load_tail(own_seq, head.state_bytes);
  auto loaded = co_await std::move(tail_task);
  if (!loaded) co_return fail(loaded.error());
  const std::int64_t seq = *loaded ? (*loaded)->seq : own_seq;
  // The store answers the catch-up's questions while the form is read (a
  // form that does not hold leaves them unread).
  std::optional<async::OneshotReceiver<StoreAnswers>> answers;
  FoldFormReader reader;
  if (store && async::Runtime::current()) {
    auto [tx, rx] = async::oneshot<StoreAnswers>();
    answers.emplace(std::move(rx));
    std::optional<StoredTailShape> tail;
    if (*loaded) {
      const auto& events = (*loaded)->events;
      tail.emplace();
      tail->events = events.size();
      if (!events.empty()) {
        tail->first_seq = events.front()->seq;
        tail->in_order = std::adjacent_find(events.begin(), events.end(), [](const auto& a, const auto& b) {
                           return a->seq >= b->seq;
                         }) == events.end();
        tail->last_id = std::string(id(events.back()->event));
        tail->last_seq = events.back()->seq;
      }
    }
    // The stamp goes to the checks as soon as the form's head is read; a
    // form refused before leaves them with the counts alone.
    auto [stamp_tx, stamp_rx] = async::oneshot<FoldStateStamp>();
    reader.on_stamp([tx = std::make_shared<async::OneshotSender<FoldStateStamp>>(std::move(stamp_tx))](
                        const FoldStateStamp& stamp) { tx->send(stamp); });
    running.fetch_add(1);
    async::Runtime::current()->spawn(ask_store_for_catch_up(weak_self.lock(), std::move(store), own_seq,
                                                            std::move(tail), seq, std::move(stamp_rx),
                                                            std::move(tx)));
  }
  std::size_t fold_pieces = 0;
  std::uint64_t digest = 0;
  auto form_task = load_fold_form(*checkpoints, std::move(**row), head.state_bytes, reader, &fold_pieces, &digest);
  auto form = co_await std::move(form_task);
  if (!form) co_return fail(form.error());
  if (!*form) {
    auto keep = keep_log_read_ahead(reader, answers);
    co_await std::move(keep);
    co_return false;
  }
  row->reset();
  auto decode = async::spawn_blocking([&reader] { return reader.finish(); });
  std::optional<ReadFoldState> read = co_await std::move(decode);
  if (!read || read->stamp.seq != own_seq) {
    auto keep = keep_log_read_ahead(reader, answers);
    co_await std::move(keep);
    co_return false;
  }
  note_pieces(kThingIndexCheckpoint, **pieces);
  note_pieces(kThingIndexFoldRow, fold_pieces);
  cache.clear();
  kept_tail = KeptTail{own_seq, head.state_bytes, 0, seq, {}};
  if (*loaded) {
    kept_tail->events = (*loaded)->events.size();
    kept_tail->deltas = std::move((*loaded)->deltas);
    cache = std::move((*loaded)->events);
  }
  base_pending = read->stamp;
  base_digest = digest;
  head_source.reset();
  restored_fold.emplace(
      RestoredFold{std::move(read->fold), std::move(read->stamp), head.state_bytes, **pieces, std::move(answers)});
  last_applied_seq.exchange(seq);
  co_return true;
}

async::Task<void> Impl::keep_log_read_ahead(FoldFormReader& reader,
                                            std::optional<async::OneshotReceiver<StoreAnswers>>& answers) {
  if (!answers) co_return;
  // The checks wait no longer for a stamp that is not coming.
  reader.on_stamp(nullptr);
  auto wait = answers->recv();
  std::optional<StoreAnswers> got = co_await std::move(wait);
  answers.reset();
  if (got && got->log) log_read_ahead.emplace(got->after, std::move(*got->log));
}

async::Task<Result<std::optional<std::int64_t>>> Impl::load_checkpoint_named_if_valid(
    std::string name, std::shared_ptr<EventStore> store) {
  if (name == kThingIndexCheckpoint) {
    // The fold's saved form, when it matches the row, restores the index
    // without reading the row's state at all; the events follow once the
    // index is announced.
    auto head_task = checkpoints->load_head(name);
    auto head = co_await std::move(head_task);
    if (!head) co_return fail(head.error());
    if (!*head) co_return std::nullopt;
    if ((*head)->row.logic_version == kThingIndexLogicVersion &&
        (*head)->row.stream_schema_version == kThingIndexStreamSchemaVersion) {
      auto fast = try_load_fold(**head, std::move(store));
      auto restored = co_await std::move(fast);
      if (!restored) co_return fail(restored.error());
      if (*restored) co_return last_applied_seq.load();
    }
  }
  auto load = checkpoints->load(name);
  auto row = co_await std::move(load);
  if (!row) co_return fail(row.error());
  if (!*row) co_return std::nullopt;
  if ((*row)->logic_version != kThingIndexLogicVersion ||
      (*row)->stream_schema_version != kThingIndexStreamSchemaVersion) {
    auto remove = checkpoints->remove(name);
    auto removed = co_await std::move(remove);
    if (!removed) co_return fail(removed.error());
    co_return std::nullopt;
  }
  // A row saved with a tail tells in last_applied_seq how far the tail
  // reaches; its own state reaches head_seq_at_write.
  const std::int64_t own_seq = std::min((*row)->last_applied_seq, (*row)->head_seq_at_write);
  // The tail and a failed catch-up know the row by its own text's size.
  const std::uint64_t row_bytes = (*row)->state_json.size();
  std::optional<LoadedTail> extra;
  if (name == kThingIndexCheckpoint) {
    auto tail_task = load_tail(own_seq, row_bytes);
    auto loaded = co_await std::move(tail_task);
    if (!loaded) co_return fail(loaded.error());
    extra = std::move(*loaded);
  }
  {
    std::size_t listed = 0;
    auto join = join_checkpoint_pieces(*checkpoints, **row, kThingIndexLogicVersion, &listed);
    auto pieces = co_await std::move(join);
    // The pieces of a row that failed to join stay stored until a save
    // removes them.
    note_pieces(name, listed);
    if (!pieces) co_return fail(pieces.error());
    note_pieces(name, *pieces);
  }
  const std::int64_t seq = extra ? extra->seq : own_seq;
  // The tail's events go after the row's, as the cache held them when they
  // were saved; the row's index is then older than the cache.
  auto add_tail = [&](std::optional<ThingIndexFold>* fold) {
    if (!extra || extra->events.empty()) return;
    if (fold && *fold) {
      const bool in_order = cache.empty() || (extra->events.front()->seq > cache.back()->seq &&
                                              std::is_sorted(cache.begin(), cache.end(), by_seq));
      if (in_order) {
        (*fold)->add(extra->events);
      } else {
        fold->reset();
      }
    }
    cache.insert(cache.end(), std::make_move_iterator(extra->events.begin()),
                 std::make_move_iterator(extra->events.end()));
    deferred_state.reset();
    loaded_past_index = true;
  };
  // The start-up folds the events again, so the index is only checked
  // here; it is read when it stays live after all (a failed catch-up).
  ThingIndexFold fold;
  if (auto events = read_checkpoint_shared_events((*row)->state_json, &fold)) {
    loaded_fold.emplace(std::move(fold));
    deferred_state = row_bytes;
    row->reset();
    cache = std::move(*events);
    add_tail(&loaded_fold);
    last_applied_seq.exchange(seq);
    co_return seq;
  }
  auto state = read_checkpoint_state((*row)->state_json);
  if (!state) co_return fail(state.error());
  row->reset();  // the text is as large as the state; let it go first
  install_restored(std::move(state->index));
  cache.clear();
  append_shared(cache, std::move(state->events));
  add_tail(nullptr);
  last_applied_seq.exchange(seq);
  co_return seq;
}

async::Task<Result<void>> Impl::catch_up_from_checkpoint_or_rebuild(std::shared_ptr<EventStore> store) {
  auto task = catch_up_or_rebuild(std::move(store));
  auto r = co_await std::move(task);
  // The start-up's work after the ready notice (the writer's copy, the
  // checkpoint's events, the save) comes first; the spare after its write.
  if (startup_write_pending) spare_held_back.store(true);
  // A failed catch-up leaves the checkpoint's index live.
  const std::optional<std::uint64_t> deferred = std::exchange(deferred_state, std::nullopt);
  const bool past_index = std::exchange(loaded_past_index, false);
  if (!r && deferred) {
    // The row is read again; nothing has written it since the start-up
    // loaded it, which its size confirms.
    auto load = checkpoints->load(kThingIndexCheckpoint);
    auto row = co_await std::move(load);
    if (row && *row && (*row)->state_json.size() != *deferred) row->reset();
    if (row && *row) {
      auto join = join_checkpoint_pieces(*checkpoints, **row);
      auto joined = co_await std::move(join);
      if (!joined) row->reset();
    }
    if (row && *row) {
      if (auto state = read_checkpoint_state((*row)->state_json)) {
        row->reset();
        install_restored(std::move(state->index));
      }
    }
  } else if (!r && past_index && !cache.empty()) {
    // The checkpoint's index misses its tail: its events make it again.
    install_fold(ThingIndexFold::from_shared(cache));
  }
  co_return r;
}

async::Task<Result<void>> Impl::catch_up_restored_fold(std::shared_ptr<EventStore> store) {
  RestoredFold restored = std::move(*restored_fold);
  restored_fold.reset();
  ThingIndexFold& f = restored.fold;
  std::int64_t folded_seq = restored.stamp.last_event_seq;
  // Events after the saved ones, in place and in order; false when one is
  // out of order (the fold then cannot take it).
  auto apply_in_order = [&](std::span<const SharedStoredEvent> events) {
    std::size_t n = 0;
    for (std::int64_t last = folded_seq; n < events.size() && events[n]->seq > last; ++n) last = events[n]->seq;
    // Nothing else runs until the index is ready: its settling may take
    // the cores.
    f.apply_all(events.first(n), ThingIndexFold::parallel_threads());
    if (n > 0) folded_seq = events[n - 1]->seq;
    return n == events.size();
  };
  // The store's answers, asked while the form was read; asked now when
  // they were not (or not after this seq).
  std::optional<StoreAnswers> asked;
  if (restored.answers) {
    auto wait = restored.answers->recv();
    std::optional<StoreAnswers> got = co_await std::move(wait);
    if (got && got->after == last_applied_seq.load()) asked = std::move(got);
  }
  // What was asked once the form's stamp was in holds for this fold only.
  if (asked && asked->stamp && !same_stamp(*asked->stamp, restored.stamp)) {
    asked->saved_held.reset();
    asked->tail_held.reset();
    asked->log.reset();
  }
  bool usable = apply_in_order(cache);
  // The store cannot be read: the restored index stays live.
  auto keep_restored = [&]() {
    install_fold(std::move(f));
  };
  if (usable) {
    Result<std::int64_t> head = asked ? std::move(asked->head) : Result<std::int64_t>(0);
    if (!asked) {
      auto head_task = store->head_seq();
      head = text_error(co_await std::move(head_task));
    }
    if (!head) {
      keep_restored();
      co_return fail(head.error());
    }
    usable = last_applied_seq.load() <= *head;
  }
  if (usable) {
    // The saved events must be those the store holds up to their seq: as
    // many rows, and the last one still stored under its seq.
    Result<bool> held = false;
    if (asked && asked->saved_held) {
      held = std::move(*asked->saved_held);
    } else {
      auto check = store_holds_through(
          store, restored.stamp.seq, static_cast<std::int64_t>(restored.stamp.events),
          restored.stamp.events > 0 ? std::optional<std::string>(restored.stamp.last_event_id) : std::nullopt,
          restored.stamp.last_event_seq, asked ? std::optional(asked->rows_through_saved) : std::nullopt);
      held = co_await std::move(check);
    }
    if (!held) {
      keep_restored();
      co_return fail(held.error());
    }
    usable = *held;
  }
  if (usable && !cache.empty()) {
    // The stored tail's events too: a purge after its last save must not
    // bring them back.
    const auto rows = static_cast<std::int64_t>(restored.stamp.events + cache.size());
    const std::string_view last_id = id(cache.back()->event);
    const bool at_tail = asked && asked->after == cache.back()->seq;
    Result<bool> held = false;
    if (at_tail && asked->tail_held && asked->tail_held->rows == rows && asked->tail_held->last_id == last_id) {
      held = std::move(asked->tail_held->held);
    } else {
      auto check = store_holds_through(store, cache.back()->seq, rows, std::string(last_id), cache.back()->seq,
                                       at_tail ? asked->rows_through_tail : std::nullopt);
      held = co_await std::move(check);
    }
    if (!held) {
      keep_restored();
      co_return fail(held.error());
    }
    usable = *held;
  }
  if (usable) {
    // Read only once the checks hold: a state that is not of this log is
    // replayed from the start instead.
    Result<DomainLogRead> log = DomainLogRead{};
    if (asked && asked->log) {
      log = std::move(*asked->log);
    } else {
      auto read = read_domain_log_since(store, last_applied_seq.load());
      log = co_await std::move(read);
    }
    if (!log) {
      keep_restored();
      co_return fail(log.error());
    }
    if (apply_in_order(log->events)) {
      scanned_seq = log->last_seq;
      ++cache_rewrites;
      cache.insert(cache.end(), std::make_move_iterator(log->events.begin()),
                   std::make_move_iterator(log->events.end()));
      // The cache is the stored tail's events and the store's since, after
      // the row's (not held): the saves after the start-up extend the
      // stored tail.
      if (auto kept = std::exchange(kept_tail, std::nullopt)) adopt_tail(std::move(*kept), restored.stamp.events);
      trace_thing_index_summary(restored.stamp.events + cache.size(), f.index());
      install_fold(std::move(f));
      last_applied_seq.exchange(std::max(reflected_seq(), last_applied_seq.load()));
      startup_write_pending = true;
      co_return Result<void>{};
    }
  }
  // Not a state of this log: nothing of it stays; the log is replayed.
  base_pending.reset();
  kept_tail.reset();
  std::vector<SharedStoredEvent>().swap(cache);
  ++cache_rewrites;
  scanned_seq = 0;
  install_fold(ThingIndexFold::from_events({}));
  last_applied_seq.exchange(0);
  auto task = rebuild_from_event_store(std::move(store), RebuildWrite::AfterReady);
  auto r = co_await std::move(task);
  co_return r;
}

namespace {

// The replay that keeps no events reads short pages: each page's events are
// let go once folded, and short pages leave short gaps among the fold's
// own allocations.
constexpr std::int64_t kReplayPage = 5000;

}  // namespace

async::Task<Result<void>> Impl::replay_at_start(std::shared_ptr<EventStore> store) {
  bool paged = async::Runtime::current() != nullptr;
  if (paged) {
    auto count_task = store->count_rows_through(std::numeric_limits<std::int64_t>::max());
    auto rows = co_await std::move(count_task);
    paged = rows && *rows > 0 && *rows >= options.cache_after_ready_from;
  }
  if (paged) {
    ThingIndexFold fresh;
    FoldStateStamp stamp;
    std::int64_t cursor = 0;
    auto ahead = read_page_ahead<EventPage>(store, cursor, kReplayPage);
    while (true) {
      auto wait = ahead.recv();
      auto got = co_await std::move(wait);
      if (!got) co_return fail(kStopped);
      if (!*got) co_return fail(got->error().message());
      EventPage page = std::move(**got);
      const bool more = page.rows_scanned >= kReplayPage;
      cursor = std::max(cursor, page.last_scanned_seq);
      if (more) ahead = read_page_ahead<EventPage>(store, cursor, kReplayPage);
      // The fold takes the log in order; a page that is not is left to the
      // full rebuild, which sorts the whole log first.
      std::int64_t last = stamp.last_event_seq;
      for (const auto& e : page.events) {
        if (e.seq <= last) {
          paged = false;
          break;
        }
        last = e.seq;
      }
      if (!paged) break;
      fresh.add(page.events);
      if (!page.events.empty()) {
        stamp.events += page.events.size();
        stamp.last_event_seq = page.events.back().seq;
        stamp.last_event_id = std::string(id(page.events.back().event));
      }
      if (!more) break;
    }
    if (paged) {
      fresh.finish();
      trace_thing_index_summary(stamp.events, fresh.index());
      stamp.seq = cursor;
      ++cache_rewrites;
      std::vector<SharedStoredEvent>().swap(cache);
      scanned_seq = cursor;
      install_fold(std::move(fresh));
      last_applied_seq.exchange(cursor);
      if (stamp.events > 0) {
        base_pending = std::move(stamp);
        base_from_store = true;
      }
      startup_write_pending = true;
      co_return Result<void>{};
    }
  }
  auto task = rebuild_from_event_store(std::move(store), RebuildWrite::AfterReady);
  auto r = co_await std::move(task);
  co_return r;
}

namespace {

using BaseEvents = std::optional<std::vector<SharedStoredEvent>>;

// The events a start-up folded without keeping them, read from the store
// again up to the seq the fold reached; none when the store cannot be read.
async::Task<void> read_base_events_from_store(std::shared_ptr<Impl> self, std::shared_ptr<EventStore> store,
                                              FoldStateStamp stamp, async::OneshotSender<BaseEvents> out) {
  BaseEvents events;
  std::vector<SharedStoredEvent> read;
  read.reserve(stamp.events);
  std::int64_t cursor = 0;
  bool ok = true;
  while (cursor < stamp.seq) {
    auto task = store->read_shared_page_after_sequence(cursor, kPageSize, false);
    auto page = co_await std::move(task);
    if (!page) {
      ok = false;
      break;
    }
    for (auto& e : page->events) {
      if (e->seq > stamp.seq) break;
      read.push_back(std::move(e));
    }
    cursor = std::max(cursor, page->last_scanned_seq);
    if (page->rows_scanned < kPageSize) break;
  }
  if (ok) events = std::move(read);
  out.send(std::move(events));
  auto [tx, rx] = async::oneshot<Result<void>>();
  self->requests_tx.send(WriterRequest{WriterRequest::Kind::BaseEvents, nullptr, std::move(tx)});
  self->finished();
}

// The checkpoint's own events, read from its row and checked against the
// digest of the text the fold was saved beside; none when they cannot be.
async::Task<void> read_base_events(std::shared_ptr<Impl> self, FoldStateStamp stamp,
                                   async::OneshotSender<BaseEvents> out) {
  BaseEvents events;
  auto load = self->checkpoints->load(kThingIndexCheckpoint);
  auto row = co_await std::move(load);
  if (row && *row && std::min((*row)->last_applied_seq, (*row)->head_seq_at_write) == stamp.seq) {
    // Read a piece at a time, so the state's text is never held whole
    // beside the events it holds; a text of another form is read whole.
    const std::uint64_t base_digest = self->base_digest;
    auto streamed = std::make_shared<std::pair<TextDigest, CheckpointEventsReader>>();
    auto visit = visit_checkpoint_pieces(*self->checkpoints, std::move(**row), [streamed](std::string_view piece) {
      streamed->first.add(piece);
      return streamed->second.add(piece);
    });
    auto visited = co_await std::move(visit);
    if (visited && *visited) {
      if (auto read = streamed->second.finish()) {
        if (streamed->first.value() == base_digest) events = std::move(read);
        streamed.reset();
        out.send(std::move(events));
        auto [tx, rx] = async::oneshot<Result<void>>();
        self->requests_tx.send(WriterRequest{WriterRequest::Kind::BaseEvents, nullptr, std::move(tx)});
        self->finished();
        co_return;
      }
    }
    streamed.reset();
    auto reload = self->checkpoints->load(kThingIndexCheckpoint);
    row = co_await std::move(reload);
  }
  if (row && *row && std::min((*row)->last_applied_seq, (*row)->head_seq_at_write) == stamp.seq) {
    auto join = join_checkpoint_pieces(*self->checkpoints, **row);
    auto joined = co_await std::move(join);
    if (joined) {
      const std::uint64_t base_digest = self->base_digest;
      auto parse = async::spawn_blocking([&row, base_digest]() -> BaseEvents {
        // The text must be the one the fold was saved beside.
        TextDigest digest;
        digest.add((*row)->state_json);
        if (digest.value() != base_digest) return std::nullopt;
        BaseEvents read = read_checkpoint_shared_events((*row)->state_json);
        if (!read) {
          // No events, or a form the quick reading leaves to the exact one.
          if (auto state = read_checkpoint_state((*row)->state_json)) {
            read.emplace();
            append_shared(*read, std::move(state->events));
          }
        }
        row->reset();
        return read;
      });
      events = co_await std::move(parse);
    }
  }
  out.send(std::move(events));
  // The writer takes them with its next request; this is one.
  auto [tx, rx] = async::oneshot<Result<void>>();
  self->requests_tx.send(WriterRequest{WriterRequest::Kind::BaseEvents, nullptr, std::move(tx)});
  self->finished();
}

}  // namespace

void Impl::start_base_events(std::shared_ptr<EventStore> store) {
  if (!base_pending || base_events_rx) return;
  auto [tx, rx] = async::oneshot<BaseEvents>();
  base_events_rx.emplace(std::move(rx));
  if (store) base_store = std::move(store);
  // Counted as one of the projection's tasks: a shutdown waits for it.
  running.fetch_add(1);
  if (base_from_store) {
    async::Runtime::current()->spawn(
        read_base_events_from_store(weak_self.lock(), base_store, *base_pending, std::move(tx)));
  } else {
    async::Runtime::current()->spawn(read_base_events(weak_self.lock(), *base_pending, std::move(tx)));
  }
}

async::Task<bool> Impl::load_base_events(std::shared_ptr<EventStore> store) {
  if (!base_pending) co_return true;
  // Without the store (the projection stopped) they are not read.
  if (!store) co_return false;
  // A save in flight reads the cache, which is replaced below.
  auto settle = settle_save();
  co_await std::move(settle);
  if (!base_events_rx) start_base_events(store);
  auto rx = std::move(*base_events_rx);
  base_events_rx.reset();
  const FoldStateStamp stamp = std::move(*base_pending);
  base_pending.reset();
  const bool from_store = std::exchange(base_from_store, false);
  auto wait = rx.recv();
  std::optional<BaseEvents> got = co_await std::move(wait);
  BaseEvents events = got ? std::move(*got) : std::nullopt;
  // They must be the events the fold was saved from, before the cache's.
  const bool match =
      events && events->size() == stamp.events &&
      (events->empty() || (events->back()->seq == stamp.last_event_seq &&
                           id(events->back()->event) == stamp.last_event_id &&
                           (cache.empty() || events->back()->seq < cache.front()->seq))) &&
      std::adjacent_find(events->begin(), events->end(),
                         [](const auto& a, const auto& b) { return a->seq >= b->seq; }) == events->end();
  if (match) {
    events->reserve(events->size() + cache.size() + cache.size() / 8 + 16384);
    events->insert(events->end(), std::make_move_iterator(cache.begin()), std::make_move_iterator(cache.end()));
    const std::size_t base_events = stamp.events;
    // The same events as before, now held: positions counted from the
    // log's start stay as they were, and so do the tails built on them.
    cache = std::move(*events);
    if (auto kept = std::exchange(kept_tail, std::nullopt)) adopt_tail(std::move(*kept), base_events);
    // Where they can be read again, once let go.
    head_source = HeadSource{stamp, base_digest, cache_rewrites, from_store};
    co_return true;
  }
  kept_tail.reset();
  head_source.reset();
  report(from_store ? "the stored events changed while they were read again; replaying the store"
                    : "checkpoint events do not match its fold; replaying the store");
  auto task = rebuild_from_event_store(std::move(store), RebuildWrite::InBackground);
  auto r = co_await std::move(task);
  if (r) co_return true;
  report("initial catch-up/rebuild failed: " + r.error().message);
  // Still without its head, the cache is not the log: the step that asked
  // for it fails, and the next one reads the head again.
  base_pending = stamp;
  base_from_store = from_store;
  co_return false;
}

async::Task<bool> Impl::take_base_events() {
  if (!base_pending) co_return true;
  auto task = load_base_events(base_store);
  co_return co_await std::move(task);
}

async::Task<void> Impl::write_after_start() {
  if (!std::exchange(startup_write_pending, false)) {
    release_spare();
    co_return;
  }
  const std::uint64_t queued = writes_queued;
  if (startup_extends_tail()) {
    // Started from the fold's saved form of a large state, which still holds.
    auto task = extend_tail_in_background("initial catch-up/rebuild failed: ");
    co_await std::move(task);
  } else {
    auto task = write_in_background("initial catch-up/rebuild failed: ");
    co_await std::move(task);
  }
  // The checkpoint writer ends the hold once it has stored the write; with
  // nothing queued or encoding (nothing new, or a failed encoding) it ends now.
  if (writes_queued == queued && !pending_save) release_spare();
}

async::Task<Result<void>> Impl::catch_up_or_rebuild(std::shared_ptr<EventStore> store) {
  if (restored_fold) {
    auto task = catch_up_restored_fold(std::move(store));
    auto r = co_await std::move(task);
    co_return r;
  }
  std::optional<ThingIndexFold> started = std::exchange(loaded_fold, std::nullopt);
  std::optional<std::pair<std::int64_t, DomainLogRead>> read_ahead = std::exchange(log_read_ahead, std::nullopt);
  bool rebuild = last_applied_seq.load() < 1 || cache.empty();
  if (!rebuild) {
    // A checkpoint ahead of the log belongs to a store that was wiped or
    // replaced since: its index describes events that no longer exist.
    auto head_task = store->head_seq();
    auto head = co_await std::move(head_task);
    if (!head) co_return fail(head.error().message());
    rebuild = last_applied_seq.load() > *head;
  }
  if (!rebuild) {
    auto check = checkpoint_matches_store(store);
    auto matches = co_await std::move(check);
    if (!matches) co_return fail(matches.error());
    if (!*matches) {
      // Not a state of this log (events purged or replaced after it was
      // saved): nothing of it may stay live, not even after a failed rebuild.
      started.reset();
      deferred_state.reset();
      std::vector<SharedStoredEvent>().swap(cache);
      ++cache_rewrites;
      loaded_past_index = false;
      scanned_seq = 0;
      install_fold(ThingIndexFold::from_events({}));
      last_applied_seq.exchange(0);
      rebuild = true;
    }
  }
  if (rebuild) {
    auto task = replay_at_start(std::move(store));
    auto r = co_await std::move(task);
    co_return r;
  }
  // Read ahead while a refused form was read, once the store was known to
  // hold the checkpoint's events; this catch-up's own checks held too.
  Result<DomainLogRead> log = DomainLogRead{};
  if (read_ahead && read_ahead->first == last_applied_seq.load()) {
    log = std::move(read_ahead->second);
  } else {
    auto read = read_domain_log_since(store, last_applied_seq.load());
    log = co_await std::move(read);
  }
  read_ahead.reset();
  if (!log) co_return fail(log.error());
  auto* events = &log->events;
  scanned_seq = log->last_seq;
  // The fold begun over the cache goes on over the new events when they
  // extend it in order: that is the fold of the sorted whole.
  if (started && !events->empty() &&
      !(events->front()->seq >= cache.back()->seq && std::is_sorted(cache.begin(), cache.end(), by_seq))) {
    started.reset();
  }
  const std::size_t old_size = cache.size();
  ++cache_rewrites;  // sorted below; the start-up's save is a full one anyway
  if (!events->empty()) {
    cache.insert(cache.end(), std::make_move_iterator(events->begin()), std::make_move_iterator(events->end()));
    if (!started) sort_by_seq(cache);
  }
  if (started) {
    started->add(std::span(cache).subspan(old_size));
    started->finish();
    trace_thing_index_summary(cache.size(), started->index());
    install_fold(std::move(*started));
    last_applied_seq.exchange(reflected_seq());
  } else {
    refold_cache(false);
  }
  startup_write_pending = true;
  co_return Result<void>{};
}

async::Task<Result<bool>> Impl::checkpoint_matches_store(std::shared_ptr<EventStore> store) {
  const std::int64_t seq = last_applied_seq.load();
  // The checkpoint's events are the readable rows up to its seq; its last
  // event must still be stored under its seq.
  std::int64_t saved_rows = 0;
  const StoredDomainEvent* last = nullptr;
  for (const auto& e : cache) {
    if (e->seq > seq) continue;
    ++saved_rows;
    if (!last || e->seq > last->seq) last = e.get();
  }
  auto check = store_holds_through(std::move(store), seq, saved_rows,
                                   last ? std::optional<std::string>(std::string(id(last->event))) : std::nullopt,
                                   last ? last->seq : 0);
  co_return co_await std::move(check);
}

namespace {

// The read of the log after `after` in pages, with the seq its pages reached
// (plain or shared events, as the page read `Shared` says).
template <bool Shared>
using LogEvent = std::conditional_t<Shared, SharedStoredEvent, StoredDomainEvent>;

template <bool Shared>
async::Task<Result<std::pair<std::vector<LogEvent<Shared>>, std::int64_t>>> read_log(std::shared_ptr<EventStore> store,
                                                                                   std::int64_t after) {
  using Event = LogEvent<Shared>;
  // A vector grown page by page would hold the old and the new buffer of a
  // large log at once: a whole log's read is sized by the store's row count
  // first, and pages that do not fit are joined once their total is known.
  std::vector<Event> out;
  if (after == 0) {
    auto count_task = store->count_rows_through(std::numeric_limits<std::int64_t>::max());
    auto rows = co_await std::move(count_task);
    if (rows && *rows > 0) out.reserve(static_cast<std::size_t>(*rows));
  }
  std::vector<std::vector<Event>> pages;
  std::size_t left_over = 0;
  std::int64_t cursor = after;
  while (true) {
    // Pages count rows, not readable events: a row that cannot be read back
    // shortens a page without ending the log.
    auto task = [&] {
      if constexpr (Shared) {
        return store->read_shared_page_after_sequence(cursor, kPageSize, false);
      } else {
        return store->read_page_after_sequence(cursor, kPageSize, false);
      }
    }();
    auto page = co_await std::move(task);
    if (!page) co_return fail(page.error().message());
    auto& events = page->events;
    if (out.empty() && pages.empty() && out.capacity() < events.size()) {
      out = std::move(events);
    } else if (pages.empty() && out.capacity() - out.size() >= events.size()) {
      out.insert(out.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    } else {
      left_over += events.size();
      pages.push_back(std::move(events));
    }
    cursor = page->last_scanned_seq;
    if (page->rows_scanned < kPageSize) break;
  }
  if (!pages.empty()) {
    out.reserve(out.size() + left_over);
    for (auto& page : pages) {
      out.insert(out.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      std::vector<Event>().swap(page);
    }
  }
  sort_by_seq(out);
  co_return std::pair{std::move(out), cursor};
}

template <class Event>
bool merge_into(std::vector<Event>& cache, Event event) {
  if (cache.empty() || seq_of(cache.back()) < seq_of(event)) {
    cache.push_back(std::move(event));
    return true;
  }
  // The cache is sorted by seq: the first entry of that seq, or its place.
  const std::int64_t seq = seq_of(event);
  auto it = std::lower_bound(cache.begin(), cache.end(), seq,
                             [](const Event& e, std::int64_t s) { return seq_of(e) < s; });
  if (it != cache.end() && seq_of(*it) == seq) {
    // The same stored row again (a catch-up after a lag reads what the
    // broadcast also brought): nothing changes.
    if (id(event_of(*it)) == id(event_of(event))) return true;
    *it = std::move(event);
  } else {
    cache.insert(it, std::move(event));
  }
  return false;
}

}  // namespace

void append_shared(std::vector<SharedStoredEvent>& out, std::vector<StoredDomainEvent>&& events) {
  out.reserve(out.size() + events.size());
  for (auto& e : events) out.push_back(std::make_shared<const StoredDomainEvent>(std::move(e)));
  std::vector<StoredDomainEvent>().swap(events);
}

async::Task<Result<DomainLogRead>> read_domain_log_since(std::shared_ptr<EventStore> store, std::int64_t after) {
  auto task = read_log<true>(std::move(store), after);
  auto log = co_await std::move(task);
  if (!log) co_return fail(std::move(log.error()));
  co_return DomainLogRead{std::move(log->first), log->second};
}

async::Task<Result<std::vector<StoredDomainEvent>>> read_domain_events_since(std::shared_ptr<EventStore> store,
                                                                             std::int64_t after) {
  auto task = read_log<false>(std::move(store), after);
  auto log = co_await std::move(task);
  if (!log) co_return fail(std::move(log.error()));
  co_return std::move(log->first);
}

async::Task<Result<std::vector<StoredDomainEvent>>> read_all_domain_events(std::shared_ptr<EventStore> store) {
  auto task = read_domain_events_since(std::move(store), 0);
  auto r = co_await std::move(task);
  co_return r;
}

bool merge_stored_into_cache(std::vector<StoredDomainEvent>& cache, StoredDomainEvent event) {
  return merge_into(cache, std::move(event));
}

bool merge_stored_into_cache(std::vector<SharedStoredEvent>& cache, SharedStoredEvent event) {
  return merge_into(cache, std::move(event));
}

}  // namespace orvane::projection
