#pragma once
// The photo size limit every device keeps (the relay's blob limit) and the
// two messages about it.

#include <cstdint>
#include <string>

#include "core/base/error.hpp"

namespace orvane::blobs {

// 32 MiB; a photo of exactly this size is within the limit.
inline constexpr std::uint64_t kPhotoBlobLimitBytes = 33'554'432;
inline constexpr std::uint64_t kPhotoBlobLimitMiB = 32;

// Fails for a size above the limit with "photo is {size} bytes — exceeds
// relay sync limit of 32 MiB (33554432 bytes). ...".
Result<void> validate_photo_blob_size(std::uint64_t size);

// The message of an upload the relay refused: a special text for 413, else
// "upload returned HTTP {status}".
std::string relay_upload_http_error(std::uint16_t status, std::uint64_t size);

}  // namespace orvane::blobs
