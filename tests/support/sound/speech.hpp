// Spoken test audio made on the spot with espeak-ng and sox.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace meeting_capture::test {

// Speaks text with the espeak-ng voice (e.g. "de") into a 16 kHz mono 16-bit WAV at out.
std::expected<void, std::string> synthesize_speech(const std::string& voice, const std::string& text,
                                                   const std::filesystem::path& out);

// The same, read back as 16 kHz mono samples.
std::expected<std::vector<float>, std::string> speech_samples(const std::string& voice, const std::string& text,
                                                              const std::filesystem::path& work_dir);

}  // namespace meeting_capture::test
