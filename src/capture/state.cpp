/*
 * Copies the locked capture record into a view that can leave the lock, and writes that view as
 * the JSON the page receives. lock_state is the way in to the record, while to_dto relies on its
 * caller already holding the lock. A failure is stored by set_error and reaches the page when the
 * caller then takes a fresh view and emits it.
 */
#include "capture/state.hpp"

#include "webview_shell/app.hpp"

namespace app_lib::capture {

CaptureState::Lock lock_state(CaptureState& state, std::string_view poisoned_text) {
  auto lock = state.lock();
  if (!lock) webview_shell::fatal(std::string(poisoned_text));
  return std::move(*lock);
}

void to_json(webview_shell::Json& j, const CaptureStateDto& dto) {
  j = webview_shell::Json::object();
  j["status"] = dto.status;
  j["channelId"] = dto.channel_id ? webview_shell::Json(*dto.channel_id) : webview_shell::Json(nullptr);
  j["elapsedMs"] = dto.elapsed_ms ? webview_shell::Json(*dto.elapsed_ms) : webview_shell::Json(nullptr);
  j["segments"] = webview_shell::Json::array();
  for (const auto& segment : dto.segments) j["segments"].push_back(segment);
  j["error"] = dto.error ? webview_shell::Json(*dto.error) : webview_shell::Json(nullptr);
}

CaptureStateDto to_dto(const CaptureManager& manager) {
  CaptureStateDto dto;
  dto.status = manager.status;
  // A running recording is measured anew for each view: 1500 ms after started_at this gives 1500.
  // Other states show the stored length, which is null once a start has reset it.
  if (manager.status == CaptureStatus::Recording) {
    if (manager.started_at) {
      auto elapsed = std::chrono::steady_clock::now() - *manager.started_at;
      dto.elapsed_ms =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
  } else {
    dto.elapsed_ms = manager.elapsed_ms;
  }
  dto.channel_id = manager.channel_id;
  dto.segments = manager.segments;
  dto.error = manager.error;
  return dto;
}

void set_error(CaptureState& state, const std::string& message) {
  auto lock = lock_state(state);
  // Channel and segments stay, so the view of a failed start still names its channel.
  lock->status = CaptureStatus::Error;
  lock->error = message;
}

CaptureStateDto get_capture_state(CaptureState& state) {
  auto lock = lock_state(state);
  return to_dto(*lock);
}

}  // namespace app_lib::capture
