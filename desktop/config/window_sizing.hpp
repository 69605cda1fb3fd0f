#pragma once
// How big the main window is and where it docks: 800 logical pixels wide and
// as tall as the work area (at least 600) on the desktop, or a phone-sized
// window without a title bar in demonstration mode (ORVANE_DEMO_UNDECORATED),
// shrunk to fit the work area. Pure: the caller reads the environment and the
// monitor, applies the plan and writes its lines to standard error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

// The chosen monitor's work area (the monitor less the desktop's panels) in
// physical pixels, and its scale factor.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// The three variables as the environment holds them; a value that is not
// valid UTF-8 counts as absent (the caller drops it).
struct DemoEnvironment {
  std::optional<std::string> undecorated;
  std::optional<std::string> width;
  std::optional<std::string> height;
};

struct WindowPlan {
  bool demo = false;   // no decorations; resizable
  bool sized = false;  // false: keep the entry's 800 x 600
  double width = 800;  // logical pixels
  double height = 600;
  // The "desktop_window: ..." lines, in order.
  std::vector<std::string> lines;
};

inline constexpr double kDesktopWidth = 800;
inline constexpr double kDesktopMinHeight = 600;
inline constexpr double kDemoDefaultWidth = 446;
inline constexpr double kDemoDefaultHeight = 938;
inline constexpr double kDemoMinWidth = 320;
inline constexpr double kDemoMinHeight = 480;
inline constexpr double kHeightPerWidth = 938.0 / 446.0;
inline constexpr double kWidthPerHeight = 446.0 / 938.0;

// "1", "on", "yes" or "true" after trimming white space, ASCII case ignored.
bool demo_switch_on(const std::optional<std::string>& value);

WindowPlan plan_main_window(const std::optional<WorkArea>& monitor, const DemoEnvironment& env);

struct DockPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The window's outer position (physical pixels) that puts its right edge on
// the work area's right edge and its top on the work area's top.
DockPosition dock_position(const WorkArea& area, std::int32_t outer_width);

}  // namespace orvane::desktop
