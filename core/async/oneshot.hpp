#pragma once
// One-shot channel: one value from one sender to one receiver.
//
// The receiver gets the value, or none when the sender was dropped without
// sending (a worker that dropped the request, say). Sending to a dropped
// receiver drops the value. Both ends may live on different threads.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/wait.hpp"

namespace orvane::async {

namespace detail {
template <class T>
struct OneshotShared {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool taken = false;
  WaiterList waiters;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotShared<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers `v`; false (and `v` dropped) when the receiver is gone.
  bool send(T v) {
    if (!s_) return false;
    auto s = std::move(s_);
    std::vector<WaitStatePtr> ws;
    {
      std::lock_guard lock(s->mu);
      if (s->receiver_gone) return false;
      s->value.emplace(std::move(v));
      s->sender_gone = true;
      ws = s->waiters.take_all();
    }
    s->cv.notify_all();
    wake_all(std::move(ws));
    return true;
  }

  // Whether the receiver still waits for the value.
  bool receiver_alive() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mu);
    return !s_->receiver_gone;
  }

 private:
  void close() {
    if (!s_) return;
    auto s = std::move(s_);
    std::vector<WaitStatePtr> ws;
    {
      std::lock_guard lock(s->mu);
      s->sender_gone = true;
      ws = s->waiters.take_all();
    }
    s->cv.notify_all();
    wake_all(std::move(ws));
  }

  std::shared_ptr<detail::OneshotShared<T>> s_;
};

// Awaiting the receiver (`co_await rx.recv()`) yields the value, or none when
// the sender went away without sending.
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotShared<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // Source interface: the outcome once there is one (value or none).
  std::optional<std::optional<T>> try_take() {
    std::lock_guard lock(s_->mu);
    if (s_->taken) return std::optional<T>();
    if (s_->value) {
      s_->taken = true;
      return std::optional<T>(std::exchange(s_->value, std::nullopt));
    }
    if (s_->sender_gone) {
      s_->taken = true;
      return std::optional<T>();
    }
    return std::nullopt;
  }
  void arm(WaitStatePtr w) {
    {
      std::lock_guard lock(s_->mu);
      if (!s_->value && !s_->sender_gone && !s_->taken) {
        s_->waiters.add(std::move(w));
        return;
      }
    }
    w->wake();
  }
  void disarm(const WaitState* w) {
    std::lock_guard lock(s_->mu);
    s_->waiters.remove(w);
  }

  Task<std::optional<T>> recv() { return take(*this); }

  // Waits on the calling thread; for threads outside the runtime.
  std::optional<T> blocking_recv() {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->value.has_value() || s_->sender_gone; });
    s_->taken = true;
    return std::exchange(s_->value, std::nullopt);
  }

 private:
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->receiver_gone = true;
    s_->value.reset();
  }

  std::shared_ptr<detail::OneshotShared<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneshotShared<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace orvane::async
