#include "core/app/app_query_context.hpp"

#include "core/blobs/blob_store.hpp"
#include "core/queries/store_query_context.hpp"

namespace orvane {

namespace {

// Whether a photo's full image is on this device, from the blob folder.
class StoreBlobPresence final : public BlobPresence {
 public:
  explicit StoreBlobPresence(std::shared_ptr<const blobs::BlobStore> store) : store_(std::move(store)) {}
  bool has_local(std::string_view content_hash) const override { return store_->has_local(content_hash); }

 private:
  std::shared_ptr<const blobs::BlobStore> store_;
};

}  // namespace

std::shared_ptr<QueryContext> make_app_query_context(const AppState& state, GovernedAppearanceFn appearance) {
  std::shared_ptr<const BlobPresence> blobs;
  if (state.blob_store) blobs = std::make_shared<StoreBlobPresence>(state.blob_store);
  return std::make_shared<StoreQueryContext>(state.install_id, state.event_store, state.thing_index,
                                             state.runtime_paths, state.query_engines, std::move(appearance),
                                             std::move(blobs));
}

}  // namespace orvane
