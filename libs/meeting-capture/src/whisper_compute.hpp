// How whisper.cpp computes a transcription. Transcription always runs with the same parameters:
// GPU use on (whisper.cpp takes the first GPU device it finds, else the CPU), flash attention off,
// and whisper.cpp's full 30 s encoder window. Sizing the window to the segment is several times
// faster on the CPU but measurably less accurate (bench/whisper_cpu_path_bench); it stays
// selectable for the benchmarks that compare the two.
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

// The parameters every transcription uses: GPU use on, flash attention off, full window.
WhisperCompute default_compute();

// True when whisper.cpp finds a GPU device to run on. ggml does not offer software Vulkan devices
// (device type CPU, slower than its own CPU code) unless GGML_VK_VISIBLE_DEVICES names them.
bool whisper_gpu_available();

// whisper.cpp's audio_ctx for a segment of this many 16 kHz samples: 0 (the full window) without
// padding, else the segment's encoder positions plus the padding, at least the minimum, and 0
// again where that reaches the full window.
std::int32_t encoder_window(std::size_t samples, const WhisperCompute& compute);

}  // namespace meeting_capture
