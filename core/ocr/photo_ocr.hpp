#pragma once
// Text recognition of the photos added on this device. AddPhotoThing calls
// spawn_local_photo_ocr once its events are stored; the run fetches the
// model files when they are missing (core/ocr/ocr_models.hpp), reads the
// stored blob, decodes it with the photo decoders (upright by its EXIF
// orientation, reduced to fit within 2048 × 2048), reads its text on the
// runtime's blocking pool (core/ocr/ocr_engine.hpp) and appends the text as
// the photo's PhotoOcrTextSet event.
//
// A run never fails the command: each failure ends it with one warning under
// the trace target "orvane_core::photo_ocr" (see run_local_photo_ocr); a
// photo without text ends it silently. A photo whose models could not be
// fetched waits for them (core/host/ocr_waiting.hpp, which the UI shows): it
// is tried again once a later run has the models, and at start-up
// (spawn_waiting_photo_ocr). Other failures are not retried. A spawned run
// (or pass over the waiting photos) is a member of the replication task
// group it is given: the group's stop ends it after the blocking step under
// way, before it appends anything, and a shutdown waiting for the group
// waits for it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"
#include "core/ocr/ocr_models.hpp"

namespace orvane {
struct AppState;
}
namespace orvane::sync {
class SyncTasks;
}

namespace orvane::async {
class Runtime;
}

namespace orvane::ocr {

// Longest side handed to the engine; larger images are reduced.
inline constexpr std::uint32_t kMaxOcrSide = 2048;
// A longer text (in bytes) keeps its first this many characters.
inline constexpr std::size_t kMaxOcrTextLength = 24'000;
// The event's sync envelope must fit the relay's frame.
inline constexpr std::size_t kMaxOcrEnvelopeBytes = 61'440;

struct PhotoOcrOptions {
  ModelDownloadOptions download;
};

// The engine's text as it is recorded: the words (split at Unicode white
// space, line breaks included) joined by one space; then, when longer than
// 24,000 bytes, its first 24,000 characters (not trimmed again).
std::string normalize_ocr_text(std::string_view raw);

// The recognition job: decodes the photo (errors "open image decoder: {}",
// "decode image: {}"), reads it with the calling thread's engine of
// `model_folder` (its load and recognition errors) and normalises the text;
// none when no text was found. Blocking and CPU-bound.
Result<std::optional<std::string>> extract_text_from_image_bytes(std::vector<std::uint8_t> bytes,
                                                                 std::filesystem::path model_folder);

// One run, to its end. Its warnings: "photo OCR skipped: no app data dir",
// "photo OCR skipped: model download failed", "photo OCR skipped: stored
// blob missing", "photo OCR failed", "photo OCR task join failed", "photo
// OCR skipped: timestamp format failed", "photo OCR skipped: text too large
// for sync envelope", "photo OCR event append failed"; on success the debug
// trace "photo OCR text appended".
// A run of `tasks` (none: of no group) ends silently, appending nothing,
// once the group is stopping.
async::Task<void> run_local_photo_ocr(std::shared_ptr<AppState> state, std::shared_ptr<const PhotoOcrOptions> options,
                                      std::string thing_id, std::string content_hash,
                                      std::shared_ptr<const sync::SyncTasks> tasks = nullptr);

// The photos that wait for the models, one after the other, until one of them
// still has to wait or `tasks` is stopping; one pass at a time in the process.
async::Task<void> run_waiting_photo_ocr(std::shared_ptr<AppState> state, std::shared_ptr<const PhotoOcrOptions> options,
                                        std::shared_ptr<const sync::SyncTasks> tasks = nullptr);
// Starts that pass detached on `runtime` (the current one when null), as a
// member of `tasks` when given, unless one runs.
void spawn_waiting_photo_ocr(std::shared_ptr<AppState> state, std::shared_ptr<const PhotoOcrOptions> options,
                             async::Runtime* runtime = nullptr,
                             std::shared_ptr<const sync::SyncTasks> tasks = nullptr);

// Starts run_local_photo_ocr detached on the current runtime, as a member of
// `tasks` when given, and returns at once. The run holds the state until it
// ends.
void spawn_local_photo_ocr(std::shared_ptr<AppState> state, std::shared_ptr<const PhotoOcrOptions> options,
                           std::string thing_id, std::string content_hash,
                           std::shared_ptr<sync::SyncTasks> tasks = nullptr);

// The spawner AddPhotoThing calls, bound to `options` and to the group its
// runs join.
std::function<void(std::shared_ptr<AppState>, std::string thing_id, std::string content_hash)> photo_ocr_spawner(
    PhotoOcrOptions options, std::shared_ptr<sync::SyncTasks> tasks = nullptr);

}  // namespace orvane::ocr
