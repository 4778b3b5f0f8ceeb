// The engine's audio as it travels from the sources to the mixer.
#pragma once

#include <cstdint>
#include <vector>

#include "meeting_capture/types.hpp"

namespace meeting_capture {

// All engine audio is 32-bit float mono at this rate: 1 ms is exactly 16 samples.
inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;
inline constexpr std::uint64_t SAMPLES_PER_MS = TARGET_SAMPLE_RATE / 1000;

constexpr std::uint64_t samples_to_ms(std::uint64_t samples) { return samples / SAMPLES_PER_MS; }
constexpr std::uint64_t ms_to_samples(std::uint64_t ms) { return ms * SAMPLES_PER_MS; }

// One block of one source, already at 16 kHz mono. Never empty.
struct AudioChunk {
  std::vector<float> samples;
  std::uint64_t timestamp_ms = 0;
  AudioChannel channel = AudioChannel::Me;
};

}  // namespace meeting_capture
