#pragma once
// Start-up of the desktop application: the builder's slots, the application context, the loop.
#include "webview_shell/app.hpp"

namespace app_lib {

// Configures the application, builds it and runs the event loop; ends the process.
[[noreturn]] void run();

// The one-time native set-up once the event loop runs: the "Troubleshoot" and "Notetaker" menus
// after the standard menu bar, then the tray. An error ends start-up.
std::expected<void, std::string> setup(webview_shell::App& app);

// Closing a window hides it, except the huddle toast, which really closes.
void on_window_event(const webview_shell::Window& window, const webview_shell::WindowEvent& event);

// A launch of the running application with no visible window brings `main` back and reloads it.
void on_run_event(webview_shell::App& app, const webview_shell::RunEvent& event);

}  // namespace app_lib
