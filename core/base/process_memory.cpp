#include "core/base/process_memory.hpp"

#include <malloc.h>

namespace orvane {

void tune_process_allocator() {
  constexpr int kMapFrom = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapFrom);
}

}  // namespace orvane
