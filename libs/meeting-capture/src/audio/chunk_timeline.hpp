// Keeps one source's audio end to end on the capture's time line.
//
// The audio server hands captured audio over in fragments of any size (a single sample to a few
// hundred) and often several at once, so the moment a fragment is handled says little about
// when it was recorded. Stamping every fragment with that moment, in whole milliseconds, made
// the mixer sum overlapping fragments and zero-fill the gaps between them: about a quarter of
// the samples were mangled, enough to cost the recogniser words. Instead each source collects
// its converted samples and sends chunks of whole milliseconds, each stamped where the previous
// one ended. The time line is anchored at the handling time of the first fragment, and anchored
// again after a hole in the stream or when it has drifted from the handling times by more than
// a few round trips (audio lost without a hole).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "meeting_capture/types.hpp"

namespace meeting_capture::audio {

class ChunkTimeline {
 public:
  // Chunks are sent once this much audio has gathered (10 ms).
  static constexpr std::size_t CHUNK_SAMPLES = 160;
  // Drift between the time line and the handling times beyond which it is anchored anew.
  static constexpr std::uint64_t MAX_DRIFT_MS = 200;

  explicit ChunkTimeline(AudioChannel channel) : channel_(channel) {}

  // Takes the 16 kHz samples of one fragment handled `handled_ms` after the capture's start;
  // returns the chunk that is now complete, if any (whole milliseconds, end to end).
  std::optional<AudioChunk> push(std::uint64_t handled_ms, std::vector<float> samples);

  // The stream lost audio here: what comes next is anchored at its own handling time.
  void break_continuity() { next_ms_.reset(); }

 private:
  AudioChannel channel_;
  std::vector<float> pending_;
  std::optional<std::uint64_t> next_ms_;  // time of pending_'s first sample
};

}  // namespace meeting_capture::audio
