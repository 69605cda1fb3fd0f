/*
 * Decodes JPEG, PNG, WebP and GIF into 8-bit grey or RGB pixels, shrinks them, turns them upright
 * and encodes JPEG thumbnails. decode picks the decoder from the leading bytes, and each decoder
 * returns a Decoded: pixels in stored orientation plus the full size and the orientation. For a
 * JPEG, stored_thumb_need reads the header beforehand, so that decode_jpeg can work at a reduced
 * scale. Target sizes are worked out upright, swapped back to stored sides for box_downscale, and
 * apply_orientation comes last. libjpeg errors leave the library by longjmp to a setjmp in the
 * calling function.
 */
#include "core/blobs/image_codec.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <memory>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <fmt/format.h>

#include "core/blobs/exif_orientation.hpp"

namespace orvane::blobs {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Pixels as stored in the file, the upright size, and how to turn them.
struct Decoded {
  // May be smaller than `stored`, as a JPEG can be decoded at 1/2, 1/4 or 1/8 scale.
  Pixels pixels;
  Dimensions stored;  // full size before orientation
  int orientation = 1;
  // The file records an orientation (1 included).
  bool orientation_recorded = false;
  // Uses `stored`, not the pixel buffer, so the answer is the full size even after a scaled
  // decode.
  Dimensions upright() const {
    return orientation_swaps_sides(orientation) ? Dimensions{stored.height, stored.width} : stored;
  }
};

// `channels` is bytes per pixel. The decoders call this before they allocate pixels, since the
// sizes come from the file's header and a tiny file can claim a huge image.
Result<void> within_decode_limit(std::uint64_t w, std::uint64_t h, std::uint64_t channels) {
  if (w == 0 || h == 0) return fail("image has no pixels");
  if (w * h * channels > kDecodeLimitBytes) {
    return fail(fmt::format("image of {} × {} pixels exceeds the decoding limit of {} bytes", w, h, kDecodeLimitBytes));
  }
  return {};
}

// --- JPEG ---

struct JpegError {
  // Has to stay the first member: libjpeg hands back a pointer to this part, and jpeg_fail casts
  // it to the whole struct.
  jpeg_error_mgr mgr;
  // Must be filled by setjmp before the first libjpeg call that can fail.
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that its error handler does not return. The text is copied into JpegError
// before the jump, so it outlives the codec object. longjmp runs no destructors, so the frames it
// skips must not hold C++ objects that need one.
void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings are quiet, except a file that ends before its image does: that
// photo is damaged, not complete.
void jpeg_message(j_common_ptr c, int level) {
  // A negative level is a warning; zero and above are trace messages.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(c);
}

// The source stays in stored orientation; `need` is the smallest stored size
// the caller will reduce to (0 × 0: full size), so the decoder may use its
// DCT scaling (1/2, 1/4, 1/8: block averages) and skip most of the work.
Result<Decoded> decode_jpeg(Bytes bytes, Dimensions need) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_message;
  // Only plain C objects live between setjmp and the jump.
  Decoded* out = new Decoded();
  // Frees the result on each return, the error branch included. `out` is set before setjmp and not
  // reassigned, so its value is still defined after a jump.
  std::unique_ptr<Decoded> owned(out);
  JSAMPROW row = nullptr;
  // Zero on the first pass; a libjpeg error comes back here with 1. `cinfo` starts zeroed, so
  // destroying it works even if creating it failed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail(std::string(err.message));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Has to come before jpeg_read_header, which otherwise drops APP1 data. 0xFFFF keeps a whole
  // marker, as its length field has 16 bits.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      const std::optional<int> o = recorded_exif_orientation_from_app1(Bytes(m->data, m->data_length));
      // APP1 carries other data too, such as XMP. Those blocks give none and are passed over.
      if (!o) continue;
      out->orientation_recorded = true;
      // A recorded 1 does not end the search: a later block with another value still wins.
      // stored_thumb_need follows the same rule, and the two must agree or the reduced size would
      // be worked out for the wrong sides.
      if (*o != 1) {
        out->orientation = *o;
        break;
      }
    }
  }
  const bool grey = cinfo.num_components == 1;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  out->stored = {cinfo.image_width, cinfo.image_height};
  // Checked at full size, even when the decode below is scaled down.
  if (auto ok = within_decode_limit(cinfo.image_width, cinfo.image_height, grey ? 1 : 3); !ok) {
    // This return does not pass through the setjmp branch, so it cleans up itself.
    jpeg_destroy_decompress(&cinfo);
    return fail(std::move(ok.error()));
  }
  // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so such files come out with four
  // components and are converted below.
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  unsigned denom = 1;
  if (need.width > 0 && need.height > 0) {
    // Tries the strongest reduction first and keeps the first that still covers `need` on both
    // sides; division rounds up as libjpeg does. For 1000 × 750 and a need of 320 × 240, 8 gives
    // 125 and 4 gives 250, both too narrow, and 2 gives 500 × 375, so the scale is 1/2.
    for (unsigned d : {8u, 4u, 2u}) {
      if ((cinfo.image_width + d - 1) / d >= need.width && (cinfo.image_height + d - 1) / d >= need.height) {
        denom = d;
        break;
      }
    }
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = denom;
  jpeg_start_decompress(&cinfo);
  // The output sizes are those of the scaled image and are settled by jpeg_start_decompress, so
  // the buffer cannot be sized earlier.
  const std::size_t stride = std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
  std::vector<std::uint8_t>& px = out->pixels.data;
  px.resize(stride * cinfo.output_height);
  // jpeg_read_scanlines advances output_scanline, which is what moves this loop on.
  while (cinfo.output_scanline < cinfo.output_height) {
    row = px.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  out->pixels.width = cinfo.output_width;
  out->pixels.height = cinfo.output_height;
  const int components = cinfo.output_components;
  const bool adobe_inverted = cinfo.saw_Adobe_marker;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (cmyk && components == 4) {
    // libjpeg leaves CMYK as it is; Adobe's files store it inverted.
    Pixels rgb{out->pixels.width, out->pixels.height, 3, {}};
    rgb.data.resize(std::size_t{rgb.width} * rgb.height * 3);
    for (std::size_t i = 0, n = std::size_t{rgb.width} * rgb.height; i < n; ++i) {
      unsigned c = px[i * 4], m = px[i * 4 + 1], y = px[i * 4 + 2], k = px[i * 4 + 3];
      // After this step 255 means no ink in each of the four values, so colour times black gives
      // the light left: c = 200 and k = 128 make red 200 * 128 / 255 = 100.
      if (!adobe_inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      rgb.data[i * 3] = static_cast<std::uint8_t>(c * k / 255);
      rgb.data[i * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
      rgb.data[i * 3 + 2] = static_cast<std::uint8_t>(y * k / 255);
    }
    out->pixels = std::move(rgb);
  } else {
    out->pixels.channels = static_cast<std::uint8_t>(components);
  }
  // Moves the contents out; `owned` then frees the emptied object.
  return std::move(*owned);
}

// --- PNG ---

Result<Decoded> decode_png(Bytes bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string msg = image.message;
    png_image_free(&image);
    return fail(std::move(msg));
  }
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Read with the alpha channel and drop it: reading without it would blend.
  image.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
  // Counts alpha as well (4 for RGBA, 2 for grey with alpha), because the limit has to cover the
  // buffer that is really allocated.
  const unsigned read_channels = PNG_IMAGE_PIXEL_CHANNELS(image.format);
  if (auto ok = within_decode_limit(image.width, image.height, read_channels); !ok) {
    png_image_free(&image);
    return fail(std::move(ok.error()));
  }
  // The size follows from image.format, so the format has to be chosen before this line.
  std::vector<std::uint8_t> buffer(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows. No background colour is needed, since alpha is
  // kept whenever the file has it.
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
    std::string msg = image.message;
    png_image_free(&image);
    return fail(std::move(msg));
  }
  Decoded out;
  out.stored = {image.width, image.height};
  // Read from the file's own chunks, separately from libpng.
  const std::optional<int> recorded = recorded_exif_orientation_from_container(bytes);
  out.orientation = recorded.value_or(1);
  out.orientation_recorded = recorded.has_value();
  out.pixels.width = image.width;
  out.pixels.height = image.height;
  out.pixels.channels = colour ? 3 : 1;
  if (!alpha) {
    out.pixels.data = std::move(buffer);
  } else {
    const std::size_t n = std::size_t{image.width} * image.height;
    const unsigned keep = out.pixels.channels;
    out.pixels.data.resize(n * keep);
    // Copies the leading channels of each pixel and steps over its alpha byte: 3 of 4 for colour,
    // 1 of 2 for grey. Transparent pixels keep the colour stored under them.
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&out.pixels.data[i * keep], &buffer[i * read_channels], keep);
  }
  png_image_free(&image);
  return out;
}

// --- WebP ---

std::string_view webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "unknown error";
  }
}

