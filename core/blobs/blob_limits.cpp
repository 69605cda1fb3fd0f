/*
 * Checks a photo's size against the shared blob limit and words the errors for photos that are too
 * large or whose upload failed.
 */
#include "core/blobs/blob_limits.hpp"

#include <fmt/format.h>

namespace orvane::blobs {

Result<void> validate_photo_blob_size(std::uint64_t size) {
  if (size <= kPhotoBlobLimitBytes) return {};
  return fail(fmt::format(
      "photo is {} bytes — exceeds relay sync limit of {} MiB ({} bytes). Full-resolution originals are stored "
      "without compression; use a smaller photo or raise the relay blob limit.",
      size, kPhotoBlobLimitMiB, kPhotoBlobLimitBytes));
}

std::string relay_upload_http_error(std::uint16_t status, std::uint64_t size) {
  // 413 is HTTP's "content too large", the one status whose message uses `size`; others report
  // just the number.
  if (status == 413) {
    return fmt::format(
        "relay rejected photo upload (HTTP 413): {} bytes exceeds server or proxy limit. Redeploy relay with blob "
        "limit >= {} MiB.",
        size, kPhotoBlobLimitMiB);
  }
  return fmt::format("upload returned HTTP {}", status);
}

}  // namespace orvane::blobs
