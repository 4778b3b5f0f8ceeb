// Whole captures: real audio server, real sources, the embedded speech detector, and either a
// scripted transcription provider (known texts) or whisper.cpp with the tiny test model.
#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <thread>

#include "pipeline.hpp"
#include "sound/audio_server.hpp"
#include "sound/speech_test_threads.hpp"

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
    EXPECT_EQ(threads, transcriber_threads());
    {
      std::lock_guard lock(shared_->mutex);
      shared_->threads = threads;
    }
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
    two_sentences_ = new test::SpokenAudio(
        test::german_speech({"Guten Morgen, heute besprechen wir den Plan für die nächste Woche.",
                             "Danach schauen wir uns gemeinsam die Zahlen aus dem letzten Quartal an."},
                            1.0, 2.5, 1.0, d));
    test::write_wav16k(d / "two.wav", two_sentences_->samples());
    long_sentence_ = new test::SpokenAudio(test::german_speech(
        {"Wir sprechen jetzt ohne Pause sehr lange über das neue Projekt und die vielen Aufgaben die noch vor uns "
         "liegen"},
        0.5, 0.0, 0.5, d));
    test::write_wav16k(d / "long.wav", long_sentence_->samples());
    short_sentence_ =
        new test::SpokenAudio(test::german_speech({"Hallo zusammen, wie geht es euch?"}, 0.3, 0.0, 0.3, d));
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

  // Levels of each source are at least 100 ms apart on the engine's clock, so a capture that
  // lasted d ms cannot have sent more than d / 100 + 1 of them (however late the sink saw them).
  static void expect_levels_spaced(EventLog& log, Clock::time_point before_start, Clock::time_point after_stop) {
    const std::int64_t lasted_ms = ms_between(before_start, after_stop);
    for (AudioChannel channel : {AudioChannel::Me, AudioChannel::Others}) {
      const auto times = log.levels(channel);
      EXPECT_FALSE(times.empty()) << to_string(channel);
      EXPECT_LE(static_cast<std::int64_t>(times.size()), lasted_ms / LEVEL_INTERVAL_MS.count() + 1)
          << to_string(channel);
    }
  }
  // Waits until the ingest thread has handled system audio from after `moment` (so everything
  // played before it has been mixed); any level is proof, silence included.
  static void wait_handled_after(EventLog& log, Clock::time_point moment) {
    ASSERT_TRUE(log.wait_level(AudioChannel::Others, moment, 0.0f, 30s));
  }
  // Waits until `count` system-audio levels of at least `min_level` have come after `moment`:
  // at least count × 100 ms of such audio handled.
  static bool wait_levels(EventLog& log, Clock::time_point moment, float min_level, std::size_t count) {
    return log.wait_levels(AudioChannel::Others, moment, min_level, count, 60s);
  }
  static void expect_finished_once_last(EventLog& log) {
    // Generous: the tiny test model's random weights make whisper.cpp decode at length, which on
    // a busy machine takes minutes. Only a hang reaches the limit.
    ASSERT_TRUE(log.wait_finished(400s));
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
  auto capture = start_capture("unused.bin", "de", log.sink(), scripted(provider));
  ASSERT_TRUE(capture) << capture.error().text();
  {
    Playback mic_tone("micfeed", wav("tone.wav"));
    Playback speech("speaker", wav("two.wav"));
    speech.wait();
    wait_handled_after(log, Clock::now());
  }
  std::move(*capture).stop();
  expect_levels_spaced(log, before_start, Clock::now());
  expect_finished_once_last(log);

  auto segments = log.transcripts();
  ASSERT_GE(segments.size(), 2u);  // two sentences 2.5 s apart
  for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_LE(segments[i - 1].start_ms, segments[i].start_ms);
  for (const TranscriptSegment& s : segments) {
    EXPECT_EQ(s.channel, AudioChannel::Mixed);
    EXPECT_LT(s.start_ms, s.end_ms);
    EXPECT_EQ(s.text.rfind("Abschnitt ", 0), 0u);
  }
  // The segments lie on the time line as the sentences lay in the played audio: two of them start
  // as far apart as the sentences do (give or take the detector's edges). A player or server
  // starved of CPU plays silence while it catches up, which can only lengthen the pause: the
  // upper bound allows for that, the lower one is as tight as the detector's edges.
  const auto& spoken = two_sentences_->speech();
  ASSERT_EQ(spoken.size(), 2u);
  const auto apart_ms = static_cast<std::int64_t>((spoken[1].begin - spoken[0].begin) / 16);
  bool found = false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    for (std::size_t j = i + 1; j < segments.size(); ++j) {
      const auto d = static_cast<std::int64_t>(segments[j].start_ms - segments[i].start_ms);
      found |= d >= apart_ms - 500 && d <= apart_ms + 2000;
    }
  }
  EXPECT_TRUE(found) << "no two segments start " << apart_ms << " ms apart";
  std::lock_guard lock(provider->mutex);
  EXPECT_EQ(provider->calls, segments.size());
}

TEST_F(Pipeline, StopDuringSpeechTranscribesTheFinalSegmentBeforeCompletion) {
  EventLog log;
  auto capture = start_capture("unused.bin", "de", log.sink(), scripted(provider));
  ASSERT_TRUE(capture) << capture.error().text();
  Playback speech("speaker", wav("long.wav"));
  // Stop once a second of the speech has been handled, long before the sentence (and any
  // segment) ends.
  ASSERT_TRUE(wait_levels(log, speech.launched(), 0.02f, 10));
  const std::size_t before_stop = log.transcripts().size();
  std::move(*capture).stop();
  expect_finished_once_last(log);

  // The stop sent what the segmenter held as the last segment, transcribed before completion.
  EXPECT_GT(log.transcripts().size(), before_stop);
}