Result<Decoded> decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features{};
  // Reads the header alone, which gives the size for the limit check before memory is taken for
  // the pixels.
  if (VP8StatusCode s = WebPGetFeatures(bytes.data(), bytes.size(), &features); s != VP8_STATUS_OK) {
    return fail(fmt::format("WebP: {}", webp_status_text(s)));
  }
  if (auto ok = within_decode_limit(static_cast<std::uint32_t>(features.width),
                                    static_cast<std::uint32_t>(features.height), 3);
      !ok) {
    return fail(std::move(ok.error()));
  }
  Decoded out;
  out.stored = {static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
  const std::optional<int> recorded = recorded_exif_orientation_from_container(bytes);
  out.orientation = recorded.value_or(1);
  out.orientation_recorded = recorded.has_value();
  out.pixels.width = out.stored.width;
  out.pixels.height = out.stored.height;
  out.pixels.channels = 3;
  // Rows are packed without gaps, as the other functions here expect of Pixels.
  const std::size_t stride = std::size_t{out.stored.width} * 3;
  out.pixels.data.resize(stride * out.stored.height);
  // RGB output leaves the alpha plane out, unblended.
  if (WebPDecodeRGBInto(bytes.data(), bytes.size(), out.pixels.data.data(), out.pixels.data.size(),
                        static_cast<int>(stride)) == nullptr) {
    return fail("WebP: bitstream error");
  }
  return out;
}

