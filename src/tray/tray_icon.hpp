#pragma once
// The tray icon and its menu: the capture status, start/stop, the scratchpad and quit.
#include <expected>
#include <string>

#include "webview_shell/app.hpp"

namespace app_lib::tray {

inline constexpr const char* kTrayId = "main-tray";

// Builds the tray menu, registers `TrayHandles` and starts the icon (a copy of the application's
// default window icon). Once, on the main thread, from the setup hook. The shell's error of the
// first failed step otherwise.
std::expected<void, std::string> setup(const webview_shell::App& app);

// The tray's menu-event handler: "tray-toggle-capture" and "tray-open-scratchpad"; it sees every
// menu event of the application and ignores all other ids.
void on_menu_event(webview_shell::App& app, const webview_shell::MenuEvent& event);

}  // namespace app_lib::tray
