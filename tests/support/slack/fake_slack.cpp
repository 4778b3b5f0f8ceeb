// Stands in for the Slack desktop app in tests: run as an executable named "slack", it starts
// helper processes of the same name and opens the windows described on its command line, then
// prints "ready" and keeps everything alive until its standard input closes. A line
// "close-windows" on standard input destroys its windows while it keeps running.
//
//   slack [--helpers N] [--window KIND|TITLE|WIDTH|HEIGHT|STATE|TYPE|ROLE]...
//     KIND  utf8 (_NET_WM_NAME, plus a different legacy WM_NAME), latin1 (WM_NAME only, as
//           ISO 8859-1), empty (_NET_WM_NAME set to ""), none (no title at all)
//     STATE normal, min (iconified once mapped), unmapped (never mapped)
//     TYPE  - , a _NET_WM_WINDOW_TYPE suffix (normal, dialog) or an atom name; ROLE - or a WM_WINDOW_ROLE
//   slack --helper      (blocks until standard input closes)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct WindowSpec {
  std::string kind, title;
  unsigned width = 0, height = 0;
  std::string state, type, role;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "fake slack: %s\n", why.c_str());
  std::exit(2);
}

WindowSpec parse_spec(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto bar = text.find('|', start);
    parts.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() != 7) fail("bad window spec: " + text);
  return {parts[0],
          parts[1],
          static_cast<unsigned>(std::stoul(parts[2])),
          static_cast<unsigned>(std::stoul(parts[3])),
          parts[4],
          parts[5],
          parts[6]};
}

void wait_for_stdin_eof() {
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
}

// Carries out the commands on standard input until it closes.
void serve_stdin(Display* d, const std::vector<Window>& windows) {
  std::string pending;
  char buf[64];
  ssize_t n = 0;
  while ((n = read(0, buf, sizeof buf)) > 0) {
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "close-windows") {
        for (Window w : windows) XDestroyWindow(d, w);
        XSync(d, False);
      }
    }
  }
}

std::string utf8_to_latin1(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
      out += static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

void set_text(Display* d, Window w, const char* property, const char* type, const std::string& value) {
  XChangeProperty(d, w, XInternAtom(d, property, False), XInternAtom(d, type, False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

Window create_window(Display* d, const WindowSpec& spec) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, spec.width, spec.height, 0, 0, 0);
  XSelectInput(d, w, StructureNotifyMask);
  XSizeHints hints{};
  hints.flags = USSize | USPosition;
  hints.width = static_cast<int>(spec.width);
  hints.height = static_cast<int>(spec.height);
  XSetWMNormalHints(d, w, &hints);

  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XClassHint cls{const_cast<char*>("slack"), const_cast<char*>("Slack")};
  XSetClassHint(d, w, &cls);

  if (spec.kind == "utf8") {
    set_text(d, w, "_NET_WM_NAME", "UTF8_STRING", spec.title);
    set_text(d, w, "WM_NAME", "STRING", "legacy name");
  } else if (spec.kind == "latin1") {
    set_text(d, w, "WM_NAME", "STRING", utf8_to_latin1(spec.title));
  } else if (spec.kind == "empty") {
    set_text(d, w, "_NET_WM_NAME", "UTF8_STRING", "");
  } else if (spec.kind != "none") {
    fail("bad title kind: " + spec.kind);
  }
  if (spec.type != "-") {
    std::string name = spec.type;  // a full atom name, or a standard type's suffix
    if (name.front() != '_') {
      name = "_NET_WM_WINDOW_TYPE_";
      for (char c : spec.type) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const Atom type = XInternAtom(d, name.c_str(), False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
  if (spec.role != "-") set_text(d, w, "WM_WINDOW_ROLE", "STRING", spec.role);
  return w;
}

// Waits (bounded) until an event of `type` arrives for `w`; other events are dropped.
bool wait_for_event(Display* d, Window w, int type) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == type && e.xany.window == w) return true;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 50);
  }
  return false;
}

long wm_state(Display* d, Window w) {
  const Atom property = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  if (XGetWindowProperty(d, w, property, 0, 2, False, property, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count > 0)
    state = reinterpret_cast<long*>(data)[0];
  if (data != nullptr) XFree(data);
  return state;
}

bool window_manager_runs(Display* d) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                     &type, &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  return count > 0;
}

// Asks the window manager to iconify `w` until it has (a request made while the manager is
// still settling a freshly mapped window can be dropped).
void iconify_window(Display* d, Window w) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    XIconifyWindow(d, w, DefaultScreen(d));
    XSync(d, False);
    for (int i = 0; i < 25; ++i) {
      if (wm_state(d, w) == IconicState) return;
      usleep(20'000);
    }
  }
  fail("window was not iconified");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--helper") == 0) {
    wait_for_stdin_eof();
    return 0;
  }
  int helpers = 0;
  std::vector<WindowSpec> specs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--helpers" && i + 1 < argc) {
      helpers = std::atoi(argv[++i]);
    } else if (arg == "--window" && i + 1 < argc) {
      specs.push_back(parse_spec(argv[++i]));
    } else {
      fail("unknown argument: " + arg);
    }
  }

  // Helpers run the same executable, so they carry the same process name.
  std::vector<pid_t> children;
  for (int i = 0; i < helpers; ++i) {
    char helper_flag[] = "--helper";
    char* child_argv[] = {argv[0], helper_flag, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, child_argv, environ) != 0) fail("cannot start a helper");
    children.push_back(child);
  }

  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) fail("cannot open the display");
  std::vector<Window> iconify, all;
  for (const auto& spec : specs) {
    const Window w = create_window(d, spec);
    all.push_back(w);
    if (spec.state == "unmapped") continue;
    // One at a time, so the window manager lists them in this order.
    XMapWindow(d, w);
    XFlush(d);
    if (!wait_for_event(d, w, MapNotify)) fail("window was not mapped");
    if (spec.state == "min") iconify.push_back(w);
  }
  if (window_manager_runs(d)) {
    for (Window w : iconify) iconify_window(d, w);
  } else {
    for (Window w : iconify) XIconifyWindow(d, w, DefaultScreen(d));  // nobody acts on it
  }
  XSync(d, False);

  std::printf("ready\n");
  std::fflush(stdout);
  serve_stdin(d, all);

  XCloseDisplay(d);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  return 0;
}
