#include "mixer.hpp"

#include <algorithm>
#include <cmath>

namespace meeting_capture {

void Mixer::push(const AudioChunk& chunk) {
  const std::uint64_t n = chunk.samples.size();
  if (n == 0) return;
  const std::uint64_t p = ms_to_samples(chunk.timestamp_ms);
  if (!base_) base_ = p;
  end_ = std::max(end_, p + n);  // even when the chunk is dropped below

  const std::uint64_t base = *base_;
  const std::uint64_t skip = p < base ? base - p : 0;
  if (skip >= n) return;  // wholly before what is left to release
  const std::uint64_t offset = p >= base ? p - base : 0;

  const std::uint64_t needed = offset + (n - skip);
  if (buffer_.size() < needed) buffer_.resize(needed, 0.0f);
  // Overlapping audio is summed: sources are placed by their timestamps alone.
  float* dst = buffer_.data() + offset;
  const float* src = chunk.samples.data() + skip;
  for (std::uint64_t k = 0; k < n - skip; ++k) dst[k] += src[k];
}

MixedBlock Mixer::take(std::size_t count) {
  MixedBlock block;
  block.start_ms = samples_to_ms(*base_);
  block.samples.resize(count);
  std::transform(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count), block.samples.begin(),
                 // System audio comes from any application: a NaN becomes silence.
                 [](float s) { return std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f); });
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  *base_ += count;
  return block;
}

std::optional<MixedBlock> Mixer::drain() {
  if (!base_) return std::nullopt;
  const std::uint64_t limit = end_ >= MIX_LAG_SAMPLES ? end_ - MIX_LAG_SAMPLES : 0;
  if (limit <= *base_) return std::nullopt;
  const std::uint64_t k = std::min<std::uint64_t>(limit - *base_, buffer_.size());
  if (k == 0) return std::nullopt;
  return take(static_cast<std::size_t>(k));
}

std::optional<MixedBlock> Mixer::flush() {
  if (!base_ || buffer_.empty()) return std::nullopt;
  return take(buffer_.size());
}

}  // namespace meeting_capture
