#pragma once
// The tray menu's two items that follow the capture status, and their refresh.
#include "capture/state.hpp"
#include "capture/status.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/menu.hpp"

namespace app_lib::tray {

// Registered as managed state once the tray menu exists.
struct TrayHandles {
  webview_shell::MenuItem status_item;  // "tray-status", disabled
  webview_shell::MenuItem toggle_item;  // "tray-toggle-capture"
};

// Shows the DTO's status in the tray menu; nothing while `TrayHandles` is not registered.
void update(const webview_shell::App& app, const capture::CaptureStateDto& dto);

}  // namespace app_lib::tray
