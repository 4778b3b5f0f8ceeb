/*
 * Test doubles answer from values a test sets beforehand and record what they were asked. The
 * engine keeps its record under its public mutex, the host keeps its lists under a private one,
 * and the host's readers return copies, so a test can look while other threads still report.
 */
#include "app/fake_capture_host.hpp"

#include <stdexcept>

namespace app_lib::capture::test {

std::expected<std::filesystem::path, meeting_capture::CaptureError> FakeEngine::ensure_model(
    const std::filesystem::path& dir, meeting_capture::DownloadProgressCallback on_progress) {
  {
    // The lock ends before the notices go out, so on_progress may take the engine's mutex itself.
    std::lock_guard lock(mutex);
    models_dir = dir;
  }
  for (const auto& notice : notices) on_progress(notice);
  if (download_error) return std::unexpected(*download_error);
  return dir / "ggml-large-v3-turbo-q5_0.bin";
}

std::expected<std::unique_ptr<RunningCapture>, meeting_capture::CaptureError> FakeEngine::start(
    const std::filesystem::path&, std::optional<std::string> lang, meeting_capture::EventSink on_event) {
  // Waiting and throwing come before the lock and the count: a held start leaves the record
  // readable, and a throwing one is not counted, while one refused by start_error is.
  if (start_gate.valid()) start_gate.wait();
  if (throw_on_start) throw std::runtime_error("no thread for the pipeline");
  std::lock_guard lock(mutex);
  ++starts;
  language = std::move(lang);
  if (start_error) return std::unexpected(*start_error);
  sink = std::move(on_event);
  return std::make_unique<FakeCapture>(stops);
}

void FakeHost::emit(const std::string& event, const webview_shell::Json& payload) const {
  auto text = webview_shell::to_text(payload);
  // Runs before the lock is taken, so the hook can call events() without deadlock.
  if (before_emit) before_emit(event, text);
  std::lock_guard lock(mutex_);
  events_.push_back({event, std::move(text)});
}

std::expected<std::filesystem::path, std::string> FakeHost::app_data_dir() const {
  if (data_dir_error) return std::unexpected(*data_dir_error);
  return data_dir_;
}

void FakeHost::refresh_menus(const CaptureStateDto& dto) const {
  std::lock_guard lock(mutex_);
  refreshes_.push_back(dto.status);
}

std::vector<Event> FakeHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> FakeHost::events(const std::string& name) const {
  std::vector<Event> out;
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<CaptureStatus> FakeHost::menu_refreshes() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

}  // namespace app_lib::capture::test
