// The inside of a running capture (meeting_capture/capture.hpp): the start on chosen audio sources
// with a chosen model loader, and the bodies of the ingest thread (levels, mix, speech segments)
// and the transcriber thread (text, filter).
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

#include "audio/chunk_sender.hpp"
#include "audio/pulse_sources.hpp"
#include "audio/source.hpp"
#include "channel.hpp"
#include "meeting_capture/capture.hpp"
#include "meeting_capture/types.hpp"
#include "provider.hpp"
#include "vad.hpp"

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

// Starts a capture as MeetingCapture::start does, with another model loader (tests and benchmarks
// give their own) and, where given, other audio sources.
std::expected<MeetingCapture, CaptureError> start_capture(const std::filesystem::path& model_path,
                                                          std::optional<std::string> language, EventSink on_event,
                                                          const ModelLoader& load_model,
                                                          audio::AudioSources& sources = audio::pulse_sources());

// The ingest thread's body.
void run_ingest(audio::ChunkReceiver chunks, std::shared_ptr<std::atomic<bool>> stop_flag, Sender<Segment> segments,
                std::shared_ptr<EventSink> sink);
// The transcriber thread's body.
void run_transcriber(Receiver<Segment> segments, std::unique_ptr<TranscriptionProvider> provider,
                     std::optional<std::string> language, std::shared_ptr<EventSink> sink);

// Root mean square of the block, in [0, 1]; 0 for an empty block, 1 for a result that is no number.
float rms(std::span<const float> samples);

}  // namespace meeting_capture
