#pragma once
// Asks a top-level window to close the way its close button does (WM_DELETE_WINDOW).
#include <string>

namespace e2e {

// The managed windows whose title is exactly `title`; false when none was found.
bool request_close_by_title(const std::string& title);
bool window_mapped_by_title(const std::string& title);

}  // namespace e2e
