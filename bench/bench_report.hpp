// The figures a latency benchmark reports from its samples (microseconds
// per call): the wall-clock p50 and p99, the size of the seeded store, and
// the process's CPU time for telling a slow call from a busy machine.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvane::bench {

// The process's user and system CPU time so far, in microseconds.
inline double process_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

// Sorts the samples and sets "p50_us", "p99_us" and "seeded_events"; false
// (nothing set) without samples.
inline bool report_percentiles(benchmark::State& st, std::vector<double>& us, std::size_t seeded_events) {
  if (us.empty()) return false;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  };
  st.counters["p50_us"] = at(0.50);
  st.counters["p99_us"] = at(0.99);
  st.counters["seeded_events"] = static_cast<double>(seeded_events);
  return true;
}

}  // namespace orvane::bench
