#pragma once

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

// Hands back to the system what the calling thread's allocator keeps free.
// mimalloc keeps a block freed on another thread with the heap of the thread
// that allocated it until that thread collects its pages, and a collected
// page's memory committed until that thread's next large allocation: after
// a large release the process would otherwise go on holding it all
// (Runtime::return_freed_memory has every runtime thread call this). glibc's
// allocator trims all its arenas.
void return_freed_memory_here();

}  // namespace orvane
