/*
 * Turns the library's enums, errors and transcript segments into text and JSON. The enum names
 * come from to_string alone, and the JSON writers go through it, so log text and JSON cannot drift
 * apart.
 */
#include "meeting_capture/types.hpp"

namespace meeting_capture {

const char* to_string(AudioChannel channel) {
  switch (channel) {
    case AudioChannel::Me: return "me";
    case AudioChannel::Others: return "others";
    case AudioChannel::Mixed: return "mixed";
  }
  // Reached only by a value outside the enumerators. Without a default case the compiler can warn
  // when a new enumerator is not handled.
  return "mixed";
}

const char* to_string(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::Idle: return "idle";
    case CaptureStatus::Starting: return "starting";
    case CaptureStatus::Recording: return "recording";
    case CaptureStatus::Finalizing: return "finalizing";
    case CaptureStatus::Error: return "error";
  }
  return "error";
}

namespace {
// Inherits the call operators of several lambdas as one overload set, so std::visit picks the
// lambda by the alternative's type. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string CaptureError::text() const {
  return std::visit(Overloaded{
                        [](const NoInputDevice&) { return std::string("no default input device found"); },
                        [](const AudioDevice& e) { return "audio device error: " + e.message; },
                        [](const CoreAudio& e) { return "core audio error: " + e.message; },
                        [](const ModelDownload& e) { return "model download failed: " + e.message; },
                        [](const ChecksumMismatch& e) {
                          return "model checksum mismatch: expected " + e.expected + ", got " + e.got;
                        },
                        [](const Whisper& e) { return "whisper error: " + e.message; },
                        [](const NotRunning&) { return std::string("capture not running"); },
                    },
                    kind);
}

void to_json(nlohmann::json& j, AudioChannel channel) { j = to_string(channel); }
void to_json(nlohmann::json& j, CaptureStatus status) { j = to_string(status); }
// ordered_json is a type of its own, so it needs overloads besides those for json.
void to_json(nlohmann::ordered_json& j, AudioChannel channel) { j = to_string(channel); }
void to_json(nlohmann::ordered_json& j, CaptureStatus status) { j = to_string(status); }

void to_json(nlohmann::ordered_json& j, const TranscriptSegment& segment) {
  // ordered_json keeps insertion order, so the assignments below fix the order of the keys in the
  // output.
  j = nlohmann::ordered_json::object();
  j["channel"] = to_string(segment.channel);
  j["startMs"] = segment.start_ms;
  j["endMs"] = segment.end_ms;
  j["text"] = segment.text;
}

// Writes one line without indentation, such as
// {"channel":"me","startMs":1000,"endMs":2500,"text":"hi"}.
std::string to_json_string(const TranscriptSegment& segment) {
  nlohmann::ordered_json j;
  to_json(j, segment);
  // Invalid UTF-8 never reaches here (the transcriber replaces it), but writing must not fail.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace meeting_capture
