#include "menus/notetaker_status.hpp"

namespace app_lib {

using capture::CaptureStatus;
using capture::ToggleView;

ToggleView notetaker_toggle_view(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::Idle: return {"Aufnahme starten", true};
    case CaptureStatus::Starting: return {"Aufnahme startet...", false};
    case CaptureStatus::Recording: return {"Aufnahme stoppen", true};
    case CaptureStatus::Finalizing: return {"Aufnahme starten", true};
    case CaptureStatus::Error: return {"Aufnahme starten", true};
  }
  return {"Aufnahme starten", true};
}

void update_notetaker_menu(const webview_shell::App& app, const capture::CaptureStateDto& dto) {
  auto handles = app.state<NotetakerMenuHandles>();
  if (!handles) return;
  capture::show_status(handles->status_item, handles->toggle_item, dto.status, notetaker_toggle_view(dto.status));
}

}  // namespace app_lib
