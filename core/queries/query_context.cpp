#include "core/queries/query_context.hpp"

#include <limits>

namespace orvane {

async::Task<Result<EventLogSnapshot>> load_domain_events(QueryContext& ctx) {
  EventLogCache& cache = ctx.event_log_cache();
  const std::uint64_t generation = ctx.log_generation();
  EventLogSnapshot held = cache.snapshot();
  if (held.generation() != generation) {
    cache.reset(generation);
    held = cache.snapshot();
  }
  std::int64_t after = held.size() == 0 ? std::numeric_limits<std::int64_t>::min() : held.last_seq();
  for (;;) {
    auto page = co_await ctx.read_log_page(after, kLoadPageSize);
    if (!page) co_return fail(std::move(page.error()));
    cache.append(generation, page->events);
    if (page->rows_scanned < kLoadPageSize) break;
    after = page->last_scanned_seq;
  }
  co_return cache.snapshot();
}

}  // namespace orvane
