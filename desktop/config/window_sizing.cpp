/*
 * Computes the main window's size and docking place from a monitor's work area and the
 * demonstration variables. plan_main_window first settles the mode, then converts the work area to
 * logical pixels, picks a size and records what it did in the plan's lines. dock_position works in
 * physical pixels instead, and needs the outer width of the window.
 */
#include "desktop/config/window_sizing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::desktop {
namespace {

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal floating-point number that is finite and at least `min`.
std::optional<double> accepted_size(const std::optional<std::string>& value, double min) {
  if (!value) return std::nullopt;
  std::string_view t = trim(*value);
  // from_chars does not accept a leading plus sign, so one is dropped first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // The whole text must be consumed: "500px" stops at "p" and is refused.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan"; both are turned away here.
  if (!std::isfinite(d) || d < min) return std::nullopt;
  return d;
}

}  // namespace

bool demo_switch_on(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string v(trim(*value));
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

WindowPlan plan_main_window(const std::optional<WorkArea>& monitor, const DemoEnvironment& env) {
  WindowPlan plan;
  plan.demo = demo_switch_on(env.undecorated);
  if (plan.demo) {
    plan.lines.push_back(
        "desktop_window: ORVANE_DEMO_UNDECORATED \u2014 no title bar; size matches phone-chrome screen (override "
        "with ORVANE_DEMO_WIDTH / ORVANE_DEMO_HEIGHT)");
  }
  if (!monitor) {
    plan.lines.push_back(
        "desktop_window: no monitor detected at startup; using config defaults (window may need manual "
        "repositioning)");
    // sized stays false, but a demo flag and its line set above are kept.
    return plan;
  }
  const double aw = monitor->width / monitor->scale;
  const double ah = monitor->height / monitor->scale;
  double width = 0;
  double height = 0;
  if (!plan.demo) {
    width = kDesktopWidth;
    // A work area 1000 pixels high at scale 2 is 500 logical pixels, so the minimum of 600 wins. A
    // zero scale gives infinity or NaN and also ends at the minimum.
    height = (std::isfinite(ah) && ah >= kDesktopMinHeight) ? ah : kDesktopMinHeight;
  } else {
    width = accepted_size(env.width, kDemoMinWidth).value_or(kDemoDefaultWidth);
    height = accepted_size(env.height, kDemoMinHeight).value_or(kDemoDefaultHeight);
    // "Set" means present: a refused value still decides the aspect.
    if (env.width && !env.height) height = width * kHeightPerWidth;
    // A height of 1876 alone gives a width of 892.
    if (env.height && !env.width) width = height * kWidthPerHeight;
    // One factor shrinks both sides, which keeps the aspect: 892x1876 on a 1920x938 area is halved
    // to 446x938.
    if (width > aw || height > ah) {
      const double fw = aw / width;
      const double fh = ah / height;
      // A NaN ratio is set aside because std::min would give a result that depends on argument
      // order. Both cannot be NaN here, as neither comparison above would then hold.
      double factor = std::isnan(fw) ? fh : std::isnan(fh) ? fw : std::min(fw, fh);
      factor = std::min(factor, 1.0);
      width *= factor;
      height *= factor;
    }
  }
  plan.sized = true;
  plan.width = width;
  plan.height = height;
  plan.lines.push_back(fmt::format("desktop_window: inner_size {:.0f}x{:.0f}", width, height));
  return plan;
}

DockPosition dock_position(const WorkArea& area, std::int32_t outer_width) {
  // Signed 32-bit arithmetic, wrapping rather than trapping on absurd input.
  const auto x = static_cast<std::uint32_t>(area.x) + area.width - static_cast<std::uint32_t>(outer_width);
  // With x = 0, a width of 1920 and a window of 800, the result is 1120.
  return DockPosition{static_cast<std::int32_t>(x), area.y};
}

}  // namespace orvane::desktop
