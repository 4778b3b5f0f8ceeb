// The Silero VAD network's weights, read from whisper.cpp's ggml VAD file and laid out for the
// direct forward pass (silero_network.hpp): every layer as one contiguous row of weights per
// output, in the precision the file holds (half precision for the convolutions, single for the
// LSTM), so that each output is a dot product over contiguous memory, read once per window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace meeting_capture {

// Silero scores windows of this many 16 kHz samples.
inline constexpr std::size_t SILERO_WINDOW_SAMPLES = 512;

}  // namespace meeting_capture

namespace meeting_capture::silero {

// The network's shape, as whisper.cpp's VAD loader expects it (and as our converter writes it).
inline constexpr std::size_t WINDOW = SILERO_WINDOW_SAMPLES;
inline constexpr std::size_t PAD = 64;           // reflected on each side before the STFT
inline constexpr std::size_t STFT_KERNEL = 256;  // samples per STFT frame
inline constexpr std::size_t STFT_HOP = 128;     // ggml takes the LSTM width as the hop
inline constexpr std::size_t STFT_BINS = 129;    // real and imaginary halves of 258 outputs
inline constexpr std::size_t STFT_FRAMES = 4;    // (512 + 2 * 64 - 256) / 128 + 1
inline constexpr std::size_t KERNEL = 3;         // every encoder convolution
inline constexpr std::size_t ENCODER_LAYERS = 4;
inline constexpr std::size_t ENCODER_IN[ENCODER_LAYERS] = {129, 128, 64, 64};
inline constexpr std::size_t ENCODER_OUT[ENCODER_LAYERS] = {128, 64, 64, 128};
inline constexpr std::size_t ENCODER_STRIDE[ENCODER_LAYERS] = {1, 2, 2, 1};
inline constexpr std::size_t HIDDEN = 128;        // LSTM input and state
inline constexpr std::size_t GATES = 4 * HIDDEN;  // input, forget, cell, output

// An IEEE half-precision value as stored (ggml_fp16_t).
using Half = std::uint16_t;

// One layer: out[o] = bias[o] + sum over i of in[i] * weights[o * inputs + i].
template <typename Weight>
struct DenseLayer {
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  const Weight* weights = nullptr;  // outputs x inputs
  const float* bias = nullptr;      // outputs (null where the layer has none)
};

struct SileroWeights {
  // Every value below lives in this one block: 0.9 MB, on one transparent huge page where the
  // system grants it. Between two windows (32 ms) the caches and the address translations have
  // usually moved on to other work, and a pass that needs one translation instead of three
  // hundred starts up measurably faster.
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte, Free> memory;

  // 129 real then 129 imaginary outputs over the 256 samples of an STFT frame.
  DenseLayer<Half> stft;
  // Inputs: input channel * 3 + kernel tap, the order of ggml's im2col.
  DenseLayer<Half> encoder[ENCODER_LAYERS];
  // The 512 gate pre-activations over the 128 inputs (resp. state values).
  DenseLayer<float> lstm_input;
  DenseLayer<float> lstm_hidden;
  // The decoder's 1x1 convolution to the single speech logit.
  const Half* decoder = nullptr;  // 128
  float decoder_bias = 0.0f;
};

// Reads a ggml VAD file (as whisper.cpp's whisper_vad_init_with_params reads it) and checks that
// it holds exactly this network, each tensor with the type whisper.cpp computes it in.
std::expected<SileroWeights, std::string> read_silero_weights(std::span<const std::byte> file);

}  // namespace meeting_capture::silero
