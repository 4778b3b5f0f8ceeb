/*
 * Routes each engine report to the page and, for transcripts and completion, into the managed
 * capture state. Stopping works in two halves: stop_capture takes the running capture and sets the
 * status to Finalizing, and the later completion report turns that into Idle. Both may run at once
 * on different threads, so state changes happen under the capture lock, while emitting and waiting
 * happen outside it.
 */
#include "capture/engine_events.hpp"

#include <charconv>
#include <chrono>

#include "capture/start.hpp"
#include "capture/status.hpp"

namespace app_lib::capture {
namespace {

using meeting_capture::CaptureEvent;

// The float's own shortest decimal (0.1, not the 0.10000000149011612 of its double).
webview_shell::Json shortest_number(float value) {
  // Printing as float and reading back as double changes the value passed on: 0.1f prints as
  // "0.1", which reads back as the double nearest 0.1.
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, value);
  double number = 0.0;
  auto read = std::from_chars(text, written.ptr, number);
  if (read.ec != std::errc()) return static_cast<double>(value);  // inf or nan: written as null
  return number;
}

void append_segment(const Host& host, meeting_capture::TranscriptSegment segment) {
  auto state = host.managed_state();
  if (!state) return;
  auto lock = state->lock();
  if (!lock) return;  // poisoned: the segment is dropped
  (*lock)->segments.push_back(std::move(segment));
}

void complete(const Host& host) {
  auto state = host.managed_state();
  if (!state) return;
  CaptureStateDto dto;
  {
    auto lock = state->lock();
    // A completion counts only while finalizing; in another status it changes nothing and emits
    // nothing.
    if (!lock || (*lock)->status != CaptureStatus::Finalizing) return;
    (*lock)->status = CaptureStatus::Idle;
    if ((*lock)->announcing > 0) return;  // a start or stop under way announces it after its own
    dto = to_dto(**lock);
  }
  emit_status(host, dto);
}

}  // namespace

webview_shell::Json level_payload(meeting_capture::AudioChannel channel, float level) {
  webview_shell::Json payload = webview_shell::Json::object();
  payload["channel"] = channel;
  payload["level"] = shortest_number(level);
  return payload;
}

void forward_event(const Host& host, CaptureEvent event) {
  if (auto* level = std::get_if<CaptureEvent::Level>(&event.kind)) {
    host.emit("capture:level", level_payload(level->channel, level->level));
  } else if (auto* transcript = std::get_if<CaptureEvent::Transcript>(&event.kind)) {
    // The event must be built before the next line moves the segment into the state.
    host.emit("transcript:segment", webview_shell::Json(transcript->segment));
    append_segment(host, std::move(transcript->segment));
  } else {
    complete(host);
  }
}

std::expected<CaptureStateDto, std::string> stop_capture(const Host& host, CaptureState& state) {
  std::unique_ptr<RunningCapture> capture;
  {
    auto lock = lock_state(state);
    // Moving the handle out under the lock lets one caller win; a second stop finds null and gets
    // the NotRunning error.
    capture = std::move(lock->capture_handle);
    if (capture) {
      if (lock->started_at) {
        auto elapsed = std::chrono::steady_clock::now() - *lock->started_at;
        lock->elapsed_ms =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      } else {
        lock->elapsed_ms.reset();
      }
      lock->started_at.reset();
      lock->status = CaptureStatus::Finalizing;
    }
  }
  if (!capture)
    return std::unexpected(meeting_capture::CaptureError{meeting_capture::CaptureError::NotRunning{}}.text());
  // Without any lock: this waits for the ingest thread, which may be calling forward_event.
  std::move(*capture).stop();
  capture.reset();
  CaptureStateDto dto;
  {
    // Read afresh, since completion may already have set Idle during the wait. Raising announcing
    // under the same lock keeps a later completion from emitting Idle ahead of this snapshot.
    auto lock = lock_state(state);
    dto = to_dto(*lock);
    ++lock->announcing;
  }
  announce_status(host, state, dto);
  return dto;
}

std::expected<CaptureStateDto, std::string> stop_capture(const webview_shell::App& app) {
  auto state = app.state<CaptureState>();
  if (!state) return std::unexpected(state_not_managed("stop_capture"));
  return stop_capture(*shell_host(app), *state);
}

}  // namespace app_lib::capture
