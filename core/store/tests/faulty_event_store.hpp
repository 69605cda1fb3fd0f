#pragma once
// FaultyEventStore: an EventStore for tests that forwards to a real one and
// fails the n-th write on purpose, to show what a command leaves behind when
// the store fails under it. Writes are append, append_batch, import and
// import_batch, counted together from 1; the failing call reaches nothing
// below it and answers "db error: injected failure". It can also run a step
// of the test's own right after the next import, as another task working on
// the store would.

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "core/store/event_store.hpp"

namespace orvane::testing {

class FaultyEventStore final : public EventStore {
 public:
  explicit FaultyEventStore(std::shared_ptr<EventStore> inner) : inner_(std::move(inner)) {}

  // Fails the n-th write from now (1: the next one); 0 fails none.
  void fail_write(int n) {
    writes_ = 0;
    fail_at_ = n;
  }
  // Writes seen since the last fail_write, the failed one included.
  int writes() const { return writes_.load(); }
  // Runs `step` once, after the next import or import_batch has stored its
  // rows and before its caller sees the answer.
  void after_next_import(std::function<async::Task<void>()> step) { after_import_ = std::move(step); }

  static EventStoreError injected() { return EventStoreError{EventStoreError::Kind::Db, "injected failure"}; }

  async::Task<StoreResult<AppendResult>> append(DomainEvent e) override {
    if (fails_now()) return failed<AppendResult>();
    return inner_->append(std::move(e));
  }
  async::Task<StoreResult<std::vector<AppendResult>>> append_batch(std::vector<DomainEvent> e) override {
    // An empty batch never reaches the store, so it is no write.
    if (!e.empty() && fails_now()) return failed<std::vector<AppendResult>>();
    return inner_->append_batch(std::move(e));
  }
  async::Task<StoreResult<ImportResult>> import(DomainEvent e) override {
    if (fails_now()) return failed<ImportResult>();
    return then_step(inner_->import(std::move(e)));
  }
  async::Task<StoreResult<std::vector<ImportResult>>> import_batch(std::vector<DomainEvent> e) override {
    if (!e.empty() && fails_now()) return failed<std::vector<ImportResult>>();
    return then_step(inner_->import_batch(std::move(e)));
  }

  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_after_sequence(std::int64_t a,
                                                                               std::int64_t l) override {
    return inner_->read_after_sequence(a, l);
  }
  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_locally_appended_after_sequence(
      std::int64_t a, std::int64_t l) override {
    return inner_->read_locally_appended_after_sequence(a, l);
  }
  async::Task<StoreResult<EventPage>> read_page_after_sequence(std::int64_t a, std::int64_t l, bool local) override {
    return inner_->read_page_after_sequence(a, l, local);
  }
  async::Task<StoreResult<std::vector<StoredDomainEvent>>> read_by_thing_id(std::string t) override {
    return inner_->read_by_thing_id(std::move(t));
  }
  async::Task<StoreResult<std::optional<std::int64_t>>> local_seq_for_event_id(std::string id) override {
    return inner_->local_seq_for_event_id(std::move(id));
  }
  async::Task<StoreResult<std::int64_t>> head_seq() override { return inner_->head_seq(); }
  async::Task<StoreResult<std::int64_t>> count_rows_through(std::int64_t seq) override {
    return inner_->count_rows_through(seq);
  }
  async::Task<StoreResult<void>> wipe_all() override { return inner_->wipe_all(); }
  async::Task<StoreResult<void>> purge_things_collection(std::string c) override {
    return inner_->purge_things_collection(std::move(c));
  }
  async::Task<StoreResult<void>> purge_things_collection_after_seq(std::string c, std::int64_t a) override {
    return inner_->purge_things_collection_after_seq(std::move(c), a);
  }
  async::Task<StoreResult<std::vector<std::string>>> purge_things_collection_after_seq_excluding(
      std::string c, std::int64_t a, std::unordered_set<std::string> x) override {
    return inner_->purge_things_collection_after_seq_excluding(std::move(c), a, std::move(x));
  }
  async::Task<StoreResult<std::vector<std::optional<std::int64_t>>>> move_events_to_end(
      std::string c, std::vector<std::string> ids) override {
    return inner_->move_events_to_end(std::move(c), std::move(ids));
  }
  async::BroadcastReceiver<SharedStoredEvent> subscribe() override { return inner_->subscribe(); }
  async::BroadcastReceiver<SharedStoredEvent> subscribe_local_appends() override {
    return inner_->subscribe_local_appends();
  }
  async::BroadcastReceiver<EventStoreInvalidation> subscribe_invalidation() override {
    return inner_->subscribe_invalidation();
  }

 private:
  bool fails_now() { return ++writes_ == fail_at_.load(); }
  template <class T>
  static async::Task<StoreResult<T>> failed() {
    co_return std::unexpected(injected());
  }
  template <class T>
  async::Task<StoreResult<T>> then_step(async::Task<StoreResult<T>> write) {
    if (!after_import_) return write;
    return run_step_after(std::move(write), std::exchange(after_import_, {}));
  }
  template <class T>
  static async::Task<StoreResult<T>> run_step_after(async::Task<StoreResult<T>> write,
                                                    std::function<async::Task<void>()> step) {
    auto result = co_await std::move(write);
    auto run = step();
    co_await std::move(run);
    co_return result;
  }

  std::shared_ptr<EventStore> inner_;
  std::atomic<int> writes_{0};
  std::atomic<int> fail_at_{0};
  std::function<async::Task<void>()> after_import_;
};

}  // namespace orvane::testing
