#include "x_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvane::testing {

struct XInput::Impl {
  Display* display = nullptr;
  bool xtest = false;
};

XInput::XInput(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(display.c_str());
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
  if (children) XFree(children);
  return out;
}

std::optional<unsigned long> XInput::largest_toplevel() const {
  std::optional<unsigned long> best;
  long best_area = 0;
  for (unsigned long window : viewable_toplevels()) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(impl_->display, window, &attributes)) continue;
    const long area = static_cast<long>(attributes.width) * attributes.height;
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

void XInput::click(int screen_x, int screen_y, unsigned button) const {
  if (!ok()) return;
  XTestFakeMotionEvent(impl_->display, -1, screen_x, screen_y, CurrentTime);
  XTestFakeButtonEvent(impl_->display, button, True, CurrentTime);
  XTestFakeButtonEvent(impl_->display, button, False, 20);
  XSync(impl_->display, False);
}

}  // namespace orvane::testing
