#pragma once
// A store's worker thread: it owns the store's one SQLite connection and runs
// the store's requests on it one at a time, in arrival order. When the
// connection defers its WAL checkpoints, the worker starts them between
// requests (once the queue stayed empty for a moment, or before the next
// request when the log is overdue) on a thread and connection of their own,
// so no request waits for one, unless writes came so steadily that the log
// reached its limit: the next request then waits for a checkpoint, which
// lets the log start over. A database without a file is checkpointed on the
// worker's thread.
//
// Requests travel over an unbounded queue, each with a one-shot reply. When
// the worker cannot open its database it writes "{label} worker exited: {}"
// to standard error and stops; from then on, and for requests still queued,
// run() yields none, which stores report as "worker thread closed".
//
// Destroying the Worker closes the queue, lets the thread finish what is
// queued and joins it, so no request outlives the objects it uses.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "core/async/mpsc.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::sqlite {

// The text stores give for a worker that no longer answers.
inline constexpr std::string_view kWorkerClosed = "worker thread closed";

class Worker {
 public:
  using Job = std::move_only_function<void(Connection&)>;
  // Runs first on the worker thread; its error message completes the
  // "worker exited" line.
  using Opener = std::move_only_function<Result<Connection>()>;

  // Starts the thread, named `thread_name` (the kernel keeps 15 bytes).
  // Fails with "spawn worker: {}" when the thread cannot be started.
  static Result<std::unique_ptr<Worker>> start(std::string thread_name, std::string label, Opener open);

  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues `job` without waiting; false when the worker has stopped.
  bool post(Job job) { return tx_.send(std::move(job)); }

  // Runs `fn(connection)` on the worker and yields its result, or none when
  // the worker has stopped or dropped the request. The request is carried
  // out even if the awaiting coroutine goes away.
  template <class F>
  auto run(F fn) -> async::Task<std::optional<std::invoke_result_t<F&, Connection&>>> {
    using R = std::invoke_result_t<F&, Connection&>;
    auto [reply_tx, reply_rx] = async::oneshot<R>();
    post([fn = std::move(fn), reply = std::move(reply_tx)](Connection& conn) mutable { reply.send(fn(conn)); });
    co_return co_await reply_rx.recv();
  }

  // The same, waiting on the calling thread (for callers outside the runtime).
  template <class F>
  auto run_blocking(F fn) -> std::optional<std::invoke_result_t<F&, Connection&>> {
    using R = std::invoke_result_t<F&, Connection&>;
    auto [reply_tx, reply_rx] = async::oneshot<R>();
    post([fn = std::move(fn), reply = std::move(reply_tx)](Connection& conn) mutable { reply.send(fn(conn)); });
    return reply_rx.blocking_recv();
  }

 private:
  explicit Worker(async::UnboundedSender<Job> tx) : tx_(std::move(tx)) {}
  async::UnboundedSender<Job> tx_;
  std::thread thread_;
};

}  // namespace orvane::sqlite
