// What the pipeline needs of an audio source: started with the chunk channel's sender and the
// capture's start instant, it delivers 16 kHz mono chunks on its own channel ("me" for the
// microphone, "others" for system audio) until it stops.
#pragma once

#include <chrono>
#include <expected>
#include <memory>

#include "audio/chunk_sender.hpp"
#include "meeting_capture/types.hpp"

namespace meeting_capture::audio {

// A running source. Dropping it stops it and releases what it holds, its chunk sender last.
class RunningSource {
 public:
  virtual ~RunningSource() = default;
  // Stops and releases it now; the error when the recording could not be stopped cleanly.
  virtual std::expected<void, CaptureError> stop() = 0;
};

using SourceStart = std::expected<std::unique_ptr<RunningSource>, CaptureError>;

// The two sources of a capture on one audio system. Each start takes over `tx` (released on
// every failure) and stamps chunks with the milliseconds since `started_at`.
class AudioSources {
 public:
  virtual ~AudioSources() = default;
  virtual SourceStart start_microphone(ChunkSender tx, std::chrono::steady_clock::time_point started_at) = 0;
  virtual SourceStart start_system_audio(ChunkSender tx, std::chrono::steady_clock::time_point started_at) = 0;
};

}  // namespace meeting_capture::audio
