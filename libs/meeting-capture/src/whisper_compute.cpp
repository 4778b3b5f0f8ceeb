#include "whisper_compute.hpp"

#include <algorithm>

#include <ggml-backend.h>

namespace meeting_capture {

namespace {

// One encoder position covers two 10 ms spectrogram frames: 320 samples at 16 kHz.
constexpr std::size_t SAMPLES_PER_POSITION = 320;
// whisper.cpp's encoder window: 30 s.
constexpr std::size_t FULL_WINDOW = 1500;

}  // namespace

WhisperCompute default_compute() { return WhisperCompute{}; }

bool whisper_gpu_available() {
  // The same test whisper.cpp makes when it picks its GPU device.
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
    if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return true;
  }
  return false;
}

std::int32_t encoder_window(std::size_t samples, const WhisperCompute& compute) {
  if (!compute.window_padding) return 0;
  const std::size_t positions = (samples + SAMPLES_PER_POSITION - 1) / SAMPLES_PER_POSITION;
  const std::size_t padded = positions + static_cast<std::size_t>(std::max(*compute.window_padding, 0));
  const std::size_t window = std::max(padded, static_cast<std::size_t>(std::max(compute.window_minimum, 0)));
  return window >= FULL_WINDOW ? 0 : static_cast<std::int32_t>(window);
}

}  // namespace meeting_capture
