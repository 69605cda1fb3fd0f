#pragma once
// StoreQueryContext: the QueryContext of a running application, over the
// event store, the thing index projection and the runtime paths it is given.
// The application state builds one and hands it to handle_query; it needs
// nothing of the command side, so the query layer stays below it.
//
// The log generation moves on every wipe or purge the store announces; the
// announcement is sent before the wipe or purge returns, so a query started
// afterwards never folds a cached event that is gone.
//
// Thread-safe; shared by every query task.

#include <memory>
#include <mutex>
#include <string>

#include "core/async/broadcast.hpp"
#include "core/host/host.hpp"
#include "core/projection/thing_index_projection.hpp"
#include "core/queries/query_context.hpp"
#include "core/store/event_store.hpp"

namespace orvane {

class StoreQueryContext final : public QueryContext {
 public:
  // `paths` may be null (no data directory: the welcome flag reads false).
  // `engines` answer the kinds the query layer has no case of; `appearance`
  // may be empty (no governed-thing engine); `blobs` may be null (no blob
  // store: no photo's full image is local).
  StoreQueryContext(std::string install_id, std::shared_ptr<EventStore> store,
                    std::shared_ptr<projection::ThingIndexProjection> projection,
                    std::shared_ptr<const host::RuntimePaths> paths,
                    std::vector<std::shared_ptr<QueryEngine>> engines = {}, GovernedAppearanceFn appearance = {},
                    std::shared_ptr<const BlobPresence> blobs = nullptr);

  std::string_view install_id() const override { return install_id_; }
  async::Task<Result<std::vector<StoredDomainEvent>>> read_after_sequence(std::int64_t after_seq,
                                                                          std::int64_t limit) override;
  async::Task<Result<LogPage>> read_log_page(std::int64_t after_seq, std::int64_t limit) override;
  async::Task<Result<std::vector<StoredDomainEvent>>> read_by_thing_id(std::string thing_id) override;
  std::uint64_t log_generation() override;
  EventLogCache& event_log_cache() override { return cache_; }
  ThingViewCache& thing_view_cache() override { return views_; }
  ChatPreviewIndex& chat_preview_index() override { return chats_; }
  async::Task<std::shared_ptr<const ThingIndex>> thing_index() override;
  std::int64_t last_applied_seq() const override;
  async::Task<bool> wait_until_caught_up(std::chrono::milliseconds limit) override;
  Result<std::filesystem::path> app_data_dir() const override;
  const BlobPresence& blobs() const override { return blobs_ ? *blobs_ : no_blobs_; }
  std::span<const std::shared_ptr<QueryEngine>> query_engines() const override { return engines_; }
  async::Task<Result<std::unique_ptr<AppearanceSource>>> governed_appearance() override;

 private:
  const std::string install_id_;
  const std::shared_ptr<EventStore> store_;
  const std::shared_ptr<projection::ThingIndexProjection> projection_;
  const std::shared_ptr<const host::RuntimePaths> paths_;
  const std::vector<std::shared_ptr<QueryEngine>> engines_;
  const GovernedAppearanceFn appearance_;
  std::mutex generation_mu_;
  async::BroadcastReceiver<EventStoreInvalidation> invalidations_;
  std::uint64_t generation_ = 1;
  EventLogCache cache_;
  ThingViewCache views_;
  ChatPreviewIndex chats_;
  const std::shared_ptr<const BlobPresence> blobs_;
  NoLocalBlobs no_blobs_;
};

}  // namespace orvane
