/*
 * Looks up the tray handles on each call and refreshes both items from dto.status alone.
 */
#include "tray/status_items.hpp"

namespace app_lib::tray {

void update(const webview_shell::App& app, const capture::CaptureStateDto& dto) {
  auto handles = app.state<TrayHandles>();
  if (!handles) return;
  capture::show_status(handles->status_item, handles->toggle_item, dto.status, capture::toggle_view(dto.status));
}

}  // namespace app_lib::tray
