#include "audio/chunk_timeline.hpp"

namespace meeting_capture::audio {

void ChunkTimeline::anchor(std::int64_t handled, std::size_t n) {
  // The fragment ended no later than it was handed over; whole milliseconds, so every block's
  // stamp is exact. Never back over audio this source already placed.
  const std::int64_t start = std::max<std::int64_t>(0, handled - static_cast<std::int64_t>(n));
  const std::uint64_t from = ms_to_samples(samples_to_ms(static_cast<std::uint64_t>(start)));
  const std::uint64_t floor = ms_to_samples(samples_to_ms(placed_end_ + SAMPLES_PER_MS - 1));
  next_pos_ = std::max(from, floor);
  window_start_ms_ = samples_to_ms(static_cast<std::uint64_t>(handled));
  window_min_lag_ = handled - static_cast<std::int64_t>(*next_pos_ + n);
}

}  // namespace meeting_capture::audio
