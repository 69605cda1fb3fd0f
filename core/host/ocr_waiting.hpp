#pragma once
// The photos of this device whose text recognition waits, kept in
// "ocr_waiting.json" of the application data directory: a photo added while
// the recognition models could not be fetched is noted here, tried again
// when the models arrive and at the next start, and taken off once its run
// ends. The UI shows that a photo's recognition waits, and why.
//
// The file is one JSON object {"photos": [{"thingId", "contentHash",
// "reason"}, ...]}; a missing or unreadable file holds no photo. The calls
// of one process are serialised; the file is replaced whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace orvane {

inline constexpr std::string_view kOcrWaitingFileName = "ocr_waiting.json";
// Why a photo waits: the recognition models could not be fetched.
inline constexpr std::string_view kOcrWaitingForModels = "models";

struct OcrWaiting {
  std::string thing_id;
  std::string content_hash;
  std::string reason;
  bool operator==(const OcrWaiting&) const = default;
};

// The photos that wait, in the order they were noted.
std::vector<OcrWaiting> load_ocr_waiting(const std::filesystem::path& data_dir);
// Notes a photo (replacing an earlier note of the same thing).
Result<void> note_ocr_waiting(const std::filesystem::path& data_dir, const OcrWaiting& photo);
// Takes a photo off; a photo not noted changes nothing.
Result<void> clear_ocr_waiting(const std::filesystem::path& data_dir, std::string_view thing_id);

}  // namespace orvane
