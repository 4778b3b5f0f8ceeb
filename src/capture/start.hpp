#pragma once
// The road from a start request to a running recording.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "capture/host.hpp"
#include "capture/state.hpp"
#include "meeting_capture/model.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/runtime.hpp"

namespace app_lib::capture {

using StartResult = std::expected<CaptureStateDto, std::string>;

inline constexpr const char* kGateRefusal = "Bitte zuerst Mikrofon- und Systemaudio-Zugriff im Scratchpad erlauben.";
inline constexpr const char* kLanguage = "de";

// Marks "starting", checks both permissions, makes the model present and starts the engine on
// the task runtime's blocking pool, and records "recording" or "error". A start while one runs
// or starts answers the current state and changes nothing. Runs on the task runtime.
webview_shell::runtime::Task<StartResult> start_capture(HostRef host, std::shared_ptr<CaptureState> state,
                                                        std::optional<std::string> channel_id);

// The same for the shell's application handle (the tray's and the menu's start, without a
// channel id): the managed state must be registered.
webview_shell::runtime::Task<StartResult> start_capture(webview_shell::App app, std::optional<std::string> channel_id);

// The download notice as the page's `model:download-progress` event.
void emit_download_progress(const Host& host, const std::string& model, meeting_capture::DownloadProgress notice);

// `model:download-progress`'s payload: `model`, `downloadedBytes`, `totalBytes`, `done`.
webview_shell::Json download_progress_payload(const std::string& model,
                                              const meeting_capture::DownloadProgress& notice);

// The text answered when a command needs the managed capture state and none is registered.
std::string state_not_managed(const std::string& command);

}  // namespace app_lib::capture
