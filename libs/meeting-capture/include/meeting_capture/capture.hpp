// A meeting capture: records the microphone and everything the computer plays, cuts the mix into
// speech segments and transcribes them on the device, reporting through one event sink.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "meeting_capture/types.hpp"

namespace meeting_capture {

namespace audio {
class RunningSource;
}
struct CaptureInternals;

class MeetingCapture {
 public:
  // Starts both sources, loads the speech model file (blocking) and starts the ingest thread
  // (levels, mix, speech segments) and the transcriber thread (text, filter). `language`: a short
  // code such as "de", or none to let the model detect it. Nothing reaches `on_event` before the
  // ingest thread exists, nor ever after a failed start.
  static std::expected<MeetingCapture, CaptureError> start(const std::filesystem::path& model_path,
                                                           std::optional<std::string> language, EventSink on_event);

  MeetingCapture(MeetingCapture&&) noexcept;
  MeetingCapture& operator=(MeetingCapture&&) = delete;
  MeetingCapture(const MeetingCapture&) = delete;
  MeetingCapture& operator=(const MeetingCapture&) = delete;
  // Without stop: the sources stop at once; both threads run on until the queued audio is
  // segmented and transcribed, and the completion notice still comes.
  ~MeetingCapture();

  // Stops both sources and returns once the ingest thread has ended. The transcriber goes on
  // with the queued segments and reports completion last.
  void stop() &&;

 private:
  friend struct CaptureInternals;
  MeetingCapture();

  std::unique_ptr<audio::RunningSource> mic_;
  std::unique_ptr<audio::RunningSource> system_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::optional<std::thread> ingest_handle_;
  std::vector<std::thread> transcriber_handles_;
};

}  // namespace meeting_capture
