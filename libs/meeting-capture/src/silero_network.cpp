// Every step mirrors an operation of whisper.cpp's VAD graph (whisper_vad_build_graph) with ggml's
// CPU arithmetic on AVX2, so that a window's probability is bit for bit whisper.cpp's:
// ggml_conv_1d unrolls its input into half precision (im2col in f16) and multiplies with the
// half-precision weights in single precision; each dot product adds up in ggml's own order;
// element-wise operations round after each operation, so this file is compiled without
// contraction (-ffp-contract=off), and the only fused multiply-adds are the dot products' own.
#include "silero_network.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "vad_model_embed.hpp"

#define SILERO_KERNEL __attribute__((target("avx2,fma,f16c")))

namespace meeting_capture {
namespace {

using namespace silero;

// ggml's GGML_CPU_FP32_TO_FP16 on x86 (_cvtss_sh, round to nearest even), then back.
SILERO_KERNEL inline float to_half_and_back(float x) { return _cvtsh_ss(_cvtss_sh(x, 0)); }

SILERO_KERNEL void round_to_half(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = to_half_and_back(x[i]);
}

// Eight weights as single precision.
SILERO_KERNEL inline __m256 load8(const float* w) { return _mm256_loadu_ps(w); }
SILERO_KERNEL inline __m256 load8(const Half* w) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}
SILERO_KERNEL inline float widen(float w) { return w; }
SILERO_KERNEL inline float widen(Half w) { return _cvtsh_ss(w); }

// ggml_vec_dot_f32 and ggml_vec_dot_f16 on AVX2 add a dot product up in four accumulators of
// eight lanes over each 32 elements, fold them as GGML_F32x8_REDUCE does, then add the elements
// beyond the last whole 32 in double precision (only the first encoder layer has any, and its
// weights are half precision, whose dot product sums in double). The kernels below compute two
// such dot products at once, each in exactly that order: eight accumulators hide the latency of
// the fused multiply-adds, and the operand the two share is loaded once.
struct Sums {
  __m256 s0, s1, s2, s3;
};

SILERO_KERNEL inline Sums zeros() {
  const __m256 z = _mm256_setzero_ps();
  return {z, z, z, z};
}

SILERO_KERNEL inline void accumulate(Sums& s, const float* x, __m256 w0, __m256 w1, __m256 w2, __m256 w3) {
  s.s0 = _mm256_fmadd_ps(_mm256_loadu_ps(x), w0, s.s0);
  s.s1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + 8), w1, s.s1);
  s.s2 = _mm256_fmadd_ps(_mm256_loadu_ps(x + 16), w2, s.s2);
  s.s3 = _mm256_fmadd_ps(_mm256_loadu_ps(x + 24), w3, s.s3);
}

template <typename Weight>
SILERO_KERNEL inline float reduce(const Sums& s, const float* x, const Weight* w, std::size_t whole, std::size_t n) {
  const __m256 v = _mm256_add_ps(_mm256_add_ps(s.s0, s.s2), _mm256_add_ps(s.s1, s.s3));
  const __m128 t0 = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 t1 = _mm_hadd_ps(t0, t0);
  double sum = _mm_cvtss_f32(_mm_hadd_ps(t1, t1));
  for (std::size_t i = whole; i < n; ++i) sum += static_cast<double>(x[i] * widen(w[i]));
  return static_cast<float>(sum);
}

// Each window reads all 0.9 MB of weights once, and between two windows they have mostly left the
// caches: the pass waits on memory more than it computes. The processor's own prefetcher starts
// over at each 4 KiB page and runs only a little ahead, so the kernels ask for the weights this far
// ahead of their reads, one cache line for each line they consume. Layers follow each other in one
// block, so the end of one row fetches the start of the next (and past the block's end a prefetch
// is merely wasted: it never faults). The answers are the same to the bit. Measured on one core, a
// window every 32 ms: 146 us without, 120 us with; back to back: 67 us without, 39 us with.
inline constexpr std::size_t FETCH_AHEAD_BYTES = 2048;

template <typename Weight>
SILERO_KERNEL inline void fetch_ahead(const Weight* w) {
  const char* line = reinterpret_cast<const char*>(w) + FETCH_AHEAD_BYTES;
  // 32 weights: one line of half precision, two of single.
  _mm_prefetch(line, _MM_HINT_T0);
  if constexpr (sizeof(Weight) == 4) _mm_prefetch(line + 64, _MM_HINT_T0);
}

