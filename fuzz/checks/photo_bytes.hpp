#pragma once
// The properties any bytes must keep through the readers of a photo's own
// bytes that are ours (the base64 of the page's photos, the EXIF
// orientation reader), shared by the fuzz target "photo_bytes" and the
// replay of its corpus in the tests.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/blobs/base64.hpp"
#include "core/blobs/exif_orientation.hpp"

namespace orvane::fuzz {

// nullopt when `input` keeps every property, else what broke:
// - base64 that decodes is the one text of its bytes: writing them again
//   gives the input back;
// - any bytes written as base64 read back as the same bytes;
// - the orientation of any EXIF block, PNG or WebP is one of 1 to 8.
inline std::optional<std::string> check_photo_bytes(std::string_view input) {
  if (auto decoded = blobs::from_base64(input)) {
    if (blobs::to_base64(*decoded) != input) return "decoded base64 writes back differently";
  }
  const std::string written = blobs::to_base64(input);
  auto back = blobs::from_base64(written);
  if (!back) return "written base64 does not read: " + back.error().message;
  if (std::string(back->begin(), back->end()) != input) return "written base64 reads back other bytes";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  for (int o : {blobs::exif_orientation_from_app1(bytes), blobs::exif_orientation_from_tiff(bytes),
                blobs::exif_orientation_from_container(bytes)}) {
    if (o < 1 || o > 8) return "orientation out of range: " + std::to_string(o);
  }
  return std::nullopt;
}

}  // namespace orvane::fuzz
