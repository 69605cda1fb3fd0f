#pragma once
// LiveLogFold<Fold>: a fold of the whole stored log kept current by folding
// only what was stored since the last call. Queries and commands take the
// fold's immutable snapshots instead of reading and folding the whole log
// per call.
//
// A snapshot reflects every event stored before `current()` was called: the
// store publishes each stored event before its append returns, and
// `current()` folds what the stored-events broadcast brought since the last
// call. Only the first call, and a call after the broadcast lagged, read the
// store (from where the fold ends). Wipes and purges, announced on the
// store's invalidation broadcast, make it fold again from a fresh Fold.
//
// Fold needs: apply(const StoredDomainEvent&) skipping seqs it has folded,
// apply_all(span), advance_to(seq) (rows that could not be read), last_seq()
// and snapshot() giving a std::shared_ptr<const S> that later events leave
// unchanged.
//
// Thread-safe: concurrent calls take turns on an async lock, so the store is
// read by one at a time. Snapshots stay valid for as long as they are held.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "core/async/broadcast.hpp"
#include "core/async/keyed_lock.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/store/event_store.hpp"

namespace orvane::projection {

template <class Fold>
class LiveLogFold {
 public:
  using Snapshot = decltype(std::declval<Fold&>().snapshot());

  // Events per store read: a cold fold's, and the reads after the first of
  // a fold that has folded before. A page's events are held until it is
  // folded: at 50,000 a fold that had lagged behind a catch-up held about
  // 30 MB while it read.
  static constexpr std::int64_t kPageSize = 5'000;
  static constexpr std::int64_t kTailPageSize = 256;

  LiveLogFold(std::shared_ptr<EventStore> store, std::function<Fold()> make_fold)
      : store_(std::move(store)),
        make_fold_(std::move(make_fold)),
        invalidations_(store_->subscribe_invalidation()),
        stored_(store_->subscribe()),
        fold_(make_fold_()) {}
  LiveLogFold(const LiveLogFold&) = delete;
  LiveLogFold& operator=(const LiveLogFold&) = delete;

  // The fold of every event stored so far; the store's display text when it
  // cannot be read.
  async::Task<Result<Snapshot>> current() {
    auto turn_task = turn_.acquire("live-log-fold");
    auto turn = co_await std::move(turn_task);
    for (;;) {
      if (invalidated()) {
        fold_ = make_fold_();
        live_ = false;
      }
      if (live_) {
        bool behind = false;
        for (;;) {
          auto got = stored_.try_take();
          if (!got.has_value()) break;
          if (auto* stored = std::get_if<SharedStoredEvent>(&*got)) {
            fold_.apply(**stored);
            continue;
          }
          behind = true;  // lagged (events were missed) or closed
          break;
        }
        if (!behind) co_return fold_.snapshot();
        live_ = false;
      }

      // What the broadcast holds now is stored already, so the read covers it.
      discard_backlog();
      std::int64_t after = fold_.last_seq();
      // The store makes room for a whole page up front: a fold that is
      // nearly current asks for a small one first.
      std::int64_t limit = after == 0 ? kPageSize : kTailPageSize;
      for (;;) {
        auto read = store_->read_page_after_sequence(after, limit, false);
        auto page = co_await std::move(read);
        if (!page) co_return fail(page.error().message());
        fold_.apply_all(page->events);
        fold_.advance_to(page->last_scanned_seq);
        if (page->rows_scanned < limit) break;
        after = page->last_scanned_seq;
        limit = kPageSize;
      }
      // A wipe or purge announced meanwhile: the pages may hold events that
      // are gone.
      if (invalidated()) {
        fold_ = make_fold_();
        continue;
      }
      live_ = true;
      co_return fold_.snapshot();
    }
  }

 private:
  // Whether a wipe or purge was announced since the last call (a lag notice
  // stands for missed ones, a closed channel for the end).
  bool invalidated() {
    bool any = false;
    for (;;) {
      const auto notice = invalidations_.try_take();
      if (!notice.has_value()) break;
      any = true;
      if (std::holds_alternative<async::Closed>(*notice)) break;
    }
    return any;
  }
  void discard_backlog() {
    for (;;) {
      const auto got = stored_.try_take();
      if (!got.has_value() || std::holds_alternative<async::Closed>(*got)) break;
    }
  }

  std::shared_ptr<EventStore> store_;
  std::function<Fold()> make_fold_;
  async::KeyedLock turn_;
  async::BroadcastReceiver<EventStoreInvalidation> invalidations_;
  async::BroadcastReceiver<SharedStoredEvent> stored_;
  bool live_ = false;
  Fold fold_;
};

}  // namespace orvane::projection
