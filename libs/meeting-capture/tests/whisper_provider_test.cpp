// Transcription mechanics on a tiny model with random weights: real whisper.cpp inference whose
// text is meaningless, plus the pure text-building step with exact expectations.
#include "whisper_provider.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "segment_packing.hpp"
#include "sound/speech_test_threads.hpp"
#include "whisper_params.hpp"

namespace meeting_capture {
namespace {

namespace fs = std::filesystem;

const fs::path TINY_MODEL = QUILLORA_TINY_TEST_MODEL;

struct TextCase {
  const char* name;
  std::vector<std::pair<std::string, float>> segments;
  std::string expected;
};

class BuildTranscriptText : public testing::TestWithParam<TextCase> {};

TEST_P(BuildTranscriptText, JoinsSkipsReplacesAndTrims) {
  std::vector<WhisperSegmentResult> results;
  for (const auto& [text, prob] : GetParam().segments) results.push_back({text, prob});
  EXPECT_EQ(build_transcript_text(results), GetParam().expected);
}

// Byte strings are split where a hex escape would run on; the formatter would break each split.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildTranscriptText,
    testing::Values(
        TextCase{"no_segments", {}, ""},
        TextCase{"only_no_speech", {{" Untertitel", 0.6f}, {" Danke.", 0.97f}}, ""},
        TextCase{"threshold_is_inclusive", {{" weg", 0.6f}, {" da", 0.5999f}}, "da"},
        TextCase{"skipped_segment_adds_no_space", {{" a", 0.1f}, {" x", 0.9f}, {" b", 0.1f}}, "a  b"},
        TextCase{"leading_spaces_kept_inside", {{" Hallo", 0.0f}, {" Welt", 0.0f}}, "Hallo  Welt"},
        TextCase{"plain_join", {{"eins", 0.0f}, {"zwei", 0.2f}}, "eins zwei"},
        TextCase{"invalid_byte", {{"a\xff" "b", 0.0f}}, "a\xEF\xBF\xBD" "b"},
        // A truncated sequence is one maximal invalid part: one replacement character.
        TextCase{"truncated_sequence", {{"\xE2\x82x", 0.0f}}, "\xEF\xBF\xBDx"},
        // Each segment is converted on its own, so a character split across two stays broken.
        TextCase{"split_character", {{"gr\xC3", 0.0f}, {"\xB6\xC3\x9F" "e", 0.0f}}, "gr\xEF\xBF\xBD \xEF\xBF\xBD\xC3\x9F" "e"},
        TextCase{"unicode_white_space_trimmed",
                 {{"\xE3\x80\x80\t Hallo", 0.0f}, {"Welt\xC2\xA0\xE2\x80\xA8\n", 0.0f}}, "Hallo Welt"},
        // U+200B is not white space and U+2019 is a letter-like mark: both stay.
        TextCase{"non_white_space_kept", {{"\xE2\x80\x8B" "Danke f\xC3\xBCr\xE2\x80\x99s", 0.0f}},
                 "\xE2\x80\x8B" "Danke f\xC3\xBCr\xE2\x80\x99s"},
        TextCase{"white_space_only", {{"  ", 0.0f}, {"\xE3\x80\x80", 0.0f}}, ""},
        TextCase{"empty_first_text_adds_no_space", {{"", 0.0f}, {"b", 0.0f}}, "b"}),
    [](const testing::TestParamInfo<TextCase>& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST(WhisperFullParams, SetsOnlyTheChosenParameters) {
  const std::optional<std::string> german = "de";
  const whisper_full_params params = make_full_params(german, 4, 0);
  const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);

  EXPECT_EQ(params.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(params.greedy.best_of, 1);
  EXPECT_STREQ(params.language, "de");
  EXPECT_EQ(params.n_threads, 4);
  EXPECT_FALSE(params.print_special);
  EXPECT_FALSE(params.print_progress);
  EXPECT_FALSE(params.print_realtime);
  EXPECT_FALSE(params.print_timestamps);
  EXPECT_FLOAT_EQ(params.no_speech_thold, 0.6f);

  // whisper.cpp's defaults for the rest.
  EXPECT_EQ(params.no_context, defaults.no_context);
  EXPECT_TRUE(params.no_context);
  EXPECT_FLOAT_EQ(params.temperature, 0.0f);
  EXPECT_FLOAT_EQ(params.temperature_inc, 0.2f);
  EXPECT_TRUE(params.suppress_blank);
  EXPECT_FALSE(params.single_segment);
  EXPECT_FALSE(params.detect_language);
  EXPECT_FALSE(params.translate);
  EXPECT_EQ(params.new_segment_callback, nullptr);
  EXPECT_EQ(params.progress_callback, nullptr);
  EXPECT_EQ(params.encoder_begin_callback, nullptr);
  EXPECT_EQ(params.abort_callback, nullptr);
  EXPECT_EQ(params.beam_search.beam_size, defaults.beam_search.beam_size);
  EXPECT_EQ(params.offset_ms, defaults.offset_ms);
  EXPECT_EQ(params.duration_ms, defaults.duration_ms);
  EXPECT_EQ(params.audio_ctx, 0);

  EXPECT_EQ(make_full_params(std::nullopt, 4, 0).language, nullptr);
  EXPECT_EQ(make_full_params(german, 4, 114).audio_ctx, 114);
}

struct WindowCase {
  const char* name;
  std::size_t samples;
  std::optional<std::int32_t> padding;
  std::int32_t minimum;
  std::int32_t expected;
};

class EncoderWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(EncoderWindow, CoversTheSegmentPlusPaddingWithinTheFullWindow) {
  WhisperCompute compute = default_compute();
  compute.window_padding = GetParam().padding;
  compute.window_minimum = GetParam().minimum;
  EXPECT_EQ(encoder_window(GetParam().samples, compute), GetParam().expected);
}

// One position per 320 samples (20 ms), rounded up; 1500 positions are whisper.cpp's full window.
INSTANTIATE_TEST_SUITE_P(Cases, EncoderWindow,
                         testing::Values(WindowCase{"full_window_without_padding", 16000, std::nullopt, 300, 0},
                                         WindowCase{"one_second", 16000, 64, 0, 50 + 64},
                                         WindowCase{"partial_position_rounds_up", 16001, 0, 0, 51},
                                         WindowCase{"eight_seconds", 8 * 16000, 64, 0, 400 + 64},
                                         WindowCase{"minimum_for_short_segments", 16000, 64, 300, 300},
                                         WindowCase{"minimum_below_the_segment", 8 * 16000, 64, 300, 400 + 64},
                                         WindowCase{"just_below_full", 1435 * 320, 64, 0, 1499},
                                         WindowCase{"reaching_full_uses_full", 1436 * 320, 64, 0, 0},
                                         WindowCase{"minimum_at_full_uses_full", 16000, 0, 1500, 0},
                                         WindowCase{"longer_than_full", 40 * 16000, 64, 0, 0},
                                         WindowCase{"negative_values_count_as_none", 16000, -5, -5, 50}),
                         [](const testing::TestParamInfo<WindowCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(WhisperCompute, DefaultIsGpuOnFlashAttentionOffFullWindow) {
  EXPECT_TRUE(default_compute().use_gpu);
  EXPECT_FALSE(default_compute().flash_attn);
  EXPECT_EQ(encoder_window(8 * 16000, default_compute()), 0);
}

std::string error_text(const CaptureError& error) { return error.text(); }

TEST(WhisperModelLoad, PathThatIsNotUtf8FailsBeforeAnyFileAccess) {
  // A real, loadable model under the invalid name: opening it would succeed, so the error proves
  // that no file access was tried.
  const fs::path dir = fs::path(testing::TempDir()) / ("whisper-provider-utf8-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path invalid = dir / fs::path(std::string("model-\xFF\xFE.bin"));
  fs::remove(invalid);
  fs::create_symlink(TINY_MODEL, invalid);

  const auto model = WhisperModel::load(invalid);
  ASSERT_FALSE(model.has_value());
  EXPECT_TRUE(model.error().is<CaptureError::Whisper>());
  EXPECT_EQ(error_text(model.error()), "whisper error: model path is not valid UTF-8");
  fs::remove_all(dir);
}

TEST(WhisperModelLoad, UnloadableFilesFailWithTheLibraryText) {
  const fs::path dir = fs::path(testing::TempDir()) / ("whisper-provider-load-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path text_file = dir / "notes.bin";
  std::ofstream(text_file) << "this is not a whisper model\n";
  const fs::path empty_file = dir / "empty.bin";
  std::ofstream{empty_file};

  for (const fs::path& path : {dir / "missing.bin", text_file, empty_file, dir}) {
    SCOPED_TRACE(path.string());
    const auto model = WhisperModel::load(path);
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(error_text(model.error()),
              "whisper error: failed to load model: Failed to create a new whisper context.");
  }

  const auto with_nul = WhisperModel::load(fs::path(TINY_MODEL.string() + std::string("\0.x", 3)));
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(error_text(with_nul.error()), "whisper error: failed to load model: model path contains a NUL byte");
  fs::remove_all(dir);
}

// Two seconds of a vowel-like tone in noise: enough for a full encoder and decoder pass.
std::vector<float> test_signal(float seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000.0f));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float t = static_cast<float>(i) / 16000.0f;
    samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * t) + noise(rng);
  }
  return samples;
}

bool is_trimmed_utf8(const std::string& text) {
  // Whatever the random model says, the provider hands out valid UTF-8 without outer white space.
  std::vector<WhisperSegmentResult> once{{text, 0.0f}};
  return build_transcript_text(once) == text;
}

class TinyModel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = WhisperModel::load(TINY_MODEL);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    model_ = new WhisperModel(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete model_;
    model_ = nullptr;
  }
  static WhisperModel* model_;
};
WhisperModel* TinyModel::model_ = nullptr;

TEST_F(TinyModel, TranscribesSegmentsInOrderOnOneState) {
  auto provider = model_->create_provider(test::kSpeechTestThreads);
  ASSERT_TRUE(provider.has_value()) << provider.error().text();
  const std::vector<float> audio = test_signal(2.0f);

  for (const std::optional<std::string>& language :
       {std::optional<std::string>("de"), std::optional<std::string>("en"), std::optional<std::string>()}) {
    SCOPED_TRACE(language.value_or("(detect)"));
    const auto text = provider->transcribe(audio, language);
    ASSERT_TRUE(text.has_value()) << text.error().text();
    EXPECT_TRUE(is_trimmed_utf8(*text)) << *text;
  }
}

TEST_F(TinyModel, EmptyAndVeryShortSegmentsGiveEmptyText) {
  auto provider = model_->create_provider(test::kSpeechTestThreads);
  ASSERT_TRUE(provider.has_value());
  // A real segment first, so the state holds a spectrogram that an empty call must not reuse.
  ASSERT_TRUE(provider->transcribe(test_signal(1.0f), "de").has_value());
  const auto empty = provider->transcribe({}, "de");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  // Under 100 ms whisper.cpp decodes nothing.
  const std::vector<float> short_segment(800, 0.1f);
  const auto short_text = provider->transcribe(short_segment, "de");
  ASSERT_TRUE(short_text.has_value());
  EXPECT_EQ(*short_text, "");
}

TEST_F(TinyModel, LoadingSaysNothingAboutTheMissingGpu) {
  testing::internal::CaptureStderr();
  {
    auto model = WhisperModel::load(TINY_MODEL);
    ASSERT_TRUE(model.has_value());
    ASSERT_TRUE(model->create_provider(1).has_value());
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("no GPU found"), std::string::npos) << said;
  EXPECT_NE(said.find("whisper_model_load"), std::string::npos) << "the library's own lines still show";
}

TEST_F(TinyModel, ProvidersKeepTheContextAliveAfterTheModelGoes) {
  std::optional<WhisperProvider> first;
  std::optional<WhisperProvider> second;
  {
    auto model = WhisperModel::load(TINY_MODEL);
    ASSERT_TRUE(model.has_value());
    auto a = model->create_provider(1);
    auto b = model->create_provider(1);
    ASSERT_TRUE(a.has_value() && b.has_value());
    first.emplace(std::move(*a));
    second.emplace(std::move(*b));
  }
  const std::vector<float> audio = test_signal(1.0f);
  const auto one = first->transcribe(audio, "de");
  ASSERT_TRUE(one.has_value()) << one.error().text();
  first.reset();  // one state freed; the other still works on the shared context
  const auto two = second->transcribe(audio, "de");
  ASSERT_TRUE(two.has_value()) << two.error().text();
  // Same weights, same audio, fresh states: the same greedy result.
  EXPECT_EQ(*one, *two);
}

TEST_F(TinyModel, MoveAssignmentReleasesTheOldStateAndModel) {
  auto from_shared = model_->create_provider(1);
  ASSERT_TRUE(from_shared.has_value());
  {
    // This provider holds the last reference to its own model when it is overwritten.
    auto own_model = WhisperModel::load(TINY_MODEL);
    ASSERT_TRUE(own_model.has_value());
    auto replaced = own_model->create_provider(1);
    ASSERT_TRUE(replaced.has_value());
    own_model = std::unexpected(CaptureError{CaptureError::NotRunning{}});
    *replaced = std::move(*from_shared);
    const auto text = replaced->transcribe(test_signal(1.0f), "de");
    ASSERT_TRUE(text.has_value()) << text.error().text();
  }
}

TEST_F(TinyModel, ASizedWindowTranscribesShortAndLongSegments) {
  // The sized window must hold segments up to and beyond whisper.cpp's own 30 s window.
  EXPECT_EQ(model_->compute(), default_compute());
  WhisperCompute sized = default_compute();
  sized.window_padding = 64;
  auto model = WhisperModel::load(TINY_MODEL, sized);
  ASSERT_TRUE(model.has_value()) << model.error().text();
  EXPECT_EQ(model->compute(), sized);
  auto provider = model->create_provider(test::kSpeechTestThreads);
  ASSERT_TRUE(provider.has_value());
  for (float seconds : {1.0f, 31.0f}) {
    SCOPED_TRACE(seconds);
    const auto text = provider->transcribe(test_signal(seconds), "de");
    ASSERT_TRUE(text.has_value()) << text.error().text();
    EXPECT_TRUE(is_trimmed_utf8(*text)) << *text;
  }
}

// Token timestamps only time the text: the timed call's results make the same text as the plain
// call, in time order.
TEST_F(TinyModel, TimedResultsMakeTheSameTextInTimeOrder) {
  // Fresh states for both: the random model falls back to sampling, whose generator a state keeps.
  auto plain = model_->create_provider(test::kSpeechTestThreads);
  auto provider = model_->create_provider(test::kSpeechTestThreads);
  ASSERT_TRUE(plain.has_value() && provider.has_value());
  EXPECT_TRUE(provider->gives_timed_results());
  const std::vector<float> audio = test_signal(6.0f);
  const auto text = plain->transcribe(audio, "de");
  ASSERT_TRUE(text.has_value()) << text.error().text();
  const auto results = provider->transcribe_timed(audio, "de");
  ASSERT_TRUE(results.has_value()) << results.error().text();

  EXPECT_EQ(split_timed_results(*results, std::vector<WindowSpan>{{0, 6000}}), std::vector<std::string>{*text});
  for (std::size_t i = 0; i < results->size(); ++i) {
    const TimedResult& result = (*results)[i];
    EXPECT_LE(result.start_ms, result.end_ms) << i;
    // whisper.cpp's window holds the audio and its own padding: nothing beyond 30 s.
    EXPECT_LE(result.end_ms, 30000u) << i;
    if (i > 0) {
      EXPECT_GE(result.start_ms, (*results)[i - 1].start_ms) << i;
    }
    for (const TimedToken& token : result.tokens) EXPECT_LE(token.start_ms, token.end_ms) << i << token.text;
  }
  const auto none = provider->transcribe_timed({}, "de");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(TinyModel, UsableThroughTheProviderInterface) {
  auto provider = model_->create_provider(test::kSpeechTestThreads);
  ASSERT_TRUE(provider.has_value());
  TranscriptionProvider& as_interface = *provider;
  const auto text = as_interface.transcribe(test_signal(1.5f), std::string("de"));
  ASSERT_TRUE(text.has_value()) << text.error().text();
}

}  // namespace
}  // namespace meeting_capture
