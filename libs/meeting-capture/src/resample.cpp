#include "resample.hpp"

#include <cmath>

#include "audio_chunk.hpp"

namespace meeting_capture {

std::expected<Resampler, std::string> Resampler::create(std::uint32_t in_rate, std::uint16_t channels) {
  if (in_rate == 0) {
    return std::unexpected(std::string("unsupported input sample rate 0 Hz"));
  }
  return Resampler(in_rate, channels);
}

std::vector<float> Resampler::process(std::span<const float> interleaved) {
  std::vector<float> out;
  process(interleaved, out);
  return out;
}

void Resampler::process(std::span<const float> interleaved, std::vector<float>& out) {
  out.clear();
  const std::size_t c = channels_ == 0 ? 1 : channels_;
  if (interleaved.size() < c) return;  // also covers the empty block; pos_ stays put

  const std::size_t frames = interleaved.size() / c;
  const float divisor = static_cast<float>(c);
  // A frame's mono value, made where it is read: at 48 kHz only two frames in three are.
  const auto mono = [&](std::size_t f) {
    const float* frame = interleaved.data() + f * c;
    float sum = 0.0f;
    for (std::size_t ch = 0; ch < c; ++ch) sum += frame[ch];
    return sum / divisor;
  };

  const double step = static_cast<double>(in_rate_) / static_cast<double>(TARGET_SAMPLE_RATE);
  const double limit = static_cast<double>(frames);
  if (pos_ < limit) out.reserve(static_cast<std::size_t>(std::ceil((limit - pos_) / step)) + 1);
  while (pos_ < limit) {
    const auto i = static_cast<std::size_t>(pos_);
    const float a = mono(i);
    const float b = mono(i + 1 < frames ? i + 1 : frames - 1);  // hold the last frame
    const auto t = static_cast<float>(pos_ - static_cast<double>(i));
    out.push_back((b - a) * t + a);
    pos_ += step;
  }
  pos_ -= limit;
}

}  // namespace meeting_capture
