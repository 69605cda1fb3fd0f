#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// Fixes malloc's threshold for mapping a block of its own at 1 MB, once, at
// process start. glibc otherwise raises the threshold to the size of every
// large block freed, so that later large buffers (a checkpoint's text, an
// index copy's tables) come from the arenas and stay resident after they
// are freed, kept for a reuse that may never come; mapped blocks go back to
// the system when freed. A fixed threshold also keeps the trim threshold at
// its default, so free memory at an arena's top is given back as well.
// In a build whose executables run on mimalloc (ORVANE_MALLOC) glibc's
// allocator serves nothing; mimalloc is asked for large pages instead.
void tune_process_allocator();

// Large pages from now on only where they come cheap for about `bytes` more
// (the allocator is asked for them or not; with no effect outside mimalloc).
// Where the kernel compacts memory in the fault of a page in a region marked
// for large pages (its THP "defrag" setting) and it has fewer than `bytes`
// free in blocks of a large page, every fault may first migrate pages to make
// one: a start-up that fills gigabytes then takes seconds longer than with
// small pages, whose TLB misses cost less. Where the setting never compacts
// in a fault, or the free blocks suffice, they are asked for, as at start.
void ask_for_large_pages_for(std::uint64_t bytes);

// The bytes /proc/buddyinfo's text says are free in blocks of at least
// `block_bytes`, for pages of `page_bytes`; none when it cannot be read.
std::optional<std::uint64_t> free_bytes_in_blocks(std::string_view buddyinfo, std::uint64_t page_bytes,
                                                  std::uint64_t block_bytes);
// Whether large pages are worth asking for `bytes` more under the kernel's
// THP settings (the texts of /sys/kernel/mm/transparent_hugepage/enabled and
// defrag, the chosen one in brackets) with `free_large` bytes free in
// blocks of a large page (none: unknown, asked for as before).
bool large_pages_worth_asking(std::string_view enabled, std::string_view defrag,
                              std::optional<std::uint64_t> free_large, std::uint64_t bytes);

// Hands back to the system what the calling thread's allocator keeps free.
// mimalloc keeps a block freed on another thread with the heap of the thread
// that allocated it until that thread collects its pages, and a collected
// page's memory committed until that thread's next large allocation: after
// a large release the process would otherwise go on holding it all
// (Runtime::return_freed_memory has every runtime thread call this). glibc's
// allocator trims all its arenas.
void return_freed_memory_here();

}  // namespace orvane
