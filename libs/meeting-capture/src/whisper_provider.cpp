/*
 * Loads a whisper.cpp model and runs transcriptions on it. One loaded context holds the weights
 * and is shared, while each provider made from it has its own state for the results of a run. Both
 * ways of transcribing go through run, which fills that state, and then read the results out of
 * it: one as a single joined text, the other as timed results with their tokens.
 */
#include "whisper_provider.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include <whisper.h>

#include "utf8/utf8.hpp"
#include "whisper_log.hpp"
#include "whisper_params.hpp"

namespace meeting_capture {

namespace {

// whisper.cpp reports a failed context or state only by returning null; this is its message.
constexpr const char* NO_CONTEXT_TEXT = "Failed to create a new whisper context.";

CaptureError whisper_error(std::string message) { return CaptureError{CaptureError::Whisper{std::move(message)}}; }

}  // namespace

// Joins the results with single separators and skips those whose no-speech probability reaches the
// threshold. When all are skipped the text is empty, which is not an error. Invalid UTF-8 is
// repaired while appending, and white space is trimmed last, since the texts can bring their own.
std::string build_transcript_text(std::span<const WhisperSegmentResult> segments) {
  std::string text;
  for (const auto& segment : segments) {
    if (segment.no_speech_prob >= NO_SPEECH_THRESHOLD) continue;
    if (!text.empty()) text += ' ';
    utf8::append_repaired(text, segment.text);
  }
  return std::string(utf8::trim_white_space(text));
}

std::expected<WhisperModel, CaptureError> WhisperModel::load(const std::filesystem::path& path) {
  return load(path, default_compute());
}

std::expected<WhisperModel, CaptureError> WhisperModel::load(const std::filesystem::path& path,
                                                             const WhisperCompute& compute) {
  const std::string& native = path.native();
  if (!utf8::is_valid(native)) return std::unexpected(whisper_error("model path is not valid UTF-8"));
  // A NUL inside the path would silently cut it short at the C boundary and open another file.
  if (native.find('\0') != std::string::npos) {
    return std::unexpected(whisper_error("failed to load model: model path contains a NUL byte"));
  }
  quiet_whisper_log();  // before the library's first line

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = compute.use_gpu;
  params.flash_attn = compute.flash_attn;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_mem_size = 128 * 1024 * 1024;

  // Loads without a state, because create_provider makes a separate one for each provider.
  whisper_context* context = whisper_init_from_file_with_params_no_state(native.c_str(), params);
  if (context == nullptr)
    return std::unexpected(whisper_error(std::string("failed to load model: ") + NO_CONTEXT_TEXT));
  // The shared pointer frees the context once the model and the last provider holding it are gone.
  return WhisperModel(std::shared_ptr<whisper_context>(context, [](whisper_context* c) { whisper_free(c); }), compute);
}

std::expected<WhisperProvider, CaptureError> WhisperModel::create_provider(std::int32_t n_threads) const {
  whisper_state* state = whisper_init_state(context_.get());
  if (state == nullptr) {
    return std::unexpected(whisper_error(std::string("failed to create state: ") + NO_CONTEXT_TEXT));
  }
  // The provider gets its own reference to the context, so it may outlive this model, and takes
  // ownership of the raw state.
  return WhisperProvider(context_, state, n_threads, compute_);
}

whisper_full_params make_full_params(const std::optional<std::string>& language, std::int32_t n_threads,
                                     std::int32_t audio_ctx) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.language = language ? language->c_str() : nullptr;  // none: whisper.cpp detects it
  params.n_threads = n_threads;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  // The same threshold by which build_transcript_text drops results.
  params.no_speech_thold = NO_SPEECH_THRESHOLD;
  params.audio_ctx = audio_ctx;
  return params;
}

void WhisperProvider::StateDeleter::operator()(whisper_state* state) const noexcept { whisper_free_state(state); }

WhisperProvider::WhisperProvider(std::shared_ptr<whisper_context> context, whisper_state* state, std::int32_t n_threads,
                                 const WhisperCompute& compute)
    : context_(std::move(context)), state_(state), n_threads_(n_threads), compute_(compute) {}

// The old state is freed before the old context is let go. In the other order, dropping the last
// reference could free the context while a state made from it still exists.
WhisperProvider& WhisperProvider::operator=(WhisperProvider&& other) noexcept {
  if (this != &other) {
    state_ = std::move(other.state_);
    context_ = std::move(other.context_);
    n_threads_ = other.n_threads_;
    compute_ = other.compute_;
  }
  return *this;
}

