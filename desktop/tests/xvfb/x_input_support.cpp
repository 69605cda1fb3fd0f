/*
 * Sends synthetic mouse and key events to one X display through XTEST and reads back which
 * top-level windows are on screen and where. The window queries feed each other: the list of
 * viewable windows gives the largest one, whose centre is a point a caller can click. Keyboard
 * calls name no window, so their keys go to whatever holds the focus, which is set while that
 * centre is computed. All calls share the single connection opened at construction and closed at
 * destruction.
 */
#include "x_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace orvane::testing {

using namespace std::chrono_literals;

struct XInput::Impl {
  Display* display = nullptr;
  bool xtest = false;
};

XInput::XInput(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(display.c_str());
  // With no connection, xtest stays false, so the input methods return at once and the destructor
  // has nothing to close.
  if (!impl_->display) return;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  impl_->xtest = XTestQueryExtension(impl_->display, &event_base, &error_base, &major, &minor) == True;
}

XInput::~XInput() {
  if (impl_->display) XCloseDisplay(impl_->display);
}

// The input methods need both parts; listing windows and translating points need only the
// connection, so they still work without XTEST.
bool XInput::ok() const { return impl_->display && impl_->xtest; }

std::vector<unsigned long> XInput::viewable_toplevels() const {
  std::vector<unsigned long> out;
  if (!impl_->display) return out;
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XSync(impl_->display, False);
  if (!XQueryTree(impl_->display, DefaultRootWindow(impl_->display), &root_return, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(impl_->display, children[i], &attributes) && attributes.map_state == IsViewable) {
      out.push_back(children[i]);
    }
  }
  // Xlib allocated the child list, so it must be released with XFree; the pointer is null when the
  // root has no children.
  if (children) XFree(children);
  return out;
}

std::optional<unsigned long> XInput::largest_toplevel() const {
  std::optional<unsigned long> best;
  long best_area = 0;
  for (unsigned long window : viewable_toplevels()) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(impl_->display, window, &attributes)) continue;
    // Widened before multiplying, since two 16-bit sizes can exceed an int: 65535 * 65535 is
    // 4294836225.
    const long area = static_cast<long>(attributes.width) * attributes.height;
    // Strictly greater, so of two equal windows the first listed wins.
    if (area > best_area) {
      best_area = area;
      best = window;
    }
  }
  return best;
}

std::optional<std::pair<int, int>> XInput::to_screen(unsigned long window, int x, int y) const {
  if (!impl_->display) return std::nullopt;
  int screen_x = 0;
  int screen_y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(impl_->display, window, DefaultRootWindow(impl_->display), x, y, &screen_x, &screen_y, &child)) {
    return std::nullopt;
  }
  return std::pair{screen_x, screen_y};
}

std::pair<int, int> XInput::window_centre() {
  const auto window = largest_toplevel();
  if (!window) return {0, 0};
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(impl_->display, *window, &attributes)) return {0, 0};
  // Xvfb runs no window manager, which would give a clicked window the keyboard.
  XSetInputFocus(impl_->display, *window, RevertToParent, CurrentTime);
  XFlush(impl_->display);
  // A top-level window's x and y are relative to the root, so this is already a screen point: x
  // 100 and width 800 give 500.
  return {attributes.x + attributes.width / 2, attributes.y + attributes.height / 2};
}

void XInput::click(int screen_x, int screen_y, unsigned button) const {
  if (!ok()) return;
  Display* d = impl_->display;
  // Screen -1 means the screen the pointer is on now.
  XTestFakeMotionEvent(d, -1, screen_x, screen_y, CurrentTime);
  XFlush(d);
  // The page sees the pointer arrive before the press, as it would with a mouse.
  std::this_thread::sleep_for(60ms);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(40ms);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  // Waits until the server has processed the release, not until the application has handled it.
  XSync(d, False);
}

namespace {

void press(Display* d, KeyCode code, bool shift, bool control) {
  const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode control_code = XKeysymToKeycode(d, XK_Control_L);
  if (control) XTestFakeKeyEvent(d, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  // Modifiers are released only after the key, in the reverse of the order they were pressed, so
  // none stays held for the next call.
  if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(d, control_code, False, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(30ms);
}

}  // namespace

void XInput::key(const std::string& keysym, bool shift, bool control) const {
  if (!ok()) return;
  press(impl_->display, XKeysymToKeycode(impl_->display, XStringToKeysym(keysym.c_str())), shift, control);
}

void XInput::type(const std::string& text) const {
  if (!ok()) return;
  Display* d = impl_->display;
  for (char c : text) {
    // Printable ASCII characters are their own keysyms; Shift is pressed when
    // the key gives the character only on its second level (":" on ";").
    const KeySym sym = static_cast<unsigned char>(c);
    const KeyCode code = XKeysymToKeycode(d, sym);
    // A character that no key on the current map produces is skipped silently, and the rest of the
    // text is still typed.
    if (code == 0) continue;
    // Compares the key's unshifted and shifted levels in the first group: on a US map "a" matches
    // the unshifted one and needs no Shift, "A" only the shifted one.
    const bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym;
    press(d, code, shift, false);
  }
}

}  // namespace orvane::testing
