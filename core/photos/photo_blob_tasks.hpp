#pragma once
// The photo blobs' background tasks: a sync task per blob (started by
// SyncPhotoBlob, by hydration, and by the import of a received
// PhotoBlobLinked), an upload task per new photo (started by AddPhotoThing
// and by the relay's acknowledgement of its PhotoBlobLinked), and the
// hydration of a collection (started by HydrateCollectionPhotoBlobs, a join
// and each confirmed "joined"). Attempts follow kPhotoBlobRetryDelays; the
// outcome reaches the UI only as "photo:blob-sync-done",
// "photo:blob-sync-error", "photo:upload-done" and "photo:upload-error".
//
// Bounded: at most `max_transfers` attempts (4 by default) run at once on
// the device, whatever started them; the others wait their turn. Every HTTP
// call has its time-outs (BlobHttpTimeouts). Each task holds its state until
// it ends; when the replication group stops or the runtime shuts down, a
// task waiting for its next try or for a transfer slot ends at once.
//
// Thread-safe; the spawn calls return at once.

#include <array>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/photos/blob_http.hpp"
#include "core/relay/relay_services.hpp"
#include "core/state/app_state.hpp"
#include "core/sync/import_pipeline.hpp"
#include "core/sync/sync_engine.hpp"
#include "core/sync/sync_tasks.hpp"

namespace orvane::async {
class Runtime;
}

namespace orvane::photos {

inline constexpr std::array<std::chrono::milliseconds, 7> kPhotoBlobRetryDelays = {
    std::chrono::milliseconds(0),     std::chrono::milliseconds(1000),  std::chrono::milliseconds(3000),
    std::chrono::milliseconds(10000), std::chrono::milliseconds(30000), std::chrono::milliseconds(60000),
    std::chrono::milliseconds(120000)};
inline constexpr std::size_t kMaxConcurrentTransfers = 4;

// A counting semaphore for tasks: at most `capacity` holders, the others
// suspended in arrival order. Thread-safe.
class TransferSlots {
 public:
  explicit TransferSlots(std::size_t capacity) : capacity_(capacity) {}

  class Slot {
   public:
    Slot() = default;
    explicit Slot(TransferSlots* owner) : owner_(owner) {}
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_) owner_->release();
    }

   private:
    TransferSlots* owner_ = nullptr;
  };
  class Awaiter {
   public:
    explicit Awaiter(TransferSlots& s) : s_(s) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h);
    Slot await_resume() { return Slot(&s_); }

   private:
    TransferSlots& s_;
  };
  Awaiter acquire() { return Awaiter(*this); }

  std::size_t in_use() const;
  // The most holders there ever were at once (for tests).
  std::size_t peak() const;

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    async::Runtime* runtime;
  };
  void release();
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
  std::deque<Waiter> waiters_;
};

struct PhotoBlobTaskOptions {
  async::Runtime* runtime = nullptr;  // where tasks run; the caller's when null
  std::vector<std::chrono::milliseconds> retry_delays{kPhotoBlobRetryDelays.begin(), kPhotoBlobRetryDelays.end()};
  std::size_t max_transfers = kMaxConcurrentTransfers;
  BlobHttpTimeouts timeouts{};
};

class PhotoBlobTasks final : public sync::PhotoBlobSync,
                             public sync::PhotoBlobUploads,
                             public relay::PhotoBlobHydration,
                             public std::enable_shared_from_this<PhotoBlobTasks> {
 public:
  explicit PhotoBlobTasks(PhotoBlobTaskOptions options);

  // The state hydration runs against (the relay's "joined" names only a
  // collection). Until bound, hydration starts nothing.
  void bind(std::weak_ptr<AppState> state);
  // The replication group the tasks join (their waits end when it stops);
  // none by default.
  void set_group(std::shared_ptr<sync::SyncTasks> group);
  std::shared_ptr<sync::SyncTasks> group() const;

  void spawn_sync_photo_blob_for_thing(std::shared_ptr<AppState> state, std::string things_collection_id,
                                       std::string content_hash, std::string thing_id) override;
  // The same with an optional thing id (SyncPhotoBlob, hydration).
  void spawn_sync(std::shared_ptr<AppState> state, std::string things_collection_id, std::string content_hash,
                  std::optional<std::string> thing_id);
  void spawn_upload_photo_blob_with_retries(std::shared_ptr<AppState> state, std::string things_collection_id,
                                            std::string content_hash, std::string thing_id) override;
  void spawn_hydrate_collection_photo_blobs(std::string things_collection_id) override;
  // Hydration against a given state; answers how many sync tasks it started.
  std::size_t hydrate(std::shared_ptr<AppState> state, const std::string& things_collection_id);

  const TransferSlots& slots() const { return slots_; }
  TransferSlots& slots() { return slots_; }
  const PhotoBlobTaskOptions& options() const { return o_; }

 private:
  void spawn(async::Task<void> task);
  PhotoBlobTaskOptions o_;
  TransferSlots slots_;
  mutable std::mutex mu_;
  std::weak_ptr<AppState> state_;
  std::shared_ptr<sync::SyncTasks> group_;
};

}  // namespace orvane::photos
