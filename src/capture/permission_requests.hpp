#pragma once
// The page's permission requests: the system's microphone prompt when still needed, then both
// permissions recorded as granted and the system-audio grant written to the permission file.
#include <expected>
#include <memory>
#include <string>

#include "capture/host.hpp"
#include "capture/permission_state.hpp"
#include "capture/state.hpp"
#include "webview_shell/runtime.hpp"

namespace app_lib::capture {

inline constexpr const char* kMicrophoneRefused = "Mikrofonzugriff wurde nicht erteilt.";

// Runs on the task runtime; the prompt waits on the blocking pool.
webview_shell::runtime::Task<std::expected<CapturePermissionStateDto, std::string>> request_capture_permissions(
    HostRef host, std::shared_ptr<CaptureState> state);

// The same steps; answers only whether the microphone is granted.
webview_shell::runtime::Task<std::expected<bool, std::string>> request_microphone_permission(
    HostRef host, std::shared_ptr<CaptureState> state);

}  // namespace app_lib::capture
