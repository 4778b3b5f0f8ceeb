// The transcription interface the transcriber thread calls once per speech segment.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "meeting_capture/types.hpp"

namespace meeting_capture {

class TranscriptionProvider {
 public:
  virtual ~TranscriptionProvider() = default;
  // samples: 16 kHz mono; language: a short code such as "de", or none to let the model detect it.
  virtual std::expected<std::string, CaptureError> transcribe(std::span<const float> samples,
                                                              const std::optional<std::string>& language) = 0;
};

}  // namespace meeting_capture