TEST_F(Pipeline, StopDuringSilenceSendsNoFinalSegment) {
  EventLog log;
  auto capture = start_capture("unused.bin", "de", log.sink(), scripted(provider));
  ASSERT_TRUE(capture) << capture.error().text();
  { Playback speech("speaker", wav("short.wav")); }
  // A second and a half of silence handled after the sentence: its segment has been closed and
  // transcribed, and only silence is left when the capture stops.
  ASSERT_TRUE(wait_levels(log, Clock::now(), 0.0f, 15));
  ASSERT_TRUE(test::wait_until([&] { return !log.transcripts().empty(); }, 30s));
  const std::size_t before_stop = log.transcripts().size();
  std::move(*capture).stop();
  expect_finished_once_last(log);

  EXPECT_EQ(log.transcripts().size(), before_stop);  // no final segment of pre-roll silence
}

TEST_F(Pipeline, CaptureWithoutSpeechSendsLevelsThenOnlyCompletion) {
  EventLog log;
  const auto before_start = Clock::now();
  auto capture = start_capture("unused.bin", std::nullopt, log.sink(), scripted(provider));
  ASSERT_TRUE(capture) << capture.error().text();
  // A few levels of both sources: the capture has run for a while.
  ASSERT_TRUE(test::wait_until([&] { return log.levels(AudioChannel::Me).size() >= 5; }, 30s));
  ASSERT_TRUE(test::wait_until([&] { return log.levels(AudioChannel::Others).size() >= 5; }, 30s));
  std::move(*capture).stop();
  expect_levels_spaced(log, before_start, Clock::now());
  expect_finished_once_last(log);

  EXPECT_TRUE(log.transcripts().empty());
  std::lock_guard lock(provider->mutex);
  EXPECT_EQ(provider->calls, 0u);
}

TEST_F(Pipeline, DroppedHandleReleasesTheSourcesAndStillCompletes) {
  EventLog log;
  {
    auto capture = start_capture("unused.bin", "de", log.sink(), scripted(provider));
    ASSERT_TRUE(capture) << capture.error().text();
    Playback speech("speaker", wav("short.wav"));
    speech.wait();
    wait_handled_after(log, Clock::now());
  }
  EXPECT_EQ(test::source_output_count(), 0u);
  expect_finished_once_last(log);
  EXPECT_FALSE(log.transcripts().empty());
}

TEST_F(Pipeline, NewCaptureStartsWhileThePreviousOneStillDrains) {
  EventLog first_log;
  provider->gate_open = false;
  auto first = start_capture("unused.bin", "de", first_log.sink(), scripted(provider));
  ASSERT_TRUE(first) << first.error().text();
  { Playback speech("speaker", wav("short.wav")); }
  wait_handled_after(first_log, Clock::now());
  std::move(*first).stop();
  ASSERT_TRUE(provider->wait_calls(1, 30s));  // the first transcriber now waits inside a segment

  EventLog second_log;
  auto second_provider = std::make_shared<ScriptedProvider::Shared>();
  auto second = start_capture("unused.bin", "de", second_log.sink(), scripted(second_provider));
  ASSERT_TRUE(second) << second.error().text();
  { Playback speech("speaker", wav("short.wav")); }
  wait_handled_after(second_log, Clock::now());
  std::move(*second).stop();
  expect_finished_once_last(second_log);
  EXPECT_FALSE(second_log.transcripts().empty());
  EXPECT_EQ(first_log.finished_count(), 0u);

  provider->open_gate();
  expect_finished_once_last(first_log);
  EXPECT_FALSE(first_log.transcripts().empty());
}

// The transcriber computes with no more threads than the CPUs the starting thread may use: on two
// of them it asks for two (whisper.cpp's threads spin while they wait for each other).
TEST_F(Pipeline, StartOnTwoCpusMakesTheTranscriberForTwoThreads) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "this process may use only one CPU";

  EventLog log;
  std::optional<std::expected<MeetingCapture, CaptureError>> capture;
  std::thread([&] {
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    capture.emplace(start_capture("unused.bin", "de", log.sink(), scripted(provider)));
  }).join();
  ASSERT_TRUE(capture && *capture) << (capture ? capture->error().text() : "not started");
  std::move(**capture).stop();
  expect_finished_once_last(log);
  std::lock_guard lock(provider->mutex);
  EXPECT_EQ(provider->threads, 2);
}

TEST_F(Pipeline, WhisperModelTranscribesAndCompletes) {
#if defined(__SANITIZE_THREAD__)
  // whisper.cpp runs uninstrumented and many times slower here; the threads around it are the
  // same as with the scripted provider above.
  GTEST_SKIP() << "whisper.cpp under ThreadSanitizer";
#endif
  EventLog log;
  auto capture = start_capture(QUILLORA_TINY_TEST_MODEL, "de", log.sink(), test::whisper_on_test_threads());
  ASSERT_TRUE(capture) << capture.error().text();
  { Playback speech("speaker", wav("short.wav")); }
  wait_handled_after(log, Clock::now());
  std::move(*capture).stop();
  // The tiny model's weights are random: its texts mean nothing, but every one that passes the
  // filter arrives in order before the completion notice.
  expect_finished_once_last(log);
  auto segments = log.transcripts();
  for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_LE(segments[i - 1].start_ms, segments[i].start_ms);
}

}  // namespace
}  // namespace meeting_capture
