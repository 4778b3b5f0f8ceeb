#pragma once
// The announcement of a capture state (event, tray, "Notetaker" menu) and the status texts.
#include <expected>
#include <string>
#include <string_view>

#include "capture/host.hpp"
#include "capture/state.hpp"
#include "webview_shell/menu.hpp"

namespace app_lib::capture {

inline constexpr const char* kStatusEvent = "capture:status";

// The status line: "Status: " and the status word.
std::string_view status_label(CaptureStatus status);

// `capture:status` with the state, then the tray, then the "Notetaker" menu. Never call it with
// the capture lock held: the menu refresh waits for the main thread.
void emit_status(const Host& host, const CaptureStateDto& dto);

// Announces `said`, read under the lock by a caller that raised `announcing` with it, and lowers
// it again. Another thread may move the status on before the announcement is out (a stop from the
// tray while a start announces "recording", a completion while a stop announces "finalizing"); the
// last announcer then announces the status as it is, until what it said is current.
void announce_status(const Host& host, CaptureState& state, CaptureStateDto said);

// How a start/stop item shows one status.
struct ToggleView {
  std::string_view text;
  bool enabled = true;
  bool operator==(const ToggleView&) const = default;
};

// The start/stop item of the tray for a status; the "Notetaker" menu's differs in one status.
ToggleView toggle_view(CaptureStatus status);

// Sets the status item to the label and the start/stop item to `toggle`; each change is tried
// even when an earlier one failed, and failures are dropped.
void show_status(const webview_shell::MenuItem& status_item, const webview_shell::MenuItem& toggle_item,
                 CaptureStatus status, ToggleView toggle);

// The items the tray and the "Notetaker" menu both begin with: the status line (disabled, idle),
// "Aufnahme starten" and "Scratchpad öffnen", with the ids `<prefix>-status`,
// `<prefix>-toggle-capture` and `<prefix>-open-scratchpad`.
struct CaptureMenuItems {
  webview_shell::MenuItem status;
  webview_shell::MenuItem toggle;
  webview_shell::MenuItem open_scratchpad;
};
std::expected<CaptureMenuItems, std::string> create_capture_menu_items(std::string_view id_prefix);

}  // namespace app_lib::capture
