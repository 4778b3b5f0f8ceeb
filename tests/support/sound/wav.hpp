// Reading and writing small WAV files in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace meeting_capture::test {

struct Wav {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved, scaled to [-1, 1]

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// PCM 8/16/24/32-bit integer or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE.
std::expected<Wav, std::string> read_wav(const std::filesystem::path& path);

// Writes 16-bit PCM (samples clamped to [-1, 1]).
std::expected<void, std::string> write_wav(const std::filesystem::path& path, std::span<const float> samples,
                                           std::uint32_t sample_rate, std::uint16_t channels = 1);

// Averages the channels of interleaved audio.
std::vector<float> to_mono(const Wav& wav);

// The samples of a WAV file that is 16 kHz mono, as the speech detector takes them; an error for
// any other rate or channel count, which would otherwise be scored as if it were.
std::expected<std::vector<float>, std::string> read_16k_mono(const std::filesystem::path& path);

}  // namespace meeting_capture::test
