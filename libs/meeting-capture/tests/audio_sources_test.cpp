// Both audio sources against the private audio server (tests/support/with-pulse.sh).
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "audio_test_support.hpp"
#include "meeting_capture/audio/mic.hpp"
#include "meeting_capture/audio/system.hpp"
#include "meeting_capture/permissions.hpp"
#include "meeting_capture/pipeline.hpp"

namespace meeting_capture {
namespace {

using namespace std::chrono_literals;
using test::Playback;

struct Recording {
  std::vector<AudioChunk> chunks;
  float loudest() const {
    float level = 0.0f;
    for (const AudioChunk& c : chunks) level = std::max(level, rms(c.samples));
    return level;
  }
};

Recording drain(audio::ChunkReceiver& rx) {
  Recording r;
  while (auto chunk = rx.recv()) r.chunks.push_back(std::move(*chunk));
  return r;
}

class AudioSources : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path tone_wav = test::write_wav16k(dir.path() / "tone.wav", test::tone(1.0, 440.0, 0.3f));
};

TEST_F(AudioSources, EachSourceHearsOnlyItsOwnDevice) {
  struct Case {
    const char* sink;
    bool system_loud;
    bool mic_loud;
  };
  for (const Case& c : {Case{"speaker", true, false}, Case{"micfeed", false, true}}) {
    SCOPED_TRACE(c.sink);
    auto [tx, rx] = audio::make_chunk_channel();
    const auto started_at = std::chrono::steady_clock::now();
    auto mic = audio::mic::start_mic_capture(tx, started_at);
    ASSERT_TRUE(mic) << mic.error().text();
    auto system = audio::system::start_system_capture(tx, started_at);
    ASSERT_TRUE(system) << system.error().text();
    tx.release();

    const std::string listed = test::command_output("pactl list source-outputs");
    EXPECT_NE(listed.find("media.name = \"Quillora Meeting Capture\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("media.name = \"Quillora Microphone\""), std::string::npos) << listed;
    {
      Playback play(c.sink, tone_wav);
      play.wait();
    }
    std::this_thread::sleep_for(300ms);
    mic = std::unexpected(CaptureError{});  // drops the microphone stream
    EXPECT_TRUE(std::move(*system).stop());
    EXPECT_EQ(test::source_output_count(), 0u);

    Recording all = drain(rx);
    Recording me, others;
    for (AudioChunk& chunk : all.chunks) {
      ASSERT_FALSE(chunk.samples.empty());
      (chunk.channel == AudioChannel::Me ? me : others).chunks.push_back(chunk);
    }
    ASSERT_FALSE(me.chunks.empty());
    ASSERT_FALSE(others.chunks.empty());
    for (const Recording* r : {&me, &others}) {
      for (std::size_t i = 1; i < r->chunks.size(); ++i) {
        EXPECT_LE(r->chunks[i - 1].timestamp_ms, r->chunks[i].timestamp_ms);
      }
    }
    // A 0.3 sine has an RMS of about 0.21 (a chunk shorter than a period can reach 0.3).
    EXPECT_EQ(others.loudest() > 0.1f, c.system_loud) << others.loudest();
    EXPECT_EQ(me.loudest() > 0.1f, c.mic_loud) << me.loudest();
    EXPECT_LT(others.loudest(), 0.4f);
    EXPECT_LT(me.loudest(), 0.4f);
  }
}

TEST_F(AudioSources, MicrophoneRecordsInEveryNativeFormat) {
  // s16 is recorded as it is, float32 too; s32 (refused by our conversions) is recorded as float32.
  for (const char* format : {"s16le", "float32le", "s32le"}) {
    SCOPED_TRACE(format);
    const std::string name = std::string("mic_") + format;
    const std::string module = test::command_output("pactl load-module module-virtual-source source_name=" + name +
                                                    " master=micfeed.monitor format=" + format + " rate=44100");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(test::run_command({"pactl", "set-default-source", name}), 0);

    auto [tx, rx] = audio::make_chunk_channel();
    auto mic = audio::mic::start_mic_capture(tx, std::chrono::steady_clock::now());
    ASSERT_TRUE(mic) << mic.error().text();
    tx.release();
    {
      Playback play("micfeed", tone_wav);
    }
    std::this_thread::sleep_for(300ms);
    mic = std::unexpected(CaptureError{});
    Recording r = drain(rx);
    ASSERT_FALSE(r.chunks.empty());
    EXPECT_GT(r.loudest(), 0.1f);
    EXPECT_LT(r.loudest(), 0.4f);

    ASSERT_EQ(test::run_command({"pactl", "set-default-source", "mic"}), 0);
    ASSERT_EQ(test::run_command({"pactl", "unload-module", module.substr(0, module.find('\n'))}), 0);
  }
}

TEST(MicrophonePermissionOnServer, AcceptedConnectionIsAuthorized) {
  EXPECT_EQ(microphone_status(), MIC_AUTHORIZED);
  EXPECT_TRUE(request_microphone_access());
}

TEST(MicrophonePermissionOnServer, RefusedConnectionIsDenied) {
  // A second server run by another user ("nobody"), which accepts only clients with its cookie.
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
  test::TempDir dir;
  const auto home = dir.path() / "home", runtime = dir.path() / "runtime", socket = dir.path() / "native";
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  for (const auto& d : {home, runtime}) {
    std::filesystem::create_directories(d);
    ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
  }
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::ofstream(dir.path() / "server.pa") << "load-module module-native-protocol-unix auth-anonymous=0 socket="
                                          << socket.string() << "\n";
  const std::string script = "HOME=" + home.string() + " XDG_RUNTIME_DIR=" + runtime.string() +
                             " exec setpriv --reuid=65534 --regid=65534 --clear-groups pulseaudio --daemonize=no"
                             " --exit-idle-time=-1 -n --system=false --log-target=stderr -F " +
                             (dir.path() / "server.pa").string() + " 2>/dev/null";
  const pid_t server = test::start_command({"sh", "-c", script});
  ASSERT_GT(server, 0);
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(socket));

  PulseMicrophonePermission platform("unix:" + socket.string());
  EXPECT_EQ(microphone_status(platform), MIC_DENIED);
  EXPECT_FALSE(request_microphone_access(platform));
  test::stop_command(server);
}

}  // namespace
}  // namespace meeting_capture
