// Cuts the mixed 16 kHz stream into speech segments for the transcriber.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "voice_detector.hpp"

namespace meeting_capture {

// One stretch of mixed audio judged to be speech.
struct Segment {
  std::vector<float> samples;  // 16 kHz mono, each sample within [-1, 1]
  std::uint64_t start_ms = 0;  // time of the first sample
  std::uint64_t end_ms = 0;    // start_ms + samples.size() / 16
};

// A frame is speech when the detector's probability is at least this.
inline constexpr float SPEECH_THRESHOLD = 0.35f;
// Non-speech frames after speech that allow a cut (256 ms).
inline constexpr std::uint32_t HANGOVER_FRAMES = 16;
// A silence cut needs the cut point at least this far from the buffer's start.
inline constexpr std::uint64_t MIN_SEGMENT_MS = 1000;
// Forced cut during speech.
inline constexpr std::uint64_t MAX_SEGMENT_MS = 8000;
// Whole frames kept while nobody speaks (288 ms).
inline constexpr std::uint64_t PRE_ROLL_FRAMES = 18;
// The end of a cut segment that also starts the next buffer (150 ms).
inline constexpr std::uint64_t OVERLAP_SAMPLES = 2400;
// Zero frames given to a new detector before the first real one.
inline constexpr std::size_t PRIMING_FRAMES = 8;

// Owned and used by the ingest thread only.
class SegmentAccumulator {
 public:
  // Takes its own detector (must not be null) and primes it.
  explicit SegmentAccumulator(std::unique_ptr<VoiceActivityDetector> detector);
  // With the product's detector.
  static SegmentAccumulator create();

  // Appends a block that starts at start_ms (only used when nothing is buffered; otherwise the
  // block is taken to follow the buffer without a gap). Returns the finished segments: none or one.
  std::vector<Segment> push(std::uint64_t start_ms, std::span<const float> block);
  // Hands out the buffer up to cut_ms after its start and keeps the last OVERLAP_SAMPLES of it
  // plus everything after. Nothing when the buffer is empty.
  std::optional<Segment> cut_segment(std::uint64_t cut_ms);
  // The whole buffer if speech was seen since the last cut; always leaves the accumulator empty.
  std::optional<Segment> finish();

  std::size_t buffered() const { return buffer_.size(); }
  std::uint64_t start_ms() const { return start_ms_; }
  bool in_speech() const { return in_speech_; }

 private:
  std::vector<float> buffer_;
  std::uint64_t start_ms_ = 0;
  std::uint64_t frames_done_ = 0;
  std::unique_ptr<VoiceActivityDetector> detector_;
  std::uint32_t silence_frames_ = 0;
  bool in_speech_ = false;
};

}  // namespace meeting_capture
