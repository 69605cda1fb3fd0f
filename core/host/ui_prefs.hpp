#pragma once
// "ui_prefs.json": the one UI preference the back end keeps, whether the
// welcome screen has been seen on this installation.
//
// Reading never fails: a missing, unreadable or malformed file reads as the
// default (not seen). Marking writes the whole record beside the file,
// flushes it and renames it into place, so a crash leaves the old file or the
// new one, never a torn one. The last writer wins; there is no lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane {

struct UiPrefsFile {
  bool welcome_first_run_seen = false;
  bool operator==(const UiPrefsFile&) const = default;
};

inline constexpr std::string_view kUiPrefsFile = "ui_prefs.json";

// "ui_prefs.json" in `data_dir`.
std::filesystem::path ui_prefs_path(const std::filesystem::path& data_dir);

// The record in `text`: an object whose "welcomeFirstRunSeen", when present,
// is a boolean (other keys ignored, a repeated key refused), or an array of
// none or one boolean; white space around the value only. nullopt otherwise.
std::optional<UiPrefsFile> read_ui_prefs_text(std::string_view text);

// The file's text in the two-space indented form, with no line break after
// the closing brace.
std::string ui_prefs_file_text(const UiPrefsFile& prefs);

// The stored record, or the default.
UiPrefsFile load_ui_prefs(const std::filesystem::path& prefs_path);
bool welcome_first_run_seen(const std::filesystem::path& prefs_path);

// Stores the flag as true (creating the folder, mode 0700, when missing);
// keys other than the flag are not kept. Fails with the system's message.
Result<void> mark_welcome_first_run_seen(const std::filesystem::path& prefs_path);

}  // namespace orvane
