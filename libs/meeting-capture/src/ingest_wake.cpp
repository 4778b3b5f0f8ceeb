#include "ingest_wake.hpp"

#include <algorithm>
#include <limits>

#include "pipeline.hpp"

namespace meeting_capture {

std::uint64_t next_wake_ms(const Mixer& mixer, std::size_t samples_before_cut, std::span<const LevelTimer> levels,
                           std::chrono::steady_clock::time_point now) {
  std::uint64_t wake = std::numeric_limits<std::uint64_t>::max();
  // Rounded down: a wake a millisecond early finds the cut not yet possible and names the next block.
  if (auto base = mixer.base()) wake = samples_to_ms(*base + samples_before_cut + MIX_LAG_SAMPLES);

  const std::uint64_t newest_ms = samples_to_ms(mixer.end());
  for (const LevelTimer& level : levels) {
    if (!level.sending || level.audio_end_ms + samples_to_ms(MIX_LAG_SAMPLES) < newest_ms) continue;
    const auto due_in = std::max(std::chrono::ceil<std::chrono::milliseconds>(level.last + LEVEL_INTERVAL_MS - now),
                                 std::chrono::milliseconds{0});
    wake = std::min(wake, newest_ms + static_cast<std::uint64_t>((due_in + LEVEL_WAKE_MARGIN_MS).count()));
  }
  return wake;
}

}  // namespace meeting_capture
