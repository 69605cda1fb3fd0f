#include "core/sqlite/worker.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>

namespace orvane::sqlite {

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
      while (auto job = rx.blocking_recv()) {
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
