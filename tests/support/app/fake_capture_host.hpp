#pragma once
// A stand-in application for capture control: records events and menu refreshes, keeps the
// data folder in a test folder, and puts a scripted engine and microphone behind the real
// interfaces.
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/host.hpp"
#include "webview_shell/runtime.hpp"

namespace app_lib::capture::test {

struct Event {
  std::string name;
  std::string payload;  // the JSON text a page would see
};

// A capture whose stop counts, then runs what the script gives it (an engine that finishes its
// transcription while it stops).
class FakeCapture final : public RunningCapture {
 public:
  explicit FakeCapture(std::shared_ptr<int> stops, std::function<void()> while_stopping = {})
      : stops_(std::move(stops)), while_stopping_(std::move(while_stopping)) {}
  void stop() && override {
    ++*stops_;
    if (while_stopping_) while_stopping_();
  }

 private:
  std::shared_ptr<int> stops_;
  std::function<void()> while_stopping_;
};

class FakeEngine final : public CaptureEngine {
 public:
  std::string model_name() const override { return "large-v3-turbo-q5_0"; }
  std::expected<std::filesystem::path, meeting_capture::CaptureError> ensure_model(
      const std::filesystem::path& models_dir, meeting_capture::DownloadProgressCallback on_progress) override;
  std::expected<std::unique_ptr<RunningCapture>, meeting_capture::CaptureError> start(
      const std::filesystem::path& model_file, std::optional<std::string> language,
      meeting_capture::EventSink on_event) override;

  // Script.
  std::vector<meeting_capture::DownloadProgress> notices{{meeting_capture::DownloadProgress::AlreadyPresent{}}};
  std::optional<meeting_capture::CaptureError> download_error;
  std::optional<meeting_capture::CaptureError> start_error;
  bool throw_on_start = false;
  std::shared_future<void> start_gate;  // when valid, start waits for it

  // Record.
  std::mutex mutex;
  int starts = 0;
  std::shared_ptr<int> stops = std::make_shared<int>(0);
  std::optional<std::string> language;
  std::filesystem::path models_dir;
  meeting_capture::EventSink sink;  // the last start's
};

class FakeMicrophone final : public MicrophoneAccess {
 public:
  std::uint8_t status() override { return status_value; }
  bool request_access() override {
    ++requests;
    return answer;
  }
  std::atomic<std::uint8_t> status_value{0};
  std::atomic<bool> answer{false};
  std::atomic<int> requests{0};
};

class FakeHost final : public Host {
 public:
  FakeHost(std::filesystem::path data_dir, std::shared_ptr<CaptureState> state)
      : data_dir_(std::move(data_dir)), state_(std::move(state)) {}

  void emit(const std::string& event, const webview_shell::Json& payload) const override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  void refresh_menus(const CaptureStateDto& dto) const override;
  std::shared_ptr<CaptureState> managed_state() const override { return state_; }
  CaptureEngine& engine() const override { return engine_; }
  MicrophoneAccess& microphone() const override { return microphone_; }

  std::vector<Event> events() const;
  std::vector<Event> events(const std::string& name) const;
  std::vector<CaptureStatus> menu_refreshes() const;

  std::optional<std::string> data_dir_error;
  // Runs before an event is recorded, as another thread would that gets in first.
  std::function<void(const std::string& event, const std::string& payload)> before_emit;
  mutable FakeEngine engine_;
  mutable FakeMicrophone microphone_;

 private:
  std::filesystem::path data_dir_;
  std::shared_ptr<CaptureState> state_;
  mutable std::mutex mutex_;
  mutable std::vector<Event> events_;
  mutable std::vector<CaptureStatus> refreshes_;
};

// Runs a task on the task runtime and waits for its result.
template <class T>
webview_shell::runtime::Task<void> deliver(webview_shell::runtime::Task<T> task, std::promise<T>* done) {
  done->set_value(co_await std::move(task));
}
template <class T>
T run_task(webview_shell::runtime::Task<T> task) {
  std::promise<T> done;
  auto answer = done.get_future();
  webview_shell::runtime::global().spawn(deliver(std::move(task), &done));
  return answer.get();
}

}  // namespace app_lib::capture::test
