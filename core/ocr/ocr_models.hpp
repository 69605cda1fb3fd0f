#pragma once
// The two model files text recognition needs, kept in the folder
// "ocr-models" of the application data directory and fetched on first use
// from the model download base (the setting OCR_MODEL_BASE_URL): the
// orientation and script detection data ("osd.traineddata", the detection
// model) and the English recognition data ("eng.traineddata").
//
// What it promises:
//  - A model file counts as present when a regular file is at its path; a
//    present file is never fetched again. Nothing else is checked here (the
//    engine checks a file before it loads it, core/ocr/ocr_engine.hpp).
//  - A fetched file is kept only when its body has the pinned size and
//    SHA-256 of the model: it is written to a temporary name beside the
//    model's, flushed and renamed into place, so a refused or cut-short
//    download leaves nothing at the model's path, and a run never sees a
//    half-written model of another run.
//  - The download has connect and read time-outs and follows no redirect;
//    the base must be an "https" URL (or "http" on loopback).
//
// Error texts (returned, not traced): "create ocr-models dir: {}",
// "download {file}: {}", "download {file}: HTTP {status}",
// "read {file} body: {}", "check {file}: {}", "write {file}: {}".
//
// Blocking calls (file system and HTTP on the calling thread); any number of
// threads may call at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane {
class HttpClient;
}

namespace orvane::ocr {

// One model file: its name in the folder and on the download base, and the
// size and SHA-256 (lower-case hex) every copy must have. The pins are those
// of Debian 12's tesseract-ocr-osd and tesseract-ocr-eng (1:4.1.0-2).
struct ModelFile {
  std::string_view file_name;
  std::uint64_t size_bytes;
  std::string_view sha256;
};

inline constexpr ModelFile kDetectionModel{"osd.traineddata", 10'562'727,
                                           "9cf5d576fcc47564f11265841e5ca839001e7e6f38ff7f7aacf46d15a96b00ff"};
inline constexpr ModelFile kRecognitionModel{"eng.traineddata", 4'113'088,
                                             "7d4322bd2a7749724879683fc3912cb542f19906c83bcc1a52132556427170b2"};

inline constexpr std::string_view kModelFolderName = "ocr-models";
// The trace target of text recognition and its model files.
inline constexpr std::string_view kTraceTarget = "orvane_core::photo_ocr";
// The public store of the same two files (the 4.1.0 release of the fast
// models, which Debian packages).
inline constexpr std::string_view kDefaultModelBaseUrl =
    "https://raw.githubusercontent.com/tesseract-ocr/tessdata_fast/4.1.0";

struct ModelDownloadOptions {
  std::string base_url{kDefaultModelBaseUrl};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // A transfer that moves no byte for this long ends.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
};

// The base, "/" and the file name (a "/" ending the base is not doubled).
std::string model_url(std::string_view base_url, std::string_view file_name);

// Makes sure the model is at `folder`/file_name, fetching it from `url`
// when no regular file is there; answers its path.
Result<std::filesystem::path> ensure_model_file(const HttpClient& client, const std::filesystem::path& folder,
                                                const ModelFile& model, const std::string& url);

// The detection file, then (only once it is present) the recognition file,
// over one client made for this call; the first error.
Result<void> ensure_ocr_models(const std::filesystem::path& folder, const ModelDownloadOptions& options);

// Whether the file at `path` is a copy of `model`. Fails with "{n} bytes,
// expected the pinned {m}", "larger than the pinned {m} bytes", "SHA-256
// {digest} does not match the pinned {pin}" or the file system's text.
Result<void> check_model_file(const std::filesystem::path& path, const ModelFile& model);

}  // namespace orvane::ocr
