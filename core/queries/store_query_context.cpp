/*
 * Serves the query layer's reads by passing them on to the event store, the thing index projection
 * and the runtime paths, and reduces a store error to its message text. log_generation instead
 * keeps a count of its own, fed by the invalidation channel that the constructor subscribes to.
 */
#include "core/queries/store_query_context.hpp"

namespace orvane {

// Members are initialised in the order the class declares them, so invalidations_ must stay
// declared after store_: the subscription goes through the member, the argument having been moved
// from by then. `store` must not be null, as it is dereferenced here.
StoreQueryContext::StoreQueryContext(std::string install_id, std::shared_ptr<EventStore> store,
                                     std::shared_ptr<projection::ThingIndexProjection> projection,
                                     std::shared_ptr<const host::RuntimePaths> paths,
                                     std::vector<std::shared_ptr<QueryEngine>> engines, GovernedAppearanceFn appearance,
                                     std::shared_ptr<const BlobPresence> blobs)
    : install_id_(std::move(install_id)),
      store_(std::move(store)),
      projection_(std::move(projection)),
      paths_(std::move(paths)),
      engines_(std::move(engines)),
      appearance_(std::move(appearance)),
      invalidations_(store_->subscribe_invalidation()),
      blobs_(std::move(blobs)) {}

async::Task<Result<std::vector<StoredDomainEvent>>> StoreQueryContext::read_after_sequence(std::int64_t after_seq,
                                                                                           std::int64_t limit) {
  auto events = co_await store_->read_after_sequence(after_seq, limit);
  if (!events) co_return fail(events.error().message());
  co_return std::move(*events);
}

async::Task<Result<LogPage>> StoreQueryContext::read_log_page(std::int64_t after_seq, std::int64_t limit) {
  auto page = co_await store_->read_page_after_sequence(after_seq, limit, false);
  if (!page) co_return fail(page.error().message());
  co_return LogPage{.events = std::move(page->events),
                    .rows_scanned = page->rows_scanned,
                    .last_scanned_seq = page->last_scanned_seq};
}

async::Task<Result<std::vector<StoredDomainEvent>>> StoreQueryContext::read_by_thing_id(std::string thing_id) {
  auto events = co_await store_->read_by_thing_id(std::move(thing_id));
  if (!events) co_return fail(events.error().message());
  co_return std::move(*events);
}

std::uint64_t StoreQueryContext::log_generation() {
  // One lock covers the drain and the count, so concurrent query tasks cannot interleave them. The
  // count starts at 1: with two ordinary notices pending this returns 3, and a further call with
  // none pending returns 3 again.
  std::lock_guard lock(generation_mu_);
  // Any notice counts, a lag notice too (it stands for missed invalidations),
  // and so does a closed channel, after which nothing can be trusted.
  for (;;) {
    const auto notice = invalidations_.try_take();
    if (!notice.has_value()) break;
    ++generation_;
    // Stop at Closed: a receiver that goes on reporting it would keep this loop running with the
    // lock held.
    if (std::holds_alternative<async::Closed>(*notice)) break;
  }
  return generation_;
}

async::Task<std::shared_ptr<const ThingIndex>> StoreQueryContext::thing_index() { co_return projection_->get(); }

std::int64_t StoreQueryContext::last_applied_seq() const { return projection_->last_applied_seq(); }

async::Task<bool> StoreQueryContext::wait_until_caught_up(std::chrono::milliseconds limit) {
  return projection_->wait_until_caught_up(store_, limit);
}

Result<std::filesystem::path> StoreQueryContext::app_data_dir() const {
  if (!paths_) return fail("no data directory");
  return paths_->app_data_dir();
}

async::Task<Result<std::unique_ptr<AppearanceSource>>> StoreQueryContext::governed_appearance() {
  // With no function set the result is a success holding a null pointer, not an error, so a caller
  // has to check the pointer as well as the result.
  if (!appearance_) co_return std::unique_ptr<AppearanceSource>();
  auto task = appearance_();
  co_return co_await std::move(task);
}

}  // namespace orvane
