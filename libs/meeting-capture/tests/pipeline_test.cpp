// Whole captures: real audio server, real sources, the embedded speech detector, and either a
// scripted transcription provider (known texts) or whisper.cpp with the tiny test model.
#include <gtest/gtest.h>

#include <thread>

#include "audio_test_support.hpp"
#include "meeting_capture/pipeline.hpp"

namespace meeting_capture {
namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::EventLog;
using test::Playback;
using test::ScriptedProvider;

std::int64_t ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

class ScriptedModel final : public TranscriptionModel {
 public:
  explicit ScriptedModel(std::shared_ptr<ScriptedProvider::Shared> shared) : shared_(std::move(shared)) {}
  std::expected<std::unique_ptr<TranscriptionProvider>, CaptureError> create_provider(std::int32_t threads) override {
    EXPECT_EQ(threads, WHISPER_THREADS);
    return std::make_unique<ScriptedProvider>(shared_);
  }

 private:
  std::shared_ptr<ScriptedProvider::Shared> shared_;
};

ModelLoader scripted(std::shared_ptr<ScriptedProvider::Shared> shared) {
  return [shared](const std::filesystem::path&) -> std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> {
    return std::make_unique<ScriptedModel>(shared);
  };
}

class Pipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const auto& d = dir_->path();
    two_sentences_ = new test::SpokenAudio(test::german_speech(
        {"Guten Morgen, heute besprechen wir den Plan für die nächste Woche.",
         "Danach schauen wir uns gemeinsam die Zahlen aus dem letzten Quartal an."},
        1.0, 2.5, 1.0, d));
    test::write_wav16k(d / "two.wav", two_sentences_->samples());
    long_sentence_ = new test::SpokenAudio(test::german_speech(
        {"Wir sprechen jetzt ohne Pause sehr lange über das neue Projekt und die vielen Aufgaben die noch vor uns "
         "liegen"},
        0.5, 0.0, 0.5, d));
    test::write_wav16k(d / "long.wav", long_sentence_->samples());
    short_sentence_ = new test::SpokenAudio(test::german_speech({"Hallo zusammen, wie geht es euch?"}, 0.3, 0.0, 0.3, d));
    test::write_wav16k(d / "short.wav", short_sentence_->samples());
    test::write_wav16k(d / "tone.wav", test::tone(12.0, 220.0, 0.05f));
  }
  static void TearDownTestSuite() {
    delete two_sentences_;
    delete long_sentence_;
    delete short_sentence_;
    delete dir_;
  }
  static std::filesystem::path wav(const char* name) { return dir_->path() / name; }

  std::shared_ptr<ScriptedProvider::Shared> provider = std::make_shared<ScriptedProvider::Shared>();

  static void expect_levels_spaced(EventLog& log) {
    for (AudioChannel channel : {AudioChannel::Me, AudioChannel::Others}) {
      auto times = log.levels(channel);
      EXPECT_FALSE(times.empty()) << to_string(channel);
      for (std::size_t i = 1; i < times.size(); ++i) {
        // The engine spaces them 100 ms apart; the sink sees them after a little scheduling jitter.
        EXPECT_GE(ms_between(times[i - 1], times[i]), 80) << to_string(channel) << " level " << i;
      }
    }
  }
  static void expect_finished_once_last(EventLog& log) {
    ASSERT_TRUE(log.wait_finished(120s));
    ASSERT_TRUE(log.wait_released(60s));
    EXPECT_EQ(log.finished_count(), 1u);
    EXPECT_TRUE(log.finished_last());
  }

  static test::TempDir* dir_;
  static test::SpokenAudio* two_sentences_;
  static test::SpokenAudio* long_sentence_;
  static test::SpokenAudio* short_sentence_;
};
test::TempDir* Pipeline::dir_ = nullptr;
test::SpokenAudio* Pipeline::two_sentences_ = nullptr;
test::SpokenAudio* Pipeline::long_sentence_ = nullptr;
test::SpokenAudio* Pipeline::short_sentence_ = nullptr;

TEST_F(Pipeline, SpeechOnSystemAudioBecomesOrderedSegmentsWithLevelsOnBothChannels) {
  EventLog log;
  const auto before_start = Clock::now();
  auto capture = MeetingCapture::start("unused.bin", "de", log.sink(), scripted(provider));
  ASSERT_TRUE(capture) << capture.error().text();
  Clock::time_point launched;
  {
    Playback mic_tone("micfeed", wav("tone.wav"));
    Playback speech("speaker", wav("two.wav"));
    launched = speech.launched();
    speech.wait();
    std::this_thread::sleep_for(500ms);
  }
  std::move(*capture).stop();
  expect_finished_once_last(log);

  expect_levels_spaced(log);
  auto segments = log.transcripts();
  ASSERT_FALSE(segments.empty());
  for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_LE(segments[i - 1].start_ms, segments[i].start_ms);
  for (const TranscriptSegment& s : segments) {
    EXPECT_EQ(s.channel, AudioChannel::Mixed);
    EXPECT_LT(s.start_ms, s.end_ms);
    EXPECT_EQ(s.text.rfind("Abschnitt ", 0), 0u);
  }
  // The middle of each sentence lies inside a segment (allowing for the audio server's latency).
  const std::int64_t offset_ms = ms_between(before_start, launched);
  for (const test::Stretch& spoken : two_sentences_->speech()) {
    const std::int64_t middle = offset_ms + static_cast<std::int64_t>((spoken.begin + spoken.end) / 2 / 16);
    bool covered = false;
    for (const TranscriptSegment& s : segments) {
      covered |= static_cast<std::int64_t>(s.start_ms) <= middle + 700 && static_cast<std::int64_t>(s.end_ms) >= middle;
    }
    EXPECT_TRUE(covered) << "sentence middle at " << middle << " ms";
  }
  std::lock_guard lock(provider->mutex);
  EXPECT_EQ(provider->calls, segments.size());
}

