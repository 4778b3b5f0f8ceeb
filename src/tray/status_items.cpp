#include "tray/status_items.hpp"

namespace app_lib::tray {

using capture::CaptureStatus;
using capture::ToggleView;

ToggleView toggle_view(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::Idle: return {"Aufnahme starten", true};
    case CaptureStatus::Starting: return {"Aufnahme startet...", false};
    case CaptureStatus::Recording: return {"Aufnahme stoppen", true};
    case CaptureStatus::Finalizing: return {"Mitschrift wird abgeschlossen...", false};
    case CaptureStatus::Error: return {"Aufnahme starten", true};
  }
  return {"Aufnahme starten", true};
}

void update(const webview_shell::App& app, const capture::CaptureStateDto& dto) {
  auto handles = app.state<TrayHandles>();
  if (!handles) return;
  capture::show_status(handles->status_item, handles->toggle_item, dto.status, toggle_view(dto.status));
}

}  // namespace app_lib::tray