// x . wa and x . wb.
template <typename Weight>
SILERO_KERNEL void dot_two_rows(const float* x, const Weight* wa, const Weight* wb, std::size_t n, float& a, float& b) {
  Sums sa = zeros(), sb = zeros();
  const std::size_t whole = n / 32 * 32;
  for (std::size_t i = 0; i < whole; i += 32) {
    fetch_ahead(wa + i);
    fetch_ahead(wb + i);
    const __m256 x0 = _mm256_loadu_ps(x + i), x1 = _mm256_loadu_ps(x + i + 8);
    const __m256 x2 = _mm256_loadu_ps(x + i + 16), x3 = _mm256_loadu_ps(x + i + 24);
    sa.s0 = _mm256_fmadd_ps(x0, load8(wa + i), sa.s0);
    sb.s0 = _mm256_fmadd_ps(x0, load8(wb + i), sb.s0);
    sa.s1 = _mm256_fmadd_ps(x1, load8(wa + i + 8), sa.s1);
    sb.s1 = _mm256_fmadd_ps(x1, load8(wb + i + 8), sb.s1);
    sa.s2 = _mm256_fmadd_ps(x2, load8(wa + i + 16), sa.s2);
    sb.s2 = _mm256_fmadd_ps(x2, load8(wb + i + 16), sb.s2);
    sa.s3 = _mm256_fmadd_ps(x3, load8(wa + i + 24), sa.s3);
    sb.s3 = _mm256_fmadd_ps(x3, load8(wb + i + 24), sb.s3);
  }
  a = reduce(sa, x, wa, whole, n);
  b = reduce(sb, x, wb, whole, n);
}

// xa . w and xb . w.
template <typename Weight>
SILERO_KERNEL void dot_two_inputs(const float* xa, const float* xb, const Weight* w, std::size_t n, float& a,
                                  float& b) {
  Sums sa = zeros(), sb = zeros();
  const std::size_t whole = n / 32 * 32;
  for (std::size_t i = 0; i < whole; i += 32) {
    fetch_ahead(w + i);
    const __m256 w0 = load8(w + i), w1 = load8(w + i + 8), w2 = load8(w + i + 16), w3 = load8(w + i + 24);
    accumulate(sa, xa + i, w0, w1, w2, w3);
    accumulate(sb, xb + i, w0, w1, w2, w3);
  }
  a = reduce(sa, xa, w, whole, n);
  b = reduce(sb, xb, w, whole, n);
}

// out[t * outputs + o] = the dot product of input row t (in + t * in_stride) with output o's
// weights. Every layer has an even number of outputs.
template <typename Weight>
SILERO_KERNEL void multiply(const DenseLayer<Weight>& layer, std::size_t positions, const float* in,
                            std::size_t in_stride, float* out) {
  const std::size_t n = layer.inputs, outputs = layer.outputs;
  if (positions % 2 == 0) {
    for (std::size_t t = 0; t < positions; t += 2)
      for (std::size_t o = 0; o < outputs; ++o)
        dot_two_inputs(in + t * in_stride, in + (t + 1) * in_stride, layer.weights + o * n, n, out[t * outputs + o],
                       out[(t + 1) * outputs + o]);
  } else {
    for (std::size_t t = 0; t < positions; ++t)
      for (std::size_t o = 0; o < outputs; o += 2)
        dot_two_rows(in + t * in_stride, layer.weights + o * n, layer.weights + (o + 1) * n, n, out[t * outputs + o],
                     out[t * outputs + o + 1]);
  }
}

// ggml_pad_reflect_1d(window, 64, 64): mirrored around the first and last sample, which are not
// repeated.
SILERO_KERNEL void pad_reflect(const float* window, float* padded) {
  std::copy(window, window + WINDOW, padded + PAD);
  for (std::size_t i = 1; i <= PAD; ++i) {
    padded[PAD - i] = window[i];
    padded[PAD + WINDOW - 1 + i] = window[WINDOW - 1 - i];
  }
}

