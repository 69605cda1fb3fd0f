#pragma once
// Real input for the window tests: the X server's own pointer and keyboard
// through its XTEST extension (as a person's mouse and keys would send them),
// and what the server shows on screen (its mapped top-level windows), on one
// display of Xvfb. X11's headers stay in the .cpp (their macros clash with the
// test framework's).

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testing {

class XInput {
 public:
  // Opens the display (":N"); `ok()` is false when it or XTEST is missing.
  explicit XInput(const std::string& display);
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  bool ok() const;
  // Ids of the top-level windows that are mapped and viewable now.
  std::vector<unsigned long> viewable_toplevels() const;
  // The largest viewable top-level window: the application's, while it is alone on the display.
  std::optional<unsigned long> largest_toplevel() const;
  // A point of a window's own coordinates on the screen.
  std::optional<std::pair<int, int>> to_screen(unsigned long window, int x, int y) const;
  // The middle of the largest top-level window on the screen, which also gets
  // the keyboard, as a window manager would give it.
  std::pair<int, int> window_centre();
  // Moves the pointer there and presses and releases `button` (1 left, 3 right).
  void click(int screen_x, int screen_y, unsigned button = 1) const;
  // One key by its keysym name ("Return", "a"), optionally with Shift or Control.
  void key(const std::string& keysym, bool shift = false, bool control = false) const;
  // Printable ASCII, key by key, with Shift where the keyboard map needs it.
  void type(const std::string& text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
