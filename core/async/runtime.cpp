#include "core/async/runtime.hpp"

#include "core/base/process_memory.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace orvane::async {

namespace asio = boost::asio;

namespace {
thread_local Runtime* t_current = nullptr;

// Asio handlers must be copyable; this carries a move-only function.
struct Job {
  std::shared_ptr<std::move_only_function<void()>> fn;
  void operator()() const { (*fn)(); }
};
Job make_job(std::move_only_function<void()> fn) {
  return Job{std::make_shared<std::move_only_function<void()>>(std::move(fn))};
}

// A runtime's list of its spawned tasks runs through their outermost
// frames' promises.
struct SpawnedLink {
  SpawnedLink* prev = nullptr;
  SpawnedLink* next = nullptr;
};
}  // namespace

struct Runtime::Impl {
  const std::chrono::milliseconds drain_limit;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::thread_pool blocking;
  std::vector<std::thread> threads;

  // Handlers posted and not yet run (for the shutdown's report).
  std::atomic<std::size_t> queued{0};
  // Set once shutdown begins: timers then fire at once, and once the
  // blocking pool is joined its work runs on the caller's thread.
  std::mutex timers_mu;
  bool stopping = false;
  std::set<std::shared_ptr<asio::steady_timer>> timers;
  std::mutex blocking_mu;
  bool blocking_joined = false;
  std::atomic<bool> shutting_down{false};
  // Worker threads still inside io.run().
  std::mutex running_mu;
  std::condition_variable running_cv;
  unsigned running = 0;
  // The spawned tasks that have not ended (a list through their promises),
  // destroyed by the shutdown once no worker runs; spawning is closed from
  // then on.
  std::mutex spawned_mu;
  SpawnedLink* spawned = nullptr;
  bool spawn_closed = false;

  // Returns of freed memory (return_freed_memory): each thread hands back
  // what its allocator keeps once per ask, after a job of its own, while
  // nothing waits for its pool, and one thread at a time.
  const unsigned blocking_threads;
  std::atomic<std::size_t> blocking_queued{0};  // blocking jobs posted and not begun
  std::atomic<std::uint64_t> returns_asked{0};
  std::atomic<unsigned> returned_since_asked{0};
  std::atomic<bool> returning{false};
  std::atomic<std::uint64_t> returns_done{0};

  Impl(unsigned blocking_count, std::chrono::milliseconds limit)
      : drain_limit(limit),
        blocking(blocking_count == 0 ? 1 : blocking_count),
        blocking_threads(blocking_count == 0 ? 1 : blocking_count) {}

  // After a job on one of this runtime's threads (a thread serves one runtime
  // only); `waiting` counts the jobs queued for the thread's pool, which go
  // first.
  void return_if_asked(const std::atomic<std::size_t>& waiting) {
    thread_local std::uint64_t returned_at = 0;
    const std::uint64_t asked = returns_asked.load(std::memory_order_acquire);
    if (asked == returned_at || waiting.load(std::memory_order_relaxed) > 0) return;
    if (returning.exchange(true, std::memory_order_acquire)) return;
    returned_at = asked;
    return_freed_memory_here();
    returned_since_asked.fetch_add(1, std::memory_order_relaxed);
    returns_done.fetch_add(1, std::memory_order_relaxed);
    returning.store(false, std::memory_order_release);
  }

  void post(std::move_only_function<void()> fn) {
    queued.fetch_add(1, std::memory_order_relaxed);
    auto job = make_job(std::move(fn));
    asio::post(io, [this, job] {
      queued.fetch_sub(1, std::memory_order_relaxed);
      job();
      return_if_asked(queued);
    });
  }
};

// The outermost frame of a spawned task. It is made suspended, before its
// task starts: spawn() links it into its runtime's list under the lock (or
// destroys it unstarted once spawning has closed) and only then queues its
// first resumption, so nothing inside the body has to record it. It frees
// itself when the task ends (its final suspend does not suspend), and its
// promise's destructor unlinks it.
struct Runtime::Spawned {
  struct promise_type : SpawnedLink {
    // Set while linked; the shutdown unlinks a frame before destroying it.
    Runtime::Impl* impl = nullptr;

