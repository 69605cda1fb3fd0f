#pragma once
// Whole-file replacement for the small files of the data directory (the
// install id, the UI preferences): the new text appears complete or not at
// all, also across a crash.

#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane {

// Writes `text` to a temporary file beside `target` (its name followed by
// ".tmp-" and a fresh UUID, mode 0600), flushes it to disk, renames it onto
// `target` and flushes the folder. A failed step leaves `target` as it was
// and removes the temporary file. Fails with the system's message.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text);

}  // namespace orvane
