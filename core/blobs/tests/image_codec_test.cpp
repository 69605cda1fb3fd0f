#include "core/blobs/image_codec.hpp"

#include <gtest/gtest.h>

#include "core/blobs/exif_orientation.hpp"
#include "core/blobs/tests/test_images.hpp"

namespace orvane::blobs {
namespace {

using testimg::Bytes;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(GuessImageMime, RecognisesTheFourTypesByTheirMagicBytesOnly) {
  struct Case {
    Bytes bytes;
    std::optional<std::string_view> mime;
  };
  const std::vector<Case> cases = {
      {{0xFF, 0xD8, 0xFF}, "image/jpeg"},
      {{0xFF, 0xD8}, std::nullopt},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "image/png"},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, std::nullopt},
      {text_bytes("GIF87a"), "image/gif"},
      {text_bytes("GIF89a"), "image/gif"},
      {text_bytes("GIF8"), std::nullopt},
      {text_bytes("RIFF\x01\x02\x03\x04WEBP"), "image/webp"},
      {text_bytes("RIFF\x01\x02\x03\x04WAVE"), std::nullopt},
      {text_bytes("RIFF\x01\x02\x03\x04WEB"), std::nullopt},
      {text_bytes("BM\x36\x00\x00\x00"), std::nullopt},
      {text_bytes("\x00\x00\x00\x18" "ftypheic"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(guess_image_mime(c.bytes), c.mime) << c.bytes.size();
}

TEST(ThumbSize, FitsTheLongerSideInto128KeepingTheAspect) {
  struct Case {
    Dimensions in, out;
  };
  for (const Case& c : {Case{{128, 128}, {128, 128}}, Case{{129, 10}, {128, 10}}, Case{{1000, 1}, {128, 1}},
                        Case{{10, 10}, {10, 10}}, Case{{4000, 3000}, {128, 96}}, Case{{3000, 4000}, {96, 128}},
                        Case{{1, 1000}, {1, 128}}, Case{{300, 200}, {128, 85}}}) {
    EXPECT_EQ(thumb_size(c.in), c.out) << c.in.width << "x" << c.in.height;
  }
}

TEST(GenerateThumb, GivesAJpegOfTheThumbSizeForEveryFormat) {
  struct Case {
    const char* name;
    Bytes bytes;
    Dimensions size, thumb;
  };
  const std::vector<Case> cases = {
      {"landscape jpeg", testimg::jpeg(400, 300), {400, 300}, {128, 96}},
      {"portrait jpeg", testimg::jpeg(300, 400), {300, 400}, {96, 128}},
      {"odd jpeg", testimg::jpeg(129, 10), {129, 10}, {128, 10}},
      {"thin jpeg", testimg::jpeg(1000, 1), {1000, 1}, {128, 1}},
      {"small jpeg", testimg::jpeg(10, 10), {10, 10}, {10, 10}},
      {"grey jpeg", testimg::jpeg(256, 256, 1), {256, 256}, {128, 128}},
      {"png with alpha", testimg::png(200, 100, true), {200, 100}, {128, 64}},
      {"png", testimg::png(128, 128, false), {128, 128}, {128, 128}},
      {"webp", testimg::webp(300, 150), {300, 150}, {128, 64}},
      {"gif", testimg::gif(64, 256), {64, 256}, {32, 128}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_dimensions(c.bytes), c.size) << c.name;
    auto thumb = generate_thumb(c.bytes);
    ASSERT_TRUE(thumb.has_value()) << c.name << ": " << thumb.error().message;
    EXPECT_EQ(thumb->mime, "image/jpeg") << c.name;
    EXPECT_EQ(guess_image_mime(thumb->bytes), "image/jpeg") << c.name;
    EXPECT_EQ(image_dimensions(thumb->bytes), c.thumb) << c.name;
    EXPECT_EQ(thumb->size, c.thumb) << c.name;
  }
}

TEST(GenerateThumb, KeepsTheColoursWhereThePictureHasThem) {
  for (const Bytes& image : {testimg::jpeg(400, 200), testimg::webp(400, 200), testimg::gif(400, 200)}) {
    auto thumb = generate_thumb(image);
    ASSERT_TRUE(thumb.has_value());
    const Pixels px = testimg::decode_rgb(thumb->bytes);
    EXPECT_TRUE(testimg::reddish(px, 5, 30));
    EXPECT_TRUE(testimg::bluish(px, 120, 30));
  }
}

// Stored 200 × 100 with the left half red: each orientation names where the
// red half ends up once the photo is upright.
TEST(GenerateThumb, TurnsThePhotoUprightByItsExifOrientation) {
  enum Red { Left, Right, Top, Bottom };
  struct Case {
    int orientation;
    Dimensions size;
    Red red;
  };
  for (const Case& c : {Case{1, {200, 100}, Left}, Case{2, {200, 100}, Right}, Case{3, {200, 100}, Right},
                        Case{4, {200, 100}, Left}, Case{5, {100, 200}, Top}, Case{6, {100, 200}, Top},
                        Case{7, {100, 200}, Bottom}, Case{8, {100, 200}, Bottom}}) {
    const Bytes photo = testimg::with_orientation(testimg::jpeg(200, 100), c.orientation);
    EXPECT_EQ(image_dimensions(photo), c.size) << c.orientation;
    auto thumb = generate_thumb(photo);
    ASSERT_TRUE(thumb.has_value()) << c.orientation;
    const Pixels px = testimg::decode_rgb(thumb->bytes);
    const Dimensions want = thumb_size(c.size);
    ASSERT_EQ(px.width, want.width) << c.orientation;
    ASSERT_EQ(px.height, want.height) << c.orientation;
    const std::uint32_t w = px.width, h = px.height;
    const bool red_first = c.red == Left || c.red == Top;
    const bool across = c.red == Left || c.red == Right;
    const auto at_start = [&](auto test) { return across ? test(px, 3, h / 2) : test(px, w / 2, 3); };
    const auto at_end = [&](auto test) { return across ? test(px, w - 4, h / 2) : test(px, w / 2, h - 4); };
    EXPECT_EQ(at_start(testimg::reddish), red_first) << c.orientation;
    EXPECT_EQ(at_end(testimg::reddish), !red_first) << c.orientation;
  }
}

TEST(GenerateThumb, RefusesWhatDoesNotDecode) {
  Bytes truncated = testimg::jpeg(400, 300);
  truncated.resize(truncated.size() / 2);
  Bytes damaged = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x13, 0x37};
  // A header that asks for 60,000 × 60,000 colour pixels (10.8 GB).
  Bytes huge = testimg::jpeg(16, 16);
  for (std::size_t i = 0; i + 9 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
      break;
    }
  }
  Bytes png = testimg::png(20, 20, false);
  png.resize(png.size() - 20);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string_view error_has;
  };
  for (const Case& c : {Case{"truncated jpeg", truncated, "Premature end"}, Case{"damaged jpeg", damaged, ""},
                        Case{"huge jpeg", huge, "exceeds the decoding limit"}, Case{"truncated png", png, ""},
                        Case{"text", text_bytes("hello, world"), ""}, Case{"gif header only", text_bytes("GIF89a"), ""},
                        Case{"webp header only", text_bytes("RIFF\x04\x00\x00\x00WEBPVP8 "), ""}}) {
    EXPECT_FALSE(image_dimensions(c.bytes).has_value()) << c.name;
    auto thumb = generate_thumb(c.bytes);
    ASSERT_FALSE(thumb.has_value()) << c.name;
    EXPECT_TRUE(thumb.error().message.starts_with("failed to decode image: ")) << c.name << ": " << thumb.error().message;
    EXPECT_NE(thumb.error().message.find(c.error_has), std::string::npos) << c.name << ": " << thumb.error().message;
  }
}

