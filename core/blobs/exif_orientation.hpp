#pragma once
// The EXIF orientation of an image (tag 0x0112 of the first image file
// directory): 1 (as stored) to 8, read from the EXIF block of a JPEG (APP1
// "Exif\0\0"), a PNG ("eXIf" chunk) or a WebP ("EXIF" chunk).
//
// A reader of outside input: every offset is checked against the block, and
// anything missing, out of range or malformed is orientation 1. Pure
// functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>

namespace orvane::blobs {

// From a TIFF structure ("II*\0" or "MM\0*" and what follows).
int exif_orientation_from_tiff(std::span<const std::uint8_t> tiff);
// From the payload of a JPEG APP1 marker ("Exif\0\0" then TIFF).
int exif_orientation_from_app1(std::span<const std::uint8_t> app1);
// From a whole PNG or WebP file (their EXIF chunks); 1 for other formats.
int exif_orientation_from_container(std::span<const std::uint8_t> file);

// The same, none where no valid orientation (1 to 8) is recorded: a file
// that says nothing about which way is up, as against one that says "as
// stored" (1).
std::optional<int> recorded_exif_orientation_from_tiff(std::span<const std::uint8_t> tiff);
std::optional<int> recorded_exif_orientation_from_app1(std::span<const std::uint8_t> app1);
std::optional<int> recorded_exif_orientation_from_container(std::span<const std::uint8_t> file);

// Orientations 5 to 8 turn the image a quarter: width and height swap.
inline bool orientation_swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace orvane::blobs
