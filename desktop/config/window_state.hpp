#pragma once
// The main window's size and place between launches, kept in
// "window_state.json" of the application data directory: written while the
// person moves or resizes the window, read when it opens again. A state that
// does not fit the screen any more (a monitor unplugged, the resolution
// changed) is not used.
//
// Pure functions over a file path and values; thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/error.hpp"
#include "desktop/config/window_sizing.hpp"

namespace orvane::desktop {

inline constexpr std::string_view kWindowStateFileName = "window_state.json";

// Logical pixels, as GTK places windows.
struct WindowState {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// The smallest window a saved state may give.
inline constexpr std::int64_t kMinRestoredSide = 200;

// The state saved in `file`; none when there is no file or it cannot be read.
std::optional<WindowState> load_window_state(const std::filesystem::path& file);
// Replaces `file` with the state, whole (core/host/atomic_file.hpp).
Result<void> save_window_state(const std::filesystem::path& file, const WindowState& state);

// The saved state when it is at least kMinRestoredSide on each side and its
// top-left corner lies on the work area (physical pixels, with its scale),
// shrunk to fit it; none otherwise.
std::optional<WindowState> fit_window_state(const WindowState& saved, const WorkArea& area);

}  // namespace orvane::desktop
