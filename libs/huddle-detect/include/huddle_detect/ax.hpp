#pragma once

// Reads the Slack desktop app's windows from the X server (X11 or XWayland).
// Nothing here keeps state or reports an error: a read that fails leaves its default value.
// Each call opens its own X connection and closes it before returning; X errors come back as
// failed replies on that connection and never reach the process-wide Xlib error handlers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "huddle_detect/window_info.hpp"

struct xcb_connection_t;

namespace huddle_detect::ax {

// The Slack application's main process: a running process whose executable name (comm) is
// "slack" and whose parent is not itself "slack" (Slack's helper processes all run under the
// main one). With several such processes the one started first counts (earliest start time,
// then lowest pid). Zombies do not count. Absent when none runs.
std::optional<std::int32_t> find_slack_pid();

// The top-level client windows whose _NET_WM_PID is `pid`, in the window manager's client-list
// order (_NET_CLIENT_LIST, while _NET_SUPPORTING_WM_CHECK names a live manager; otherwise the
// root's children bottom to top: those carrying WM_STATE, the WM_STATE child of a frame, or a
// mapped window where no window manager runs).
// Empty when the display cannot be reached or nothing matches.
std::vector<WindowInfo> list_windows(std::int32_t pid);

// A window on an X connection the caller owns.
struct Element {
  xcb_connection_t* connection = nullptr;
  std::uint32_t window = 0;
};

// One text property of a window, named by its atom name ("WM_NAME", "_NET_WM_NAME", ...), as
// UTF-8. Accepts UTF8_STRING, STRING (Latin-1) and plain COMPOUND_TEXT; absent when the property
// is missing, of another type, or the window is gone. Malformed UTF-8 is repaired with U+FFFD.
std::optional<std::string> copy_string_attr(Element element, std::string_view attribute);

}  // namespace huddle_detect::ax
