// The audio server dies in the middle of a capture (this executable has its own server, which
// the tests kill and start again).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "audio/mic.hpp"
#include "audio/system.hpp"
#include "pipeline.hpp"
#include "sound/audio_server.hpp"

namespace meeting_capture {
namespace {

using namespace std::chrono_literals;

class NamedModel final : public TranscriptionModel {
 public:
  explicit NamedModel(std::shared_ptr<test::ScriptedProvider::Shared> shared) : shared_(std::move(shared)) {}
  std::expected<std::unique_ptr<TranscriptionProvider>, CaptureError> create_provider(std::int32_t) override {
    return std::make_unique<test::ScriptedProvider>(shared_);
  }

 private:
  std::shared_ptr<test::ScriptedProvider::Shared> shared_;
};

// Start a capture with the scripted provider, which answers "Abschnitt <n>" for each segment.
std::expected<MeetingCapture, CaptureError> start_scripted(test::EventLog& log,
                                                           std::shared_ptr<test::ScriptedProvider::Shared> provider) {
  return start_capture(
      "model.bin", "de", log.sink(),
      [provider](const std::filesystem::path&) -> std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> {
        return std::make_unique<NamedModel>(provider);
      });
}

// Stops a capture that lived through an outage while standard error was captured: it completes
// once, last, lets go of the sink, and the microphone's stream error was written.
void stop_after_the_outage(MeetingCapture capture, test::EventLog& log) {
  std::move(capture).stop();
  ASSERT_TRUE(log.wait_finished(60s));
  ASSERT_TRUE(log.wait_released(30s));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[mic] stream error: "), std::string::npos) << errors;
  EXPECT_EQ(log.finished_count(), 1u);
  EXPECT_TRUE(log.finished_last());
}

// The server is back after an outage (a crash, a restart after an update or a suspend): the
// capture goes on, levels of both sources resume, and speech after it becomes segments of the
// same capture, placed after the outage.
TEST(ServerLoss, CaptureGoesOnThroughARestartOfTheServer) {
  test::TempDir dir;
  auto speech = test::german_speech({"Der Ton ist wieder da und wir reden einfach weiter"}, 0.3, 0.0, 0.3, dir.path());
  const auto wav = test::write_wav16k(dir.path() / "speech.wav", speech.samples());
  const auto tone = test::write_wav16k(dir.path() / "tone.wav", test::tone(1.0, 440.0, 0.3f));
  auto provider = std::make_shared<test::ScriptedProvider::Shared>();
  test::EventLog log;
  auto capture = start_scripted(log, provider);
  ASSERT_TRUE(capture) << capture.error().text();
  const auto started = test::Clock::now();
  ASSERT_TRUE(log.wait_level(AudioChannel::Others, started, 0.0f, 30s));
  ASSERT_TRUE(log.wait_level(AudioChannel::Me, started, 0.0f, 30s));

  testing::internal::CaptureStderr();
  test::kill_audio_server();
  std::this_thread::sleep_for(1500ms);  // a while without a server: the sources keep trying
  const auto restarted = test::Clock::now();
  test::start_audio_server();
  // Both sources record the new server's default devices again, and their levels resume.
  EXPECT_TRUE(test::wait_until(
      [] {
        return test::recorded_source(audio::system::STREAM_NAME) == "speaker.monitor" &&
               test::recorded_source(audio::mic::STREAM_NAME) == "mic";
      },
      60s))
      << "not recording the default devices after the restart";
  EXPECT_TRUE(log.wait_level(AudioChannel::Others, restarted, 0.0f, 60s)) << "no system audio after the restart";
  EXPECT_TRUE(log.wait_level(AudioChannel::Me, restarted, 0.0f, 60s)) << "no microphone after the restart";
  // The levels are those of the sound played now.
  for (auto [sink, channel] : {std::pair{"speaker", AudioChannel::Others}, std::pair{"micfeed", AudioChannel::Me}}) {
    test::Playback play(sink, tone);
    EXPECT_TRUE(log.wait_level(channel, play.launched(), 0.1f, 60s))
        << "nothing heard of the tone played into " << sink;
  }
  const auto speech_played = test::Clock::now();
  {
    test::Playback play("speaker", wav);
    play.wait();
  }
  // A pause for the segmenter to cut: 1.5 s of audio handled after the speech.
  (void)log.wait_levels(AudioChannel::Others, test::Clock::now(), 0.0f, 15, 60s);
  ASSERT_NO_FATAL_FAILURE(stop_after_the_outage(std::move(*capture), log));
  // The speech after the restart is a segment of this capture, placed where it was played on the
  // capture's clock. The segment may begin up to its pre-roll (under 0.3 s) before the speech
  // does, a source's line may run up to 0.2 s behind the clock, and the speech starts only 0.3 s
  // into its file: so the segment can start a little before the moment playing began.
  constexpr std::uint64_t kPreRollAllowanceMs = 750;
  const auto ms_since_start = [&](test::Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t - started).count());
  };
  const std::uint64_t speech_ms = ms_since_start(speech_played);
  bool speech_placed = false;
  std::string placed;
  for (const TranscriptSegment& s : log.transcripts()) {
    speech_placed |= s.end_ms > speech_ms + 1000 && s.start_ms + kPreRollAllowanceMs >= speech_ms;
    placed += " " + std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms);
  }
  EXPECT_TRUE(speech_placed) << "segments (ms):" << placed << "; server back at " << ms_since_start(restarted)
                             << " ms, speech played at " << speech_ms << " ms";
}

TEST(ServerLoss, CaptureSurvivesStopsAndCompletes) {
  // (Killed the way the test's server is killed everywhere, and back for whatever runs next.)
  struct Restart {
    ~Restart() { test::start_audio_server(); }
  } restart;
  test::TempDir dir;
  auto speech = test::german_speech({"Wir reden gerade über das Wetter und dann geht der Ton plötzlich weg"}, 0.3, 0.0,
                                    0.3, dir.path());
  const auto wav = test::write_wav16k(dir.path() / "speech.wav", speech.samples());

  auto provider = std::make_shared<test::ScriptedProvider::Shared>();
  test::EventLog log;
  auto capture = start_scripted(log, provider);
  ASSERT_TRUE(capture) << capture.error().text();
  // A second system audio source, to see what its stop reports once the server is gone.
  auto [tx, rx] = audio::make_chunk_channel();
  auto system = audio::system::start_system_capture(std::move(tx), std::chrono::steady_clock::now());
  ASSERT_TRUE(system) << system.error().text();

  testing::internal::CaptureStderr();
  {
    test::Playback play("speaker", wav);
    // The server goes while the speech is being recorded.
    ASSERT_TRUE(log.wait_levels(AudioChannel::Others, play.launched(), 0.02f, 5, 30s));
    test::kill_audio_server();
  }
  std::this_thread::sleep_for(500ms);
  auto stopped = std::move(*system).stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text().rfind("core audio error: device stop: error ", 0), 0u) << stopped.error().text();
  while (rx.recv()) {
  }  // the source's sender is gone: the channel ends
  ASSERT_NO_FATAL_FAILURE(stop_after_the_outage(std::move(*capture), log));
  EXPECT_FALSE(log.levels(AudioChannel::Others).empty());
  // The speech under way when the server went is the stop's final segment.
  EXPECT_FALSE(log.transcripts().empty());
}

}  // namespace
}  // namespace meeting_capture
