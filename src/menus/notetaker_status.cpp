#include "menus/notetaker_status.hpp"

#include "capture/status.hpp"

namespace app_lib {

using capture::CaptureStatus;
using capture::ToggleView;

ToggleView notetaker_toggle_view(CaptureStatus status) {
  // The menus differ only here: the tray shows the transcript being finished, the menu offers
  // a start (which the toggle ignores until the status moves on).
  if (status == CaptureStatus::Finalizing) return {"Aufnahme starten", true};
  return capture::toggle_view(status);
}

void update_notetaker_menu(const webview_shell::App& app, const capture::CaptureStateDto& dto) {
  auto handles = app.state<NotetakerMenuHandles>();
  if (!handles) return;
  capture::show_status(handles->status_item, handles->toggle_item, dto.status, notetaker_toggle_view(dto.status));
}

}  // namespace app_lib
