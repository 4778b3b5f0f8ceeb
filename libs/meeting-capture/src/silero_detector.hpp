// The product's voice-activity detector: Silero VAD v6 run by whisper.cpp.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <string>

#include "meeting_capture/voice_detector.hpp"
#include "silero_model.hpp"

namespace meeting_capture {

// Silero scores 512-sample windows and its recurrent state expects them back to back; frames
// are 256 samples. Two instances of the network run half a window apart: each frame completes a
// window (the previous frame + this one) for one of them, alternately, so every frame is answered
// from its own latest audio by a network that still sees the stride it was trained on.
class SileroDetector final : public VoiceActivityDetector {
 public:
  static std::expected<std::unique_ptr<SileroDetector>, std::string> create();

  float probability(std::span<const float, FRAME_SAMPLES> frame) override;

 private:
  SileroDetector(SileroModel even, SileroModel odd);

  std::array<SileroModel, 2> phases_;
  std::array<float, SILERO_WINDOW_SAMPLES> window_{};  // previous frame, then the current one
  std::size_t next_phase_ = 0;
};

}  // namespace meeting_capture
