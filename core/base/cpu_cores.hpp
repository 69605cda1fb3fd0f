#pragma once
// The cores a process's parallel steps may use, and running such a step.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace orvane {

// The cores this process may run on: its CPU affinity mask (under taskset
// or a cgroup's cpuset fewer than the machine has), else the machine's
// count; at least 1. Read once.
unsigned usable_cores();

// Runs `fn(k)` for every k in [0, n) on `threads` threads at most (this one
// among them, none more than there are jobs), each taking the next k.
template <class F>
void run_on_threads(std::size_t n, unsigned threads, F&& fn) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next++; k < n; k = next++) fn(k);
  };
  std::vector<std::thread> pool;
  const std::size_t extra = std::min<std::size_t>(threads, std::max<std::size_t>(n, 1)) - 1;
  pool.reserve(extra);
  for (std::size_t t = 0; t < extra; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace orvane
