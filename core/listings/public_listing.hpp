#pragma once
// PublicListingPlane: the one object through which the rest of the system
// reaches the public dataset plane. It holds the dataset publisher (whose
// catalog and store also serve the marketplace searches), the public plane
// outbox through which publications and withdrawals are queued, a weak link
// to the engine that carries them out, and what this installation has
// published: the listing last published for each source thing, the record
// of each listing (after a withdrawal, the tombstone that replaced it), and
// the contact capability of each listing (with the relay that holds it) in
// both directions.
//
// Those maps are filled as this process publishes and, at start-up, rebuilt
// from the outbox (restore_from_outbox), whose rows are the history of every
// publication and withdrawal made here: so a thing deleted after a restart
// still withdraws its listing.
//
// Publishing and withdrawing only write the outbox and wake the engine;
// nothing here puts an object or talks to the relay. The publications and
// withdrawals of one source thing take turns (an asynchronous lock per
// thing), so two withdrawals of one listing queue one tombstone and two
// publications of one thing supersede each other in order.
//
// Thread-safe. Each map has its own mutex, held for one lookup or change,
// never across a wait. The searches, lookup_listing, the subject hint
// lookup and emit_form_box_progress block on file and SQL work: callers run
// them on the blocking pool.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/async/env.hpp"
#include "core/async/keyed_lock.hpp"
#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/dataset/hit.hpp"
#include "core/dataset/listing.hpp"
#include "core/dataset/publish.hpp"
#include "core/definition_kernel/flow.hpp"
#include "core/projection/governed_thing_projection.hpp"
#include "core/state/app_state.hpp"
#include "core/store/public_plane_outbox.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::dataset {
class ListingsTable;
}

namespace orvane::listings {

// What the plane wakes after each queued operation: the engine. wake()
// never blocks.
class PlaneWake {
 public:
  virtual ~PlaneWake() = default;
  virtual void wake() = 0;
};

// What a publication of a governed thing is given besides the thing.
struct PublishRequest {
  std::string listing_id;
  std::vector<dataset::ListingDisplayRow> display_rows;
  // The contact capability text ("contact~{id}~{secret}"), its id and the
  // relay it was registered at; all absent when no capability was
  // registered.
  std::optional<std::string> contact_capability;
  std::optional<std::string> capability_id;
  std::optional<std::string> capability_relay_url;
  std::optional<std::string> publisher_public_name_hint;
  std::string published_ts;
};

// What the searches answer while the plane is not ready.
inline constexpr std::string_view kPlaneNotReady =
    "the public listings are not ready yet: their catalog is still being fetched";

class PublicListingPlane final : public ListingPlane {
 public:
  // The marketplace's rows are kept in `listings_table_dir` (surviving a
  // restart), or in memory without one.
  PublicListingPlane(dataset::Publisher publisher, std::shared_ptr<PublicPlaneOutbox> outbox, std::shared_ptr<Env> env,
                     std::optional<std::filesystem::path> listings_table_dir = std::nullopt);

  // Opens the dataset plane under `app_data_dir`/"dataset-plane" from the
  // environment's configuration, sending nothing to an S3 service: such a
  // plane is not ready until pull_initial_catalog has run. Its marketplace
  // rows are kept in the plane's "listings-table" folder. Errors: the plane
  // opener's display text.
  static Result<std::shared_ptr<PublicListingPlane>> open(const std::filesystem::path& app_data_dir,
                                                          std::shared_ptr<PublicPlaneOutbox> outbox,
                                                          std::shared_ptr<Env> env);

  // Replays the outbox's history into the maps, oldest row first, as the
  // publications and withdrawals that made them did; a row whose payload
  // does not read is skipped. The outbox's error text when it cannot be
  // listed.
  async::Task<Result<void>> restore_from_outbox();

  const dataset::Publisher& publisher() const { return publisher_; }

  // False while the S3 store's bucket check and first catalog pull are still
  // to be tried (a failure of theirs is written to standard error and the
  // plane is ready all the same, as open_plane opens it). Until then the
  // searches and lookup_listing answer kPlaneNotReady; publications queue
  // as ever (each put merges the remote catalog first).
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Runs the pull (blocking: on the blocking pool) and makes the plane
  // ready; nothing but that for a plane that was ready.
  void pull_initial_catalog();
  const std::shared_ptr<PublicPlaneOutbox>& outbox() const { return outbox_; }

  void bind_engine(std::weak_ptr<PlaneWake> engine);
  void wake_engine();

  void remember_capability(const std::string& listing_id, CapabilityAt capability);
  void forget_capability_for_listing(const std::string& listing_id);
  // Forgets the listing's capability only when it is `capability_id`.
  void forget_capability_if(const std::string& listing_id, const std::string& capability_id);
  // Exact ids (not trimmed); copies.
  std::optional<std::string> capability_id_for_listing(const std::string& listing_id) const;
  std::optional<CapabilityAt> capability_for_listing(const std::string& listing_id) const;
  std::optional<std::string> listing_id_for_source_thing(const std::string& thing_id) const;
  // The trimmed id; none for a blank one.
  std::optional<dataset::ListingRecord> cached_listing_record(std::string_view listing_id) const;

  // The definition reference names the package "@orvane/economic-intent" at
  // some version.
  static bool may_publish_definition(std::string_view definition_ref);

