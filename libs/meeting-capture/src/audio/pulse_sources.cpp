/*
 * Adapts the microphone and system audio captures to the common source interface. Each start
 * method passes the sender and start time on, returns the capture's error unchanged, or wraps the
 * running capture in an object whose stop() ends it. Both wrappers keep the capture in an
 * optional, so that stopping empties it and a second stop succeeds without doing anything.
 */
#include "audio/pulse_sources.hpp"

#include <optional>
#include <utility>

#include "audio/mic.hpp"
#include "audio/system.hpp"

namespace meeting_capture::audio {
namespace {

class RunningMicrophone final : public RunningSource {
 public:
  explicit RunningMicrophone(mic::MicStream stream) : stream_(std::move(stream)) {}
  std::expected<void, CaptureError> stop() override {
    // Destroying the stream blocks until the connection's loop thread has ended.
    stream_.reset();  // the microphone's stop has no failure to report
    return {};
  }

 private:
  std::optional<mic::MicStream> stream_;
};

class RunningSystemAudio final : public RunningSource {
 public:
  explicit RunningSystemAudio(system::SystemCaptureHandle capture) : capture_(std::move(capture)) {}
  std::expected<void, CaptureError> stop() override {
    if (!capture_) return {};
    // Taken out and cleared first, so a later stop() finds nothing even if this one fails.
    auto capture = std::move(*capture_);
    capture_.reset();
    return std::move(capture).stop();
  }

 private:
  std::optional<system::SystemCaptureHandle> capture_;
};

class PulseSources final : public AudioSources {
 public:
  SourceStart start_microphone(ChunkSender tx, std::chrono::steady_clock::time_point started_at) override {
    auto started = mic::start_mic_capture(std::move(tx), started_at);
    if (!started) return std::unexpected(std::move(started.error()));
    return std::make_unique<RunningMicrophone>(std::move(*started));
  }
  SourceStart start_system_audio(ChunkSender tx, std::chrono::steady_clock::time_point started_at) override {
    auto started = system::start_system_capture(std::move(tx), started_at);
    if (!started) return std::unexpected(std::move(started.error()));
    return std::make_unique<RunningSystemAudio>(std::move(*started));
  }
};

}  // namespace

AudioSources& pulse_sources() {
  // Built on the first call, which the language makes safe from several threads at once.
  static PulseSources sources;
  return sources;
}

}  // namespace meeting_capture::audio
