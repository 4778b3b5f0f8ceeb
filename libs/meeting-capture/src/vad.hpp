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
//
// Frames are classified only once a cut could depend on them: a silence cut needs the rest of
// the hangover after the last classified frame and a second of audio, a forced cut eight. Until
// then each push only records where it ended, and the pushes are replayed in order when one of
// them may cut. The detector sees the same frames in the same order, each push returns what it
// would have returned had it classified its frames at once, and the detector's weights are
// brought into the cache once for several pushes instead of once for each.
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

  // The fewest samples that later pushes must add before one of them may return a segment; 0 when
  // what is buffered may already bring one.
  std::size_t samples_before_cut() const;

  // The state as if every push so far had classified its frames at once.
  std::size_t buffered() {
    settle();
    return buffer_.size();
  }
  std::uint64_t start_ms() {
    settle();
    return start_ms_;
  }
  bool in_speech() {
    settle();
    return in_speech_;
  }

 private:
  // Replays the deferred pushes in order; what the last of them returns.
  std::vector<Segment> settle();
  // Classifies the frames of one push that ended with the buffer `end` samples long.
  std::vector<Segment> classify_push(std::size_t end);
  std::optional<Segment> cut(std::uint64_t cut_ms);

  std::vector<float> buffer_;
  std::vector<std::size_t> pending_ends_;  // buffer length at the end of each deferred push
  std::uint64_t start_ms_ = 0;
  std::uint64_t frames_done_ = 0;
  std::unique_ptr<VoiceActivityDetector> detector_;
  std::uint32_t silence_frames_ = 0;
  bool in_speech_ = false;
};

}  // namespace meeting_capture
