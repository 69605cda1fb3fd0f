#include "core/listings/public_listing.hpp"

#include <fmt/format.h>

#include "core/dataset/plane.hpp"
#include "core/dataset/query.hpp"
#include "core/dataset/schemas.hpp"
#include "core/definition_kernel/text.hpp"
#include "core/listings/listing_from_governed.hpp"
#include "core/listings/listing_text.hpp"

namespace orvane::listings {
namespace {

namespace dk = definition_kernel;

constexpr std::string_view kPublishablePrefix = "@orvane/economic-intent@";

}  // namespace

PublicListingPlane::PublicListingPlane(dataset::Publisher publisher, std::shared_ptr<PublicPlaneOutbox> outbox,
                                       std::shared_ptr<Env> env, std::optional<std::filesystem::path> listings_table_dir)
    : publisher_(std::move(publisher)),
      listings_(listings_table_dir ? std::make_shared<dataset::ListingsTable>(std::move(*listings_table_dir))
                                   : std::make_shared<dataset::ListingsTable>()),
      outbox_(std::move(outbox)),
      env_(env ? std::move(env) : system_env()) {}

Result<std::shared_ptr<PublicListingPlane>> PublicListingPlane::open(const std::filesystem::path& app_data_dir,
                                                                     std::shared_ptr<PublicPlaneOutbox> outbox,
                                                                     std::shared_ptr<Env> env) {
  const std::filesystem::path plane_dir = app_data_dir / "dataset-plane";
  auto publisher = dataset::open_plane_unpulled_from_env(plane_dir);
  if (!publisher) return fail(publisher.error().message());
  const bool pulls = publisher->catalog().remote() != nullptr;
  auto plane = std::make_shared<PublicListingPlane>(std::move(*publisher), std::move(outbox), std::move(env),
                                                    plane_dir / dataset::kPlaneListingsTableDir);
  if (pulls) plane->ready_.store(false, std::memory_order_release);
  return plane;
}

void PublicListingPlane::pull_initial_catalog() {
  if (ready()) return;
  dataset::initial_catalog_pull(publisher_);
  ready_.store(true, std::memory_order_release);
}

async::Task<Result<void>> PublicListingPlane::restore_from_outbox() {
  auto list = outbox_->list_all();
  auto rows = co_await std::move(list);
  if (!rows) co_return fail(std::move(rows.error()));
  for (const PlaneOutboxRow& row : *rows) restore_row(row);
  co_return Result<void>{};
}

void PublicListingPlane::restore_row(const PlaneOutboxRow& row) {
  if (row.op_kind == PlaneOpKind::RevokeCapability) {
    // Queued for its revoke: no later withdrawal carries it again.
    if (auto target = row.revoke_target()) forget_capability_if(row.listing_id, target->capability_id);
    return;
  }
  auto record = dataset::ListingRecord::from_json(row.payload_json);
  if (!record) return;
  if (row.op_kind == PlaneOpKind::PublishListing) {
    {
      std::lock_guard lock(listing_by_source_thing_mu_);
      listing_by_source_thing_[row.source_thing_id] = row.listing_id;
    }
    // The superseded listing's capability went with this row.
    if (auto target = row.revoke_target(); target && record->supersedes_listing_id) {
      forget_capability_if(*record->supersedes_listing_id, target->capability_id);
    }
    cache_record(row.listing_id, std::move(*record));
    if (row.capability_id) remember_capability(row.listing_id, {*row.capability_id, row.capability_relay_url});
    return;
  }
  // A withdrawal's row is filed under the withdrawn listing; its payload is
  // the tombstone.
  cache_record(row.listing_id, std::move(*record));
  if (row.capability_id && row.revoke_acked) forget_capability_for_listing(row.listing_id);
}

void PublicListingPlane::bind_engine(std::weak_ptr<PlaneWake> engine) {
  std::lock_guard lock(engine_mu_);
  engine_ = std::move(engine);
}

void PublicListingPlane::wake_engine() {
  std::shared_ptr<PlaneWake> engine;
  {
    std::lock_guard lock(engine_mu_);
    engine = engine_.lock();
  }
  if (engine) engine->wake();
}

void PublicListingPlane::remember_capability(const std::string& listing_id, CapabilityAt capability) {
  const std::string capability_id = capability.capability_id;
  {
    std::lock_guard lock(capability_by_listing_mu_);
    capability_by_listing_.insert_or_assign(listing_id, std::move(capability));
  }
  std::lock_guard lock(listing_by_capability_mu_);
  listing_by_capability_[capability_id] = listing_id;
}

void PublicListingPlane::forget_capability_for_listing(const std::string& listing_id) {
  std::optional<std::string> removed;
  {
    std::lock_guard lock(capability_by_listing_mu_);
    auto it = capability_by_listing_.find(listing_id);
    if (it == capability_by_listing_.end()) return;
    removed = std::move(it->second.capability_id);
    capability_by_listing_.erase(it);
  }
  std::lock_guard lock(listing_by_capability_mu_);
  listing_by_capability_.erase(*removed);
}

void PublicListingPlane::forget_capability_if(const std::string& listing_id, const std::string& capability_id) {
  {
    std::lock_guard lock(capability_by_listing_mu_);
    auto it = capability_by_listing_.find(listing_id);
    if (it == capability_by_listing_.end() || it->second.capability_id != capability_id) return;
    capability_by_listing_.erase(it);
  }
  std::lock_guard lock(listing_by_capability_mu_);
  listing_by_capability_.erase(capability_id);
}

std::optional<std::string> PublicListingPlane::capability_id_for_listing(const std::string& listing_id) const {
  auto capability = capability_for_listing(listing_id);
  if (!capability) return std::nullopt;
  return std::move(capability->capability_id);
}

std::optional<CapabilityAt> PublicListingPlane::capability_for_listing(const std::string& listing_id) const {
  std::lock_guard lock(capability_by_listing_mu_);
  auto it = capability_by_listing_.find(listing_id);
  if (it == capability_by_listing_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> PublicListingPlane::listing_id_for_source_thing(const std::string& thing_id) const {
  std::lock_guard lock(listing_by_source_thing_mu_);
  auto it = listing_by_source_thing_.find(thing_id);
  if (it == listing_by_source_thing_.end()) return std::nullopt;
  return it->second;
}

std::optional<dataset::ListingRecord> PublicListingPlane::cached_listing_record(std::string_view listing_id) const {
  const std::string_view id = dk::trim_white_space(listing_id);
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(records_by_listing_mu_);
  auto it = records_by_listing_.find(std::string(id));
  if (it == records_by_listing_.end()) return std::nullopt;
  return it->second;
}

void PublicListingPlane::cache_record(const std::string& listing_id, dataset::ListingRecord record) {
  std::lock_guard lock(records_by_listing_mu_);
  records_by_listing_.insert_or_assign(listing_id, std::move(record));
}

bool PublicListingPlane::may_publish_definition(std::string_view definition_ref) {
  return definition_ref.starts_with(kPublishablePrefix);
}

Result<void> PublicListingPlane::load_listings() const {
  if (auto loaded = listings_->refresh(publisher_.catalog(), publisher_.store()); !loaded) {
    return fail(loaded.error().message());
  }
  return {};
}

Result<std::vector<dataset::MarketplaceHit>> PublicListingPlane::query_near(double lat, double lon, double radius_km,
                                                                            std::int64_t limit) const {
  if (!ready()) return fail(std::string(kPlaneNotReady));
  dataset::MarketplaceQuery query(publisher_.catalog(), publisher_.store(), listings_.get());
  auto hits = query.near(lat, lon, radius_km, limit);
  if (!hits) return fail(hits.error().message());
  return std::move(*hits);
}

Result<std::vector<dataset::MarketplaceHit>> PublicListingPlane::query_by_subject(std::string_view text,
                                                                                  std::int64_t limit) const {
  if (!ready()) return fail(std::string(kPlaneNotReady));
  dataset::MarketplaceQuery query(publisher_.catalog(), publisher_.store(), listings_.get());
  auto hits = query.by_subject(text, limit);
  if (!hits) return fail(hits.error().message());
  return std::move(*hits);
}

Result<std::optional<dataset::MarketplaceHit>> PublicListingPlane::lookup_listing(std::string_view listing_id) const {
  if (!ready()) return fail(std::string(kPlaneNotReady));
  dataset::MarketplaceQuery query(publisher_.catalog(), publisher_.store(), listings_.get());
  auto hit = query.by_listing_id(listing_id);
  if (!hit) return fail(hit.error().message());
  return std::move(*hit);
}

Result<void> PublicListingPlane::emit_form_box_progress(const std::string& run_id, const std::string& definition_id,
                                                        const dk::BoxStatuses& boxes, const std::string& timestamp,
                                                        bool completed) const {
  if (boxes.empty()) return {};
  std::vector<dataset::AnalyticsWorkflowRunRow> rows;
  rows.reserve(boxes.size());
  for (const auto& [step_id, status] : boxes) {
    rows.push_back(dataset::AnalyticsWorkflowRunRow{
        .run_id = run_id,
        .definition_id = definition_id,
        .definition_version = 1,
        .started_ts = timestamp,
        .completed_ts = completed ? std::optional<std::string>(timestamp) : std::nullopt,
        .status = completed ? "completed" : "running",
        .form_box_id = step_id,
        .form_status = std::string(dk::form_box_status_tag(status)),
    });
  }
  auto put = publisher_.publish_workflow_runs(rows);
  if (!put) return fail(put.error().message());
  return {};
}

std::optional<std::string> PublicListingPlane::resolve_listing_subject_hint_cached(std::string_view listing_id) const {
  auto record = cached_listing_record(listing_id);
  if (!record) return std::nullopt;
  return format_listing_subject_hint(record->direction, record->subject_text);
}

std::optional<std::string> PublicListingPlane::resolve_listing_subject_hint(std::string_view listing_id) const {
  const std::string_view id = dk::trim_white_space(listing_id);
  if (id.empty()) return std::nullopt;
  if (auto cached = resolve_listing_subject_hint_cached(id)) return cached;
  auto hit = lookup_listing(id);
  if (!hit || !*hit) return std::nullopt;
  return format_listing_subject_hint((*hit)->direction, (*hit)->subject_text);
}

async::Task<Result<void>> PublicListingPlane::enqueue_op(dataset::ListingRecord record, PlaneOpKind kind,
                                                         std::optional<CapabilityAt> capability,
                                                         std::optional<CapabilityAt> revoke) {
  std::string op_id = env_->new_uuid();
  std::string payload = record.to_json();
  std::string listing_id = kind == PlaneOpKind::WithdrawListing && record.supersedes_listing_id
                               ? *record.supersedes_listing_id
                               : record.listing_id;
  std::optional<std::string> capability_id;
  std::optional<std::string> relay_url;
  if (capability) {
    capability_id = std::move(capability->capability_id);
    relay_url = std::move(capability->relay_url);
  }
  auto insert =
      outbox_->insert_pending(std::move(op_id), kind, std::move(listing_id), record.source_thing_id, std::move(payload),
                              std::move(capability_id), std::move(relay_url), std::move(revoke));
  auto inserted = co_await std::move(insert);
  if (!inserted) co_return fail(std::move(inserted.error()));
  wake_engine();
  co_return Result<void>{};
}

async::Task<Result<void>> PublicListingPlane::enqueue_revoke(std::string listing_id, std::string source_thing_id,
                                                             CapabilityAt capability) {
  auto insert = outbox_->insert_revoke(env_->new_uuid(), std::move(listing_id), std::move(source_thing_id),
                                       std::move(capability));
  if (auto inserted = co_await std::move(insert); !inserted) co_return fail(std::move(inserted.error()));
  wake_engine();
  co_return Result<void>{};
}

async::Task<Result<void>> PublicListingPlane::revoke_all_capabilities() {
  std::vector<std::pair<std::string, CapabilityAt>> held;
  {
    std::lock_guard lock(capability_by_listing_mu_);
    held.assign(capability_by_listing_.begin(), capability_by_listing_.end());
  }
  for (auto& [listing_id, capability] : held) {
    std::string source_thing_id;
    if (auto record = cached_listing_record(listing_id)) source_thing_id = record->source_thing_id;
    const std::string capability_id = capability.capability_id;
    auto enqueue = enqueue_revoke(listing_id, std::move(source_thing_id), std::move(capability));
    if (auto queued = co_await std::move(enqueue); !queued) co_return fail(std::move(queued.error()));
    forget_capability_if(listing_id, capability_id);
  }
  co_return Result<void>{};
}

async::Task<Result<dataset::ListingRecord>> PublicListingPlane::withdraw(std::string listing_id, std::string time) {
  std::optional<dataset::ListingRecord> record;
  {
    std::lock_guard lock(records_by_listing_mu_);
    if (auto it = records_by_listing_.find(listing_id); it != records_by_listing_.end()) record = it->second;
  }
  if (!record) co_return fail(fmt::format("unknown listing_id {}", listing_id));
  auto lock_task = thing_locks_.acquire(record->source_thing_id);
  auto guard = co_await std::move(lock_task);
  auto task = withdraw_locked(std::move(listing_id), std::move(time));
  co_return co_await std::move(task);
}

async::Task<Result<dataset::ListingRecord>> PublicListingPlane::withdraw_locked(std::string listing_id,
                                                                                std::string time) {
  std::optional<dataset::ListingRecord> record;
  {
    std::lock_guard lock(records_by_listing_mu_);
    if (auto it = records_by_listing_.find(listing_id); it != records_by_listing_.end()) record = it->second;
  }
  if (!record) co_return fail(fmt::format("unknown listing_id {}", listing_id));
  if (record->tombstone) co_return std::move(*record);
  std::optional<CapabilityAt> capability = capability_for_listing(listing_id);
  dataset::ListingRecord tombstone = dataset::ListingRecord::tombstone_of(env_->new_uuid(), *record, std::move(time));
  auto enqueue = enqueue_op(tombstone, PlaneOpKind::WithdrawListing, std::move(capability));
  if (auto queued = co_await std::move(enqueue); !queued) co_return fail(std::move(queued.error()));
  cache_record(record->listing_id, tombstone);
  co_return tombstone;
}

async::Task<Result<dataset::ListingRecord>> PublicListingPlane::withdraw_for_source_thing(std::string thing_id,
                                                                                          std::string time) {
  auto listing_id = listing_id_for_source_thing(thing_id);
  if (!listing_id) co_return fail(fmt::format("no local public listing for thing {}", thing_id));
  auto task = withdraw(std::move(*listing_id), std::move(time));
  co_return co_await std::move(task);
}

async::Task<Result<std::optional<dataset::ListingRecord>>> PublicListingPlane::withdraw_if_published(
    std::string thing_id, std::string time) {
  if (!listing_id_for_source_thing(thing_id)) co_return std::optional<dataset::ListingRecord>{};
  auto lock_task = thing_locks_.acquire(thing_id);
  auto guard = co_await std::move(lock_task);
  // Looked up again under the lock: a publication may have superseded it.
  auto listing_id = listing_id_for_source_thing(thing_id);
  if (!listing_id) co_return std::optional<dataset::ListingRecord>{};
  if (auto cached = cached_listing_record(*listing_id); cached && cached->tombstone) {
    co_return std::optional<dataset::ListingRecord>{};
  }
  auto task = withdraw_locked(std::move(*listing_id), std::move(time));
  auto tombstone = co_await std::move(task);
  if (!tombstone) co_return fail(std::move(tombstone.error()));
  co_return std::optional<dataset::ListingRecord>(std::move(*tombstone));
}

async::Task<Result<void>> PublicListingPlane::enqueue_withdraw_for_deleted_thing(std::string thing_id,
                                                                                 std::string time) {
  auto task = withdraw_if_published(std::move(thing_id), std::move(time));
  auto withdrawn = co_await std::move(task);
  if (!withdrawn) co_return fail(std::move(withdrawn.error()));
  co_return Result<void>{};
}

async::Task<Result<dataset::ListingRecord>> PublicListingPlane::publish_from_governed(
    PublishRequest request, GovernedThing thing, std::shared_ptr<const ThingIndex> index,
    std::shared_ptr<const GovernedState> governed) {
  auto definition_ref = thing.definition_ref();
  if (!definition_ref) co_return fail("Thing has no pinned definition");
  if (!may_publish_definition(*definition_ref)) {
    co_return fail(fmt::format("definition {} is not allowed for public listing", *definition_ref));
  }
  auto lock_task = thing_locks_.acquire(thing.thing_id);
  auto guard = co_await std::move(lock_task);
  const std::optional<std::string> superseded = listing_id_for_source_thing(thing.thing_id);
  // The superseded listing can be answered no more once this one is stored.
  std::optional<CapabilityAt> revoke = superseded ? capability_for_listing(*superseded) : std::nullopt;
  dataset::ListingRecord record =
      build_listing_record(thing, *index, governed.get(),
                           ListingInputs{.listing_id = request.listing_id,
                                         .definition_ref = std::move(*definition_ref),
                                         .published_ts = std::move(request.published_ts),
                                         .display_rows = std::move(request.display_rows),
                                         .contact_capability = std::move(request.contact_capability),
                                         .publisher_public_name_hint = std::move(request.publisher_public_name_hint),
                                         .supersedes_listing_id = superseded});
  std::optional<CapabilityAt> own;
  if (request.capability_id) own = CapabilityAt{*request.capability_id, request.capability_relay_url};
  auto enqueue = enqueue_op(record, PlaneOpKind::PublishListing, own, revoke);
  if (auto queued = co_await std::move(enqueue); !queued) co_return fail(std::move(queued.error()));
  {
    std::lock_guard lock(listing_by_source_thing_mu_);
    listing_by_source_thing_[thing.thing_id] = record.listing_id;
  }
  if (revoke) forget_capability_if(*superseded, revoke->capability_id);
  cache_record(record.listing_id, record);
  if (own) remember_capability(record.listing_id, std::move(*own));
  co_return record;
}

}  // namespace orvane::listings
