// The figures a latency benchmark reports from its samples (microseconds
// per call): the wall-clock p50 and p99, the size of the seeded store, and
// the process's CPU time for telling a slow call from a busy machine.
// Latencies is the one helper every latency benchmark times its calls with.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::bench {

// The process's user and system CPU time so far, in microseconds.
inline double process_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

// The sample at `percent` of samples sorted ascending (not empty): the one
// at index floor(n * percent / 100).
inline double percentile_of_sorted(const std::vector<double>& sorted, std::size_t percent) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

// Sorts the samples and sets "p50_us", "p99_us" and "seeded_events"; false
// (nothing set) without samples.
inline bool report_percentiles(benchmark::State& st, std::vector<double>& us, std::size_t seeded_events) {
  if (us.empty()) return false;
  std::sort(us.begin(), us.end());
  st.counters["p50_us"] = percentile_of_sorted(us, 50);
  st.counters["p99_us"] = percentile_of_sorted(us, 99);
  st.counters["seeded_events"] = static_cast<double>(seeded_events);
  return true;
}

// The wall-clock samples of one latency benchmark, in microseconds, and the
// process's CPU time since it was made (made where the timing begins).
class Latencies {
 public:
  using Clock = std::chrono::steady_clock;

  Latencies() : cpu0_(process_cpu_us()) {}

  // One sample: from `start` to `stop(t0)`.
  Clock::time_point start() const { return Clock::now(); }
  void stop(Clock::time_point t0) { add(std::chrono::duration<double, std::micro>(Clock::now() - t0).count()); }
  // A sample timed by other means.
  void add(double us) { us_.push_back(us); }

  bool empty() const { return us_.empty(); }
  std::size_t size() const { return us_.size(); }
  // The first sample taken (the first call pays one-time costs).
  double first() const { return us_.front(); }

  // Sets "p50_us" and "p99_us"; false (nothing set) without samples.
  bool report(benchmark::State& st) {
    if (us_.empty()) return false;
    std::sort(us_.begin(), us_.end());
    st.counters["p50_us"] = percentile_of_sorted(us_, 50);
    st.counters["p99_us"] = percentile_of_sorted(us_, 99);
    return true;
  }
  // The same with "seeded_events".
  bool report(benchmark::State& st, std::size_t seeded_events) { return report_percentiles(st, us_, seeded_events); }
  // One item processed per sample.
  void report_items(benchmark::State& st) const { st.SetItemsProcessed(static_cast<std::int64_t>(us_.size())); }
  // Sets "cpu_us": the process's CPU time per sample since the start.
  void report_cpu(benchmark::State& st) const {
    if (!us_.empty()) st.counters["cpu_us"] = (process_cpu_us() - cpu0_) / static_cast<double>(us_.size());
  }

 private:
  std::vector<double> us_;
  double cpu0_;
};

}  // namespace orvane::bench
