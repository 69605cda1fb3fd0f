/*
 * Moves photo blobs to and from the relay in background coroutines. A spawn call enters the
 * replication group, if one is set, and starts run_task, which walks the retry delays: wait, take
 * a transfer slot, make one attempt, give the slot back, then report or go round again. Hydration
 * reads the thing index and starts one sync per matching photo. The tasks share the slots, which
 * cap the attempts, and the group, whose stop cuts a retry wait short; mu_ guards the group and
 * the bound state.
 */
#include "core/photos/photo_blob_tasks.hpp"

#include "core/async/env.hpp"
#include "core/async/runtime.hpp"
#include "core/async/wait.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/host/host.hpp"
#include "core/photos/blob_sync.hpp"
#include "core/projection/thing_index_projection.hpp"

namespace orvane::photos {

// --- TransferSlots ---

bool TransferSlots::Awaiter::await_suspend(std::coroutine_handle<> h) {
  // False lets the coroutine go on at once with its slot, true leaves it suspended in the queue.
  // Test and push share one lock, so a release cannot fall between them and leave this waiter
  // asleep.
  std::lock_guard lock(s_.mu_);
  if (s_.in_use_ < s_.capacity_) {
    ++s_.in_use_;
    s_.peak_ = std::max(s_.peak_, s_.in_use_);
    return false;
  }
  s_.waiters_.push_back(Waiter{h, async::Runtime::current()});
  return true;
}

// On a handover in_use_ stays as it is: with 4 of 4 slots taken and 2 waiters, a release leaves 4
// taken and 1 waiter. A newcomer still finds the slots full and cannot overtake the queue.
void TransferSlots::release() {
  Waiter next{};
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      --in_use_;
      return;
    }
    // The slot passes straight to the next waiter.
    next = waiters_.front();
    waiters_.pop_front();
  }
  // The waiter resumes on the runtime it suspended on, which need not be the releasing task's. mu_
  // is free by now, as the resumed task will lock it for its own release.
  async::detail::schedule(next.runtime, next.handle);
}

std::size_t TransferSlots::in_use() const {
  std::lock_guard lock(mu_);
  return in_use_;
}

std::size_t TransferSlots::peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

// --- the tasks ---

namespace {

void emit(const std::shared_ptr<AppState>& state, std::string_view name, json::Tree payload) {
  if (state->event_sink) state->event_sink->emit_json(name, payload);
}

// The group stops, or the runtime shuts down (its timers then fire at once,
// so a retry would follow at once, and again).
bool shutting_down(const std::shared_ptr<sync::SyncTasks>& tasks) {
  if (tasks && tasks->stopping()) return true;
  const async::Runtime* rt = async::Runtime::current();
  return rt && rt->stopping();
}

// Waits `delay` unless the group stops first; false when it stopped or the
// runtime is shutting down.
async::Task<bool> pause(std::shared_ptr<Env> env, std::shared_ptr<sync::SyncTasks> tasks,
                        std::chrono::milliseconds delay) {
  // Tested before the zero delay, so that even a first try does not begin in a stopped group.
  if (shutting_down(tasks)) co_return false;
  if (delay.count() == 0) co_return true;
  if (!tasks) {
    auto sleep = env->sleep_for(delay);
    co_await std::move(sleep);
    co_return !shutting_down(tasks);
  }
  sync::SyncTasks::StopSource stop = tasks->stop_source();
  async::Deadline at = env->deadline_after(delay);
  auto either = async::select(stop, at);
  auto which = co_await std::move(either);
  // Index 1 is the deadline, index 0 the group's stop.
  co_return which.index() == 1 && !shutting_down(tasks);
}

enum class Kind { Sync, Upload };

async::Task<void> run_task(std::shared_ptr<PhotoBlobTasks> self, std::shared_ptr<AppState> state, Kind kind,
                           std::string collection, std::string hash, std::optional<std::string> thing_id,
                           [[maybe_unused]] std::optional<sync::SyncTasks::Member> member) {
  const PhotoBlobTaskOptions& o = self->options();
  std::string last_error;
  // With the default delays the tries begin no sooner than 0, 1, 4, 14, 44, 104 and 224 seconds
  // after the start, because each delay counts from the end of the try before it.
  for (const auto delay : o.retry_delays) {
    auto waited = pause(state->env, self->group(), delay);
    if (!co_await std::move(waited)) co_return;
    // Tested before each try: an upload whose blob is not in the local store ends without an
    // event.
    if (kind == Kind::Upload && (!state->blob_store || !state->blob_store->has_local(hash))) co_return;
    // Declared outside the block so that the slot is given back before the event goes out or the
    // next delay starts; a task waiting two minutes to retry holds up no other transfer.
    Result<SyncPhotoBlobOutcome> outcome = fail("not attempted");
    {
      auto acquire = self->slots().acquire();
      TransferSlots::Slot slot = co_await std::move(acquire);
      // The turn may come after the shutdown began: no transfer starts then.
      if (shutting_down(self->group())) co_return;
      auto attempt = sync_photo_blob_for_thing(state, thing_id, collection, hash, o.timeouts);
      outcome = co_await std::move(attempt);
    }
    // A sync that succeeds without transferring anything ends silently, while an upload reports
    // each success.
    if (outcome) {
      if (kind == Kind::Upload) {
        emit(state, "photo:upload-done", json::Tree{{"contentHash", hash}});
      } else if (*outcome == SyncPhotoBlobOutcome::Transferred) {
        emit(state, "photo:blob-sync-done", json::Tree{{"contentHash", hash}});
      }
      co_return;
    }
    last_error = outcome.error().message;
  }
  if (kind == Kind::Upload) {
    emit(state, "photo:upload-error", json::Tree{{"contentHash", hash}, {"error", last_error}});
  } else {
    emit(state, "photo:blob-sync-error",
         json::Tree{{"contentHash", hash}, {"error", last_error}, {"thingsCollectionId", collection}});
  }
}

}  // namespace

