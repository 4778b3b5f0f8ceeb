// One running capture: both audio sources, the ingest thread (levels, mix, speech segments) and
// the transcriber thread (text, filter), reporting through one event sink.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "meeting_capture/audio/mic.hpp"
#include "meeting_capture/audio/system.hpp"
#include "meeting_capture/channel.hpp"
#include "meeting_capture/provider.hpp"
#include "meeting_capture/types.hpp"
#include "meeting_capture/vad.hpp"

namespace meeting_capture {

// Longest wait of the ingest thread for the next chunk.
inline constexpr std::chrono::milliseconds INGEST_POLL_MS{200};
// Shortest spacing of level events of one source.
inline constexpr std::chrono::milliseconds LEVEL_INTERVAL_MS{100};
// Computation threads given to the transcription provider where the process may use that many CPUs.
inline constexpr std::int32_t WHISPER_THREADS = 4;

// The threads the transcriber computes with: WHISPER_THREADS, or one per CPU the calling thread
// may run on where that is fewer. whisper.cpp's threads wait for each other by spinning, so more
// threads than CPUs makes every segment several times slower (three times on two cores).
std::int32_t transcriber_threads();

// A loaded speech model that makes the transcriber's provider.
class TranscriptionModel {
 public:
  virtual ~TranscriptionModel() = default;
  virtual std::expected<std::unique_ptr<TranscriptionProvider>, CaptureError> create_provider(
      std::int32_t n_threads) = 0;
};

// Loads the model file given to start. The product's loader uses whisper.cpp.
using ModelLoader =
    std::function<std::expected<std::unique_ptr<TranscriptionModel>, CaptureError>(const std::filesystem::path&)>;
std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> load_whisper_model(const std::filesystem::path& path);

class MeetingCapture {
 public:
  // Starts both sources, loads the model (blocking) and starts the two threads. Nothing reaches
  // `on_event` before the ingest thread exists, nor ever after a failed start.
  static std::expected<MeetingCapture, CaptureError> start(const std::filesystem::path& model_path,
                                                           std::optional<std::string> language, EventSink on_event);
  // The same with another model loader.
  static std::expected<MeetingCapture, CaptureError> start(const std::filesystem::path& model_path,
                                                           std::optional<std::string> language, EventSink on_event,
                                                           const ModelLoader& load_model);

  // Keeps the system audio source's callbacks from running for `stall` (see SystemCaptureHandle).
  void hold_system_callbacks_for(std::chrono::milliseconds stall);

  MeetingCapture(MeetingCapture&&) noexcept = default;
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
  MeetingCapture() = default;

  std::optional<audio::mic::MicStream> mic_stream_;
  std::optional<audio::system::SystemCaptureHandle> system_capture_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::optional<std::thread> ingest_handle_;
  std::vector<std::thread> transcriber_handles_;
};

// The ingest thread's body.
void run_ingest(audio::ChunkReceiver chunks, std::shared_ptr<std::atomic<bool>> stop_flag,
                Sender<Segment> segments, std::shared_ptr<EventSink> sink);
// The transcriber thread's body.
void run_transcriber(Receiver<Segment> segments, std::unique_ptr<TranscriptionProvider> provider,
                     std::optional<std::string> language, std::shared_ptr<EventSink> sink);

// Root mean square of the block, in [0, 1]; 0 for an empty block, 1 for a result that is no number.
float rms(std::span<const float> samples);

}  // namespace meeting_capture
