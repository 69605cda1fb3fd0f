/*
 * Answers what a photo blob is and hands out its bytes piece by piece. get_photo_blob looks in the
 * local store and, between growing waits, calls the given fetch until the blob shows up there;
 * read_photo_blob_chunk never fetches, so a client asks for the blob first and then reads its
 * chunks.
 */
#include "core/photos/photo_queries.hpp"

#include <array>

#include "core/async/env.hpp"
#include "core/blobs/base64.hpp"
#include "core/blobs/blob_store.hpp"
#include "core/blobs/image_codec.hpp"

namespace orvane::photos {

namespace {

// Each wait follows the previous fetch, so the four fetches begin no sooner than 0, 0.4, 1.6 and
// 4.6 seconds in.
constexpr std::array<std::chrono::milliseconds, 4> kGetWaits = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(400), std::chrono::milliseconds(1200),
    std::chrono::milliseconds(3000)};

// Unreadable or unrecognised leading bytes count as JPEG, and an unknown size is given as 0;
// neither fails the query.
json::Tree blob_reply(const blobs::BlobStore& store, const std::string& hash, const char* source) {
  std::string mime = "image/jpeg";
  if (auto head = store.peek_bytes(hash, kMimeSniffBytes)) {
    if (auto m = blobs::guess_image_mime(*head)) mime = std::string(*m);
  }
  json::Tree out = json::Tree::object();
  out["mimeType"] = std::move(mime);
  out["sizeBytes"] = store.size_of(hash).value_or(0);
  out["source"] = source;
  return out;
}

}  // namespace

async::Task<Result<json::Tree>> get_photo_blob(std::shared_ptr<const blobs::BlobStore> store,
                                               std::shared_ptr<Env> env, FetchBlobOnce fetch, qry::GetPhotoBlob q) {
  if (!blobs::is_content_hash(q.content_hash)) co_return fail(std::string(blobs::kInvalidContentHash));
  if (store->has_local(q.content_hash)) co_return blob_reply(*store, q.content_hash, "local");
  if (fetch) {
    for (const auto wait : kGetWaits) {
      if (wait.count() > 0) {
        auto pause = env->sleep_for(wait);
        co_await std::move(pause);
      }
      // Another task may have stored the blob during the wait; it then counts as local, as this
      // query did not fetch it.
      if (store->has_local(q.content_hash)) co_return blob_reply(*store, q.content_hash, "local");
      auto once = fetch(q.content_hash, q.things_collection_id, q.thing_id);
      co_await std::move(once);
      if (store->has_local(q.content_hash)) co_return blob_reply(*store, q.content_hash, "relay");
    }
  }
  co_return fail("blob not cached locally and not available on relay");
}

Result<json::Tree> read_photo_blob_chunk(const blobs::BlobStore& store, const qry::ReadPhotoBlobChunk& q) {
  if (!blobs::is_content_hash(q.content_hash)) return fail(std::string(blobs::kInvalidContentHash));
  // A length of 0 reads one byte, and 600000 is cut to 524288, so the client must advance by the
  // bytes it received, not by those it asked for.
  const std::uint64_t n = q.length == 0 ? 1 : std::min(q.length, kMaxChunkBytes);
  auto range = store.read_range(q.content_hash, q.offset, n);
  if (!range) return fail("blob read failed: " + range.error().message);
  json::Tree out = json::Tree::object();
  out["data"] = blobs::to_base64(range->bytes);
  out["offset"] = q.offset;
  out["totalSize"] = range->total_size;
  return out;
}

}  // namespace orvane::photos
