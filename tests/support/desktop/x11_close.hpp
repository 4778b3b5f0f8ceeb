#pragma once
// Top-level windows of the X display found by title: asked to close the way their close button
// does (WM_DELETE_WINDOW), or checked for being mapped or focused.
#include <string>

namespace e2e {

// The managed windows whose title is exactly `title`; false when none was found.
bool request_close_by_title(const std::string& title);
bool window_mapped_by_title(const std::string& title);
// Whether the keyboard focus is in a managed window titled `title` (or one of its children).
bool window_focused_by_title(const std::string& title);

}  // namespace e2e
