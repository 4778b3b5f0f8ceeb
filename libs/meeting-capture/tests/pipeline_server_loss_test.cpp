// The audio server dies in the middle of a capture (this executable has its own server).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "sound/audio_server.hpp"
#include "audio/system.hpp"
#include "pipeline.hpp"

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

TEST(ServerLoss, CaptureSurvivesStopsAndCompletes) {
  const char* pid_text = std::getenv("QUILLORA_PULSE_PID");
  ASSERT_NE(pid_text, nullptr);
  test::TempDir dir;
  auto speech = test::german_speech({"Wir reden gerade über das Wetter und dann geht der Ton plötzlich weg"}, 0.3, 0.0,
                                    0.3, dir.path());
  const auto wav = test::write_wav16k(dir.path() / "speech.wav", speech.samples());

  auto provider = std::make_shared<test::ScriptedProvider::Shared>();
  test::EventLog log;
  auto capture = start_capture("model.bin", "de", log.sink(),
                               [provider](const std::filesystem::path&)
                                   -> std::expected<std::unique_ptr<TranscriptionModel>, CaptureError> {
                                 return std::make_unique<NamedModel>(provider);
                               });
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
    ASSERT_EQ(kill(std::atoi(pid_text), SIGKILL), 0);
  }
  std::this_thread::sleep_for(500ms);
  auto stopped = std::move(*system).stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text().rfind("core audio error: device stop: error ", 0), 0u) << stopped.error().text();
  while (rx.recv()) {
  }  // the source's sender is gone: the channel ends
  std::move(*capture).stop();
  ASSERT_TRUE(log.wait_finished(60s));
  ASSERT_TRUE(log.wait_released(30s));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[mic] stream error: "), std::string::npos) << errors;
  EXPECT_EQ(log.finished_count(), 1u);
  EXPECT_TRUE(log.finished_last());
  EXPECT_FALSE(log.levels(AudioChannel::Others).empty());
}

}  // namespace
}  // namespace meeting_capture
