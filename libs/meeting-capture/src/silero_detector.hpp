// The product's voice-activity detector: Silero VAD v6, computed directly (silero_network.hpp).
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <string>

#include "silero_network.hpp"
#include "voice_detector.hpp"

namespace meeting_capture {

// Silero scores 512-sample windows and its recurrent state expects them back to back; frames
// are 256 samples. Every second frame completes a window and is answered from it; the frame
// before it repeats the previous window's answer. One network run per two frames keeps the
// detector, the bulk of the recording's CPU time, at half the cost of answering every frame
// from its own window, for the same speech coverage (see tools/silero-vad/README.md).
class SileroDetector final : public VoiceActivityDetector {
 public:
  static std::expected<std::unique_ptr<SileroDetector>, std::string> create();

  float probability(std::span<const float, FRAME_SAMPLES> frame) override;

 private:
  explicit SileroDetector(SileroNetwork model);

  SileroNetwork model_;
  std::array<float, SILERO_WINDOW_SAMPLES> window_{};
  bool first_half_filled_ = false;
  float last_ = 0.0f;
};

}  // namespace meeting_capture
