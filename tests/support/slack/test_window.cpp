/*
 * Puts up a window on a connection that the object keeps until destruction; closing the connection
 * makes the server destroy what was created on it. Both constructors label the window before
 * mapping it and end with a sync, so the server has handled the requests when they return. Without
 * a display, ok() is false and id() stays 0.
 */
#include "slack/test_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace huddle_detect::testing {

TestWindow::TestWindow(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  display_ = d;
  window_ = static_cast<std::uint32_t>(XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 200, 0, 0, 0));
  label(title);
  XMapWindow(d, window_);
  XSync(d, False);
}

TestWindow::TestWindow(const std::string& title, Framed framed) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  display_ = d;
  const Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 340, 230, 0, 0, 0);
  window_ = static_cast<std::uint32_t>(XCreateSimpleWindow(d, frame, 10, 20, 320, 200, 0, 0, 0));
  label(title);
  // WM_STATE holds the state and an icon window, here none. Format 32 data is passed as longs,
  // whatever their size.
  const long state[2] = {framed.iconic ? IconicState : NormalState, 0};
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  XChangeProperty(d, window_, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state),
                  2);
  XMapWindow(d, window_);
  // An iconic window is itself mapped but not viewable, because its frame stays unmapped.
  if (!framed.iconic) XMapWindow(d, frame);
  XSync(d, False);
}

void TestWindow::label(const std::string& title) {
  auto* d = static_cast<Display*>(display_);
  const long pid = getpid();
  XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XStoreName(d, window_, title.c_str());
}

TestWindow::~TestWindow() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace huddle_detect::testing
