#pragma once
// FoldedLog<Fold>: a fold of the whole stored log kept current by folding
// only what was stored since the last call. The store publishes each stored
// event before its append returns, so `current()` folds what the
// stored-events broadcast brought since the last call; only the first call,
// and a call after the broadcast lagged behind, read the store (from where
// the fold ends). Wipes and purges, announced on the store's invalidation
// broadcast, start the fold again from an empty one.
//
// A Fold is default-constructible and has
//   void apply(const StoredDomainEvent&);  // skips seqs at or below last_seq()
//   void advance_to(std::int64_t seq);     // the log was read up to seq
//   std::int64_t last_seq() const;
//   std::shared_ptr<const Snapshot> snapshot();
//
// Thread-safe: tasks calling `current()` take turns on an async lock, so the
// store is read by one at a time. Snapshots stay valid and unchanged for as
// long as they are held.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/async/broadcast.hpp"
#include "core/async/keyed_lock.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/events/domain.hpp"
#include "core/store/event_store.hpp"

namespace orvane {

template <class Fold>
class FoldedLog {
 public:
  using Snapshot = typename decltype(std::declval<Fold&>().snapshot())::element_type;

  explicit FoldedLog(std::shared_ptr<EventStore> store, std::string lock_name = "folded-log")
      : store_(std::move(store)),
        lock_name_(std::move(lock_name)),
        invalidations_(store_->subscribe_invalidation()),
        stored_(store_->subscribe()) {}
  FoldedLog(const FoldedLog&) = delete;
  FoldedLog& operator=(const FoldedLog&) = delete;

  // Events per store read: a cold fold's, and the first read of a fold that
  // has folded before.
  static constexpr std::int64_t kPageSize = 50'000;
  static constexpr std::int64_t kTailPageSize = 256;

  // The fold of every event stored so far; the store's display text when it
  // cannot be read.
  async::Task<Result<std::shared_ptr<const Snapshot>>> current() {
    auto turn_task = turn_.acquire(lock_name_);
    auto turn = co_await std::move(turn_task);
    for (;;) {
      if (invalidated()) {
        fold_ = Fold();
        live_ = false;
      }
      if (live_) {
        bool behind = false;
        for (;;) {
          auto got = stored_.try_take();
          if (!got.has_value()) break;
          if (auto* stored = std::get_if<StoredDomainEvent>(&*got)) {
            fold_.apply(*stored);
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
      // The store makes room for a whole page up front: a fold that is nearly
      // current asks for a small one first.
      std::int64_t limit = after == 0 ? kPageSize : kTailPageSize;
      for (;;) {
        auto read = store_->read_page_after_sequence(after, limit, false);
        auto page = co_await std::move(read);
        if (!page) co_return fail(page.error().message());
        for (const auto& stored : page->events) fold_.apply(stored);
        fold_.advance_to(page->last_scanned_seq);
        if (page->rows_scanned < limit) break;
        after = page->last_scanned_seq;
        limit = kPageSize;
      }
      // A wipe or purge announced meanwhile: the pages may hold events that
      // are gone.
      if (invalidated()) {
        fold_ = Fold();
        continue;
      }
      live_ = true;
      co_return fold_.snapshot();
    }
  }

 private:
  // Whether a wipe or purge was announced since the last call (any notice:
  // a lag notice stands for missed ones, a closed channel for the end).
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
  std::string lock_name_;
  async::KeyedLock turn_;
  async::BroadcastReceiver<EventStoreInvalidation> invalidations_;
  async::BroadcastReceiver<StoredDomainEvent> stored_;
  bool live_ = false;
  Fold fold_;
};

}  // namespace orvane
