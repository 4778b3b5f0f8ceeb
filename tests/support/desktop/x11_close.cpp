/*
 * Finds windows by exact title and asks them to close or checks their state, each public call on
 * its own display connection that it closes before returning. They share one lookup, which reads
 * the list of managed windows that a window manager keeps on the root window; without that list
 * nothing matches and all three calls answer false. Several windows may share a title: closing
 * addresses each match, while the two checks need just one.
 */
#include "desktop/x11_close.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <vector>

namespace e2e {
namespace {

std::vector<Window> clients_titled(Display* d, const std::string& title) {
  std::vector<Window> out;
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // A missing property still counts as Success but leaves data null, hence both tests. The limit
  // is in 32-bit units, so at most 4096 windows are read.
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return out;
  // Xlib returns format 32 items as longs, even where a long has 64 bits, and Window has that same
  // size.
  auto* windows = reinterpret_cast<Window*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    unsigned char* text = nullptr;
    unsigned long n, rest;
    if (XGetWindowProperty(d, windows[i], name, 0, 1024, False, utf8, &type, &format, &n, &rest, &text) == Success &&
        text) {
      if (title == reinterpret_cast<char*>(text)) out.push_back(windows[i]);
      XFree(text);
    }
  }
  XFree(data);
  return out;
}

}  // namespace

bool request_close_by_title(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  auto windows = clients_titled(d, title);
  for (Window w : windows) {
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
  }
  XFlush(d);
  XCloseDisplay(d);
  // True means a request went out, not that a window has closed: the program that owns it may take
  // its time or refuse.
  return !windows.empty();
}

bool window_mapped_by_title(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool mapped = false;
  for (Window w : clients_titled(d, title)) {
    XWindowAttributes a;
    // IsViewable also needs every ancestor to be mapped, so a mapped window inside an unmapped
    // frame does not count.
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) mapped = true;
  }
  XCloseDisplay(d);
  return mapped;
}

bool window_focused_by_title(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const auto titled = clients_titled(d, title);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  bool inside = false;
  // The focus may sit on a child of the top-level window: walk up to the root.
  while (!inside && focus != None && focus != PointerRoot && focus != DefaultRootWindow(d)) {
    for (Window w : titled) inside = inside || w == focus;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    // If the focus is on a child of a titled window, the first pass finds no match and steps up,
    // and the second matches. Reaching the root ends the search with false.
    focus = parent;
  }
  XCloseDisplay(d);
  return inside;
}

}  // namespace e2e
