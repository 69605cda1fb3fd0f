#include "core/ocr/ocr_engine.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <tesseract/baseapi.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "core/base/trace.hpp"
#include "core/ocr/ocr_models.hpp"

namespace orvane::ocr {

namespace {

// Tesseract's own orientation margin: below it, its page layout keeps the
// page as it is. Here an unsure turn is read both ways instead.
constexpr float kSureOrientationMargin = 7.0f;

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

  // The recognised text of the page as it lies, and Tesseract's mean word
  // confidence (0 to 100).
  Result<std::pair<std::string, int>> read(const blobs::Pixels& rgb) {
    recognition.SetImage(rgb.data.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height), 3,
                         static_cast<int>(rgb.width * 3));
    if (recognition.Recognize(nullptr) != 0) {
      recognition.Clear();
      return fail("OCR recognize: Tesseract could not lay out the page");
    }
    std::unique_ptr<char[]> text(recognition.GetUTF8Text());
    const int confidence = recognition.MeanTextConf();
    recognition.Clear();
    if (!text) return fail("OCR recognize: Tesseract gave no text");
    return std::pair<std::string, int>{std::string(text.get()), confidence};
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
  g_engines_built.fetch_add(1, std::memory_order_relaxed);
  return std::unique_ptr<OcrEngine>(new OcrEngine(folder, std::move(impl)));
}

Result<std::string> OcrEngine::recognize(const blobs::Pixels& rgb) {
  if (rgb.channels != 3 || rgb.width == 0 || rgb.height == 0 || rgb.width > INT_MAX / 3 || rgb.height > INT_MAX ||
      rgb.data.size() != std::size_t{rgb.width} * rgb.height * 3) {
    return fail("image source: not an RGB buffer of its width and height");
  }
  Impl& e = *impl_;
  e.detection.SetImage(rgb.data.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height), 3,
                       static_cast<int>(rgb.width * 3));
  int degrees = 0;
  float margin = 0;
  const char* script = nullptr;
  float script_confidence = 0;
  // No finding (too little text to tell) keeps the page as it lies.
  const bool found = e.detection.DetectOrientationScript(&degrees, &margin, &script, &script_confidence);
  e.detection.Clear();
  const int orientation = found ? upright_orientation(degrees) : 1;
  if (orientation == 1) {
    auto read = e.read(rgb);
    if (!read) return fail(std::move(read.error()));
    return std::move(read->first);
  }
  const blobs::Pixels turned = blobs::apply_orientation(rgb, orientation);
  auto read = e.read(turned);
  if (!read) return fail(std::move(read.error()));
  if (margin >= kSureOrientationMargin) return std::move(read->first);
  auto as_is = e.read(rgb);
  if (as_is && as_is->second > read->second) return std::move(as_is->first);
  return std::move(read->first);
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
