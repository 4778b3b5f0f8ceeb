// The real capture engine and microphone permission behind capture control's interfaces.
#include "capture/host.hpp"
#include "meeting_capture/capture.hpp"
#include "meeting_capture/permissions.hpp"

namespace app_lib::capture {
namespace {

// The model the product downloads. The end-to-end build fetches a test model from the local
// test server instead, under the same name and file name.
const meeting_capture::ModelSpec& model_spec() {
#if defined(QUILLORA_E2E_MODEL_URL) && defined(QUILLORA_E2E_MODEL_DIGEST)
  static const meeting_capture::ModelSpec spec{
      .name = meeting_capture::MODEL.name,
      .url = QUILLORA_E2E_MODEL_URL,
      .file_name = meeting_capture::MODEL.file_name,
      .digest = QUILLORA_E2E_MODEL_DIGEST,
  };
  return spec;
#else
  return meeting_capture::MODEL;
#endif
}

class Pipeline final : public RunningCapture {
 public:
  explicit Pipeline(meeting_capture::MeetingCapture capture) : capture_(std::move(capture)) {}
  void stop() && override {
    if (capture_) std::move(*capture_).stop();
    capture_.reset();
  }

 private:
  std::optional<meeting_capture::MeetingCapture> capture_;
};

class SystemEngine final : public CaptureEngine {
 public:
  std::string model_name() const override { return std::string(model_spec().name); }
  std::expected<std::filesystem::path, meeting_capture::CaptureError> ensure_model(
      const std::filesystem::path& models_dir, meeting_capture::DownloadProgressCallback on_progress) override {
#ifdef QUILLORA_E2E_MODEL_CA
    // End-to-end build only: the test server's certificate is trusted for the download.
    return meeting_capture::ensure_model_downloaded(model_spec(), models_dir, on_progress,
                                                    meeting_capture::TrustedCertificates{QUILLORA_E2E_MODEL_CA});
#else
    return meeting_capture::ensure_model_downloaded(model_spec(), models_dir, on_progress);
#endif
  }
  std::expected<std::unique_ptr<RunningCapture>, meeting_capture::CaptureError> start(
      const std::filesystem::path& model_file, std::optional<std::string> language,
      meeting_capture::EventSink on_event) override {
    auto capture = meeting_capture::MeetingCapture::start(model_file, std::move(language), std::move(on_event));
    if (!capture) return std::unexpected(capture.error());
    return std::make_unique<Pipeline>(std::move(*capture));
  }
};

class SystemMicrophone final : public MicrophoneAccess {
 public:
  std::uint8_t status() override { return meeting_capture::microphone_status(); }
  bool request_access() override { return meeting_capture::request_microphone_access(); }
};

}  // namespace

CaptureEngine& system_engine() {
  static SystemEngine engine;
  return engine;
}

MicrophoneAccess& system_microphone() {
  static SystemMicrophone microphone;
  return microphone;
}

}  // namespace app_lib::capture
