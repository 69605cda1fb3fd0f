#include "core/sqlite/worker.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>

namespace orvane::sqlite {

namespace {
// How long the queue must stay empty before a due WAL checkpoint runs: a
// burst of requests (one command makes several) is over by then.
constexpr auto kIdleBeforeCheckpoint = std::chrono::milliseconds(50);

// Runs a worker's WAL checkpoints on a thread and connection of their own: a
// checkpoint syncs the log and the database file, which takes hundreds of
// milliseconds on a busy disk, and the worker's next request must not wait
// for it. A passive checkpoint never blocks the worker's reads and writes.
class Checkpointer {
 public:
  // None for a database without a file, or when the connection or the
  // thread cannot be had (the worker then checkpoints inline).
  static std::unique_ptr<Checkpointer> start(const std::string& file, const std::string& worker_thread) {
    if (file.empty()) return nullptr;
    auto conn = Connection::open(file);
    // A connection takes up the log at its first read; a checkpoint before that does nothing.
    if (!conn || !conn->exec("SELECT count(*) FROM sqlite_schema").has_value()) return nullptr;
    std::unique_ptr<Checkpointer> c(new Checkpointer(std::move(*conn)));
    try {
      c->thread_ = std::thread([c = c.get(), name = worker_thread.substr(0, 10) + "-ckpt"] {
        pthread_setname_np(pthread_self(), name.c_str());
        c->loop();
      });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return c;
  }

  ~Checkpointer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Asked while one runs, one more runs after it: it takes what was
  // committed meanwhile.
  void request() {
    {
      std::lock_guard lock(mu_);
      ++asked_;
    }
    cv_.notify_one();
  }

  // Asks for one and waits until a checkpoint that started after the call
  // is over (not the one running now, which missed the latest commits).
  void request_and_wait() {
    std::unique_lock lock(mu_);
    const std::uint64_t mine = ++asked_;
    cv_.notify_one();
    done_cv_.wait(lock, [&] { return done_ >= mine || stopping_; });
  }

 private:
  explicit Checkpointer(Connection conn) : conn_(std::move(conn)) {}

  void loop() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return asked_ > done_ || stopping_; });
      if (stopping_) return;
      const std::uint64_t serving = asked_;
      lock.unlock();
      (void)conn_.checkpoint_wal();  // upkeep: a failed attempt is tried again after a later commit
      lock.lock();
      done_ = serving;
      done_cv_.notify_all();
    }
  }

  Connection conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::uint64_t asked_ = 0;  // requests so far
  std::uint64_t done_ = 0;   // requests the last finished checkpoint served
  bool stopping_ = false;
  std::thread thread_;
};
}  // namespace

Result<std::unique_ptr<Worker>> Worker::start(std::string thread_name, std::string label, Opener open) {
  auto [tx, rx] = async::unbounded_channel<Job>();
  std::unique_ptr<Worker> w(new Worker(std::move(tx)));
  try {
    w->thread_ = std::thread([name = std::move(thread_name), label = std::move(label), open = std::move(open),
                              rx = std::move(rx)]() mutable {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      auto conn = open();
      if (!conn) {
        std::fprintf(stderr, "%s worker exited: %s\n", label.c_str(), conn.error().message.c_str());
        return;  // dropping `rx` fails every queued and later request
      }
      // Started at the first due checkpoint; stopped before `conn` closes.
      std::unique_ptr<Checkpointer> checkpointer;
      bool inline_checkpoints = false;
      auto checkpoint = [&](bool wait) {
        if (!checkpointer && !inline_checkpoints) {
          checkpointer = Checkpointer::start(conn->database_file(), name);
          inline_checkpoints = !checkpointer;
        }
        if (checkpointer) {
          conn->wal_checkpoint_handed_over();
          if (wait) {
            checkpointer->request_and_wait();
          } else {
            checkpointer->request();
          }
        } else {
          (void)conn->checkpoint_wal();  // upkeep: a failed attempt is tried again after the next commit
        }
      };
      while (true) {
        std::optional<Job> job;
        switch (conn->wal_checkpoint_due()) {
          case Connection::WalCheckpoint::NotDue: job = rx.blocking_recv(); break;
          case Connection::WalCheckpoint::WhenIdle: {
            auto next = rx.blocking_recv_for(kIdleBeforeCheckpoint);
            if (!next) {
              checkpoint(false);
              continue;
            }
            job = std::move(*next);
            break;
          }
          case Connection::WalCheckpoint::Overdue:
            checkpoint(false);
            continue;
          case Connection::WalCheckpoint::AtLimit:
            // With no transaction open here the checkpoint copies the whole
            // log, and the next write starts it over.
            checkpoint(true);
            continue;
        }
        if (!job) break;
        try {
          (*job)(*conn);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s request failed: %s\n", label.c_str(), e.what());
        }
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("spawn worker: ") + e.what());
  }
  return w;
}

Worker::~Worker() {
  tx_ = {};
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace orvane::sqlite
