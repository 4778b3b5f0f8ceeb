/*
 * Grabs the X server on a connection of its own from construction to destruction; without a
 * display it holds nothing and ok() is false.
 */
#include "desktop/x11_grab.hpp"

#include <X11/Xlib.h>

namespace e2e {

ServerGrab::ServerGrab() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XGrabServer(d);
  XSync(d, False);
  display_ = d;
}

ServerGrab::~ServerGrab() {
  if (display_ == nullptr) return;
  auto* d = static_cast<Display*>(display_);
  XUngrabServer(d);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace e2e
