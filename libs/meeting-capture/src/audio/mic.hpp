// Microphone source: records the audio server's default source and delivers it as 16 kHz mono
// chunks on the channel "me".
//
// The device's "default configuration" is the source's native sample specification (rate,
// channels, sample format). The stream asks for the native format when it is one we convert
// (32-bit float or signed 16-bit; the server has no unsigned 16-bit format), and for 32-bit float
// otherwise, so the server converts and a microphone in any format records. A default source
// that is only the monitor of a sink is no microphone. Blocks are requested about 10 ms long.
// When the default source changes or the recorded one goes away (a headset unplugged), the
// recording moves to the default source, once that is a microphone (audio/followed_stream.hpp).
// When the audio server goes away, "[mic] stream error: " and its error go to standard error and
// the source connects again until a server answers, then records its default microphone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <pulse/sample.h>

#include "audio/chunk_sender.hpp"
#include "audio/sample_format.hpp"
#include "meeting_capture/types.hpp"

namespace meeting_capture::audio::mic {

inline constexpr const char* STREAM_NAME = "Quillora Microphone";
inline constexpr std::uint32_t FRAGMENT_MS = 10;

// The input layer's name for an audio server sample format (its byte order aside).
SampleFormat sample_format_of(pa_sample_format_t format);
// The format the stream records in for a source whose native format is `native`.
SampleFormat stream_format_for(SampleFormat native);

struct MicCapture;

// The running microphone stream; dropping it stops and releases the stream, the server
// connection and, last, the chunk sender.
class MicStream {
 public:
  MicStream(MicStream&&) noexcept;
  MicStream& operator=(MicStream&&) noexcept;
  ~MicStream();

  // Keeps the server connection's callbacks from running for `stall` (see the system source).
  void hold_callbacks_for(std::chrono::milliseconds stall);

 private:
  friend std::expected<MicStream, CaptureError> start_mic_capture(ChunkSender tx,
                                                                  std::chrono::steady_clock::time_point started_at);
  explicit MicStream(std::unique_ptr<MicCapture> capture);

  std::unique_ptr<MicCapture> capture_;
};

// Takes over `tx` (released on every failure) and measures chunk times from `started_at`.
std::expected<MicStream, CaptureError> start_mic_capture(ChunkSender tx,
                                                         std::chrono::steady_clock::time_point started_at);

}  // namespace meeting_capture::audio::mic