std::expected<void, CaptureError> WhisperProvider::run(std::span<const float> samples,
                                                       const std::optional<std::string>& language,
                                                       bool token_timestamps) {
  // The count is passed as an int below, and a larger size would not survive the cast.
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(whisper_error("inference failed: segment has more samples than whisper.cpp accepts"));
  }
  // Under default_compute the window is 0, the full one. With a padding of 64 and no minimum,
  // 16000 samples give 50 + 64 = 114 positions. The parameters point into language, which the
  // caller keeps alive through this call.
  whisper_full_params params = make_full_params(language, n_threads_, encoder_window(samples.size(), compute_));
  params.token_timestamps = token_timestamps;
  const int rc =
      whisper_full_with_state(context_.get(), state_.get(), params, samples.data(), static_cast<int>(samples.size()));
  if (rc != 0) {
    return std::unexpected(whisper_error("inference failed: whisper_full_with_state returned " + std::to_string(rc)));
  }
  // The results stay in state_, so callers must read them before the next run on this provider.
  return {};
}

std::expected<std::string, CaptureError> WhisperProvider::transcribe(std::span<const float> samples,
                                                                     const std::optional<std::string>& language) {
  // With no samples whisper.cpp would decode the spectrogram the state kept from the previous
  // segment and repeat its text.
  if (samples.empty()) return std::string();
  if (auto ran = run(samples, language, false); !ran) return std::unexpected(std::move(ran.error()));

  const int count = whisper_full_n_segments_from_state(state_.get());
  std::vector<WhisperSegmentResult> results;
  // A negative count would turn into a huge size in the cast.
  results.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state_.get(), i);
    // A string_view must not be built from a null pointer. The views point at text held by the
    // state, so they are used up below before another run can replace it.
    results.push_back({text != nullptr ? std::string_view(text) : std::string_view(),
                       whisper_full_get_segment_no_speech_prob_from_state(state_.get(), i)});
  }
  return build_transcript_text(results);
}

std::expected<std::vector<TimedResult>, CaptureError> WhisperProvider::transcribe_timed(
    std::span<const float> samples, const std::optional<std::string>& language) {
  std::vector<TimedResult> results;
  // Returns early for the same reason as transcribe: stale audio would be decoded again.
  if (samples.empty()) return results;
  if (auto ran = run(samples, language, true); !ran) return std::unexpected(std::move(ran.error()));

  // whisper.cpp counts time in 10 ms steps; a result's text is its text tokens' texts joined
  // (timestamps and other special tokens are not part of it).
  const auto ms = [](std::int64_t t) { return static_cast<std::uint64_t>(std::max<std::int64_t>(t, 0)) * 10; };
  // In whisper's vocabulary the text tokens come before the end-of-text token, and the special and
  // timestamp tokens after it, so one comparison separates them.
  const whisper_token first_special = whisper_token_eot(context_.get());
  const int count = whisper_full_n_segments_from_state(state_.get());
  for (int i = 0; i < count; ++i) {
    // The reference stays valid through this pass, since results grows only at the start of the
    // next one.
    TimedResult& result = results.emplace_back();
    // A step count of 150 becomes 1500 ms, and a negative one becomes 0 instead of wrapping around
    // in the unsigned type.
    result.start_ms = ms(whisper_full_get_segment_t0_from_state(state_.get(), i));
    result.end_ms = ms(whisper_full_get_segment_t1_from_state(state_.get(), i));
    // Nothing is dropped here by no-speech probability, unlike in transcribe; the value travels
    // with the result.
    result.no_speech_prob = whisper_full_get_segment_no_speech_prob_from_state(state_.get(), i);
    const int n_tokens = whisper_full_n_tokens_from_state(state_.get(), i);
    for (int j = 0; j < n_tokens; ++j) {
      const whisper_token_data data = whisper_full_get_token_data_from_state(state_.get(), i, j);
      if (data.id >= first_special) continue;
      const char* text = whisper_full_get_token_text_from_state(context_.get(), state_.get(), i, j);
      // The text is copied, so it outlasts the next run. A token may hold only part of a
      // multi-byte character, so its bytes are passed on as they are, without repair.
      result.tokens.push_back({text != nullptr ? std::string(text) : std::string(), ms(data.t0), ms(data.t1)});
    }
  }
  return results;
}

}  // namespace meeting_capture
