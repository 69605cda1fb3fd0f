#pragma once
// AddPhotoThing: one image (a file on this device, or base64 bytes from the
// page) becomes a photo thing. The bytes are stored unchanged in the blob
// store; the thing's ThingCreated, ThingRankSet, PhotoBlobLinked (with a
// JPEG thumbnail of at most 128 × 128) and, under a coloured parent, its
// ThingColorSet are appended as one batch, so a photo thing never exists
// without its link; then the blob's upload to the relay and the photo's text
// recognition start in the background. Answers {"contentHash", "thingId"}.
//
// The decode and thumbnail run on the runtime's blocking pool. Photo bytes
// are never traced or logged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/commands/command_support.hpp"
#include "core/dto/command.hpp"

namespace orvane::photos {

// Base64 text this long or longer is refused before it is decoded: its
// bytes could not be within the photo size limit.
inline constexpr std::size_t kMaxSourceBase64Bytes = 44'739'251;
// Keeps the replicated PhotoBlobLinked small.
inline constexpr std::size_t kMaxThumbBase64Chars = 20'000;
inline constexpr std::size_t kMaxPhotoEnvelopeBytes = 61'440;

// The image bytes of exactly one source (a source of only white space is
// absent); a path is read only when the shell's open dialog gave it
// (host::open_grants, whose grant the read spends). Fails with "provide
// source_path or source_bytes_base64, not both", "source_path or
// source_bytes_base64 required", "photo file was not chosen in the open
// dialog", "cannot read photo file ({path}): {error}", "photo too large (max
// 33554432 bytes)", "invalid source_bytes_base64: {error}" or the size-limit
// text.
Result<std::vector<std::uint8_t>> load_photo_source_bytes(const std::optional<std::string>& source_path,
                                                          const std::optional<std::string>& source_bytes_base64);

// The stem of the path's last component (IMG_0042.jpg gives IMG_0042), else
// of the file name; none when neither has one.
std::optional<std::string> default_photo_label_stem(const std::optional<std::string>& source_path,
                                                    const std::optional<std::string>& source_filename);

// Starts the background upload of a new photo's blob; the photo command
// calls it once its events are stored.
using SpawnPhotoUpload = std::function<void(std::shared_ptr<AppState> state, std::string things_collection_id,
                                            std::string content_hash, std::string thing_id)>;

// Starts the background text recognition of a new photo, after its upload.
using SpawnPhotoOcr =
    std::function<void(std::shared_ptr<AppState> state, std::string thing_id, std::string content_hash)>;

async::Task<commands::Reply> add_photo_thing_handler(commands::CommandEnv env, cmd::AddPhotoThing c,
                                                     SpawnPhotoUpload spawn_upload, SpawnPhotoOcr spawn_ocr = {});

}  // namespace orvane::photos