// --- GIF (the first frame on its logical screen) ---

struct GifSource {
  Bytes bytes;
  // Next byte to hand out. gif_read keeps it from passing the end of `bytes`, so the subtraction
  // there cannot wrap.
  std::size_t at = 0;
};

// giflib's input callback; UserData is the GifSource given to DGifOpen. Near the end it returns
// fewer bytes than asked, which giflib takes as a read error.
int gif_read(GifFileType* gif, GifByteType* buf, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), src->bytes.size() - src->at);
  std::memcpy(buf, src->bytes.data() + src->at, take);
  src->at += take;
  return static_cast<int>(take);
}

// Lets unique_ptr close the decoder on every return; an error from closing is dropped, as the
// result is already decided.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  }
};

Result<Decoded> decode_gif(Bytes bytes) {
  GifSource src{bytes};
  int error = 0;
  // `src` is declared before `gif` and so outlives it, which matters because giflib keeps the
  // pointer.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, gif_read, &error));
  if (!gif) return fail(fmt::format("GIF: {}", GifErrorString(error)));
  auto gif_error = [&]() -> std::unexpected<Error> {
    const char* text = GifErrorString(gif->Error);
    // GifErrorString gives null for a code it does not know, hence the fallback text.
    return fail(fmt::format("GIF: {}", text ? text : "decoding failed"));
  };
  // Passes over records until the first image, which is decoded and returned from inside the loop.
  // Later frames are not read.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error();
    if (type == TERMINATE_RECORD_TYPE) return fail("GIF: no image in file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return gif_error();
      // An extension is a chain of sub-blocks ended by null. All of them must be consumed before
      // the next record type can be read.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return gif_error();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error();
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour map takes precedence over the one shared by the whole file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return fail("GIF: no colour map");
    const std::uint32_t fw = static_cast<std::uint32_t>(std::max(0, desc.Width));
    const std::uint32_t fh = static_cast<std::uint32_t>(std::max(0, desc.Height));
    std::uint32_t w = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
    std::uint32_t h = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
    // A file without a usable screen size gets a canvas as large as its frame.
    if (w == 0 || h == 0) w = fw, h = fh;
    if (auto ok = within_decode_limit(w, h, 3); !ok) return fail(std::move(ok.error()));
    // The frame has its own size fields and can be larger than the screen, so its buffer is
    // checked separately. Raising the sides to 1 lets an empty frame through, which leaves a
    // canvas of plain background.
    if (auto ok = within_decode_limit(std::max(fw, 1u), std::max(fh, 1u), 1); !ok) return fail(std::move(ok.error()));
    std::vector<GifByteType> frame(std::size_t{fw} * fh);
    // Interlaced rows arrive in four passes and are put straight into their final place. For 8
    // rows the order is 0, then 4, then 2 and 6, then 1, 3, 5 and 7.
    if (desc.Interlace) {
      static constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
      static constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < fh; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), frame.data() + std::size_t{y} * fw, static_cast<int>(fw)) == GIF_ERROR) {
            return gif_error();
          }
        }
      }
    } else {
      for (std::uint32_t y = 0; y < fh; ++y) {
        if (DGifGetLine(gif.get(), frame.data() + std::size_t{y} * fw, static_cast<int>(fw)) == GIF_ERROR) {
          return gif_error();
        }
      }
    }
    Decoded out;
    out.stored = {w, h};
    out.pixels = {w, h, 3, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 0)};
    const int colours = map->ColorCount;
    // The background index comes from the file, so it is checked against the map. Without a usable
    // one the canvas stays black.
    if (gif->SColorMap && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
      const GifColorType bg = gif->SColorMap->Colors[gif->SBackGroundColor];
      for (std::size_t i = 0, n = std::size_t{w} * h; i < n; ++i) {
        out.pixels.data[i * 3] = bg.Red, out.pixels.data[i * 3 + 1] = bg.Green, out.pixels.data[i * 3 + 2] = bg.Blue;
      }
    }
    // Signed 64-bit positions let the frame overhang the canvas without wrapping. With left = 90
    // and a canvas 100 wide, x = 12 lands on 102 and is skipped.
    const std::int64_t left = desc.Left, top = desc.Top;
    for (std::uint32_t y = 0; y < fh; ++y) {
      const std::int64_t cy = top + y;
      if (cy < 0 || cy >= h) continue;
      for (std::uint32_t x = 0; x < fw; ++x) {
        const std::int64_t cx = left + x;
        if (cx < 0 || cx >= w) continue;
        const int index = frame[std::size_t{y} * fw + x];
        // An index beyond the colour map leaves the background pixel as it is.
        if (index >= colours) continue;
        const GifColorType c = map->Colors[index];
        std::uint8_t* p = &out.pixels.data[(static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx)) * 3];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
      }
    }
    return out;
  }
}