TEST_F(Pipeline, StopDuringSpeechTranscribesTheFinalSegmentBeforeCompletion) {
  EventLog log;
  const auto before_start = Clock::now();
  auto capture = MeetingCapture::start("unused.bin", "de", log.sink(), scripted(provider));
  ASSERT_TRUE(capture) << capture.error().text();
  Playback speech("speaker", wav("long.wav"));
  const auto& spoken = long_sentence_->speech().front();
  std::this_thread::sleep_until(speech.launched() + std::chrono::milliseconds(spoken.begin / 16 + 2500));
  const auto stopped = Clock::now();
  std::move(*capture).stop();
  expect_finished_once_last(log);

  auto segments = log.transcripts();
  ASSERT_FALSE(segments.empty());
  // The last segment reaches up to the stop.
  EXPECT_GE(static_cast<std::int64_t>(segments.back().end_ms), ms_between(before_start, stopped) - 700);
}

TEST_F(Pipeline, StopDuringSilenceSendsNoFinalSegment) {
  EventLog log;
  const auto before_start = Clock::now();
  auto capture = MeetingCapture::start("unused.bin", "de", log.sink(), scripted(provider));
  ASSERT_TRUE(capture) << capture.error().text();
  {
    Playback speech("speaker", wav("short.wav"));
  }
  std::this_thread::sleep_for(2500ms);
  const auto stopped = Clock::now();
  std::move(*capture).stop();
  expect_finished_once_last(log);

  auto segments = log.transcripts();
  ASSERT_FALSE(segments.empty());
  for (const TranscriptSegment& s : segments) {
    EXPECT_LT(static_cast<std::int64_t>(s.end_ms), ms_between(before_start, stopped) - 1000);
  }
}

TEST_F(Pipeline, CaptureWithoutSpeechSendsLevelsThenOnlyCompletion) {
  EventLog log;
  auto capture = MeetingCapture::start("unused.bin", std::nullopt, log.sink(), scripted(provider));
  ASSERT_TRUE(capture) << capture.error().text();
  std::this_thread::sleep_for(1500ms);
  std::move(*capture).stop();
  expect_finished_once_last(log);

  expect_levels_spaced(log);
  EXPECT_TRUE(log.transcripts().empty());
  std::lock_guard lock(provider->mutex);
  EXPECT_EQ(provider->calls, 0u);
}

TEST_F(Pipeline, DroppedHandleReleasesTheSourcesAndStillCompletes) {
  EventLog log;
  {
    auto capture = MeetingCapture::start("unused.bin", "de", log.sink(), scripted(provider));
    ASSERT_TRUE(capture) << capture.error().text();
    Playback speech("speaker", wav("short.wav"));
    speech.wait();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(test::source_output_count(), 0u);
  expect_finished_once_last(log);
  EXPECT_FALSE(log.transcripts().empty());
}

TEST_F(Pipeline, NewCaptureStartsWhileThePreviousOneStillDrains) {
  EventLog first_log;
  provider->gate_open = false;
  auto first = MeetingCapture::start("unused.bin", "de", first_log.sink(), scripted(provider));
  ASSERT_TRUE(first) << first.error().text();
  {
    Playback speech("speaker", wav("short.wav"));
  }
  std::this_thread::sleep_for(300ms);
  std::move(*first).stop();
  ASSERT_TRUE(provider->wait_calls(1, 30s));  // the first transcriber now waits inside a segment

  EventLog second_log;
  auto second_provider = std::make_shared<ScriptedProvider::Shared>();
  auto second = MeetingCapture::start("unused.bin", "de", second_log.sink(), scripted(second_provider));
  ASSERT_TRUE(second) << second.error().text();
  {
    Playback speech("speaker", wav("short.wav"));
  }
  std::this_thread::sleep_for(300ms);
  std::move(*second).stop();
  expect_finished_once_last(second_log);
  EXPECT_FALSE(second_log.transcripts().empty());
  EXPECT_EQ(first_log.finished_count(), 0u);

  provider->open_gate();
  expect_finished_once_last(first_log);
  EXPECT_FALSE(first_log.transcripts().empty());
}

TEST_F(Pipeline, WhisperModelTranscribesAndCompletes) {
#if defined(__SANITIZE_THREAD__)
  // whisper.cpp runs uninstrumented and many times slower here; the threads around it are the
  // same as with the scripted provider above.
  GTEST_SKIP() << "whisper.cpp under ThreadSanitizer";
#endif
  EventLog log;
  auto capture = MeetingCapture::start(QUILLORA_TINY_TEST_MODEL, "de", log.sink());
  ASSERT_TRUE(capture) << capture.error().text();
  {
    Playback speech("speaker", wav("short.wav"));
  }
  std::this_thread::sleep_for(300ms);
  std::move(*capture).stop();
  // The tiny model's weights are random: its texts mean nothing, but every one that passes the
  // filter arrives in order before the completion notice.
  expect_finished_once_last(log);
  auto segments = log.transcripts();
  for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_LE(segments[i - 1].start_ms, segments[i].start_ms);
}

}  // namespace
}  // namespace meeting_capture
