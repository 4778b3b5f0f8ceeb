#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace huddle_detect::ax {

// One top-level window of the observed application, as read at the moment of the scan.
// Every field that cannot be read keeps its default: strings absent, false, 0 by 0.
struct WindowInfo {
  std::optional<std::string> title;    // _NET_WM_NAME (UTF-8), else WM_NAME
  std::optional<std::string> role;     // first atom of _NET_WM_WINDOW_TYPE, by name
  std::optional<std::string> subrole;  // WM_WINDOW_ROLE
  bool minimized = false;              // _NET_WM_STATE_HIDDEN; an iconic WM_STATE where the manager lacks it
  double width = 0.0;                  // window geometry, both or neither
  double height = 0.0;

  bool operator==(const WindowInfo&) const = default;
};

// Debug text, e.g.
// WindowInfo { title: Some("Slack"), role: None, subrole: None, minimized: false, width: 800.0, height: 600.0 }
std::string to_debug_string(const WindowInfo& window);
// "[" records separated by ", " "]"; "[]" when empty.
std::string to_debug_string(std::span<const WindowInfo> windows);

std::ostream& operator<<(std::ostream& out, const WindowInfo& window);

}  // namespace huddle_detect::ax
