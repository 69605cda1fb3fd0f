#pragma once
// The async runtime: a pool of threads running coroutines, a blocking pool
// for work that would stall them (file systems, OCR, queries), and timers.
//
// Coroutines resume on the runtime they started on. Runtime is thread-safe.
// Destroying it drops nothing that is queued: pending timers fire at once
// (a sleep ends, a deadline passes), the blocking pool finishes its jobs
// (and later blocking work runs on the caller's thread), and the workers run
// every queued handler, what those queue and what the blocking jobs resume,
// before they stop; a runtime still queueing work after its drain limit (ten
// seconds by default) is stopped, and the number of handlers it did not run
// is written to standard error. Once the workers have stopped, every spawned
// task that has not ended (one queued and not run, or one suspended on
// something other than the runtime: a channel, a worker's reply) is
// destroyed without running further, so what its frames hold is released; a
// task spawned from then on is destroyed unstarted. (Not when the runtime is
// destroyed on one of its own threads: that thread's task is still running.)

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/async/task.hpp"
#include "core/async/wait.hpp"

namespace orvane::async {

using Clock = std::chrono::steady_clock;

class Runtime {
 public:
  // `workers` threads run coroutines, `blocking` threads run spawn_blocking;
  // `drain_limit` bounds how long the shutdown waits for queued work to end.
  explicit Runtime(unsigned workers = 2, unsigned blocking = 2,
                   std::chrono::milliseconds drain_limit = std::chrono::seconds(10));
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime whose thread is calling (or that the thread entered), or
  // null.
  static Runtime* current() noexcept;

  // Makes `rt` the calling thread's current runtime until destroyed, so that
  // code which spawns on the current runtime (a composition root) can run on
  // a thread of its own, such as the UI's.
  class Enter {
   public:
    explicit Enter(Runtime& rt) noexcept;
    ~Enter();
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    Runtime* previous_;
  };

  // Runs `fn` on one of the runtime's threads.
  void post(std::move_only_function<void()> fn);
  // Runs `fn` on a blocking-pool thread.
  void post_blocking(std::move_only_function<void()> fn);
  // Runs `fn` on a runtime thread once `delay` has passed.
  void post_after(Clock::duration delay, std::move_only_function<void()> fn);

  // Has each of the runtime's threads (workers and blocking pool) hand what
  // its allocator keeps free back to the system (return_freed_memory_here),
  // once per call: after a large release, such as the events of a stored full
  // save let go. Off the jobs' way: a thread does it after a job, only while
  // no job is queued for its pool, and one thread at a time; idle threads
  // are met for it for a few seconds, and a thread busy all that time does it
  // after its job. A later call starts over.
  void return_freed_memory();
  // How often a thread of this runtime has done so.
  std::uint64_t freed_memory_returns() const noexcept;

  // Starts `task` detached. An exception escaping it is written to standard
  // error; it never reaches the runtime.
  void spawn(Task<void> task);

  // True once the shutdown has begun: loops that would go round again
  // (a retry after a pause) end instead.
  bool stopping() const noexcept;

  // Runs `task` on the runtime and waits for it on the calling thread, which
  // must not be one of the runtime's own.
  template <class T>
  T block_on(Task<T> task);

 private:
  struct Impl;
  struct Spawned;
  void meet_for_returns(std::uint64_t asked, int rounds);
  std::unique_ptr<Impl> impl_;
};

namespace detail {
struct Detached {
  struct promise_type {
    Detached get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept;
  };
};

// Hops onto `rt` (posted) before going on.
struct ResumeOn {
  Runtime* rt;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { schedule(rt, h); }
  void await_resume() const noexcept {}
};

template <class T>
Detached run_to_promise(Runtime* rt, Task<T> task, std::promise<T>* out) {
  co_await ResumeOn{rt};
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->set_value();
    } else {
      out->set_value(co_await std::move(task));
    }
  } catch (...) {
    out->set_exception(std::current_exception());
  }
}
}  // namespace detail

template <class T>
T Runtime::block_on(Task<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  detail::run_to_promise<T>(this, std::move(task), &p);
  return f.get();
}

// Suspends the calling coroutine for `d`.
Task<void> sleep_for(Clock::duration d);

// Runs `fn` on the blocking pool of the current runtime and resumes with its
// result. An exception thrown by `fn` is rethrown to the awaiter.
template <class F>
auto spawn_blocking(F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  struct Awaiter {
    F& fn;
    std::optional<std::conditional_t<std::is_void_v<R>, char, R>> value;
    std::exception_ptr error;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      Runtime* rt = Runtime::current();
      auto job = [this, h, rt] {
        try {
          if constexpr (std::is_void_v<R>) {
            fn();
            value.emplace('\0');
          } else {
            value.emplace(fn());
          }
        } catch (...) {
          error = std::current_exception();
        }
        detail::schedule(rt, h);
      };
      if (rt) {
        rt->post_blocking(std::move(job));
      } else {
        job();
      }
    }
    R await_resume() {
      if (error) std::rethrow_exception(error);
      if constexpr (!std::is_void_v<R>) return std::move(*value);
    }
  };
  co_return co_await Awaiter{fn, std::nullopt, nullptr};
}

// A monotonic clock that deadlines read and are armed on, in place of the
// steady clock and the runtime's timers (tests give a manual one through
// their Env, core/async/env.hpp). Thread-safe.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual Clock::time_point monotonic_now() = 0;
  // Calls `fire` once the clock has reached `at` (at once when it has), on
  // whichever thread moves the clock; `fire` only wakes waiters.
  virtual void call_at(Clock::time_point at, std::move_only_function<void()> fire) = 0;
};

// A source that becomes ready at a deadline, for select() with a time-out.
// One timer is armed per Deadline, however often it is waited on. Without a
// clock it reads the steady clock and arms a runtime timer.
class Deadline {
 public:
  explicit Deadline(Clock::time_point at, std::shared_ptr<TimerClock> clock = nullptr);
  static Deadline after(Clock::duration d) { return Deadline(Clock::now() + d); }

  std::optional<std::monostate> try_take();
  void arm(WaitStatePtr w);
  void disarm(const WaitState* w);

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

}  // namespace orvane::async
