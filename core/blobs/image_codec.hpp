#pragma once
// The image work a photo needs before it becomes a thing: the type sniffed
// from its first bytes, its pixel size, and its thumbnail (a JPEG of at most
// 128 × 128 pixels, quality 75).
//
// Decoding guesses the format from the content (JPEG through libjpeg-turbo,
// PNG through libpng, WebP through libwebp, GIF through giflib; a GIF's first
// frame), refuses an image whose decoded pixels would take more than 512 MiB,
// and turns the result upright by its EXIF orientation, so sizes and
// thumbnails are those the person sees. Colour comes out as 8-bit RGB, grey
// as 8-bit grey; an alpha channel is dropped without blending.
//
// Bad input (not an image, truncated, too large) is an error value, never a
// crash. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace orvane::blobs {

inline constexpr std::uint32_t kThumbMaxSide = 128;
inline constexpr int kThumbQuality = 75;
inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

// "image/jpeg", "image/png", "image/gif" or "image/webp" by the magic bytes;
// none for anything else.
std::optional<std::string_view> guess_image_mime(std::span<const std::uint8_t> bytes);

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Dimensions&) const = default;
};

// The upright pixel size; none when the bytes do not decode.
std::optional<Dimensions> image_dimensions(std::span<const std::uint8_t> bytes);

// The size of a thumbnail of an image of `image`: unchanged when both sides
// are at most `box`, else scaled by min(box / width, box / height), each side
// rounded and at least 1.
Dimensions thumb_size(Dimensions image, std::uint32_t box = kThumbMaxSide);

struct Thumbnail {
  std::vector<std::uint8_t> bytes;  // JPEG
  std::string mime = "image/jpeg";
  Dimensions size;
};

// Fails with "failed to decode image: {library's text}" or "failed to encode
// JPEG thumbnail: {library's text}".
Result<Thumbnail> generate_thumb(std::span<const std::uint8_t> bytes);

// The upright size and the thumbnail from one decode.
struct ThumbnailedImage {
  Dimensions size;
  Thumbnail thumb;
};
Result<ThumbnailedImage> decode_with_thumbnail(std::span<const std::uint8_t> bytes);

// --- pixel buffers (exposed for tests and benchmarks) ---

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;  // 1 (grey) or 3 (RGB)
  std::vector<std::uint8_t> data;
};

// The image upright by its EXIF orientation and, when a side is longer than
// `max_side`, reduced to fit within `max_side` × `max_side` (thumb_size;
// never enlarged), from the same decoders as the thumbnails; and whether the
// file recorded its orientation at all (a camera's word on which way is up,
// "as stored" included). Fails with the decoder's text, or "the image
// format could not be determined" for bytes guess_image_mime does not know.
struct UprightPixels {
  Pixels pixels;
  bool orientation_recorded = false;
};
Result<UprightPixels> decode_upright_within(std::span<const std::uint8_t> bytes, std::uint32_t max_side);

// Box-averaging reduction in which each source pixel counts toward exactly
// one target pixel. `width` and `height` must be at least 1 and at most the
// source's.
Pixels box_downscale(const Pixels& src, std::uint32_t width, std::uint32_t height);
// Turns stored pixels upright by an EXIF orientation (1 to 8).
Pixels apply_orientation(Pixels src, int orientation);
// A baseline JPEG of the pixels; fails with libjpeg's text.
Result<std::vector<std::uint8_t>> encode_jpeg(const Pixels& pixels, int quality);

}  // namespace orvane::blobs
