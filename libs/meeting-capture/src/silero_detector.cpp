#include "silero_detector.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace meeting_capture {

static_assert(SILERO_WINDOW_SAMPLES == 2 * FRAME_SAMPLES);

std::expected<std::unique_ptr<SileroDetector>, std::string> SileroDetector::create() {
  auto model = SileroNetwork::load_embedded();
  if (!model) return std::unexpected(model.error());
  return std::unique_ptr<SileroDetector>(new SileroDetector(std::move(*model)));
}

SileroDetector::SileroDetector(SileroNetwork model) : model_(std::move(model)) {}

float SileroDetector::probability(std::span<const float, FRAME_SAMPLES> frame) {
  if (!first_half_filled_) {
    std::copy(frame.begin(), frame.end(), window_.begin());
    first_half_filled_ = true;
    return last_;
  }
  std::copy(frame.begin(), frame.end(), window_.begin() + FRAME_SAMPLES);
  first_half_filled_ = false;
  last_ = model_.window(window_);
  return last_;
}

std::unique_ptr<VoiceActivityDetector> make_default_detector() {
  auto detector = SileroDetector::create();
  if (!detector) {
    // The weights are part of this binary, so this is a broken build, an exhausted machine or a
    // processor without AVX2 (which whisper.cpp's package build needs too); segmenting without a
    // detector would silently drop every word.
    std::fprintf(stderr, "meeting_capture: fatal: %s\n", detector.error().c_str());
    std::abort();
  }
  return std::move(*detector);
}

}  // namespace meeting_capture
