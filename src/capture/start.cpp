#include "capture/start.hpp"

#include "capture/engine_events.hpp"
#include "capture/permission_state.hpp"
#include "capture/status.hpp"
#include "meeting_capture/permissions.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/private_folder.hpp"

namespace app_lib::capture {
namespace {

using webview_shell::runtime::Task;
using Started = std::expected<std::unique_ptr<RunningCapture>, meeting_capture::CaptureError>;

// Records the failed start and announces it; answers the message as the error.
StartResult fail(const Host& host, CaptureState& state, const std::string& message) {
  set_error(state, message);
  CaptureStateDto dto;
  {
    auto lock = lock_state(state, "mutex poisoned");
    dto = to_dto(*lock);
  }
  emit_status(host, dto);
  return std::unexpected(message);
}

// The blocking job: the model first, then the engine with it. Owns its host and the folder.
struct StartJob {
  HostRef host;
  std::filesystem::path models_dir;

  Started operator()() const {
    // The data folder, should it have gone since start-up, comes back the user's alone (a failure
    // shows in the download's own error).
    (void)webview_shell::make_private_folder(models_dir.parent_path());
    HostRef progress_host = host;
    std::string model = host->engine().model_name();
    auto model_file =
        host->engine().ensure_model(models_dir, [progress_host, model](meeting_capture::DownloadProgress notice) {
          emit_download_progress(*progress_host, model, std::move(notice));
        });
    if (!model_file) return std::unexpected(model_file.error());
    HostRef sink_host = host;
    return host->engine().start(*model_file, std::string(kLanguage), [sink_host](meeting_capture::CaptureEvent event) {
      forward_event(*sink_host, std::move(event));
    });
  }
};

}  // namespace

Task<StartResult> start_capture(HostRef host, std::shared_ptr<CaptureState> state,
                                std::optional<std::string> channel_id) {
  // 1. Check and mark under one lock: of overlapping starts exactly one gets past here.
  CaptureStateDto marked;
  {
    auto lock = lock_state(*state);
    if (lock->capture_handle || lock->status == CaptureStatus::Starting) co_return to_dto(*lock);
    lock->status = CaptureStatus::Starting;
    lock->channel_id = channel_id;
    lock->elapsed_ms.reset();
    lock->segments.clear();
    lock->error.reset();
    marked = to_dto(*lock);
  }
  emit_status(*host, marked);

  // 2. Permissions: the file and the system, then the gate.
  if (auto synced = sync_permission_state_from_disk(*host, *state); !synced)
    co_return fail(*host, *state, synced.error());
  bool granted = false;
  {
    auto lock = lock_state(*state);
    bool microphone = lock->microphone_granted || host->microphone().status() == meeting_capture::MIC_AUTHORIZED;
    granted = microphone && lock->system_audio_granted;
  }
  if (!granted) co_return fail(*host, *state, kGateRefusal);

  // 3. The models folder (created by the download, not here).
  auto data_dir = host->app_data_dir();
  if (!data_dir) co_return fail(*host, *state, "Konnte App-Datenverzeichnis nicht ermitteln: " + data_dir.error());

  // 4. Model and engine start on the blocking pool; no worker thread waits meanwhile.
  StartJob job{host, *data_dir / "models"};
  auto outcome = co_await webview_shell::runtime::global().spawn_blocking(std::move(job));
  if (!outcome) co_return fail(*host, *state, "Interner Fehler beim Starten der Aufnahme: " + outcome.error());
  if (!*outcome) co_return fail(*host, *state, outcome->error().text());

  // 5. Store the running capture.
  CaptureStateDto recording;
  std::unique_ptr<RunningCapture> replaced;  // none in practice; dropped once the lock is released
  {
    auto lock = lock_state(*state);
    replaced = std::move(lock->capture_handle);
    lock->capture_handle = std::move(**outcome);
    lock->status = CaptureStatus::Recording;
    lock->channel_id = channel_id;
    lock->started_at = std::chrono::steady_clock::now();
    lock->elapsed_ms.reset();
    lock->segments.clear();
    lock->error.reset();
    recording = to_dto(*lock);
    ++lock->announcing;
  }
  replaced.reset();
  announce_status(*host, *state, recording);
  co_return recording;
}

Task<StartResult> start_capture(webview_shell::App app, std::optional<std::string> channel_id) {
  auto state = app.state<CaptureState>();
  if (!state) co_return std::unexpected(state_not_managed("start_capture"));
  auto result = co_await start_capture(shell_host(app), std::move(state), std::move(channel_id));
  co_return result;
}

webview_shell::Json download_progress_payload(const std::string& model,
                                              const meeting_capture::DownloadProgress& notice) {
  using meeting_capture::DownloadProgress;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  bool done = false;
  if (auto* started = std::get_if<DownloadProgress::Started>(&notice.kind)) {
    total = started->total;
  } else if (auto* progress = std::get_if<DownloadProgress::Progress>(&notice.kind)) {
    downloaded = progress->downloaded;
    total = progress->total;
  } else if (notice.is<DownloadProgress::Finished>() || notice.is<DownloadProgress::AlreadyPresent>()) {
    done = true;  // the digest of a finished download stays here
  }
  webview_shell::Json payload = webview_shell::Json::object();
  payload["model"] = model;
  payload["downloadedBytes"] = downloaded;
  payload["totalBytes"] = total ? webview_shell::Json(*total) : webview_shell::Json(nullptr);
  payload["done"] = done;
  return payload;
}

void emit_download_progress(const Host& host, const std::string& model, meeting_capture::DownloadProgress notice) {
  host.emit("model:download-progress", download_progress_payload(model, notice));
}

std::string state_not_managed(const std::string& command) {
  return webview_shell::state_not_managed(command, "capture");
}

}  // namespace app_lib::capture
