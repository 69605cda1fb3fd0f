#pragma once
// Saving a photo out of the blob store into a file the person sees.
//
// SavePhotoBlobToPath writes only where the shell's save dialog accepted
// (host::save_grants): never a path the page names on its own, never through
// a symbolic link at the destination (the bytes go to a temporary file
// beside it, renamed into place, so a link there is replaced, not followed),
// and over an existing file only when the dialog confirmed replacing it.
// SavePhotoBlobToDownloads hands the blob to the picture gallery, else
// writes it into the pictures or downloads folder as "photo-{8}.{ext}".
// Both fetch a blob that is not on this device from the relay first.

#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/photos/blob_http.hpp"
#include "core/state/app_state.hpp"

namespace orvane::photos {

// Fails with "save location was not chosen in the save dialog", "blob not
// available: {}", "blob read failed: {}" or "failed to write photo: {}".
async::Task<Result<void>> save_photo_blob_to_path(std::shared_ptr<AppState> state, std::string content_hash,
                                                  std::string things_collection_id, std::string dest_path,
                                                  BlobHttpTimeouts timeouts = {});

// The saved file's path. Fails with "blob not available: {}", "blob file
// missing on disk", "blob read failed: {}", "no save directory ({}): {}",
// "failed to create save dir: {}" or "failed to write photo: {}".
async::Task<Result<std::string>> save_photo_blob_to_downloads(std::shared_ptr<AppState> state,
                                                              std::string content_hash,
                                                              std::string things_collection_id,
                                                              std::optional<std::string> album,
                                                              BlobHttpTimeouts timeouts = {});

}  // namespace orvane::photos
