#pragma once
// Images made at test time, in each format the photo road decodes, and a
// plain libjpeg decode to look at the pixels a thumbnail came out with.

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/blobs/image_codec.hpp"

namespace orvane::blobs::testimg {

using Bytes = std::vector<std::uint8_t>;

// A colour image whose left half is red and right half blue.
inline Pixels halves(std::uint32_t w, std::uint32_t h) {
  Pixels p{w, h, 3, Bytes(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.data[(std::size_t{y} * w + x) * 3];
      if (x < w / 2) px[0] = 255; else px[2] = 255;
    }
  }
  return p;
}

inline Bytes jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t channels = 3) {
  Pixels p = halves(w, h);
  if (channels == 1) {
    Pixels g{w, h, 1, Bytes(std::size_t{w} * h, 128)};
    p = std::move(g);
  }
  auto out = encode_jpeg(p, 90);
  if (!out) throw std::runtime_error(out.error().message);
  return *out;
}

// An EXIF APP1 segment carrying only the orientation, little- or big-endian.
inline Bytes exif_app1(int orientation, bool big_endian = false) {
  auto u16 = [&](Bytes& b, std::uint16_t v) {
    if (big_endian) b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    else b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  };
  auto u32 = [&](Bytes& b, std::uint32_t v) {
    if (big_endian) b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    else b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  };
  Bytes tiff;
  tiff.insert(tiff.end(), big_endian ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
  u16(tiff, 42);
  u32(tiff, 8);
  u16(tiff, 1);       // one entry
  u16(tiff, 0x0112);  // Orientation
  u16(tiff, 3);       // SHORT
  u32(tiff, 1);
  u16(tiff, static_cast<std::uint16_t>(orientation));
  u16(tiff, 0);
  u32(tiff, 0);  // no next IFD
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return payload;
}

// `jpeg` with an EXIF orientation segment right after its SOI marker.
inline Bytes with_orientation(Bytes jpeg_bytes, int orientation) {
  Bytes payload = exif_app1(orientation);
  const std::size_t len = payload.size() + 2;
  Bytes seg = {0xFF, 0xE1, std::uint8_t(len >> 8), std::uint8_t(len)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  jpeg_bytes.insert(jpeg_bytes.begin() + 2, seg.begin(), seg.end());
  return jpeg_bytes;
}

inline Bytes png(std::uint32_t w, std::uint32_t h, bool alpha) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const unsigned ch = alpha ? 4 : 3;
  Bytes px(std::size_t{w} * h * ch);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    px[i * ch] = 200;
    px[i * ch + 1] = 100;
    if (alpha) px[i * ch + 3] = static_cast<std::uint8_t>(i % 2 ? 0 : 255);
  }
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  out.resize(size);
  return out;
}

inline Bytes webp(std::uint32_t w, std::uint32_t h) {
  Pixels p = halves(w, h);
  std::uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeRGB(p.data.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 3), 80, &out);
  Bytes bytes(out, out + n);
  WebPFree(out);
  return bytes;
}

inline int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

inline Bytes gif(std::uint32_t w, std::uint32_t h) {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, gif_write, &error);
  GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, static_cast<int>(w), static_cast<int>(h), 1, 0, map);
  EGifPutImageDesc(g, 0, 0, static_cast<int>(w), static_cast<int>(h), false, nullptr);
  std::vector<GifPixelType> row(w);
  for (std::uint32_t x = 0; x < w; ++x) row[x] = x < w / 2 ? 0 : 1;
  for (std::uint32_t y = 0; y < h; ++y) EGifPutLine(g, row.data(), static_cast<int>(w));
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

// The pixels of a JPEG, as RGB.
inline Pixels decode_rgb(const Bytes& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Pixels p{cinfo.output_width, cinfo.output_height, 3, Bytes(std::size_t{cinfo.output_width} * cinfo.output_height * 3)};
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = p.data.data() + std::size_t{cinfo.output_scanline} * p.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return p;
}

// Red dominates at (x, y).
inline bool reddish(const Pixels& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = &p.data[(std::size_t{y} * p.width + x) * 3];
  return px[0] > 150 && px[2] < 100;
}
inline bool bluish(const Pixels& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = &p.data[(std::size_t{y} * p.width + x) * 3];
  return px[2] > 150 && px[0] < 100;
}

}  // namespace orvane::blobs::testimg
