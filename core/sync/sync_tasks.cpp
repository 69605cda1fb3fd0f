/*
 * Counts a group's live tasks and carries its one-way stop signal. The group, its stop sources and
 * its members share one State, which lives until the last of them goes. stop() wakes the waiters;
 * the last member's destructor then releases wait_ended.
 */
#include "core/sync/sync_tasks.hpp"

#include <atomic>

#include "core/sync/sync_engine.hpp"

namespace orvane::sync {

struct SyncTasks::State {
  mutable std::mutex mu;
  std::condition_variable ended;
  bool stopped = false;
  std::size_t running = 0;
  async::WaiterList waiters;
};

SyncTasks::SyncTasks() : s_(std::make_shared<State>()) {}

std::optional<std::monostate> SyncTasks::StopSource::try_take() {
  std::lock_guard lock(s_->mu);
  if (!s_->stopped) return std::nullopt;
  return std::monostate{};
}

// The flag is read under the lock stop() sets it under, so a waiter is either listed before stop()
// takes the list or woken here.
void SyncTasks::StopSource::arm(async::WaitStatePtr w) {
  {
    std::lock_guard lock(s_->mu);
    if (!s_->stopped) {
      s_->waiters.add(std::move(w));
      return;
    }
  }
  w->wake();
}

void SyncTasks::StopSource::disarm(const async::WaitState* w) {
  std::lock_guard lock(s_->mu);
  s_->waiters.remove(w);
}

namespace {
// Every group's members together: what sync_tasks_in_flight() answers.
std::atomic<std::size_t> g_tasks_in_flight{0};
}  // namespace

std::size_t sync_tasks_in_flight() { return g_tasks_in_flight.load(); }
SyncTaskInFlight::SyncTaskInFlight() { ++g_tasks_in_flight; }
SyncTaskInFlight::~SyncTaskInFlight() { --g_tasks_in_flight; }

SyncTasks::Member::Member(std::shared_ptr<State> s) : s_(std::move(s)) {
  std::lock_guard lock(s_->mu);
  ++s_->running;
  ++g_tasks_in_flight;
}

SyncTasks::Member::~Member() {
  // A moved-from Member holds no state and must not count down.
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  --g_tasks_in_flight;
  if (--s_->running == 0) s_->ended.notify_all();
}

bool SyncTasks::stopping() const {
  std::lock_guard lock(s_->mu);
  return s_->stopped;
}

void SyncTasks::stop() {
  std::vector<async::WaitStatePtr> ws;
  {
    std::lock_guard lock(s_->mu);
    s_->stopped = true;
    ws = s_->waiters.take_all();
    // With no member left, no destructor would notify a thread already waiting.
    if (s_->running == 0) s_->ended.notify_all();
  }
  async::wake_all(std::move(ws));
}

std::size_t SyncTasks::running() const {
  std::lock_guard lock(s_->mu);
  return s_->running;
}

bool SyncTasks::wait_ended(std::chrono::milliseconds limit) const {
  std::unique_lock lock(s_->mu);
  // An idle group has not ended: zero running counts only after stop().
  return s_->ended.wait_for(lock, limit, [&] { return s_->stopped && s_->running == 0; });
}

}  // namespace orvane::sync
