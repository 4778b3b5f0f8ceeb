#pragma once
// The menus that show the capture status (the tray's, the "Notetaker" menu's): start-up registers
// their refreshes, and every announcement of a capture state runs them in that order.
#include <functional>
#include <vector>

#include "capture/state.hpp"
#include "webview_shell/app.hpp"

namespace app_lib::capture {

// Managed state, registered before the application is built and never changed afterwards, so
// any thread may read it. Each refresh shows the state in its menu, or does nothing while that
// menu does not exist.
struct StatusDisplays {
  using Refresh = std::function<void(const webview_shell::App&, const CaptureStateDto&)>;
  std::vector<Refresh> refreshes;
};

}  // namespace app_lib::capture
