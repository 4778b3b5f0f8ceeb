#pragma once
// The capture engine's reports turned into page events and capture-state changes, and the stop
// that ends a recording.
#include <expected>
#include <string>

#include "capture/host.hpp"
#include "capture/state.hpp"
#include "meeting_capture/types.hpp"
#include "webview_shell/app.hpp"

namespace app_lib::capture {

// Called from the engine's ingest thread (levels) and transcriber thread (segments, then the
// completion notice), possibly at once. Never fails; holds the capture lock only for its update.
void forward_event(const Host& host, meeting_capture::CaptureEvent event);

// `capture:level`'s payload: `channel`, then `level` written as the shortest decimal of the float.
webview_shell::Json level_payload(meeting_capture::AudioChannel channel, float level);

// Takes the running capture out ("finalizing"), stops its sources and waits for its ingest
// thread, then announces and answers the state. "capture not running" when none runs.
std::expected<CaptureStateDto, std::string> stop_capture(const Host& host, CaptureState& state);

// The same for the shell's application handle (the tray's and the menu's stop, main thread).
std::expected<CaptureStateDto, std::string> stop_capture(const webview_shell::App& app);

}  // namespace app_lib::capture
