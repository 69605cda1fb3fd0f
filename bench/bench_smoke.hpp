// The smoke mode every benchmark has, so that none rots: with
// ORVANE_BENCH_SMOKE=1 in the environment (as the bench_smoke_* ctests run
// them) a binary seeds a tiny data set and runs each benchmark once. Its
// figures mean nothing; it only shows the benchmark still runs through.
// The ctest also passes --benchmark_min_time=0.000001, so the benchmarks
// whose iterations the library chooses run once too.
#pragma once

#include <cstdlib>
#include <string_view>

namespace orvane::bench {

inline bool smoke() {
  static const bool on = [] {
    const char* v = std::getenv("ORVANE_BENCH_SMOKE");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return on;
}

// `full` in a measuring run, `tiny` in a smoke run.
template <class T>
T sized(T full, T tiny) {
  return smoke() ? tiny : full;
}

// The iterations a benchmark pins: one in a smoke run.
inline int rounds(int n) { return smoke() ? 1 : n; }

// A benchmark's own minimum time: the least there is in a smoke run.
inline double min_time(double seconds) { return smoke() ? 1e-6 : seconds; }

}  // namespace orvane::bench
