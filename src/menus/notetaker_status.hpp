#pragma once
// The "Notetaker" menu's two items that follow the capture status, and their refresh.
#include "capture/state.hpp"
#include "capture/status.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/menu.hpp"

namespace app_lib {

// Registered as managed state once the "Notetaker" menu exists.
struct NotetakerMenuHandles {
  webview_shell::MenuItem status_item;  // "notetaker-status", disabled
  webview_shell::MenuItem toggle_item;  // "notetaker-toggle-capture"
};

// The "Notetaker" menu's start/stop item for a status. Unlike the tray's, it stays "Aufnahme
// starten" and enabled while the transcript is being finished.
capture::ToggleView notetaker_toggle_view(capture::CaptureStatus status);

// Shows the DTO's status in the "Notetaker" menu; nothing while its handles are not registered.
void update_notetaker_menu(const webview_shell::App& app, const capture::CaptureStateDto& dto);

}  // namespace app_lib
