/*
 * Finds the EXIF orientation in image bytes. The container function walks PNG or WebP chunks to
 * the EXIF block, and the APP1 function strips the JPEG prefix; both end in
 * recorded_exif_orientation_from_tiff, which walks the first directory. The recorded_ functions
 * answer none when no valid value is found, and the plain ones turn that into 1.
 */
#include "core/blobs/exif_orientation.hpp"

#include <cstring>
#include <string_view>

namespace orvane::blobs {

namespace {

// Reads numbers from a TIFF block in the byte order its header names. u16 and u32 do not check
// bounds: call has for the range first.
struct Reader {
  std::span<const std::uint8_t> b;
  bool big_endian = false;
  // Subtracts only after `at` is known to be within the block, so a huge offset from the file
  // cannot wrap the sum.
  bool has(std::size_t at, std::size_t n) const { return at <= b.size() && n <= b.size() - at; }
  std::uint16_t u16(std::size_t at) const {
    return big_endian ? static_cast<std::uint16_t>((b[at] << 8) | b[at + 1])
                      : static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
  }
  std::uint32_t u32(std::size_t at) const {
    return big_endian ? (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                            (std::uint32_t{b[at + 2]} << 8) | b[at + 3]
                      : b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
                            (std::uint32_t{b[at + 3]} << 24);
  }
};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

bool starts_with(std::span<const std::uint8_t> b, std::string_view prefix) {
  return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

// Some writers put "Exif\0\0" in front of the TIFF block of a PNG or WebP too.
std::optional<int> from_block(std::span<const std::uint8_t> block) {
  if (starts_with(block, std::string_view("Exif\0\0", 6))) block = block.subspan(6);
  return recorded_exif_orientation_from_tiff(block);
}

}  // namespace

std::optional<int> recorded_exif_orientation_from_tiff(std::span<const std::uint8_t> tiff) {
  Reader r{tiff};
  if (!r.has(0, 8)) return std::nullopt;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    r.big_endian = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return std::nullopt;
  }
  if (r.u16(2) != 42) return std::nullopt;
  const std::uint32_t ifd = r.u32(4);
  // `ifd` is an offset taken from the file and may point anywhere, so it is checked before the
  // entry count is read.
  if (!r.has(ifd, 2)) return std::nullopt;
  const std::uint16_t entries = r.u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 2 starts at 8
    // + 2 + 24 = 34.
    const std::size_t at = std::size_t{ifd} + 2 + std::size_t{i} * 12;
    if (!r.has(at, 12)) return std::nullopt;
    if (r.u16(at) != 0x0112) continue;
    // SHORT, one value, held in the entry itself.
    if (r.u16(at + 2) != 3 || r.u32(at + 4) < 1) return std::nullopt;
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order:
    // big-endian 00 06 00 00 reads as 6. Reading it with u32 would give a wrong value there.
    const std::uint16_t v = r.u16(at + 8);
    if (v < 1 || v > 8) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<int> recorded_exif_orientation_from_app1(std::span<const std::uint8_t> app1) {
  // The length is given because the literal contains zero bytes; without it the view would stop
  // after "Exif".
  if (!starts_with(app1, std::string_view("Exif\0\0", 6))) return std::nullopt;
  return recorded_exif_orientation_from_tiff(app1.subspan(6));
}

int exif_orientation_from_tiff(std::span<const std::uint8_t> tiff) {
  return recorded_exif_orientation_from_tiff(tiff).value_or(1);
}

int exif_orientation_from_app1(std::span<const std::uint8_t> app1) {
  return recorded_exif_orientation_from_app1(app1).value_or(1);
}

int exif_orientation_from_container(std::span<const std::uint8_t> file) {
  return recorded_exif_orientation_from_container(file).value_or(1);
}

std::optional<int> recorded_exif_orientation_from_container(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() >= 8 && std::memcmp(file.data(), kPng, 8) == 0) {
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
      const std::uint32_t len = be32(file.data() + at);
      const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
      // Compared with what remains after the eight header bytes, so the subspan below stays inside
      // the file. The loop condition guarantees those eight bytes.
      if (len > file.size() - at - 8) return std::nullopt;
      if (type == "eXIf") return from_block(file.subspan(at + 8, len));
      // The walk ends at the image data, so an eXIf chunk placed after it is not found.
      if (type == "IDAT" || type == "IEND") return std::nullopt;
      at += 8 + std::size_t{len} + 4;  // and the CRC
    }
    return std::nullopt;
  }
  if (file.size() >= 12 && starts_with(file, "RIFF") && std::memcmp(file.data() + 8, "WEBP", 4) == 0) {
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
      // WebP is the reverse of PNG: the type comes before the length, and the length is
      // little-endian.
      const std::uint32_t len = le32(file.data() + at + 4);
      const std::string_view type(reinterpret_cast<const char*>(file.data() + at), 4);
      if (len > file.size() - at - 8) return std::nullopt;
      if (type == "EXIF") return from_block(file.subspan(at + 8, len));
      // A chunk of 5 bytes advances by 8 + 5 + 1 = 14. Without the padding byte the next header
      // would be read one byte early.
      at += 8 + std::size_t{len} + (len & 1);  // chunks are padded to even sizes
    }
  }
  return std::nullopt;
}

}  // namespace orvane::blobs