  // Brings the marketplace's kept rows up to the catalog (start-up runs it in
  // the background; a search that comes meanwhile waits for it). The
  // query's display text on failure.
  Result<void> load_listings() const;

  // The marketplace searches, over the publisher's catalog and store. The
  // query's display text on failure ("catalog: {}", "store: {}",
  // "duckdb: {}").
  Result<std::vector<dataset::MarketplaceHit>> query_near(double lat, double lon, double radius_km,
                                                          std::int64_t limit) const;
  Result<std::vector<dataset::MarketplaceHit>> query_by_subject(std::string_view text, std::int64_t limit) const;
  Result<std::optional<dataset::MarketplaceHit>> lookup_listing(std::string_view listing_id) const;

  // One workflow-run row per FormBox of the run (step ids ascending) as one
  // partition of the workflow-run dataset; nothing for no boxes. The
  // publisher's display text on failure.
  Result<void> emit_form_box_progress(const std::string& run_id, const std::string& definition_id,
                                      const definition_kernel::BoxStatuses& boxes, const std::string& timestamp,
                                      bool completed) const;

  // "{Direction} · {subject}" of a listing this process published (the
  // trimmed id), or none.
  std::optional<std::string> resolve_listing_subject_hint_cached(std::string_view listing_id) const;
  // The same, else from the listings dataset; none when the search fails or
  // finds nothing. Blocks for the search on a cache miss.
  std::optional<std::string> resolve_listing_subject_hint(std::string_view listing_id) const;

  // Queues the record: a "PublishListing" row under its own id, or a
  // "WithdrawListing" row under the id it supersedes, with the listing's
  // capability (a withdrawal revokes it) and the capability a publication
  // revokes once it is stored; then wakes the engine. Errors: "serialize
  // ListingRecord: {}" or the outbox's text. Touches none of the maps.
  async::Task<Result<void>> enqueue_op(dataset::ListingRecord record, PlaneOpKind kind,
                                       std::optional<CapabilityAt> capability,
                                       std::optional<CapabilityAt> revoke = std::nullopt);
  // Queues the revoke of a capability that no queued record will revoke
  // (one left registered by a publication that failed later), and wakes the
  // engine. The outbox's text on failure.
  async::Task<Result<void>> enqueue_revoke(std::string listing_id, std::string source_thing_id,
                                           CapabilityAt capability);
  // ListingPlane: the capability of every listing that still has one is
  // queued for its revoke and forgotten; the listings stay as they are.
  async::Task<Result<void>> revoke_all_capabilities() override;

  // Queues the tombstone of a listing this installation published (by its
  // exact id), with the listing's capability (and its relay) for the engine
  // to revoke, and
  // caches it under the withdrawn id. A listing already withdrawn answers
  // its tombstone and queues nothing. Errors: "unknown listing_id {}", the
  // enqueue's text.
  async::Task<Result<dataset::ListingRecord>> withdraw(std::string listing_id, std::string time);
  // withdraw of the listing last published for the thing. Error: "no local
  // public listing for thing {}".
  async::Task<Result<dataset::ListingRecord>> withdraw_for_source_thing(std::string thing_id, std::string time);
  // withdraw of the thing's listing, when it has one that is not withdrawn
  // yet; none otherwise.
  async::Task<Result<std::optional<dataset::ListingRecord>>> withdraw_if_published(std::string thing_id,
                                                                                   std::string time);
  // ListingPlane: withdraw_if_published, its outcome reduced to an error.
  async::Task<Result<void>> enqueue_withdraw_for_deleted_thing(std::string thing_id, std::string time) override;

  // Builds the record of a governed economic intent, queues it and records
  // it in the maps (superseding the thing's earlier listing, whose
  // capability the queued row revokes once the new record is stored and the
  // plane forgets at once). Errors: "Thing
  // has no pinned definition", "definition {} is not allowed for public
  // listing", the enqueue's text.
  async::Task<Result<dataset::ListingRecord>> publish_from_governed(PublishRequest request, GovernedThing thing,
                                                                    std::shared_ptr<const ThingIndex> index,
                                                                    std::shared_ptr<const GovernedState> governed);

 private:
  // The record's withdrawal with the lock of its source thing held.
  async::Task<Result<dataset::ListingRecord>> withdraw_locked(std::string listing_id, std::string time);
  void cache_record(const std::string& listing_id, dataset::ListingRecord record);
  // Replays one row of the outbox's history.
  void restore_row(const PlaneOutboxRow& row);

  dataset::Publisher publisher_;
  std::atomic<bool> ready_{true};
  // The marketplace's rows, kept between queries.
  std::shared_ptr<dataset::ListingsTable> listings_;
  std::shared_ptr<PublicPlaneOutbox> outbox_;
  std::shared_ptr<Env> env_;
  async::KeyedLock thing_locks_;

  mutable std::mutex engine_mu_;
  std::weak_ptr<PlaneWake> engine_;
  mutable std::mutex listing_by_source_thing_mu_;
  std::unordered_map<std::string, std::string> listing_by_source_thing_;
  mutable std::mutex records_by_listing_mu_;
  std::unordered_map<std::string, dataset::ListingRecord> records_by_listing_;
  mutable std::mutex capability_by_listing_mu_;
  std::unordered_map<std::string, CapabilityAt> capability_by_listing_;
  mutable std::mutex listing_by_capability_mu_;
  std::unordered_map<std::string, std::string> listing_by_capability_;
};

}  // namespace orvane::listings
