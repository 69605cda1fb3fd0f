#pragma once
// The photo blob queries: GetPhotoBlob (the blob's type, size and whether
// it was local or had to come from the relay) and ReadPhotoBlobChunk (a
// piece of at most 512 KiB of a local blob, in base64). Both refuse a
// content hash that is not 64 lower-case hex digits before the blob folder
// is touched.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/dto/query.hpp"
#include "core/json/tree.hpp"

namespace orvane {
class Env;
}

namespace orvane::blobs {
class BlobStore;
}

namespace orvane::photos {

inline constexpr std::uint64_t kMaxChunkBytes = 524'288;
inline constexpr std::size_t kMimeSniffBytes = 512;

// Brings a missing blob from the relay once; whether it worked shows in the
// store afterwards. Empty when no relay transfer is part of the build.
using FetchBlobOnce = std::function<async::Task<void>(std::string content_hash, std::string things_collection_id,
                                                      std::optional<std::string> thing_id)>;

// {"mimeType", "sizeBytes", "source": "local" or "relay"}. A missing blob is
// fetched up to four times (after 0, 400, 1200 and 3000 ms on `env`'s
// clock); then "blob not cached locally and not available on relay".
async::Task<Result<json::Tree>> get_photo_blob(std::shared_ptr<const blobs::BlobStore> store,
                                               std::shared_ptr<Env> env, FetchBlobOnce fetch, qry::GetPhotoBlob q);

// {"data", "offset", "totalSize"}; reads the local store only. Fails with
// "blob read failed: {error}".
Result<json::Tree> read_photo_blob_chunk(const blobs::BlobStore& store, const qry::ReadPhotoBlobChunk& q);

}  // namespace orvane::photos
