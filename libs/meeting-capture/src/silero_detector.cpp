#include "silero_detector.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace meeting_capture {

static_assert(SILERO_WINDOW_SAMPLES == 2 * FRAME_SAMPLES);

std::expected<std::unique_ptr<SileroDetector>, std::string> SileroDetector::create() {
  auto even = SileroModel::load_embedded();
  if (!even) return std::unexpected(even.error());
  auto odd = SileroModel::load_embedded();
  if (!odd) return std::unexpected(odd.error());
  return std::unique_ptr<SileroDetector>(new SileroDetector(std::move(*even), std::move(*odd)));
}

SileroDetector::SileroDetector(SileroModel even, SileroModel odd) : phases_{std::move(even), std::move(odd)} {}

float SileroDetector::probability(std::span<const float, FRAME_SAMPLES> frame) {
  std::copy(window_.begin() + FRAME_SAMPLES, window_.end(), window_.begin());
  std::copy(frame.begin(), frame.end(), window_.begin() + FRAME_SAMPLES);
  const float p = phases_[next_phase_].window(window_);
  next_phase_ ^= 1u;
  return p;
}

std::unique_ptr<VoiceActivityDetector> make_default_detector() {
  auto detector = SileroDetector::create();
  if (!detector) {
    // The weights are part of this binary, so this is a broken build or an exhausted machine;
    // segmenting without a detector would silently drop every word.
    std::fprintf(stderr, "meeting_capture: fatal: %s\n", detector.error().c_str());
    std::abort();
  }
  return std::move(*detector);
}

}  // namespace meeting_capture
