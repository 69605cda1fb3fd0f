#include "core/sqlite/worker.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>

namespace orvane::sqlite {

namespace {
// How long the queue must stay empty before a due WAL checkpoint runs: a
// burst of requests (one command makes several) is over by then.
constexpr auto kIdleBeforeCheckpoint = std::chrono::milliseconds(50);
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
      while (true) {
        std::optional<Job> job;
        switch (conn->wal_checkpoint_due()) {
          case Connection::WalCheckpoint::NotDue: job = rx.blocking_recv(); break;
          case Connection::WalCheckpoint::WhenIdle: {
            auto next = rx.blocking_recv_for(kIdleBeforeCheckpoint);
            if (!next) {
              (void)conn->checkpoint_wal();  // upkeep: a failed attempt is tried again after the next commit
              continue;
            }
            job = std::move(*next);
            break;
          }
          case Connection::WalCheckpoint::Overdue:
            (void)conn->checkpoint_wal();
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
