#pragma once
// Moving one photo blob between the local blob store and the relay's blob
// API ("{base}/things-collections/{collection}/blobs/{hash}"), and the
// operation that brings a photo's blob to whichever side lacks it.
//
// What it promises:
//  - A download is kept only when its bytes hash to the content hash asked
//    for and stay within the 32 MiB photo limit while they arrive; anything
//    else is an error and leaves nothing behind.
//  - A presence test never fails: an unreachable relay, a refused request
//    and any answer but 2xx count as absent.
//  - Blob bytes never reach a trace; trace events carry the URL, the hash
//    and the collection.
//
// The HTTP calls run on the runtime's blocking pool. Any number of these
// operations may run at once, also for one blob.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/photos/blob_http.hpp"
#include "core/state/app_state.hpp"
#include "core/things/thing_index.hpp"

namespace orvane::blobs {
class BlobStore;
}

namespace orvane::photos {

enum class SyncPhotoBlobOutcome {
  AlreadyOnRelay,  // local, and the relay holds it: nothing was sent
  Transferred,     // uploaded and seen on the relay, or downloaded and verified
};

// The blob's URL; each id is one percent-encoded path segment.
std::string blob_url(std::string_view http_base, std::string_view things_collection_id,
                     std::string_view content_hash);

// HEAD, then (when HEAD is not 2xx) a one-byte ranged GET.
async::Task<bool> blob_on_relay(std::string http_base, std::string things_collection_id, std::string content_hash,
                                BlobHttpTimeouts timeouts = {});

// PUTs the local blob; 2xx and 409 are success. Fails with "blob_store read
// failed: {}", the size-limit text, "upload request failed: {}" or the text
// of relay_upload_http_error.
async::Task<Result<void>> upload_blob(std::string http_base, std::string things_collection_id,
                                      std::string content_hash, std::shared_ptr<const blobs::BlobStore> store,
                                      BlobHttpTimeouts timeouts = {});

// GETs the blob into the store. Fails with "download request failed: {}",
// "download returned HTTP {status} {reason}", "reading response body
// failed: {}" (the 32 MiB limit included), "downloaded blob does not match
// its content hash" or "blob_store write failed: {}".
async::Task<Result<void>> download_blob(std::string http_base, std::string things_collection_id,
                                        std::string content_hash, std::shared_ptr<const blobs::BlobStore> store,
                                        BlobHttpTimeouts timeouts = {});

// The cached relay HTTP base, else the one derived from the relay client's
// current URL (then cached); none without either.
std::optional<std::string> resolve_relay_http_base(AppState& state);

// The collection root of `thing_id` when it has one, else of the first photo
// record carrying `content_hash`.
std::optional<std::string> resolve_things_collection_for_content_hash(const ThingIndex& index,
                                                                      std::string_view content_hash,
                                                                      const std::optional<std::string>& thing_id);

// The collection the thing index names for the blob, else the given one;
// "things collection id unresolved" when neither is known.
Result<std::string> effective_things_collection_id(AppState& state, const std::string& given,
                                                   std::string_view content_hash,
                                                   const std::optional<std::string>& thing_id);

// Uploads a local blob the relay lacks, downloads one only the relay has.
// Fails with "missing collection or content hash", "things collection id
// unresolved", "no relay URL configured", "blob not on relay" or the texts
// of the transfer.
async::Task<Result<SyncPhotoBlobOutcome>> sync_photo_blob_for_thing(std::shared_ptr<AppState> state,
                                                                    std::optional<std::string> thing_id,
                                                                    std::string things_collection_id,
                                                                    std::string content_hash,
                                                                    BlobHttpTimeouts timeouts = {});

}  // namespace orvane::photos
