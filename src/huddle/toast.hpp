#pragma once
// The huddle toast: a small borderless, transparent, always-on-top window at the top right of the
// primary monitor showing the web application's huddle page. Closing it is a plain close request
// for its label; the window-event handler lets it really close.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "webview_shell/app.hpp"
#include "webview_shell/geometry.hpp"

namespace app_lib::huddle_toast {

inline constexpr std::string_view kLabel = "huddle-toast";

// The toast's address: the web application's base address with the path /huddle-toast.
std::string address();

// Distance from the monitor's corner in physical pixels: 12 times the scale factor, truncated
// toward zero, clamped to the 32-bit range; 0 when the scale is not a number.
std::int32_t corner_margin(double scale_factor);

// Outer position that puts a window of `outer` size at the top right of `monitor`.
webview_shell::PhysicalPosition top_right(const webview_shell::Monitor& monitor, webview_shell::PhysicalSize outer);

// Closes any toast, builds a new one hidden, places it, shows it and gives it the focus. Called
// off the main thread, without any lock held. The error is a text for the caller to drop.
std::expected<void, std::string> open(const webview_shell::App& app);

}  // namespace app_lib::huddle_toast