// o_ must stay declared before slots_: members are initialised in declaration order, and slots_
// reads its capacity from o_.
PhotoBlobTasks::PhotoBlobTasks(PhotoBlobTaskOptions options) : o_(std::move(options)), slots_(o_.max_transfers) {}

// Held weakly because the state's engine lists lead back to these tasks; a strong pointer would
// close a cycle.
void PhotoBlobTasks::bind(std::weak_ptr<AppState> state) {
  std::lock_guard lock(mu_);
  state_ = std::move(state);
}

void PhotoBlobTasks::set_group(std::shared_ptr<sync::SyncTasks> group) {
  std::lock_guard lock(mu_);
  group_ = std::move(group);
}

std::shared_ptr<sync::SyncTasks> PhotoBlobTasks::group() const {
  std::lock_guard lock(mu_);
  return group_;
}

void PhotoBlobTasks::spawn(async::Task<void> task) {
  async::Runtime* rt = o_.runtime ? o_.runtime : async::Runtime::current();
  if (rt) rt->spawn(std::move(task));
}

void PhotoBlobTasks::spawn_sync_photo_blob_for_thing(std::shared_ptr<AppState> state, std::string things_collection_id,
                                                     std::string content_hash, std::string thing_id) {
  spawn_sync(std::move(state), std::move(things_collection_id), std::move(content_hash),
             thing_id.empty() ? std::nullopt : std::optional<std::string>(std::move(thing_id)));
}

// The group is entered here, before the task is spawned, and the Member lives in run_task's frame
// until the task ends. shared_from_this needs this object to be owned by a shared_ptr.
void PhotoBlobTasks::spawn_sync(std::shared_ptr<AppState> state, std::string things_collection_id,
                                std::string content_hash, std::optional<std::string> thing_id) {
  if (!state) return;
  std::optional<sync::SyncTasks::Member> member;
  if (auto g = group()) member.emplace(g->enter());
  spawn(run_task(shared_from_this(), std::move(state), Kind::Sync, std::move(things_collection_id),
                 std::move(content_hash), std::move(thing_id), std::move(member)));
}

void PhotoBlobTasks::spawn_upload_photo_blob_with_retries(std::shared_ptr<AppState> state,
                                                          std::string things_collection_id, std::string content_hash,
                                                          std::string thing_id) {
  if (!state) return;
  std::optional<sync::SyncTasks::Member> member;
  if (auto g = group()) member.emplace(g->enter());
  spawn(run_task(shared_from_this(), std::move(state), Kind::Upload, std::move(things_collection_id),
                 std::move(content_hash), thing_id.empty() ? std::nullopt : std::optional<std::string>(thing_id),
                 std::move(member)));
}

void PhotoBlobTasks::spawn_hydrate_collection_photo_blobs(std::string things_collection_id) {
  std::shared_ptr<AppState> state;
  {
    std::lock_guard lock(mu_);
    state = state_.lock();
  }
  if (state) hydrate(std::move(state), things_collection_id);
}

// The hashes are gathered first and the index is let go before any task starts. Two things with
// the same photo hash give two tasks, and both count in the result.
std::size_t PhotoBlobTasks::hydrate(std::shared_ptr<AppState> state, const std::string& things_collection_id) {
  if (!state || !state->thing_index || things_collection_id.empty()) return 0;
  std::vector<std::string> hashes;
  {
    const auto index = state->thing_index->get();
    for (const auto& [id, record] : index->records) {
      if (!record.photo) continue;
      if (resolve_things_collection_root_from_index(*index, id) != things_collection_id) continue;
      hashes.push_back(record.photo->content_hash);
    }
  }
  for (auto& hash : hashes) spawn_sync(state, things_collection_id, std::move(hash), std::nullopt);
  return hashes.size();
}

}  // namespace orvane::photos
