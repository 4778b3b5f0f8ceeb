// What a capture reports to the application: its events, its errors and its status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace meeting_capture {

enum class AudioChannel : std::uint8_t { Me = 0, Others = 1, Mixed = 2 };

enum class CaptureStatus : std::uint8_t { Idle = 0, Starting = 1, Recording = 2, Finalizing = 3, Error = 4 };

// The JSON string form ("me", "others", "mixed" / "idle", "starting", ...).
const char* to_string(AudioChannel channel);
const char* to_string(CaptureStatus status);

// One transcribed and filtered segment; the unit the page receives.
struct TranscriptSegment {
  AudioChannel channel = AudioChannel::Mixed;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;

  bool operator==(const TranscriptSegment&) const = default;
};

// What the engine hands to the application's callback.
struct CaptureEvent {
  struct Transcript {
    TranscriptSegment segment;
  };
  struct Level {
    float level = 0.0f;
    AudioChannel channel = AudioChannel::Me;
  };
  struct TranscriptionFinished {
    AudioChannel channel = AudioChannel::Mixed;
  };
  std::variant<Transcript, Level, TranscriptionFinished> kind;
};

// Called from the ingest and the transcriber thread, possibly at once: must be thread-safe.
using EventSink = std::function<void(CaptureEvent)>;

// The engine's single error type. Its text is its only outward form.
struct CaptureError {
  struct NoInputDevice {};
  struct AudioDevice {
    std::string message;
  };
  struct CoreAudio {
    std::string message;
  };
  struct ModelDownload {
    std::string message;
  };
  struct ChecksumMismatch {
    std::string expected;
    std::string got;
  };
  struct Whisper {
    std::string message;
  };
  struct NotRunning {};

  std::variant<NoInputDevice, AudioDevice, CoreAudio, ModelDownload, ChecksumMismatch, Whisper, NotRunning> kind;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  std::string text() const;
};

// JSON forms (compact, members in the fixed order).
void to_json(nlohmann::json& j, AudioChannel channel);
void to_json(nlohmann::json& j, CaptureStatus status);
void to_json(nlohmann::ordered_json& j, AudioChannel channel);
void to_json(nlohmann::ordered_json& j, CaptureStatus status);
void to_json(nlohmann::ordered_json& j, const TranscriptSegment& segment);
std::string to_json_string(const TranscriptSegment& segment);

}  // namespace meeting_capture