TEST(BoxDownscale, AveragesEachSourcePixelIntoExactlyOneTarget) {
  // 5 × 1 into 2 × 1: pixels 0-1 make the first, 2-4 the second.
  Pixels row{5, 1, 1, {10, 20, 30, 60, 90}};
  Pixels out = box_downscale(row, 2, 1);
  EXPECT_EQ(out.data, (Bytes{15, 60}));
  Pixels square{2, 2, 3, {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}};
  EXPECT_EQ(box_downscale(square, 1, 1).data, (Bytes{128, 128, 128}));
}

TEST(BoxDownscale, GivesTheRoundedMeanOfEachTargetsBoxAtAnyRatio) {
  // Each target pixel against the mean of its box, summed here pixel by
  // pixel: ratios just under 1 (boxes of one and two), odd ones, whole
  // rows and columns into one, grey, RGB and two channels.
  struct Case {
    std::uint32_t sw, sh, tw, th;
    std::uint8_t ch;
  };
  std::uint32_t seed = 1;
  for (const Case& c : {Case{2100, 3, 2048, 2, 1}, Case{41, 37, 40, 36, 3}, Case{7, 5, 3, 2, 3}, Case{9, 1, 1, 1, 1},
                        Case{1, 9, 1, 4, 3}, Case{6, 6, 6, 6, 1}, Case{300, 2, 7, 1, 3}, Case{5, 5, 2, 3, 2}}) {
    Pixels src{c.sw, c.sh, c.ch, Bytes(std::size_t{c.sw} * c.sh * c.ch)};
    for (auto& b : src.data) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const Pixels out = box_downscale(src, c.tw, c.th);
    ASSERT_EQ(out.data.size(), std::size_t{c.tw} * c.th * c.ch);
    for (std::uint32_t ty = 0; ty < c.th; ++ty) {
      for (std::uint32_t tx = 0; tx < c.tw; ++tx) {
        for (unsigned k = 0; k < c.ch; ++k) {
          std::uint64_t sum = 0, n = 0;
          for (std::uint32_t y = ty * c.sh / c.th; y < (ty + 1) * c.sh / c.th; ++y) {
            for (std::uint32_t x = tx * c.sw / c.tw; x < (tx + 1) * c.sw / c.tw; ++x, ++n) {
              sum += src.data[(std::size_t{y} * c.sw + x) * c.ch + k];
            }
          }
          ASSERT_EQ(out.data[(std::size_t{ty} * c.tw + tx) * c.ch + k], (sum + n / 2) / n)
              << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th << " at " << tx << "," << ty << " channel " << k;
        }
      }
    }
  }
}

