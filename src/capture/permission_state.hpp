#pragma once
// The two capture permissions: the system's microphone status and the system-audio grant, which
// the permission-state file keeps across runs (permission_file/permission_file.hpp).
#include <expected>
#include <filesystem>
#include <string>

#include "capture/host.hpp"
#include "capture/state.hpp"
#include "webview_shell/json.hpp"

namespace app_lib::capture {

struct CapturePermissionStateDto {
  bool microphone_granted = false;
  bool system_audio_granted = false;
  bool operator==(const CapturePermissionStateDto&) const = default;
};

// `microphoneGranted`, `systemAudioGranted`, in this order.
void to_json(webview_shell::Json& j, const CapturePermissionStateDto& dto);

// The permission-state file's path in the application data directory; computes only.
std::expected<std::filesystem::path, std::string> permission_state_path(const Host& host);

// Writes the system-audio grant (never the microphone's) to the permission-state file.
std::expected<void, std::string> persist_permission_state(const Host& host, const CapturePermissionStateDto& state);

// Loads the file (when present) and the microphone status into the state's two flags. The
// microphone flag is only ever raised; a failure changes neither flag.
std::expected<void, std::string> sync_permission_state_from_disk(const Host& host, CaptureState& state);

// The command: synchronises, then answers both flags.
std::expected<CapturePermissionStateDto, std::string> get_capture_permission_state(const Host& host,
                                                                                   CaptureState& state);

}  // namespace app_lib::capture
