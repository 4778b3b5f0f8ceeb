#include "meeting_capture/whisper_compute.hpp"

#include <algorithm>

#include <ggml-backend.h>

namespace meeting_capture {

namespace {

// One encoder position covers two 10 ms spectrogram frames: 320 samples at 16 kHz.
constexpr std::size_t SAMPLES_PER_POSITION = 320;
// whisper.cpp's encoder window: 30 s.
constexpr std::int32_t FULL_WINDOW = 1500;
// Positions kept after the segment on the CPU path.
constexpr std::int32_t CPU_WINDOW_PADDING = 64;

}  // namespace

WhisperCompute gpu_compute() { return WhisperCompute{.use_gpu = true, .flash_attn = false, .window_padding = {}}; }

WhisperCompute cpu_compute() {
  return WhisperCompute{.use_gpu = false, .flash_attn = false, .window_padding = CPU_WINDOW_PADDING};
}

bool whisper_gpu_available() {
  // The same test whisper.cpp makes when it picks its GPU device.
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
    if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return true;
  }
  return false;
}

WhisperCompute choose_whisper_compute() { return whisper_gpu_available() ? gpu_compute() : cpu_compute(); }

std::int32_t encoder_window(std::size_t samples, const WhisperCompute& compute) {
  if (!compute.window_padding) return 0;
  const std::size_t positions = (samples + SAMPLES_PER_POSITION - 1) / SAMPLES_PER_POSITION;
  const std::size_t window = positions + static_cast<std::size_t>(std::max(*compute.window_padding, 0));
  return window >= static_cast<std::size_t>(FULL_WINDOW) ? 0 : static_cast<std::int32_t>(window);
}

}  // namespace meeting_capture