TEST(ApplyOrientation, MapsEachOfTheEightOrientations) {
  // 3 × 2 grey pixels: 1 2 3 / 4 5 6.
  const Pixels src{3, 2, 1, {1, 2, 3, 4, 5, 6}};
  struct Case {
    int orientation;
    std::uint32_t w;
    Bytes data;
  };
  for (const Case& c : {Case{1, 3, {1, 2, 3, 4, 5, 6}}, Case{2, 3, {3, 2, 1, 6, 5, 4}}, Case{3, 3, {6, 5, 4, 3, 2, 1}},
                        Case{4, 3, {4, 5, 6, 1, 2, 3}}, Case{5, 2, {1, 4, 2, 5, 3, 6}}, Case{6, 2, {4, 1, 5, 2, 6, 3}},
                        Case{7, 2, {6, 3, 5, 2, 4, 1}}, Case{8, 2, {3, 6, 2, 5, 1, 4}}, Case{9, 3, {1, 2, 3, 4, 5, 6}}}) {
    const Pixels out = apply_orientation(src, c.orientation);
    EXPECT_EQ(out.width, c.w) << c.orientation;
    EXPECT_EQ(out.data, c.data) << c.orientation;
  }
}

TEST(ExifOrientation, ReadsBothByteOrdersAndIgnoresWhatIsMalformed) {
  EXPECT_EQ(exif_orientation_from_app1(testimg::exif_app1(6)), 6);
  EXPECT_EQ(exif_orientation_from_app1(testimg::exif_app1(8, true)), 8);
  EXPECT_EQ(exif_orientation_from_app1(testimg::exif_app1(9)), 1);
  EXPECT_EQ(exif_orientation_from_app1(testimg::exif_app1(0)), 1);
  Bytes cut = testimg::exif_app1(6);
  cut.resize(cut.size() - 10);
  EXPECT_EQ(exif_orientation_from_app1(cut), 1);
  Bytes far = testimg::exif_app1(6);
  far[6 + 4] = 0xFF;  // IFD offset past the end
  EXPECT_EQ(exif_orientation_from_app1(far), 1);
  EXPECT_EQ(exif_orientation_from_app1(text_bytes("Exif")), 1);
  EXPECT_EQ(exif_orientation_from_container(testimg::png(4, 4, false)), 1);
}

}  // namespace
}  // namespace orvane::blobs
