// Converts one source's interleaved blocks to 16 kHz mono, block after block without a seam.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace meeting_capture {

// Averages the channels of each frame and reads the mono signal at a fixed step of input
// frames per output sample, interpolating linearly between neighbouring frames. The read
// position carries over from block to block. Used only from its source's audio thread.
class Resampler {
 public:
  // Refuses an input rate of 0 (the read position would never advance). A channel count of 0
  // is treated as 1. The error is a message for the source to wrap into its own error kind.
  static std::expected<Resampler, std::string> create(std::uint32_t in_rate, std::uint16_t channels);

  // Takes one block of interleaved 32-bit float samples and returns the 16 kHz mono samples
  // that fall into it (possibly none). Samples after the last whole frame are ignored.
  std::vector<float> process(std::span<const float> interleaved);
  // The same into `out` (cleared first), whose capacity is reused: an audio thread calling it for
  // each block allocates only while the blocks grow.
  void process(std::span<const float> interleaved, std::vector<float>& out);

  // Read position in input frames, counted from the first frame of the next block.
  double pos() const { return pos_; }
  std::uint32_t in_rate() const { return in_rate_; }
  std::uint16_t channels() const { return channels_; }

 private:
  Resampler(std::uint32_t in_rate, std::uint16_t channels) : in_rate_(in_rate), channels_(channels) {}

  double pos_ = 0.0;
  std::uint32_t in_rate_;
  std::uint16_t channels_;
};

}  // namespace meeting_capture
