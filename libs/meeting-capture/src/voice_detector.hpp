// The voice-activity detector the segmenter classifies frames with.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace meeting_capture {

// One detector frame: 256 samples of 16 kHz mono audio (16 ms).
inline constexpr std::size_t FRAME_SAMPLES = 256;

// Scores frames with a speech probability in [0, 1]. Keeps state from frame to frame, so each
// segmenter owns its own instance and feeds it frames strictly in order.
class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual float probability(std::span<const float, FRAME_SAMPLES> frame) = 0;
};

// The product's detector (Silero, embedded in the library).
std::unique_ptr<VoiceActivityDetector> make_default_detector();

}  // namespace meeting_capture
