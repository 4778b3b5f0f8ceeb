#pragma once
// The application menus after the standard menu bar: "Notetaker" (capture status, start/stop,
// scratchpad, quit) and "Troubleshoot" (reload or reset the main window's page), and what
// choosing their items does.
#include <chrono>
#include <expected>
#include <string>

#include "webview_shell/app.hpp"

namespace app_lib::menus {

// Builds both menus, installs the standard bar followed by "Notetaker" and "Troubleshoot" as the
// application's menu bar and registers `NotetakerMenuHandles`. Once, on the main thread. The
// shell's error of the first failed step otherwise.
std::expected<void, std::string> install(const webview_shell::App& app);

// The application-menu event handler: "force-reload", "logout", "notetaker-toggle-capture" and
// "notetaker-open-scratchpad"; every other id is ignored.
void on_menu_event(webview_shell::App& app, const webview_shell::MenuEvent& event);

// The address "Force Reload" loads: the web application's root with `_reload` set to the
// milliseconds since 1970 of `now` (0 for a clock before 1970).
std::string reload_address(std::chrono::system_clock::time_point now);

}  // namespace app_lib::menus
