#include "core/async/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdio>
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
}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::thread_pool blocking;
  std::vector<std::thread> threads;

  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads == 0 ? 1 : blocking_threads) {}
};

Runtime::Runtime(unsigned workers, unsigned blocking) : impl_(std::make_unique<Impl>(blocking)) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) {
    impl_->threads.emplace_back([this] {
      t_current = this;
      impl_->io.run();
      t_current = nullptr;
    });
  }
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->blocking.join();
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

Runtime* Runtime::current() noexcept { return t_current; }

Runtime::Enter::Enter(Runtime& rt) noexcept : previous_(t_current) { t_current = &rt; }
Runtime::Enter::~Enter() { t_current = previous_; }

void Runtime::post(std::move_only_function<void()> fn) { asio::post(impl_->io, make_job(std::move(fn))); }

void Runtime::post_blocking(std::move_only_function<void()> fn) {
  asio::post(impl_->blocking, make_job(std::move(fn)));
}

void Runtime::post_after(Clock::duration delay, std::move_only_function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  auto job = make_job(std::move(fn));
  timer->async_wait([timer, job](const boost::system::error_code& ec) {
    if (!ec) job();
  });
}

void Runtime::spawn(Task<void> task) {
  [](Runtime* rt, Task<void> t) -> detail::Detached {
    co_await detail::ResumeOn{rt};
    co_await std::move(t);
  }(this, std::move(task));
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
