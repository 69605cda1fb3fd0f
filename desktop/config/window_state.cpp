/*
 * Stores the window's place as a small JSON file and decides whether a stored one can still be
 * used. Loading gives none on any failure, so a damaged file acts like a missing one. Loading does
 * not look at the screen; the result has to go through fit_window_state before it is applied.
 */
#include "desktop/config/window_state.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "core/host/atomic_file.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"

namespace orvane::desktop {

namespace {

// These names must match the keys save_window_state writes by hand, or saved files stop loading.
constexpr json::FieldSpec kFields[] = {
    json::field<&WindowState::x, json::read_i64>("x"),
    json::field<&WindowState::y, json::read_i64>("y"),
    json::field<&WindowState::width, json::read_i64>("width"),
    json::field<&WindowState::height, json::read_i64>("height"),
    json::field<&WindowState::maximized, json::read_bool>("maximized"),
};
constexpr json::StructShape kShape{kFields, "struct WindowState"};

}  // namespace

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto value = json::parse_buffered(text);
  if (!value) return std::nullopt;
  auto state = json::read_record<WindowState>(kShape, std::move(*value));
  if (!state) return std::nullopt;
  return *state;
}

Result<void> save_window_state(const std::filesystem::path& file, const WindowState& s) {
  // Integers and a boolean need no JSON escaping, so plain joining is enough.
  const std::string text = "{\"x\":" + std::to_string(s.x) + ",\"y\":" + std::to_string(s.y) +
                           ",\"width\":" + std::to_string(s.width) + ",\"height\":" + std::to_string(s.height) +
                           ",\"maximized\":" + (s.maximized ? "true" : "false") + "}\n";
  return write_file_atomically(file, text);
}

std::optional<WindowState> fit_window_state(const WindowState& saved, const WorkArea& area) {
  if (saved.width < kMinRestoredSide || saved.height < kMinRestoredSide) return std::nullopt;
  // The state is in logical pixels, the work area in physical ones.
  const double scale = area.scale > 0 ? area.scale : 1.0;
  // The cast drops the fraction: 1920x1080 at scale 1.5 becomes 1280x720.
  const auto logical = [scale](double physical) { return static_cast<std::int64_t>(physical / scale); };
  const std::int64_t left = logical(area.x);
  const std::int64_t top = logical(area.y);
  const std::int64_t right = logical(static_cast<double>(area.x) + area.width);
  const std::int64_t bottom = logical(static_cast<double>(area.y) + area.height);
  // The right and bottom edges are exclusive, and passing this test keeps the subtractions below
  // positive.
  if (saved.x < left || saved.y < top || saved.x >= right || saved.y >= bottom) return std::nullopt;
  WindowState fitted = saved;
  fitted.width = std::min(saved.width, right - saved.x);
  fitted.height = std::min(saved.height, bottom - saved.y);
  // Shrinking can make a side too small: with right = 1280, x = 1000 leaves 280 and is kept, but x
  // = 1100 leaves 180 and is dropped.
  if (fitted.width < kMinRestoredSide || fitted.height < kMinRestoredSide) return std::nullopt;
  return fitted;
}

}  // namespace orvane::desktop
