#include "core/ocr/ocr_engine.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <optional>

#include "core/base/trace.hpp"
#include "core/ocr/ocr_models.hpp"

namespace orvane::ocr {

namespace {

// A reading at or above this mean word confidence (0 to 100) is taken as it
// is.
constexpr int kGoodConfidence = 60;
// The quick look at the orientation tries this many characters at least
// (Tesseract's own detection at least 50, and up to five times as many),
// on the page at half size while its shorter side stays this long: smaller,
// body text gets too small for the detection to tell up from down.
constexpr int kQuickCharacters = 10;
constexpr std::uint32_t kQuickMinSide = 600;

std::atomic<std::size_t> g_engines_built{0};

void configure_tesseract_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Tesseract writes its messages (a model that does not load, guessed
    // resolutions) to standard error; what matters reaches the trace.
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    // Tesseract runs parts of a page on OpenMP threads of its own. Each
    // blocking-pool worker already reads one photo; more threads per page
    // only oversubscribe the cores (and are slower than one on a busy
    // machine), so its parallel regions run on the calling thread.
    using SetLevels = void (*)(int);
    if (auto* set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
  });
}

// A present model that cannot serve is removed, so that the next run
// fetches a good copy instead of failing on this one for good.
void remove_bad_model(const std::filesystem::path& path, const ModelFile& model, const std::string& why) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  trace::warn(kTraceTarget, "OCR model removed: it does not load",
              {{"filename", model.file_name}, {"error", why}, {"removed", ec ? ec.message() : "yes"}});
}

// The page at half size (each target pixel the mean of a 2 × 2 block; an
// odd last row or column left out) in grey, for the quick look at its
// orientation: the detection needs the shapes of the characters, not their
// colour, and a grey page is a third of the bytes Tesseract thresholds.
blobs::Pixels half_grey(const blobs::Pixels& px) {
  const std::uint32_t w = px.width / 2, h = px.height / 2;
  blobs::Pixels out{w, h, 1, std::vector<std::uint8_t>(std::size_t{w} * h)};
  const std::size_t stride = std::size_t{px.width} * px.channels;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* top = px.data.data() + std::size_t{y} * 2 * stride;
    const std::uint8_t* bottom = top + stride;
    std::uint8_t* to = out.data.data() + std::size_t{y} * w;
    if (px.channels == 1) {
      for (std::uint32_t x = 0; x < w; ++x, top += 2, bottom += 2) {
        to[x] = static_cast<std::uint8_t>((top[0] + top[1] + bottom[0] + bottom[1] + 2) >> 2);
      }
    } else {
      // Luminance weights in 256ths (0.30, 0.59, 0.11), summed over the block.
      const auto luma = [](const std::uint8_t* p) { return 77u * p[0] + 150u * p[1] + 29u * p[2]; };
      for (std::uint32_t x = 0; x < w; ++x, top += 6, bottom += 6) {
        to[x] = static_cast<std::uint8_t>((luma(top) + luma(top + 3) + luma(bottom) + luma(bottom + 3) + 512) >> 10);
      }
    }
  }
  return out;
}

// The EXIF orientation that turns a page Tesseract found turned by `degrees`
// clockwise back upright.
int upright_orientation(int degrees) {
  switch (degrees) {
    case 90:
      return 8;
    case 180:
      return 3;
    case 270:
      return 6;
    default:
      return 1;
  }
}

}  // namespace

struct OcrEngine::Impl {
  tesseract::TessBaseAPI detection;
  tesseract::TessBaseAPI recognition;
  // Tesseract's own number of characters its detection tries at least.
  int full_characters = 50;

