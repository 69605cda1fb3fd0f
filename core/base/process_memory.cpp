#include "core/base/process_memory.hpp"

#include <malloc.h>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Bound only in an executable that runs on mimalloc (ORVANE_MALLOC); null in
// every other, which never link it.
#pragma weak mi_option_enable
#pragma weak mi_collect
#define ORVANE_MIMALLOC_OPTIONS 1
#endif

namespace orvane {

void tune_process_allocator() {
  constexpr int kMapFrom = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapFrom);
#ifdef ORVANE_MIMALLOC_OPTIONS
  // The thing index's maps are walked at random over hundreds of megabytes:
  // in 4 KiB pages most of those steps also miss the TLB. mimalloc then asks
  // for 2 MiB pages where the system grants them (transparent huge pages).
  if (&mi_option_enable != nullptr) mi_option_enable(mi_option_large_os_pages);
#endif
}

void return_freed_memory_here() {
#ifdef ORVANE_MIMALLOC_OPTIONS
  if (&mi_collect != nullptr) {
    mi_collect(true);
    return;
  }
#endif
  malloc_trim(0);
}

}  // namespace orvane
