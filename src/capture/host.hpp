#pragma once
// What capture control uses of the application and of the platform, behind small interfaces:
// the product's come from the shell's application handle and the capture engine; tests put
// their own beside them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/state.hpp"
#include "meeting_capture/model.hpp"
#include "meeting_capture/types.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/json.hpp"

namespace app_lib::capture {

// The capture engine's start road. Both calls block their thread.
class CaptureEngine {
 public:
  virtual ~CaptureEngine() = default;
  // The model's name as the page sees it in download notices.
  virtual std::string model_name() const = 0;
  // The model file inside `models_dir`, downloaded and checked first when it is missing. The
  // callback is called on this thread and released before the call returns.
  virtual std::expected<std::filesystem::path, meeting_capture::CaptureError> ensure_model(
      const std::filesystem::path& models_dir, meeting_capture::DownloadProgressCallback on_progress) = 0;
  // Starts both sources and the pipeline with the model (loading it).
  virtual std::expected<std::unique_ptr<RunningCapture>, meeting_capture::CaptureError> start(
      const std::filesystem::path& model_file, std::optional<std::string> language,
      meeting_capture::EventSink on_event) = 0;
};

// The system's microphone permission.
class MicrophoneAccess {
 public:
  virtual ~MicrophoneAccess() = default;
  // 0 not determined, 1 restricted, 2 denied, 3 authorized; answers at once, never prompts.
  virtual std::uint8_t status() = 0;
  // True when granted; while undecided asks the user and waits for the answer (blocking).
  virtual bool request_access() = 0;
};

// The application as capture control sees it. Cheap to share, usable from any thread.
class Host {
 public:
  virtual ~Host() = default;
  // App-wide event to every window; a failed emission is dropped.
  virtual void emit(const std::string& event, const webview_shell::Json& payload) const = 0;
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  // Shows the state in the status menus start-up registered (the tray's, then the "Notetaker"
  // menu's); waits for the main thread.
  virtual void refresh_menus(const CaptureStateDto& dto) const = 0;
  // The managed capture state; null while none is registered.
  virtual std::shared_ptr<CaptureState> managed_state() const = 0;
  virtual CaptureEngine& engine() const = 0;
  virtual MicrophoneAccess& microphone() const = 0;
};
using HostRef = std::shared_ptr<const Host>;

// The product's host over the shell's application handle, with the real engine and microphone.
HostRef shell_host(const webview_shell::App& app);

// The real engine and microphone permission of this system.
CaptureEngine& system_engine();
MicrophoneAccess& system_microphone();

}  // namespace app_lib::capture
