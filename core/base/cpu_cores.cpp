/*
 * Counts the usable CPUs on the first call and keeps the result.
 */
#include "core/base/cpu_cores.hpp"

#include <sched.h>

#include <algorithm>

namespace orvane {

unsigned usable_cores() {
  static const unsigned cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    // hardware_concurrency() may return 0, so the next line still needs its floor.
    if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(n, 1));
  }();
  return cores;
}

}  // namespace orvane
