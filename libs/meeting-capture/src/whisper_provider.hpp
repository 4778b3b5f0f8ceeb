// On-device transcription with whisper.cpp: a model loaded once per capture and a provider that
// owns one decoding state and turns a speech segment into one line of text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_capture/types.hpp"
#include "provider.hpp"
#include "whisper_compute.hpp"

struct whisper_context;
struct whisper_state;

namespace meeting_capture {

// Result segments at or above this no-speech probability are dropped (also given to whisper.cpp).
inline constexpr float NO_SPEECH_THRESHOLD = 0.6f;

// One result segment as whisper.cpp reports it: raw text bytes (not necessarily valid UTF-8).
struct WhisperSegmentResult {
  std::string_view text;
  float no_speech_prob = 0.0f;
};

// Joins the result segments into the provider's text: drops no-speech segments, joins the rest
// with one space, replaces invalid UTF-8 with U+FFFD and trims Unicode white space at both ends.
std::string build_transcript_text(std::span<const WhisperSegmentResult> segments);

class WhisperProvider;

class WhisperModel {
 public:
  // Loads the model file with default_compute(); no decoding state is made here.
  static std::expected<WhisperModel, CaptureError> load(const std::filesystem::path& path);
  // The same with a chosen way of computing (benchmarks and tests compare them).
  static std::expected<WhisperModel, CaptureError> load(const std::filesystem::path& path,
                                                        const WhisperCompute& compute);

  // A provider with its own decoding state; it keeps the model's context alive.
  std::expected<WhisperProvider, CaptureError> create_provider(std::int32_t n_threads) const;

  const WhisperCompute& compute() const { return compute_; }

 private:
  WhisperModel(std::shared_ptr<whisper_context> context, const WhisperCompute& compute)
      : context_(std::move(context)), compute_(compute) {}

  std::shared_ptr<whisper_context> context_;
  WhisperCompute compute_;
};

class WhisperProvider final : public TranscriptionProvider {
 public:
  WhisperProvider(WhisperProvider&&) noexcept = default;
  // Frees the old state before it can lose its context.
  WhisperProvider& operator=(WhisperProvider&& other) noexcept;
  WhisperProvider(const WhisperProvider&) = delete;
  WhisperProvider& operator=(const WhisperProvider&) = delete;
  ~WhisperProvider() override = default;

  std::expected<std::string, CaptureError> transcribe(std::span<const float> samples,
                                                      const std::optional<std::string>& language) override;
  // The same call with whisper.cpp's token timestamps on (they change no text).
  bool gives_timed_results() const override { return true; }
  std::expected<std::vector<TimedResult>, CaptureError> transcribe_timed(
      std::span<const float> samples, const std::optional<std::string>& language) override;

 private:
  friend class WhisperModel;
  struct StateDeleter {
    void operator()(whisper_state* state) const noexcept;
  };

  WhisperProvider(std::shared_ptr<whisper_context> context, whisper_state* state, std::int32_t n_threads,
                  const WhisperCompute& compute);
  // Runs whisper.cpp on the samples (not empty), leaving the results in the state.
  std::expected<void, CaptureError> run(std::span<const float> samples, const std::optional<std::string>& language,
                                        bool token_timestamps);

  // Declared before the state so that the state is freed first and the context last.
  std::shared_ptr<whisper_context> context_;
  std::unique_ptr<whisper_state, StateDeleter> state_;
  std::int32_t n_threads_ = 0;
  WhisperCompute compute_;
};

}  // namespace meeting_capture
