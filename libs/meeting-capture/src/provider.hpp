// The transcription interface the transcriber thread calls once per speech segment, or once per
// window of several waiting segments where the provider can time its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meeting_capture/types.hpp"

namespace meeting_capture {

// One token of a transcription and where the model places it, in milliseconds from the first
// sample given (whisper.cpp's token-level estimate).
struct TimedToken {
  std::string text;  // raw bytes as the model gives them (not necessarily valid UTF-8)
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  bool operator==(const TimedToken&) const = default;
};

// One result segment of a transcription with the times the model gives it. Its text is its
// tokens' texts joined; results join as transcribe joins them.
struct TimedResult {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  float no_speech_prob = 0.0f;
  std::vector<TimedToken> tokens;

  bool operator==(const TimedResult&) const = default;
};

class TranscriptionProvider {
 public:
  virtual ~TranscriptionProvider() = default;
  // samples: 16 kHz mono; language: a short code such as "de", or none to let the model detect it.
  virtual std::expected<std::string, CaptureError> transcribe(std::span<const float> samples,
                                                              const std::optional<std::string>& language) = 0;

  // Whether transcribe_timed works. Without it every segment is transcribed on its own.
  virtual bool gives_timed_results() const { return false; }
  // The same transcription as timed results in order, nothing left out (no-speech results
  // included, with their probability).
  virtual std::expected<std::vector<TimedResult>, CaptureError> transcribe_timed(
      std::span<const float> /*samples*/, const std::optional<std::string>& /*language*/) {
    return std::unexpected(CaptureError{CaptureError::Whisper{"inference failed: this provider gives no timed text"}});
  }
};

}  // namespace meeting_capture
