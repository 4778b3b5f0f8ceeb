#include "meeting_capture/whisper_compute.hpp"

#include <algorithm>

#include <ggml-backend.h>

namespace meeting_capture {

namespace {

// One encoder position covers two 10 ms spectrogram frames: 320 samples at 16 kHz.
constexpr std::size_t SAMPLES_PER_POSITION = 320;
// whisper.cpp's encoder window: 30 s.
constexpr std::size_t FULL_WINDOW = 1500;
// The CPU path's window: the segment plus 1.28 s, at least 6 s. Shorter windows made the base
// model invent text on short segments and silence.
constexpr std::int32_t CPU_WINDOW_PADDING = 64;
constexpr std::int32_t CPU_WINDOW_MINIMUM = 300;

}  // namespace

WhisperCompute default_compute() { return WhisperCompute{}; }

WhisperCompute cpu_compute() {
  return WhisperCompute{.use_gpu = false,
                        .flash_attn = false,
                        .window_padding = CPU_WINDOW_PADDING,
                        .window_minimum = CPU_WINDOW_MINIMUM};
}

bool whisper_gpu_available() {
  // The same test whisper.cpp makes when it picks its GPU device.
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
    if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return true;
  }
  return false;
}

WhisperCompute choose_whisper_compute() { return whisper_gpu_available() ? default_compute() : cpu_compute(); }

std::int32_t encoder_window(std::size_t samples, const WhisperCompute& compute) {
  if (!compute.window_padding) return 0;
  const std::size_t positions = (samples + SAMPLES_PER_POSITION - 1) / SAMPLES_PER_POSITION;
  const std::size_t padded = positions + static_cast<std::size_t>(std::max(*compute.window_padding, 0));
  const std::size_t window = std::max(padded, static_cast<std::size_t>(std::max(compute.window_minimum, 0)));
  return window >= FULL_WINDOW ? 0 : static_cast<std::int32_t>(window);
}

}  // namespace meeting_capture
