#pragma once
// Task<T>: a lazily started coroutine that yields one T (or rethrows the
// exception that escaped it) to the coroutine awaiting it.
//
// A Task starts when it is awaited (or handed to Runtime::spawn/block_on) and
// resumes its awaiter by symmetric transfer when it finishes. Coroutines take
// their arguments by value: a Task may outlive the caller's temporaries.
//
// g++ 12 miscompiles a temporary with a non-trivial destructor (a lambda
// capturing a string, say) created inside a co_await expression: bind it to
// a named local first, then `co_await std::move(task)`. It also miscompiles
// a co_await of any temporary (a task or an awaiter, trivial or not) in a
// condition, `if (!co_await make())`: the coroutine's frame is left unable
// to resume, so the rest of it never runs or a later resumption jumps to
// nothing. Await a named local there too.

#include <atomic>
#include <coroutine>
#include <exception>
#include <utility>
#include <variant>

namespace orvane::async {

template <class T>
class Task;

namespace detail {

// Whichever of the finishing task and its awaiter comes second resumes the
// awaiter. A task that finishes without suspending thus hands back to its
// awaiter without nesting a stack frame: symmetric transfer alone is not
// enough where the compiler does not emit tail calls (sanitizer builds).
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    auto& p = h.promise();
    if (p.handoff.exchange(true, std::memory_order_acq_rel) && p.continuation) return p.continuation;
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::atomic<bool> handoff{false};

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::variant<std::monostate, T> value;

  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) {
    value.template emplace<1>(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(std::get<1>(value));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
    h_.promise().continuation = awaiting;
    h_.resume();
    // True from the task means it finished already: go on without suspending.
    return !h_.promise().handoff.exchange(true, std::memory_order_acq_rel);
  }
  T await_resume() { return h_.promise().take(); }

 private:
  std::coroutine_handle<promise_type> h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace orvane::async
