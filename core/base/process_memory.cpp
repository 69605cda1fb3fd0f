#include "core/base/process_memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Bound only in an executable that runs on mimalloc (ORVANE_MALLOC); null in
// every other, which never link it.
#pragma weak mi_option_set_enabled
#pragma weak mi_collect
#define ORVANE_MIMALLOC_OPTIONS 1
#endif

namespace orvane {

namespace {

[[maybe_unused]] std::string read_text(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The chosen word of a sysfs setting: "always [madvise] never" -> "madvise".
std::string_view chosen(std::string_view setting) {
  const auto open = setting.find('[');
  const auto close = setting.find(']', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return setting.substr(open + 1, close - open - 1);
}

}  // namespace

std::optional<std::uint64_t> free_bytes_in_blocks(std::string_view buddyinfo, std::uint64_t page_bytes,
                                                  std::uint64_t block_bytes) {
  if (page_bytes == 0 || block_bytes < page_bytes) return std::nullopt;
  unsigned least = 0;
  while ((page_bytes << least) < block_bytes) ++least;
  std::uint64_t total = 0;
  bool any = false;
  // "Node 0, zone   Normal   5531   4674 ...": a zone's free blocks of each
  // order, from one page up.
  while (!buddyinfo.empty()) {
    const auto end = buddyinfo.find('\n');
    std::string_view line = buddyinfo.substr(0, end);
    buddyinfo = end == std::string_view::npos ? std::string_view() : buddyinfo.substr(end + 1);
    const auto zone = line.find("zone");
    if (zone == std::string_view::npos) continue;
    line.remove_prefix(zone + 4);
    const auto skip_blanks = [&] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    while (!line.empty() && line.front() != ' ' && line.front() != '\t') line.remove_prefix(1);  // its name
    for (unsigned order = 0;; ++order) {
      skip_blanks();
      if (line.empty()) break;
      std::uint64_t count = 0;
      const auto [at, err] = std::from_chars(line.data(), line.data() + line.size(), count);
      if (err != std::errc() || order >= 64) return std::nullopt;
      line.remove_prefix(static_cast<std::size_t>(at - line.data()));
      if (order >= least) total += count * (page_bytes << order);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return total;
}

bool large_pages_worth_asking(std::string_view enabled, std::string_view defrag,
                              std::optional<std::uint64_t> free_large, std::uint64_t bytes) {
  // Asking changes nothing where the kernel never gives them.
  if (chosen(enabled) == "never") return false;
  // Only these compact memory in the fault itself of a region asked for them.
  const std::string_view d = chosen(defrag);
  if (d != "always" && d != "madvise" && d != "defer+madvise") return true;
  return !free_large || *free_large >= bytes;
}

void ask_for_large_pages_for(std::uint64_t bytes) {
#ifdef ORVANE_MIMALLOC_OPTIONS
  if (&mi_option_set_enabled == nullptr) return;
  const long page = sysconf(_SC_PAGESIZE);
  std::uint64_t large = 2u << 20;
  const std::string pmd = read_text("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  std::uint64_t pmd_bytes = 0;
  if (std::from_chars(pmd.data(), pmd.data() + pmd.size(), pmd_bytes).ec == std::errc() && pmd_bytes > 0) {
    large = pmd_bytes;
  }
  const bool worth = large_pages_worth_asking(
      read_text("/sys/kernel/mm/transparent_hugepage/enabled"), read_text("/sys/kernel/mm/transparent_hugepage/defrag"),
      free_bytes_in_blocks(read_text("/proc/buddyinfo"), page > 0 ? static_cast<std::uint64_t>(page) : 4096, large),
      bytes);
  mi_option_set_enabled(mi_option_large_os_pages, worth);
#else
  (void)bytes;
#endif
}

void tune_process_allocator() {
  constexpr int kMapFrom = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapFrom);
#ifdef ORVANE_MIMALLOC_OPTIONS
  // The thing index's maps are walked at random over hundreds of megabytes:
  // in 4 KiB pages most of those steps also miss the TLB. mimalloc then asks
  // for 2 MiB pages where the system grants them (transparent huge pages).
  if (&mi_option_set_enabled != nullptr) mi_option_set_enabled(mi_option_large_os_pages, true);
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
