// Sums the chunks of both sources on one time line and releases the mix a fixed lag behind.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio_chunk.hpp"

namespace meeting_capture {

// drain() keeps this many samples (250 ms) before the newest audio, so a chunk that arrives
// late by up to that much is still added in full.
inline constexpr std::uint64_t MIX_LAG_SAMPLES = 4000;

// A released stretch of the mix: clamped to [-1, 1], starting at start_ms (rounded down from its
// first position). Consecutive blocks follow each other without gap or overlap.
struct MixedBlock {
  std::uint64_t start_ms = 0;
  std::vector<float> samples;
};

// Owned and used by the ingest thread only.
class Mixer {
 public:
  // Places the chunk at timestamp_ms × 16 and adds it into the running sum. Audio before the
  // first chunk or already released is dropped.
  void push(const AudioChunk& chunk);
  // Everything ready up to MIX_LAG_SAMPLES before the newest audio, or nothing.
  std::optional<MixedBlock> drain();
  // Everything left, or nothing.
  std::optional<MixedBlock> flush();

  // Position (16 kHz samples since the capture's start) of the first unreleased sample.
  std::optional<std::uint64_t> base() const { return base_; }
  // Furthest position any chunk has reached.
  std::uint64_t end() const { return end_; }
  // Unreleased samples held.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  MixedBlock take(std::size_t count);

  std::optional<std::uint64_t> base_;
  std::vector<float> buffer_;  // unclamped sum from base_ onward
  std::uint64_t end_ = 0;
};

}  // namespace meeting_capture
