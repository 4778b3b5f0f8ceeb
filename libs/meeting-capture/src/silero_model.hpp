// One running instance of the Silero voice-activity network, through whisper.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "silero_weights.hpp"  // SILERO_WINDOW_SAMPLES

struct whisper_vad_context;

namespace meeting_capture {

class SileroModel {
 public:
  // Loads a ggml VAD model from memory; the bytes need to live only during the call.
  static std::expected<SileroModel, std::string> load(std::span<const std::byte> model);
  // The model built into the library.
  static std::expected<SileroModel, std::string> load_embedded();

  // Scores one window and advances the network's recurrent state by one step.
  // Returns NaN if whisper.cpp fails to compute the window.
  float window(std::span<const float, SILERO_WINDOW_SAMPLES> samples);

  // Scores the whole windows of a stream in one call (whisper.cpp's own loop over them), advancing
  // the recurrent state one step per window. Empty if whisper.cpp fails.
  std::vector<float> windows(std::span<const float> samples);

  // Back to the initial recurrent state.
  void reset();

 private:
  struct Free {
    void operator()(whisper_vad_context* ctx) const;
  };
  explicit SileroModel(whisper_vad_context* ctx) : ctx_(ctx) {}

  std::unique_ptr<whisper_vad_context, Free> ctx_;
};

}  // namespace meeting_capture
