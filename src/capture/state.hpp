#pragma once
// The one record of the recording (`CaptureManager`, behind its mutex as managed state) and the
// page's view of it (`CaptureStateDto`).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_capture/types.hpp"
#include "webview_shell/guarded.hpp"
#include "webview_shell/json.hpp"

namespace app_lib::capture {

using meeting_capture::CaptureStatus;
using meeting_capture::TranscriptSegment;

// A running capture pipeline, owned by the state until a stop takes it out. Dropping it without
// `stop` releases the audio sources; its threads end by themselves.
class RunningCapture {
 public:
  virtual ~RunningCapture() = default;
  // Stops both sources and returns once the ingest thread has ended.
  virtual void stop() && = 0;
};

struct CaptureManager {
  CaptureStatus status = CaptureStatus::Idle;
  std::unique_ptr<RunningCapture> capture_handle;  // present exactly while "recording"
  std::optional<std::string> channel_id;
  std::optional<std::chrono::steady_clock::time_point> started_at;  // present exactly while "recording"
  std::optional<std::uint64_t> elapsed_ms;                          // frozen length of the last recording
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> error;
  bool microphone_granted = false;  // once true, true for the run
  bool system_audio_granted = false;

  // How many announcers (a start's switch to "recording", a stop) have read the state and not yet
  // announced it. A completion notice that sets "idle" meanwhile leaves its announcement to them,
  // and the last of them announces the status as it is then (`announce_status`), so that the page
  // never ends on a status the record has left.
  int announcing = 0;
};

// The managed state: the record behind its one mutex.
using CaptureState = webview_shell::Guarded<CaptureManager>;

inline constexpr std::string_view kStatePoisoned = "capture state mutex poisoned";

// Locks the state; a poisoned lock ends the process with `poisoned_text`.
CaptureState::Lock lock_state(CaptureState& state, std::string_view poisoned_text = kStatePoisoned);

// What the page sees of the record; owns copies, so it outlives the lock.
struct CaptureStateDto {
  CaptureStatus status = CaptureStatus::Idle;
  std::optional<std::string> channel_id;
  std::optional<std::uint64_t> elapsed_ms;
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> error;

  bool operator==(const CaptureStateDto&) const = default;
};

// `status`, `channelId`, `elapsedMs`, `segments`, `error`, in this order; absent values are null.
void to_json(webview_shell::Json& j, const CaptureStateDto& dto);

// Builds the view of a record the caller has locked. While recording, the elapsed time runs.
CaptureStateDto to_dto(const CaptureManager& manager);

// Marks the state failed with `message`; announces nothing.
void set_error(CaptureState& state, const std::string& message);

// The command: the current view.
CaptureStateDto get_capture_state(CaptureState& state);

}  // namespace app_lib::capture