  // Loads one model into `api`; the prefix names the model in the error.
  Result<void> load(tesseract::TessBaseAPI& api, const std::filesystem::path& folder, const ModelFile& model,
                    const char* language, tesseract::OcrEngineMode mode, std::string_view what) {
    const std::filesystem::path path = folder / model.file_name;
    if (auto ok = check_model_file(path, model); !ok) {
      remove_bad_model(path, model, ok.error().message);
      return fail(fmt::format("load {} model: {}: {}", what, model.file_name, ok.error().message));
    }
    if (api.Init(folder.c_str(), language, mode) != 0) {
      const std::string why = fmt::format("Tesseract could not load {}", path.string());
      remove_bad_model(path, model, why);
      return fail(fmt::format("load {} model: {}", what, why));
    }
    return {};
  }

  struct Reading {
    std::string text;
    // Tesseract's mean word confidence, 0 to 100.
    int confidence = 0;
  };

  // The page as Tesseract's image source: grey stays one byte a pixel,
  // which Tesseract thresholds and reads as it would the same page in RGB,
  // without turning three channels into one on every line.
  static void set_image(tesseract::TessBaseAPI& api, const blobs::Pixels& px) {
    api.SetImage(px.data.data(), static_cast<int>(px.width), static_cast<int>(px.height), px.channels,
                 static_cast<int>(px.width * px.channels));
  }

  // A colour page's lines are read in grey: Tesseract cuts each line out of
  // the colour page, scales it and only then turns it grey. Handing it the
  // page's grey once (Leptonica's luminance weights) leaves the layout, found
  // on the colour page, as it is and spares the line recognition that work.
  static void set_line_image(tesseract::TessBaseAPI& api, const blobs::Pixels& px) {
    if (px.channels != 3) return;
    Pix* grey = pixCreate(static_cast<l_int32>(px.width), static_cast<l_int32>(px.height), 8);
    if (grey == nullptr) return;
    l_uint32* data = pixGetData(grey);
    const l_int32 wpl = pixGetWpl(grey);
    const std::uint8_t* from = px.data.data();
    for (std::uint32_t y = 0; y < px.height; ++y) {
      l_uint32* line = data + std::size_t{y} * wpl;
      for (std::uint32_t x = 0; x < px.width; ++x, from += 3) {
        const float v = L_RED_WEIGHT * from[0] + L_GREEN_WEIGHT * from[1] + L_BLUE_WEIGHT * from[2] + 0.5f;
        SET_DATA_BYTE(line, x, static_cast<l_int32>(v));
      }
    }
    api.SetInputImage(grey);  // Tesseract takes it
  }

  // The recognised text of the page as it lies.
  Result<Reading> read(const blobs::Pixels& px) {
    set_image(recognition, px);
    set_line_image(recognition, px);
    if (recognition.Recognize(nullptr) != 0) {
      recognition.Clear();
      return fail("OCR recognize: Tesseract could not lay out the page");
    }
    std::unique_ptr<char[]> text(recognition.GetUTF8Text());
    const int confidence = recognition.MeanTextConf();
    recognition.Clear();
    if (!text) return fail("OCR recognize: Tesseract gave no text");
    return Reading{std::string(text.get()), confidence};
  }

  // The EXIF orientation that turns the page upright by the detection over
  // at least `characters` characters; 1 when it finds none (too little
  // text to tell).
  int orientation(const blobs::Pixels& px, int characters) {
    detection.SetVariable("min_characters_to_try", std::to_string(characters).c_str());
    set_image(detection, px);
    int degrees = 0;
    float margin = 0;
    const char* script = nullptr;
    float script_confidence = 0;
    const bool found = detection.DetectOrientationScript(&degrees, &margin, &script, &script_confidence);
    detection.Clear();
    return found ? upright_orientation(degrees) : 1;
  }

  // The quick look: the page at half size when it stays large enough.
  int quick_orientation(const blobs::Pixels& px) {
    if (std::min(px.width, px.height) / 2 < kQuickMinSide) return orientation(px, kQuickCharacters);
    return orientation(half_grey(px), kQuickCharacters);
  }

  // The page turned by `orientation` and read.
  Result<Reading> read_turned(const blobs::Pixels& px, int orientation) {
    return read(blobs::apply_orientation(px, orientation));
  }

  static Reading better(Reading turned, Reading as_is) {
    return as_is.confidence > turned.confidence ? std::move(as_is) : std::move(turned);
  }
};

