#pragma once
// Photos as AppState reaches them: AddPhotoThing, the blob transfer
// commands (UploadPhotoBlob, HydrateCollectionPhotoBlobs, SyncPhotoBlob) and
// the photo blob queries GetPhotoBlob and ReadPhotoBlobChunk, over the
// state's blob store and the background tasks of PhotoBlobTasks.
// install_photo_engine opens the store, puts it into the state and adds the
// engine to the state's command and query engines.
//
// Thread-safe: any number of commands and queries may run at once.

#include <filesystem>
#include <memory>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/photos/add_photo_thing.hpp"
#include "core/json/tree.hpp"
#include "core/photos/photo_blob_tasks.hpp"
#include "core/queries/query_engine.hpp"
#include "core/state/app_state.hpp"

namespace orvane::photos {

class PhotoEngine final : public CommandEngine, public QueryEngine {
 public:
  PhotoEngine(std::shared_ptr<const blobs::BlobStore> store, std::shared_ptr<PhotoBlobTasks> tasks,
              std::weak_ptr<AppState> state, SpawnPhotoOcr spawn_ocr = {})
      : store_(std::move(store)), tasks_(std::move(tasks)), state_(std::move(state)), spawn_ocr_(std::move(spawn_ocr)) {}

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;
  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

  const std::shared_ptr<const blobs::BlobStore>& store() const { return store_; }
  const std::shared_ptr<PhotoBlobTasks>& tasks() const { return tasks_; }

 private:
  std::shared_ptr<const blobs::BlobStore> store_;
  std::shared_ptr<PhotoBlobTasks> tasks_;
  std::weak_ptr<AppState> state_;
  SpawnPhotoOcr spawn_ocr_;
};

// Opens the blob store under `data_dir` (its "blobs" folder), sets it as
// `state->blob_store`, binds `tasks` (new ones on the current runtime when
// null) to the state and adds the engine to the state's engines; each added
// photo is handed to `spawn_ocr` when one is given. Fails with the file
// system's text when the folder cannot be made.
Result<std::shared_ptr<PhotoEngine>> install_photo_engine(const std::shared_ptr<AppState>& state,
                                                          const std::filesystem::path& data_dir,
                                                          SpawnPhotoOcr spawn_ocr = {},
                                                          std::shared_ptr<PhotoBlobTasks> tasks = nullptr);

}  // namespace orvane::photos
