// How whisper.cpp computes a transcription: on the GPU with whisper.cpp's full 30 s encoder window,
// or, on a machine without a GPU, on the CPU with the encoder window sized to each segment, which
// keeps a 1-8 s segment from paying for a 30 s encoder pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace meeting_capture {

struct WhisperCompute {
  bool use_gpu = true;
  bool flash_attn = false;
  // Encoder positions (20 ms each) kept after the segment's own when the window is sized to the
  // segment; none: whisper.cpp's full window whatever the segment's length.
  std::optional<std::int32_t> window_padding;

  bool operator==(const WhisperCompute&) const = default;
};

// whisper.cpp's GPU device 0, flash attention off, full encoder window.
WhisperCompute gpu_compute();
// The CPU path: the encoder window sized to the segment (flash attention as measured best).
WhisperCompute cpu_compute();

// True when whisper.cpp finds a GPU device to run on. Software Vulkan drivers (device type CPU)
// are not offered by ggml unless GGML_VK_VISIBLE_DEVICES names them.
bool whisper_gpu_available();

// gpu_compute() where a GPU is available, cpu_compute() otherwise.
WhisperCompute choose_whisper_compute();

// whisper.cpp's audio_ctx for a segment of this many 16 kHz samples: 0 (the full window) without
// padding, else the segment's encoder positions plus the padding, at most the full window.
std::int32_t encoder_window(std::size_t samples, const WhisperCompute& compute);

}  // namespace meeting_capture