OcrEngine::OcrEngine(std::filesystem::path folder, std::unique_ptr<Impl> impl)
    : folder_(std::move(folder)), impl_(std::move(impl)) {}

OcrEngine::~OcrEngine() = default;

Result<std::unique_ptr<OcrEngine>> OcrEngine::load(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / kDetectionModel.file_name, ec) ||
      !std::filesystem::is_regular_file(folder / kRecognitionModel.file_name, ec)) {
    return fail("OCR models are not installed");
  }
  configure_tesseract_once();
  auto impl = std::make_unique<Impl>();
  // The detection data is Tesseract's legacy engine's; the recognition data
  // its neural network's.
  if (auto ok = impl->load(impl->detection, folder, kDetectionModel, "osd", tesseract::OEM_TESSERACT_ONLY, "detection");
      !ok) {
    return fail(std::move(ok.error()));
  }
  if (auto ok =
          impl->load(impl->recognition, folder, kRecognitionModel, "eng", tesseract::OEM_LSTM_ONLY, "recognition");
      !ok) {
    return fail(std::move(ok.error()));
  }
  if (!impl->recognition.SetVariable("tessedit_pageseg_mode", std::to_string(tesseract::PSM_AUTO).c_str())) {
    return fail("init OCR engine: Tesseract refused its page segmentation mode");
  }
  impl->detection.GetIntVariable("min_characters_to_try", &impl->full_characters);
  g_engines_built.fetch_add(1, std::memory_order_relaxed);
  return std::unique_ptr<OcrEngine>(new OcrEngine(folder, std::move(impl)));
}

Result<std::string> OcrEngine::recognize(const blobs::Pixels& px, bool orientation_recorded) {
  if ((px.channels != 1 && px.channels != 3) || px.width == 0 || px.height == 0 || px.width > INT_MAX / 3 ||
      px.height > INT_MAX || px.data.size() != std::size_t{px.width} * px.height * px.channels) {
    return fail("image source: not a grey or RGB buffer of its width and height");
  }
  Impl& e = *impl_;
  std::optional<Impl::Reading> as_is;
  if (orientation_recorded) {
    auto read = e.read(px);
    if (!read) return fail(std::move(read.error()));
    if (read->confidence >= kGoodConfidence) return std::move(read->text);
    as_is = std::move(*read);
  }
  if (const int quick = e.quick_orientation(px); quick != 1) {
    auto turned = e.read_turned(px, quick);
    if (!turned) return fail(std::move(turned.error()));
    if (turned->confidence >= kGoodConfidence) return std::move(turned->text);
    if (!as_is) {
      auto read = e.read(px);
      if (!read) return fail(std::move(read.error()));
      as_is = std::move(*read);
    }
    return Impl::better(std::move(*turned), std::move(*as_is)).text;
  }
  // Upright by the quick look; with a recorded orientation, that settles it.
  if (as_is) return std::move(as_is->text);
  auto read = e.read(px);
  if (!read) return fail(std::move(read.error()));
  if (read->confidence >= kGoodConfidence) return std::move(read->text);
  // A poor reading: Tesseract's full detection on the whole page may see
  // what the quick look missed.
  const int full = e.orientation(px, e.full_characters);
  if (full == 1) return std::move(read->text);
  auto turned = e.read_turned(px, full);
  if (!turned) return fail(std::move(turned.error()));
  return Impl::better(std::move(*turned), std::move(*read)).text;
}

Result<OcrEngine*> thread_engine(const std::filesystem::path& folder) {
  thread_local std::unique_ptr<OcrEngine> engine;
  if (engine && engine->folder() == folder) return engine.get();
  engine.reset();
  auto loaded = OcrEngine::load(folder);
  if (!loaded) return fail(std::move(loaded.error()));
  engine = std::move(*loaded);
  return engine.get();
}

std::size_t engines_built() { return g_engines_built.load(std::memory_order_relaxed); }

}  // namespace orvane::ocr