// One encoder layer: ggml_conv_1d(weight, in, stride, 1, 1), + bias, ReLU. `in` holds `length`
// positions of `channels` values each, `out` the layer's output positions the same way.
SILERO_KERNEL std::size_t encoder_layer(const DenseLayer<Half>& layer, std::size_t stride, const float* in,
                                        std::size_t length, float* columns, float* out) {
  const std::size_t positions = (length + 2 - KERNEL) / stride + 1;
  const std::size_t channels = layer.inputs / KERNEL;
  for (std::size_t t = 0; t < positions; ++t) {
    float* row = columns + t * layer.inputs;
    for (std::size_t c = 0; c < channels; ++c)
      for (std::size_t k = 0; k < KERNEL; ++k) {
        const std::size_t at = t * stride + k;  // position in the input padded by one on each side
        row[c * KERNEL + k] = at == 0 || at > length ? 0.0f : to_half_and_back(in[(at - 1) * channels + c]);
      }
  }
  multiply(layer, positions, columns, layer.inputs, out);
  for (std::size_t t = 0; t < positions; ++t)
    for (std::size_t o = 0; o < layer.outputs; ++o) {
      const float v = out[t * layer.outputs + o] + layer.bias[o];
      out[t * layer.outputs + o] = v > 0.0f ? v : 0.0f;
    }
  return positions;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

SILERO_KERNEL float forward(const SileroWeights& w, PassMemory& m, float* h, float* c, const float* window) {
  // STFT: a convolution with the 256-sample basis, hop 128, over the reflected window; magnitude
  // of each bin as ggml computes it: real², imaginary², sum, square root.
  pad_reflect(window, m.padded.data());
  round_to_half(m.padded.data(), m.padded.size());
  multiply(w.stft, STFT_FRAMES, m.padded.data(), STFT_HOP, m.stft.data());
  for (std::size_t t = 0; t < STFT_FRAMES; ++t)
    for (std::size_t bin = 0; bin < STFT_BINS; ++bin) {
      const float re = m.stft[t * w.stft.outputs + bin];
      const float im = m.stft[t * w.stft.outputs + STFT_BINS + bin];
      const float re2 = re * re;
      const float im2 = im * im;
      m.magnitude[t * STFT_BINS + bin] = std::sqrt(re2 + im2);
    }

  // The encoder: 4 positions of 129 bins down to one position of 128 features.
  float* a = m.activations.data();
  std::size_t length = STFT_FRAMES;
  const float* in = m.magnitude.data();
  for (std::size_t l = 0; l < ENCODER_LAYERS; ++l) {
    length = encoder_layer(w.encoder[l], ENCODER_STRIDE[l], in, length, m.columns.data(), a);
    in = a;
  }
  // ggml's view [:, :, 0]: the first position (the last layer has only that one).

  // The LSTM cell: (W_ih x + b_ih) + (W_hh h + b_hh), gates in PyTorch's order i, f, g, o.
  multiply(w.lstm_input, 1, a, HIDDEN, m.gates_input.data());
  multiply(w.lstm_hidden, 1, h, HIDDEN, m.gates_hidden.data());
  for (std::size_t g = 0; g < GATES; ++g)
    m.gates_input[g] = (m.gates_input[g] + w.lstm_input.bias[g]) + (m.gates_hidden[g] + w.lstm_hidden.bias[g]);
  const float* pre = m.gates_input.data();
  for (std::size_t j = 0; j < HIDDEN; ++j) {
    const float i_t = sigmoid(pre[j]);
    const float f_t = sigmoid(pre[HIDDEN + j]);
    const float g_t = std::tanh(pre[2 * HIDDEN + j]);
    const float o_t = sigmoid(pre[3 * HIDDEN + j]);
    const float kept = f_t * c[j];
    const float added = i_t * g_t;
    c[j] = kept + added;
    h[j] = o_t * std::tanh(c[j]);
  }

  // The decoder: ReLU, a 1x1 convolution (its input in half precision, as ggml_conv_1d takes it),
  // + bias, sigmoid.
  float* relu = m.columns.data();
  for (std::size_t j = 0; j < HIDDEN; ++j) relu[j] = to_half_and_back(h[j] > 0.0f ? h[j] : 0.0f);
  Sums sums = zeros();
  for (std::size_t i = 0; i < HIDDEN; i += 32)
    accumulate(sums, relu + i, load8(w.decoder + i), load8(w.decoder + i + 8), load8(w.decoder + i + 16),
               load8(w.decoder + i + 24));
  return sigmoid(reduce(sums, relu, w.decoder, HIDDEN, HIDDEN) + w.decoder_bias);
}

}  // namespace

std::expected<SileroNetwork, std::string> SileroNetwork::load(std::span<const std::byte> model) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") || !__builtin_cpu_supports("f16c"))
    return std::unexpected(std::string("voice-activity network needs a processor with AVX2, FMA and F16C"));
  auto weights = silero::read_silero_weights(model);
  if (!weights) return std::unexpected("voice-activity model failed to load: " + weights.error());
  return SileroNetwork(std::move(*weights));
}

std::expected<SileroNetwork, std::string> SileroNetwork::load_embedded() { return load(embedded_silero_vad_model()); }

float SileroNetwork::window(std::span<const float, SILERO_WINDOW_SAMPLES> samples) {
  return forward(w_, memory_, h_.data(), c_.data(), samples.data());
}

void SileroNetwork::reset() {
  h_.fill(0.0f);
  c_.fill(0.0f);
}

}  // namespace meeting_capture
