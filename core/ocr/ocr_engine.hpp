#pragma once
// OcrEngine: Tesseract loaded from the two model files of a model folder
// (core/ocr/ocr_models.hpp): the detection data finds the page's
// orientation, the recognition data reads the text of the page turned
// upright, laid out by Tesseract's automatic page segmentation.
//
// The reading's own mean word confidence decides which reading counts (a
// page read the wrong way round scores about 20, a clean page about 95); the
// orientation only says which way to read first. A photo whose file records
// its orientation (decoded upright by it) is read as it lies first, and
// needs no orientation at all when that reading is good. Otherwise a quick
// look at the orientation, on the page at half size in grey and over a few
// characters (a fraction of the cost of Tesseract's own, which tries up to
// 250 and spends it classifying them, not on pixels), chooses the first
// reading; a poor reading of an image that records no orientation is
// checked against Tesseract's full orientation detection on the whole page.
//
// One engine serves one thread: a Tesseract instance must not recognise two
// pages at once. thread_engine() keeps one per thread (each blocking-pool
// worker builds its own the first time it recognises and keeps it for the
// life of the thread), so the models load once per worker, not per photo.
//
// Loading checks each file against its pin before Tesseract reads it. A
// present file that fails the check or does not load is removed (traced as
// "OCR model removed: it does not load"), so the next run fetches it again.

#include <filesystem>
#include <memory>
#include <string>

#include "core/base/error.hpp"
#include "core/blobs/image_codec.hpp"

namespace orvane::ocr {

class OcrEngine {
 public:
  // Fails with "OCR models are not installed" (a file is not a regular
  // file; the detection file is tested first), "load detection model: {}",
  // "load recognition model: {}" or "init OCR engine: {}".
  static Result<std::unique_ptr<OcrEngine>> load(const std::filesystem::path& folder);
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // All text of an 8-bit grey or RGB image as Tesseract gives it (lines of
  // words), from the reading with the best confidence of those tried (see
  // above); a grey image reads as its RGB copy would. `orientation_recorded`:
  // the image was turned upright by an orientation its file records. Fails
  // with "image source: {}" or "OCR recognize: {}".
  Result<std::string> recognize(const blobs::Pixels& px, bool orientation_recorded = false);

 private:
  struct Impl;
  OcrEngine(std::filesystem::path folder, std::unique_ptr<Impl> impl);
  std::filesystem::path folder_;
  std::unique_ptr<Impl> impl_;
};

// The calling thread's engine for `folder`: built on the thread's first call
// (again after a failed build, or for another folder) and kept until the
// thread ends. The pointer is valid on this thread until its next call.
Result<OcrEngine*> thread_engine(const std::filesystem::path& folder);

// How many engines the process has built (for tests: models load once per
// thread).
std::size_t engines_built();

}  // namespace orvane::ocr
