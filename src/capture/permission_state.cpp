/*
 * Merges two sources into the capture state: the system's microphone status and the stored
 * system-audio grant. Reading goes through sync_permission_state_from_disk, which the query runs
 * before answering; persist_permission_state writes the other way.
 */
#include "capture/permission_state.hpp"

#include <optional>

#include "meeting_capture/permissions.hpp"
#include "permission_file/permission_file.hpp"

namespace app_lib::capture {

void to_json(webview_shell::Json& j, const CapturePermissionStateDto& dto) {
  j = webview_shell::Json::object();
  j["microphoneGranted"] = dto.microphone_granted;
  j["systemAudioGranted"] = dto.system_audio_granted;
}

std::expected<std::filesystem::path, std::string> permission_state_path(const Host& host) {
  auto dir = host.app_data_dir();
  if (!dir) return std::unexpected("Konnte App-Datenverzeichnis nicht ermitteln: " + dir.error());
  return *dir / permission_file::kFileName;
}

std::expected<void, std::string> persist_permission_state(const Host& host, const CapturePermissionStateDto& state) {
  auto path = permission_state_path(host);
  if (!path) return std::unexpected(path.error());
  return permission_file::write_grant(*path, state.system_audio_granted);
}

std::expected<void, std::string> sync_permission_state_from_disk(const Host& host, CaptureState& state) {
  auto path = permission_state_path(host);
  if (!path) return std::unexpected(path.error());
  auto from_file = permission_file::read_grant(*path);
  if (!from_file) return std::unexpected(from_file.error());
  // Locked only once the path and file have been read, so both error returns leave the flags
  // untouched and no file access happens under the lock.
  auto lock = lock_state(state);
  if (host.microphone().status() == meeting_capture::MIC_AUTHORIZED) lock->microphone_granted = true;
  // The outer result was checked above; the inner one is empty when no grant was read, which keeps
  // the current flag. A stored false does lower it, unlike the microphone's.
  if (*from_file) lock->system_audio_granted = **from_file;
  return {};
}

std::expected<CapturePermissionStateDto, std::string> get_capture_permission_state(const Host& host,
                                                                                   CaptureState& state) {
  if (auto synced = sync_permission_state_from_disk(host, state); !synced) return std::unexpected(synced.error());
  auto lock = lock_state(state);
  // The sync released its lock, so the status is asked again to include an authorization given in
  // between.
  if (host.microphone().status() == meeting_capture::MIC_AUTHORIZED) lock->microphone_granted = true;
  return CapturePermissionStateDto{lock->microphone_granted, lock->system_audio_granted};
}

}  // namespace app_lib::capture