// `need` matters to JPEG alone; the other decoders return full-size pixels, and the callers reduce
// those afterwards.
Result<Decoded> decode(Bytes bytes, Dimensions need) {
  const auto mime = guess_image_mime(bytes);
  if (!mime) return fail("the image format could not be determined");
  if (*mime == "image/jpeg") return decode_jpeg(bytes, need);
  if (*mime == "image/png") return decode_png(bytes);
  if (*mime == "image/webp") return decode_webp(bytes);
  // guess_image_mime names four types, so what is left here is GIF.
  return decode_gif(bytes);
}

// The smallest stored size a JPEG may be decoded at for a reduction to fit
// within `box` × `box` (a thumbnail's by default).
Dimensions stored_thumb_need(Bytes bytes, std::uint32_t box = kThumbMaxSide) {
  // Only the header is read here: the orientation decides which side is which.
  const auto mime = guess_image_mime(bytes);
  // Zero sides ask decode for full size.
  if (!mime || *mime != "image/jpeg") return {};
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_message;
  Dimensions stored;
  int orientation = 1;
  // A header that cannot be read gives zero sides, and the decode that follows reports the error.
  // `stored` and `orientation` are not used in this branch, because locals changed after setjmp
  // have no defined value after a jump.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  stored = {cinfo.image_width, cinfo.image_height};
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      orientation = exif_orientation_from_app1(Bytes(m->data, m->data_length));
      if (orientation != 1) break;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  // thumb_size works on the upright image, while libjpeg scales the stored one. Stored 4000 × 3000
  // with orientation 6 is 3000 × 4000 upright; a box of 400 makes that 300 × 400, returned as 400
  // × 300.
  const bool swap = orientation_swaps_sides(orientation);
  const Dimensions upright = swap ? Dimensions{stored.height, stored.width} : stored;
  const Dimensions t = thumb_size(upright, box);
  return swap ? Dimensions{t.height, t.width} : t;
}

