// How whisper.cpp computes a transcription: on the GPU with whisper.cpp's full 30 s encoder window,
// or, on a machine without a GPU, on the CPU with the window sized to the segment (at least 6 s),
// which spares a 1-8 s segment most of a 30 s encoder pass at the same accuracy
// (bench/whisper_cpu_path_bench).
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
  // The smallest sized window, in positions.
  std::int32_t window_minimum = 0;

  bool operator==(const WhisperCompute&) const = default;
};

// GPU use on (whisper.cpp's first GPU device), flash attention off, full window.
WhisperCompute default_compute();
// The CPU path: the window sized to the segment plus 64 positions, at least 300 (6 s).
WhisperCompute cpu_compute();

// True when whisper.cpp finds a GPU device to run on. ggml does not offer software Vulkan devices
// (device type CPU, slower than its own CPU code) unless GGML_VK_VISIBLE_DEVICES names them.
bool whisper_gpu_available();

// default_compute() where whisper.cpp finds a GPU, cpu_compute() otherwise.
WhisperCompute choose_whisper_compute();

// whisper.cpp's audio_ctx for a segment of this many 16 kHz samples: 0 (the full window) without
// padding, else the segment's encoder positions plus the padding, at least the minimum, and 0
// again where that reaches the full window.
std::int32_t encoder_window(std::size_t samples, const WhisperCompute& compute);

}  // namespace meeting_capture
