#pragma once
// Unbounded multi-producer, single-consumer channel.
//
// Senders are copyable and never wait. Once the receiver is dropped, sending
// fails and what was queued is destroyed (so one-shot reply senders queued
// inside it close, and their callers learn that nobody will answer). The
// receiver sees the channel end once every sender is gone and the queue is
// drained.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/channel_handles.hpp"
#include "core/async/wait.hpp"

namespace orvane::async {

namespace detail {
template <class T>
struct MpscShared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_gone = false;
  WaiterList waiters;
  // Threads in blocking_recv or blocking_recv_for (for tests that force an
  // interleaving at the wait).
  std::size_t blocked = 0;

  void close(ReceiverEnd) {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mu);
      receiver_gone = true;
      dropped.swap(queue);
    }
    // `dropped` is destroyed here, outside the lock.
  }
};
}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  UnboundedSender() = default;
  explicit UnboundedSender(std::shared_ptr<detail::MpscShared<T>> s) : s_(std::move(s)) {}

  // Queues `v`; false (and `v` destroyed) when the receiver is gone.
  bool send(T v) {
    if (!s_) return false;
    std::optional<WaitStatePtr> w;
    {
      std::unique_lock lock(s_->mu);
      if (s_->receiver_gone) {
        lock.unlock();
        return false;
      }
      s_->queue.push_back(std::move(v));
      w = s_->waiters.take_one();
    }
    s_->cv.notify_one();
    if (w) (*w)->wake();
    return true;
  }

 private:
  detail::SenderHandle<detail::MpscShared<T>> s_;
};

template <class T>
class UnboundedReceiver {
 public:
  UnboundedReceiver() = default;
  explicit UnboundedReceiver(std::shared_ptr<detail::MpscShared<T>> s) : s_(std::move(s)) {}

  // Source interface: the next value, or none once the channel has ended.
  std::optional<std::optional<T>> try_take() {
    std::lock_guard lock(s_->mu);
    if (!s_->queue.empty()) {
      std::optional<T> v(std::move(s_->queue.front()));
      s_->queue.pop_front();
      return v;
    }
    // The end built in place: a disengaged inner value moved in reads as
    // uninitialised to g++'s -Wmaybe-uninitialized.
    if (s_->senders == 0) return std::optional<std::optional<T>>(std::in_place);
    return std::nullopt;
  }
  void arm(WaitStatePtr w) {
    s_->waiters.arm(s_->mu, std::move(w), [this] { return s_->queue.empty() && s_->senders > 0; });
  }
  void disarm(const WaitState* w) { s_->waiters.disarm(s_->mu, w); }

  // The next value; none once every sender is gone and the queue is empty.
  Task<std::optional<T>> recv() { return take(*this); }

  // Values waiting now (for tests and diagnostics).
  std::size_t size() const {
    std::lock_guard lock(s_->mu);
    return s_->queue.size();
  }

  // The same, waiting on the calling thread (a worker thread's loop).
  std::optional<T> blocking_recv() {
    std::unique_lock lock(s_->mu);
    ++s_->blocked;
    s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    --s_->blocked;
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }

  // The same, waiting at most `timeout`: none when it passed first.
  template <class Rep, class Period>
  std::optional<std::optional<T>> blocking_recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(s_->mu);
    ++s_->blocked;
    const bool woken = s_->cv.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
    --s_->blocked;
    if (!woken) return std::nullopt;
    if (s_->queue.empty()) return std::optional<std::optional<T>>(std::in_place);
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }

 private:
  detail::EndHandle<detail::MpscShared<T>, detail::ReceiverEnd> s_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::MpscShared<T>>();
  return {UnboundedSender<T>(s), UnboundedReceiver<T>(s)};
}

}  // namespace orvane::async