// Takes the image by value so its pixels can be moved through each step instead of copied.
Result<Thumbnail> thumbnail_of(Decoded decoded) {
  const Dimensions upright = decoded.upright();
  // Based on the full upright size, not on the scaled pixels, whose rounded sides could give a
  // slightly different shape.
  const Dimensions target = thumb_size(upright);
  const bool swap = orientation_swaps_sides(decoded.orientation);
  const Dimensions stored_target = swap ? Dimensions{target.height, target.width} : target;
  Pixels px = std::move(decoded.pixels);
  // Skipped when the pixels already have the target size, as with an image smaller than the box.
  if (px.width != stored_target.width || px.height != stored_target.height) {
    px = box_downscale(px, stored_target.width, stored_target.height);
  }
  px = apply_orientation(std::move(px), decoded.orientation);
  auto jpeg = encode_jpeg(px, kThumbQuality);
  if (!jpeg) return fail("failed to encode JPEG thumbnail: " + jpeg.error().message);
  // The sides are taken after the turn, so they are those of the JPEG just encoded.
  return Thumbnail{std::move(*jpeg), "image/jpeg", {px.width, px.height}};
}

}  // namespace

std::optional<std::string_view> guess_image_mime(std::span<const std::uint8_t> b) {
  // Three bytes are enough for the JPEG test; each longer signature checks its own length before
  // comparing.
  if (b.size() < 3) return std::nullopt;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return "image/png";
  if (b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0)) {
    return "image/gif";
  }
  // Bytes 4 to 7 hold the RIFF length and are left out of the comparison.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return "image/webp";
  }
  return std::nullopt;
}

// Fits the image within the box, keeps its proportions and does not enlarge. 4000 × 3000 in a box
// of 320 has scale 0.08 and becomes 320 × 240.
Dimensions thumb_size(Dimensions image, std::uint32_t box) {
  if (image.width <= box && image.height <= box) return image;
  const double scale = std::min(static_cast<double>(box) / image.width, static_cast<double>(box) / image.height);
  auto side = [&](std::uint32_t s) {
    const double v = std::round(static_cast<double>(s) * scale);
    // Very long images would round to nothing: 10000 × 10 in a box of 320 gives a height of 0.32,
    // which is raised to 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::min(v, static_cast<double>(box))));
  };
  return {side(image.width), side(image.height)};
}

