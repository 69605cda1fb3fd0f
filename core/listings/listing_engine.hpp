#pragma once
// ListingEngine: the public listing plane's commands and queries, plugged
// into AppState as a CommandEngine (PublishPublicListing,
// WithdrawPublicListing, WithdrawPublicListingForThing) and a QueryEngine
// (MarketplaceListingsNear, MarketplaceListingsBySubject); and the plane's
// adapters for the deal code (listing lookups) and for ApplySubjectChange
// (the FormBox progress writer).
//
// open_listing_plane composes the plane in its start-up order: the outbox,
// the plane (its maps rebuilt from the outbox), the engine bound to the
// plane and started.
//
// Thread-safe; shared by every command and query task.

#include <filesystem>
#include <memory>

#include "core/governed/governed_creation.hpp"
#include "core/listings/contact_capabilities.hpp"
#include "core/listings/public_listing.hpp"
#include "core/listings/public_plane_engine.hpp"
#include "core/processes/listing_lookups.hpp"
#include "core/queries/query_engine.hpp"
#include "core/state/app_state.hpp"

namespace orvane::people {
class PeopleEngine;
}

namespace orvane::listings {

// Answers of the commands, keys sorted:
//   PublishPublicListing: {"contactCapabilityId" (the capability text or
//     null), "datasetId": "marketplace.listings.v1", "direction",
//     "listingId", "publisherPublicNameHint" (or null), "sourceThingId",
//     "subjectText" (or null), "tombstone": false}
//   WithdrawPublicListing: {"listingId" (the tombstone's), "supersedesListingId",
//     "tombstone": true}; WithdrawPublicListingForThing adds "sourceThingId".
// The queries answer {"items": [hits]}; "radius_km must be positive" for a
// radius that is not above 0. Limits default to 50 and stop at 200.
class ListingEngine final : public CommandEngine, public QueryEngine {
 public:
  struct Options {
    std::shared_ptr<PublicListingPlane> plane;
    // Held for the life of the state: the engine's task holds it only
    // while a cycle runs.
    std::shared_ptr<PublicPlaneEngine> engine;
    governed::GovernedDeps governed;
    // The people tree for the Me person's display name; none: no name.
    std::shared_ptr<people::PeopleEngine> people;
    // None: listings are published without a contact capability.
    std::shared_ptr<ContactCapabilities> capabilities;
  };

  explicit ListingEngine(Options options) : options_(std::move(options)) {}

  const std::shared_ptr<PublicListingPlane>& plane() const { return options_.plane; }

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;
  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

 private:
  Options options_;
};

// The plane as the deal code reads it: the records this installation
// published, and the listings dataset (searched on the blocking pool).
std::shared_ptr<const processes::ListingLookups> listing_lookups(std::shared_ptr<const PublicListingPlane> plane);
// The plane's writer of workflow-run analytics.
std::shared_ptr<processes::FormBoxProgressSink> form_box_progress_sink(std::shared_ptr<const PublicListingPlane> plane);

struct ListingPlaneParts {
  std::shared_ptr<PublicPlaneOutbox> outbox;
  std::shared_ptr<PublicListingPlane> plane;
  std::shared_ptr<PublicPlaneEngine> engine;
};

struct ListingPlaneOptions {
  std::filesystem::path app_data_dir;
  std::shared_ptr<Env> env;
  std::shared_ptr<ContactCapabilities> capabilities;
  std::shared_ptr<sync::SyncTasks> tasks;
  EngineLimits limits{};
};

// Opens "public_plane_outbox.sqlite3" and the plane under
// "dataset-plane", rebuilds the plane's maps from the outbox, and creates,
// binds and starts the engine on `runtime`. An S3 store's first catalog
// pull runs meanwhile on the blocking pool, a member of `tasks`, with the
// plane not ready until it is done. Blocks its caller (on local files
// only), which must not be a thread of `runtime`. Errors: the outbox's, the plane opener's,
// or "public plane outbox: {}" when its history cannot be read.
Result<ListingPlaneParts> open_listing_plane(async::Runtime& runtime, ListingPlaneOptions options);

// Sets the plane as `state.listing_plane`, installs the ListingEngine in
// the state's command and query engines, and binds the engine to the state.
std::shared_ptr<ListingEngine> install_listing_engine(std::shared_ptr<AppState> state, ListingPlaneParts parts,
                                                      governed::GovernedDeps governed,
                                                      std::shared_ptr<people::PeopleEngine> people,
                                                      std::shared_ptr<ContactCapabilities> capabilities);

}  // namespace orvane::listings
