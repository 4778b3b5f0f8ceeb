#pragma once
// The scratchpad window: a small, always-on-top window with the web application's `/scratchpad`
// page, created by the first call that needs it and brought back by every later one.
#include <cstdint>
#include <expected>
#include <string>

#include "webview_shell/app.hpp"
#include "webview_shell/geometry.hpp"
#include "webview_shell/json.hpp"

namespace app_lib::scratchpad {

inline constexpr const char* kLabel = "scratchpad";

// Creates the window, or shows the existing one (loading the scratchpad page again only when it
// has left the path `/scratchpad`), and gives it the focus. Never moves it. Main thread.
std::expected<void, std::string> open(const webview_shell::App& app);

// Whether a shown window loads the scratchpad page again, from the address its web view reports
// (or the failure to read it): only when it has left the path `/scratchpad`.
bool needs_navigation(const std::expected<std::string, std::string>& current_address);

// `open`, then moves the window to the top right corner of the primary monitor and focuses it
// again. Main thread.
std::expected<void, std::string> open_top_right(const webview_shell::App& app);

// The corner's distance in physical pixels: 16 times the scale factor, truncated toward zero;
// beyond the range of the result the nearest end, and 0 for a scale that is not a number.
std::int32_t corner_margin(double scale_factor);

// Where a window of `outer` size stands with its top right corner `margin` away from the
// monitor's top right corner (the whole display, physical pixels).
webview_shell::PhysicalPosition top_right_position(const webview_shell::Monitor& monitor,
                                                   webview_shell::PhysicalSize outer, std::int32_t margin);

// The command `open_scratchpad_top_right`: null, or the error text.
std::expected<webview_shell::Json, std::string> open_scratchpad_top_right(const webview_shell::App& app);

}  // namespace app_lib::scratchpad