std::optional<Dimensions> image_dimensions(std::span<const std::uint8_t> bytes) {
  // The smallest decode still reads every byte of the image data, so a
  // damaged file gives nothing here as it fails the thumbnail.
  auto decoded = decode(bytes, Dimensions{1, 1});
  if (!decoded) return std::nullopt;
  // The full size, although a JPEG was decoded here at 1/8 scale: a need of 1 × 1 is met by the
  // strongest reduction.
  return decoded->upright();
}

Result<Thumbnail> generate_thumb(std::span<const std::uint8_t> bytes) {
  auto both = decode_with_thumbnail(bytes);
  if (!both) return fail(std::move(both.error()));
  return std::move(both->thumb);
}

Result<ThumbnailedImage> decode_with_thumbnail(std::span<const std::uint8_t> bytes) {
  auto decoded = decode(bytes, stored_thumb_need(bytes));
  if (!decoded) return fail("failed to decode image: " + decoded.error().message);
  // Taken before `decoded` is moved into thumbnail_of.
  const Dimensions size = decoded->upright();
  auto thumb = thumbnail_of(std::move(*decoded));
  if (!thumb) return fail(std::move(thumb.error()));
  return ThumbnailedImage{size, std::move(*thumb)};
}

Result<UprightPixels> decode_upright_within(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
  // The same box goes into the header pass and into thumb_size below, so the scaled decode is not
  // smaller than the final target.
  auto decoded = decode(bytes, stored_thumb_need(bytes, max_side));
  if (!decoded) return fail(std::move(decoded.error()));
  // Reduced in stored orientation, then turned: the box average commutes
  // with the turn and the turn then moves fewer pixels.
  const Dimensions target = thumb_size(decoded->upright(), max_side);
  const bool swap = orientation_swaps_sides(decoded->orientation);
  const Dimensions stored_target = swap ? Dimensions{target.height, target.width} : target;
  Pixels px = std::move(decoded->pixels);
  if (px.width != stored_target.width || px.height != stored_target.height) {
    px = box_downscale(px, stored_target.width, stored_target.height);
  }
  return UprightPixels{apply_orientation(std::move(px), decoded->orientation), decoded->orientation_recorded};
}

// Averages each block of source pixels into one target pixel. Meant for targets no larger than the
// source: a target column or row that gets no source pixels comes out as 0. `src.data` must hold
// width × height × channels bytes.
Pixels box_downscale(const Pixels& src, std::uint32_t width, std::uint32_t height) {
  Pixels out{width, height, src.channels, std::vector<std::uint8_t>(std::size_t{width} * height * src.channels)};
  const unsigned ch = src.channels;
  // Each source column's first sum, and each target column's width: a pass
  // over a source row is then one addition per byte.
  std::vector<std::uint32_t> column(src.width);
  std::vector<std::uint32_t> column_width(width);
  for (std::uint32_t tx = 0; tx < width; ++tx) {
    // Neighbouring ranges share their boundary, so each source column falls into exactly one
    // target column. Reducing 10 columns to 3 gives 0 to 3, 3 to 6 and 6 to 10, with widths 3, 3
    // and 4. The product is 64-bit so that large sides do not overflow.
    const auto x_begin = static_cast<std::uint32_t>(std::uint64_t{tx} * src.width / width);
    const auto x_end = static_cast<std::uint32_t>(std::uint64_t{tx + 1} * src.width / width);
    column_width[tx] = x_end - x_begin;
    for (std::uint32_t x = x_begin; x < x_end; ++x) column[x] = tx * ch;
  }
  // Holds one target row of sums, reused for each row and therefore cleared at the start of each.
  std::vector<std::uint64_t> sums(std::size_t{width} * ch);
  for (std::uint32_t ty = 0; ty < height; ++ty) {
    const auto y_begin = static_cast<std::uint32_t>(std::uint64_t{ty} * src.height / height);
    const auto y_end = static_cast<std::uint32_t>(std::uint64_t{ty + 1} * src.height / height);
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t y = y_begin; y < y_end; ++y) {
      const std::uint8_t* row = src.data.data() + std::size_t{y} * src.width * ch;
      if (ch == 1) {
        for (std::uint32_t x = 0; x < src.width; ++x) sums[column[x]] += row[x];
      } else if (ch == 3) {
        for (std::uint32_t x = 0; x < src.width; ++x, row += 3) {
          std::uint64_t* s = &sums[column[x]];
          s[0] += row[0], s[1] += row[1], s[2] += row[2];
        }
      } else {
        for (std::uint32_t x = 0; x < src.width; ++x, row += ch) {
          for (unsigned c = 0; c < ch; ++c) sums[column[x] + c] += row[c];
        }
      }
    }
    std::uint8_t* out_row = out.data.data() + std::size_t{ty} * width * ch;
    for (std::uint32_t tx = 0; tx < width; ++tx) {
      // Blocks differ in size by a row or column, so the divisor is worked out per target pixel.
      const std::uint64_t count = std::uint64_t{column_width[tx]} * (y_end - y_begin);
      const std::uint64_t* s = &sums[std::size_t{tx} * ch];
      for (unsigned c = 0; c < ch; ++c) {
        std::uint8_t v = 0;
        // At most 65535 × 255 = 16711425, and half the count on top still stays below 2^24. Adding
        // half the count rounds to nearest: a sum of 43 over 4 pixels gives (43 + 2) / 4 = 11.
        if (count != 0 && count <= 0xFFFF) {
          // The sum is then below 2^24: 32-bit division, several times faster.
          v = static_cast<std::uint8_t>((static_cast<std::uint32_t>(s[c]) + static_cast<std::uint32_t>(count / 2)) /
                                        static_cast<std::uint32_t>(count));
        } else if (count != 0) {
          v = static_cast<std::uint8_t>((s[c] + count / 2) / count);
        }
        out_row[std::size_t{tx} * ch + c] = v;
      }
    }
  }
  return out;
}

