/*
 * Decorates the loaded whisper model so that the thread count a caller asks for is dropped and the
 * inner model gets kSpeechTestThreads instead.
 */
#include "sound/speech_test_threads.hpp"

namespace meeting_capture::test {
namespace {

class OnTestThreads final : public TranscriptionModel {
 public:
  explicit OnTestThreads(std::unique_ptr<TranscriptionModel> model) : model_(std::move(model)) {}
  std::expected<std::unique_ptr<TranscriptionProvider>, CaptureError> create_provider(std::int32_t) override {
    return model_->create_provider(kSpeechTestThreads);
  }

 private:
  std::unique_ptr<TranscriptionModel> model_;
};

}  // namespace

ModelLoader whisper_on_test_threads() {
  return [](const std::filesystem::path& path) -> std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> {
    auto model = load_whisper_model(path);
    // A failed load is passed on unwrapped, so the caller still sees the loader's own error.
    if (model) *model = std::make_unique<OnTestThreads>(std::move(*model));
    return model;
  };
}

}  // namespace meeting_capture::test