    Spawned get_return_object() noexcept { return Spawned{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { detail::Detached::promise_type{}.unhandled_exception(); }
    ~promise_type() {
      if (!impl) return;
      std::lock_guard lock(impl->spawned_mu);
      unlink(*impl, *this);
    }
  };

  std::coroutine_handle<promise_type> handle;

  static Spawned run(Task<void> task) { co_await std::move(task); }

  // Both under impl.spawned_mu.
  static void link(Runtime::Impl& impl, promise_type& p) {
    p.impl = &impl;
    p.prev = nullptr;
    p.next = impl.spawned;
    if (p.next) p.next->prev = &p;
    impl.spawned = &p;
  }
  static void unlink(Runtime::Impl& impl, promise_type& p) {
    (p.prev ? p.prev->next : impl.spawned) = p.next;
    if (p.next) p.next->prev = p.prev;
    p.prev = p.next = nullptr;
    p.impl = nullptr;
  }
};

Runtime::Runtime(unsigned workers, unsigned blocking, std::chrono::milliseconds drain_limit)
    : impl_(std::make_unique<Impl>(blocking, drain_limit)) {
  if (workers == 0) workers = 1;
  impl_->running = workers;
  for (unsigned i = 0; i < workers; ++i) {
    impl_->threads.emplace_back([this] {
      t_current = this;
      impl_->io.run();
      t_current = nullptr;
      std::lock_guard lock(impl_->running_mu);
      --impl_->running;
      impl_->running_cv.notify_all();
    });
  }
}

Runtime::~Runtime() {
  // Nothing queued is dropped: pending timers fire now (a sleep ends early,
  // a deadline passes, so their waiters learn of it), the blocking pool
  // finishes its jobs, and the workers run every handler still queued, what
  // those queue in turn and what the blocking jobs resume (each job counts as
  // work of the workers until it has ended), until none is left (a timer
  // armed from here on is not: its task stays suspended). A runtime whose
  // tasks keep queueing work is stopped after the drain limit, and what it
  // did not run is reported on standard error. Then the tasks that did not
  // end are destroyed.
  impl_->shutting_down.store(true, std::memory_order_release);
  {
    std::lock_guard lock(impl_->timers_mu);
    impl_->stopping = true;
    for (const auto& timer : impl_->timers) timer->cancel();
  }
  impl_->guard.reset();
  // From here blocking work runs on the caller's thread; what was posted
  // before is finished by the pool's join.
  {
    std::lock_guard lock(impl_->blocking_mu);
    impl_->blocking_joined = true;
  }
  impl_->blocking.join();
  bool on_own_thread = false;
  for (const auto& t : impl_->threads) on_own_thread = on_own_thread || t.get_id() == std::this_thread::get_id();
  bool drained = false;
  if (!on_own_thread) {
    std::unique_lock lock(impl_->running_mu);
    drained = impl_->running_cv.wait_for(lock, impl_->drain_limit, [this] { return impl_->running == 0; });
  }
  if (!drained) impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  if (const std::size_t left = impl_->queued.load(); left > 0) {
    std::fprintf(stderr, "runtime stopped with %zu queued tasks not run\n", left);
  }
  // No worker runs now (unless this is one of them, whose own task is still
  // on its stack): each task left, queued or suspended, is destroyed from
  // its outermost frame, which destroys the frames it awaits. Their queued
  // resumptions are dropped with the io context, never run. A destructor
  // that spawns gets its task destroyed unstarted.
  if (on_own_thread) return;
  {
    std::lock_guard lock(impl_->spawned_mu);
    impl_->spawn_closed = true;
  }
  for (;;) {
    std::coroutine_handle<Spawned::promise_type> h;
    {
      std::lock_guard lock(impl_->spawned_mu);
      if (!impl_->spawned) break;
      auto& p = static_cast<Spawned::promise_type&>(*impl_->spawned);
      Spawned::unlink(*impl_, p);
      h = std::coroutine_handle<Spawned::promise_type>::from_promise(p);
    }
    h.destroy();
  }
}

bool Runtime::stopping() const noexcept { return impl_->shutting_down.load(std::memory_order_acquire); }

Runtime* Runtime::current() noexcept { return t_current; }

Runtime::Enter::Enter(Runtime& rt) noexcept : previous_(t_current) { t_current = &rt; }
Runtime::Enter::~Enter() { t_current = previous_; }

void Runtime::post(std::move_only_function<void()> fn) { impl_->post(std::move(fn)); }

void Runtime::post_blocking(std::move_only_function<void()> fn) {
  {
    std::lock_guard lock(impl_->blocking_mu);
    if (!impl_->blocking_joined) {
      // The job counts as the workers' work until it has ended, so that they
      // are still there to run what it resumes, shutdown or not.
      auto work = asio::require(impl_->io.get_executor(), asio::execution::outstanding_work.tracked);
      impl_->blocking_queued.fetch_add(1, std::memory_order_relaxed);
      asio::post(impl_->blocking, [impl = impl_.get(), job = make_job(std::move(fn)), work] {
        impl->blocking_queued.fetch_sub(1, std::memory_order_relaxed);
        job();
        impl->return_if_asked(impl->blocking_queued);
      });
      return;
    }
  }
  // Once shutdown is joining the pool, the work runs here instead of never.
  fn();
}

void Runtime::post_after(Clock::duration delay, std::move_only_function<void()> fn) {
  std::unique_lock lock(impl_->timers_mu);
  // A wait begun after the shutdown started is not armed: its task stays
  // suspended, as one waiting on a channel does, rather than looping on
  // timers that fire at once.
  if (impl_->stopping) return;
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  impl_->timers.insert(timer);
  lock.unlock();
  auto job = make_job(std::move(fn));
  // A timer cancelled by the shutdown fires at once: its job runs either way.
  timer->async_wait([impl = impl_.get(), timer, job](const boost::system::error_code&) {
    {
      std::lock_guard held(impl->timers_mu);
      impl->timers.erase(timer);
    }
    job();
    impl->return_if_asked(impl->queued);
  });
}

namespace {
// Rounds of meeting the threads, this far apart, while some have not
// returned their memory since the last ask.
constexpr auto kReturnRoundEvery = std::chrono::milliseconds(10);
constexpr int kReturnRounds = 300;
// How long a meeting holds the threads it reached for the rest of its pool.
constexpr auto kReturnMeetFor = std::chrono::milliseconds(1);
}  // namespace

void Runtime::return_freed_memory() {
  impl_->returned_since_asked.store(0, std::memory_order_relaxed);
  const std::uint64_t asked = impl_->returns_asked.fetch_add(1, std::memory_order_acq_rel) + 1;
  meet_for_returns(asked, kReturnRounds);
}

// An idle thread returns only after a job, and a job posted goes to any
// thread of its pool: a round posts one per thread, each waiting (briefly)
// until all of its pool's have begun, so that they begin on different
// threads. The one that gets the turn returns after its job; the next
// round reaches the others.
void Runtime::meet_for_returns(std::uint64_t asked, int rounds) {
  Impl& impl = *impl_;
  const std::size_t threads = impl.threads.size() + impl.blocking_threads;
  if (rounds <= 0 || impl.returns_asked.load(std::memory_order_acquire) != asked ||
      impl.returned_since_asked.load(std::memory_order_relaxed) >= threads) {
    return;
  }
  const auto meet = [](std::shared_ptr<std::atomic<std::size_t>> begun, std::size_t all) {
    return [begun = std::move(begun), all] {
      begun->fetch_add(1, std::memory_order_relaxed);
      const auto until = Clock::now() + kReturnMeetFor;
      while (begun->load(std::memory_order_relaxed) < all && Clock::now() < until) std::this_thread::yield();
    };
  };
  auto workers = std::make_shared<std::atomic<std::size_t>>(0);
  for (std::size_t i = 0; i < impl.threads.size(); ++i) impl.post(meet(workers, impl.threads.size()));
  auto blocking = std::make_shared<std::atomic<std::size_t>>(0);
  for (unsigned i = 0; i < impl.blocking_threads; ++i) post_blocking(meet(blocking, impl.blocking_threads));
  post_after(kReturnRoundEvery, [this, asked, rounds] { meet_for_returns(asked, rounds - 1); });
}

std::uint64_t Runtime::freed_memory_returns() const noexcept {
  return impl_->returns_done.load(std::memory_order_relaxed);
}

void Runtime::spawn(Task<void> task) {
  auto h = Spawned::run(std::move(task)).handle;
  bool linked = false;
  {
    std::lock_guard lock(impl_->spawned_mu);
    if (!impl_->spawn_closed) {
      Spawned::link(*impl_, h.promise());
      linked = true;
    }
  }
  if (!linked) {
    h.destroy();
    return;
  }
  impl_->post([h] { h.resume(); });
}

namespace detail {

void schedule(Runtime* rt, std::coroutine_handle<> h) {
  if (rt) {
    rt->post([h] { h.resume(); });
  } else {
    h.resume();
  }
}

Runtime* current_runtime() noexcept { return Runtime::current(); }

void Detached::promise_type::unhandled_exception() const noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}

}  // namespace detail

struct SleepAwaiter {
  Clock::duration d;
  bool await_ready() const noexcept { return d <= Clock::duration::zero(); }
  void await_suspend(std::coroutine_handle<> h) const {
    Runtime* rt = Runtime::current();
    if (!rt) {
      std::this_thread::sleep_for(d);
      h.resume();
      return;
    }
    rt->post_after(d, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};

Task<void> sleep_for(Clock::duration d) { co_await SleepAwaiter{d}; }

struct Deadline::Shared {
  std::mutex mu;
  Clock::time_point at;
  // The clock's pending timers hold this state, so it holds the clock
  // weakly; a clock that is gone counts as past every deadline.
  std::weak_ptr<TimerClock> clock;
  bool steady = true;
  bool timer_armed = false;
  bool passed = false;
  WaiterList waiters;

  Clock::time_point now() const {
    if (steady) return Clock::now();
    auto c = clock.lock();
    return c ? c->monotonic_now() : Clock::time_point::max();
  }
};

Deadline::Deadline(Clock::time_point at, std::shared_ptr<TimerClock> clock) : s_(std::make_shared<Shared>()) {
  s_->at = at;
  s_->steady = clock == nullptr;
  s_->clock = clock;
}

std::optional<std::monostate> Deadline::try_take() {
  std::lock_guard lock(s_->mu);
  if (s_->passed || s_->now() >= s_->at) {
    s_->passed = true;
    return std::monostate{};
  }
  return std::nullopt;
}

void Deadline::arm(WaitStatePtr w) {
  bool start_timer = false;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->passed && s_->now() < s_->at) {
      s_->waiters.add(std::move(w));
      start_timer = !std::exchange(s_->timer_armed, true);
      w = nullptr;
    }
  }
  if (w) {
    w->wake();
    return;
  }
  if (!start_timer) return;
  auto fire = [s = s_] {
    std::vector<WaitStatePtr> ws;
    {
      std::lock_guard lock(s->mu);
      s->passed = true;
      ws = s->waiters.take_all();
    }
    wake_all(std::move(ws));
  };
  if (!s_->steady) {
    if (auto clock = s_->clock.lock()) {
      clock->call_at(s_->at, std::move(fire));
    } else {
      fire();
    }
    return;
  }
  Runtime* rt = Runtime::current();
  if (rt) {
    rt->post_after(s_->at - Clock::now(), std::move(fire));
  } else {
    std::thread([at = s_->at, fire = std::move(fire)]() mutable {
      std::this_thread::sleep_until(at);
      fire();
    }).detach();
  }
}

void Deadline::disarm(const WaitState* w) {
  std::lock_guard lock(s_->mu);
  s_->waiters.remove(w);
}

}  // namespace orvane::async