// Walks the output and looks up the source pixel for each position, so every output pixel is
// written once. Orientation 1 and values outside the range hand the image back unchanged, without
// copying pixels.
Pixels apply_orientation(Pixels src, int orientation) {
  if (orientation < 2 || orientation > 8) return src;
  const std::uint32_t w = src.width, h = src.height;
  const unsigned ch = src.channels;
  const bool swap = orientation_swaps_sides(orientation);
  // A turn moves pixels without adding any, so the byte count stays the same and just the sides
  // swap.
  Pixels out{swap ? h : w, swap ? w : h, src.channels, std::vector<std::uint8_t>(src.data.size())};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        // A quarter turn clockwise: for a 4 × 3 source, output (0, 0) takes source (0, 2), the
        // bottom left corner.
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        // A quarter turn the other way: for the same source, output (0, 0) takes (3, 0), the top
        // right corner.
        case 8: sx = w - 1 - y, sy = x; break;
      }
      std::memcpy(&out.data[(std::size_t{y} * out.width + x) * ch], &src.data[(std::size_t{sy} * w + sx) * ch], ch);
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Pixels& pixels, int quality) {
  // The exact length is required because the loop below hands libjpeg raw row pointers, and a
  // short buffer would be read past its end.
  if (pixels.width == 0 || pixels.height == 0 || (pixels.channels != 1 && pixels.channels != 3) ||
      pixels.data.size() != std::size_t{pixels.width} * pixels.height * pixels.channels) {
    return fail("invalid pixel buffer");
  }
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JSAMPROW row = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return fail(std::string(err.message));
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates the output with malloc and grows it as needed, which is why it is released
  // with free and not delete.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = pixels.width;
  cinfo.image_height = pixels.height;
  cinfo.input_components = pixels.channels;
  cinfo.in_color_space = pixels.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Needs in_color_space set beforehand. It also resets the quality, so jpeg_set_quality has to
  // follow it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{pixels.width} * pixels.channels;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is not const, but compression just reads from it.
    row = const_cast<JSAMPROW>(pixels.data.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // The final pointer and size are written here, so the copy into `out` has to wait until after
  // this call.
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

}  // namespace orvane::blobs
