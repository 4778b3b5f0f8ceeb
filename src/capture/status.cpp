/*
 * Shows a capture status to the user as a page event, as menu texts and through the menu items
 * that carry them. emit_status sends a single view, and announce_status repeats that until the
 * record agrees with what was sent or another announcer is left to finish. Concurrent announcers
 * are tied together by the record's `announcing` count, which the caller raises before the call.
 */
#include "capture/status.hpp"

#include <string>

namespace app_lib::capture {

std::string_view status_label(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::Idle: return "Status: Leerlauf";
    case CaptureStatus::Starting: return "Status: Aufnahme startet";
    case CaptureStatus::Recording: return "Status: Aufnahme läuft";
    case CaptureStatus::Finalizing: return "Status: Mitschrift wird abgeschlossen";
    case CaptureStatus::Error: return "Status: Fehler";
  }
  // Reached only by a value outside the enumerators above.
  return "Status: Fehler";
}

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

void emit_status(const Host& host, const CaptureStateDto& dto) {
  host.emit(kStatusEvent, webview_shell::Json(dto));
  host.refresh_menus(dto);
}

void announce_status(const Host& host, CaptureState& state, CaptureStateDto said) {
  for (;;) {
    emit_status(host, said);
    auto lock = lock_state(state);
    // Comparing and lowering under one lock keeps two announcers from leaving the last word to
    // each other. Example: a start sent "recording", then a stop set "finalizing" and raised the
    // count to 2. The start sees another status but a count above 1, lowers it to 1 and leaves,
    // and the stop carries on alone.
    if (lock->status == said.status || lock->announcing > 1) {
      --lock->announcing;
      return;
    }
    // The count stays raised here, because this announcer still owes the newer status.
    said = to_dto(*lock);
  }
}

void show_status(const webview_shell::MenuItem& status_item, const webview_shell::MenuItem& toggle_item,
                 CaptureStatus status, ToggleView toggle) {
  (void)status_item.set_text(std::string(status_label(status)));
  (void)toggle_item.set_text(std::string(toggle.text));
  (void)toggle_item.set_enabled(toggle.enabled);
}

std::expected<CaptureMenuItems, std::string> create_capture_menu_items(std::string_view id_prefix) {
  const std::string prefix(id_prefix);
  auto status =
      webview_shell::MenuItem::create(prefix + "-status", std::string(status_label(CaptureStatus::Idle)), false);
  if (!status) return std::unexpected(status.error());
  auto toggle = webview_shell::MenuItem::create(prefix + "-toggle-capture", "Aufnahme starten", true);
  if (!toggle) return std::unexpected(toggle.error());
  auto open = webview_shell::MenuItem::create(prefix + "-open-scratchpad", "Scratchpad öffnen", true);
  if (!open) return std::unexpected(open.error());
  return CaptureMenuItems{*status, *toggle, *open};
}

}  // namespace app_lib::capture
