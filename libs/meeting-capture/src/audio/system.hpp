// System audio source: records everything the computer plays (the monitor of the audio server's
// default sink) and delivers it as 16 kHz mono chunks on the channel "others".
//
// How the steps map onto PulseAudio (each failure is CaptureError::CoreAudio with the prefix):
//   connect to the server, look up "@DEFAULT_SINK@"        "no default output device: "
//   the sink names no monitor source                       "output device uid: "
//   look up that monitor source (what we tap)              "create_process_tap: "
//   create the record stream "Quillora Meeting Capture"     "create aggregate device: "
//   set up the converter for the monitor's format          "tap asbd: "
//   register the read callback and connect the stream      "create_io_proc_id: "
//   wait until the stream runs                             "device_start: "
//   disconnect the stream (stop)                           "device stop: "
// (The stream always records 32-bit float, so "process tap did not report Float32 format" cannot
// occur.) The monitor's source name is taken from the sink rather than "@DEFAULT_MONITOR@", which
// some servers resolve to the microphone. Once running, the recording follows the default sink
// to whatever output the user switches to (audio/followed_stream.hpp), and to the new server's
// default sink when the audio server goes away and comes back. A stop while no server answers
// reports "device stop: " with the connection's error.
#pragma once

#include <chrono>
#include <expected>
#include <memory>

#include "audio/chunk_sender.hpp"
#include "meeting_capture/types.hpp"

namespace meeting_capture::audio::system {

// Name of the record stream as the audio server lists it.
inline constexpr const char* STREAM_NAME = "Quillora Meeting Capture";
// Requested block length; the server may deliver other sizes.
inline constexpr std::uint32_t FRAGMENT_MS = 10;

struct SystemCapture;

// A running system audio capture. Stopping or dropping it releases, in this order: the stream
// (disconnected, then freed), the server connection with its loop thread, and last the callback
// state with its chunk sender.
class SystemCaptureHandle {
 public:
  SystemCaptureHandle(SystemCaptureHandle&&) noexcept;
  SystemCaptureHandle& operator=(SystemCaptureHandle&&) noexcept;
  ~SystemCaptureHandle();

  // Releases everything; the error when the stream could not be disconnected ("device stop: ").
  std::expected<void, CaptureError> stop() &&;

  // Keeps the server connection's callbacks from running for `stall`, as a busy or suspended
  // process does (the server buffers meanwhile). For tests of late delivery.
  void hold_callbacks_for(std::chrono::milliseconds stall);

 private:
  friend std::expected<SystemCaptureHandle, CaptureError> start_system_capture(
      ChunkSender tx, std::chrono::steady_clock::time_point started_at);
  explicit SystemCaptureHandle(std::unique_ptr<SystemCapture> capture);

  std::unique_ptr<SystemCapture> capture_;
};

// Takes over `tx` (released on every failure) and measures chunk times from `started_at`.
std::expected<SystemCaptureHandle, CaptureError> start_system_capture(ChunkSender tx,
                                                                      std::chrono::steady_clock::time_point started_at);

}  // namespace meeting_capture::audio::system
