/*
 * Brings the state up to date from disk, asks for the microphone if it is still needed, then
 * raises both flags and writes the grant. The coroutine holds its host and state by value, so they
 * outlive the suspension at the prompt.
 */
#include "capture/permission_requests.hpp"

#include "meeting_capture/permissions.hpp"

namespace app_lib::capture {
namespace {

using webview_shell::runtime::Task;

// The prompt's job: owns its host, answers the user's decision.
struct AskMicrophone {
  HostRef host;
  bool operator()() const { return host->microphone().request_access(); }
};

}  // namespace

Task<std::expected<CapturePermissionStateDto, std::string>> request_capture_permissions(
    HostRef host, std::shared_ptr<CaptureState> state) {
  if (auto synced = sync_permission_state_from_disk(*host, *state); !synced) co_return std::unexpected(synced.error());
  bool ask = false;
  {
    // The lock ends with this block, before co_await, so the capture state stays usable while the
    // user decides.
    auto lock = lock_state(*state);
    ask = !lock->microphone_granted && host->microphone().status() != meeting_capture::MIC_AUTHORIZED;
  }
  if (ask) {
    AskMicrophone job{host};
    auto answer = co_await webview_shell::runtime::global().spawn_blocking(std::move(job));
    // A job that failed and a user who refused give the same message, and neither flag is raised.
    if (!answer || !*answer) co_return std::unexpected(std::string(kMicrophoneRefused));
  }
  CapturePermissionStateDto granted;
  {
    auto lock = lock_state(*state);
    lock->microphone_granted = true;
    lock->system_audio_granted = true;
    granted = {lock->microphone_granted, lock->system_audio_granted};
  }
  // The file is written after the lock is released; if that fails, the caller gets the error but
  // the flags in memory stay true.
  if (auto written = persist_permission_state(*host, granted); !written) co_return std::unexpected(written.error());
  co_return granted;
}

Task<std::expected<bool, std::string>> request_microphone_permission(HostRef host,
                                                                     std::shared_ptr<CaptureState> state) {
  auto result = co_await request_capture_permissions(std::move(host), std::move(state));
  if (!result) co_return std::unexpected(result.error());
  co_return result->microphone_granted;
}

}  // namespace app_lib::capture
