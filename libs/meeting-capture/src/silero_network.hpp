// The Silero voice-activity network computed directly: the same forward pass as whisper.cpp's VAD
// graph, as a few loops over weights read once, with no graph, scheduler or allocation per
// window. Built for AVX2, FMA and F16C, the instruction sets whisper.cpp is built for.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "silero_weights.hpp"

namespace meeting_capture {
namespace silero {

// Working memory of one pass, kept with the network so that a pass allocates nothing.
struct PassMemory {
  std::array<float, WINDOW + 2 * PAD> padded;
  std::array<float, STFT_FRAMES * 2 * STFT_BINS> stft;
  std::array<float, STFT_FRAMES * STFT_BINS> magnitude;
  std::array<float, STFT_FRAMES * ENCODER_IN[0] * KERNEL> columns;  // the largest convolution input unrolled
  std::array<float, STFT_FRAMES * ENCODER_OUT[0]> activations;      // the largest encoder output
  std::array<float, GATES> gates_input;
  std::array<float, GATES> gates_hidden;
};

}  // namespace silero

class SileroNetwork {
 public:
  // Reads a ggml VAD model from memory; the bytes need to live only during the call. Fails on
  // anything but the Silero network whisper.cpp's loader reads, and on a processor without
  // AVX2, FMA or F16C.
  static std::expected<SileroNetwork, std::string> load(std::span<const std::byte> model);
  // The model built into the library.
  static std::expected<SileroNetwork, std::string> load_embedded();

  // Scores one window and advances the recurrent state by one step, as
  // whisper_vad_detect_speech_no_reset does for one window.
  float window(std::span<const float, SILERO_WINDOW_SAMPLES> samples);

  // Back to the initial recurrent state (zeros).
  void reset();

 private:
  explicit SileroNetwork(silero::SileroWeights weights) : w_(std::move(weights)) {}

  silero::SileroWeights w_;
  // The LSTM's state, carried from window to window.
  std::array<float, silero::HIDDEN> h_{};
  std::array<float, silero::HIDDEN> c_{};
  silero::PassMemory memory_{};
};

}  // namespace meeting_capture
