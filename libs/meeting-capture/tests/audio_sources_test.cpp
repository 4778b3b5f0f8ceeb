// Both audio sources against the private audio server (tests/support/with-pulse.sh).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <thread>

#include "audio/followed_stream.hpp"
#include "audio/mic.hpp"
#include "audio/system.hpp"
#include "microphone_permission.hpp"
#include "pipeline.hpp"
#include "sound/audio_server.hpp"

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

std::uint64_t ms_since(std::chrono::steady_clock::time_point started_at) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at).count());
}

// Takes chunks into `r` until every channel in `channels` has reached `until_ms` on its time line
// (so all audio handed over before then has come), for at most 20 s; whether it got there.
bool collect_until(audio::ChunkReceiver& rx, Recording& r, std::uint64_t until_ms,
                   std::initializer_list<AudioChannel> channels) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto reached = [&] {
    for (AudioChannel channel : channels) {
      bool found = false;
      for (const AudioChunk& c : r.chunks) found |= c.channel == channel && c.timestamp_ms >= until_ms;
      if (!found) return false;
    }
    return true;
  };
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    auto got = rx.recv_timeout(50ms);
    if (auto* chunk = std::get_if<AudioChunk>(&got)) r.chunks.push_back(std::move(*chunk));
    if (std::holds_alternative<RecvDisconnected>(got)) return false;
  }
  return true;
}

// The loudest chunk of a channel from `from_ms` on.
float loudest_from(const Recording& r, AudioChannel channel, std::uint64_t from_ms) {
  float level = 0.0f;
  for (const AudioChunk& c : r.chunks) {
    if (c.channel == channel && c.timestamp_ms >= from_ms) level = std::max(level, rms(c.samples));
  }
  return level;
}

struct Seams {
  std::uint64_t overlap_ms = 0;
  std::uint64_t gap_ms = 0;
  std::size_t breaks = 0;
};
// Overlaps and gaps between consecutive chunks of one channel on the time line.
Seams seams(const Recording& r, AudioChannel channel) {
  Seams s;
  std::optional<std::uint64_t> end;
  for (const AudioChunk& c : r.chunks) {
    if (c.channel != channel) continue;
    if (end && c.timestamp_ms < *end) s.overlap_ms += *end - c.timestamp_ms;
    if (end && c.timestamp_ms > *end) s.gap_ms += c.timestamp_ms - *end;
    if (end && c.timestamp_ms != *end) ++s.breaks;
    end = c.timestamp_ms + samples_to_ms(c.samples.size());
  }
  return s;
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
    Recording all;
    {
      Playback play(c.sink, tone_wav);
      play.wait();
    }
    EXPECT_TRUE(collect_until(rx, all, ms_since(started_at), {AudioChannel::Me, AudioChannel::Others}));
    mic = std::unexpected(CaptureError{});  // drops the microphone stream
    EXPECT_TRUE(std::move(*system).stop());
    EXPECT_EQ(test::source_output_count(), 0u);
    for (AudioChunk& chunk : drain(rx).chunks) all.chunks.push_back(std::move(chunk));
    Recording me, others;
    for (AudioChunk& chunk : all.chunks) {
      ASSERT_FALSE(chunk.samples.empty());
      (chunk.channel == AudioChannel::Me ? me : others).chunks.push_back(chunk);
    }
    ASSERT_FALSE(me.chunks.empty());
    ASSERT_FALSE(others.chunks.empty());
    // Each source's audio lies end to end on the time line.
    EXPECT_EQ(seams(all, AudioChannel::Me).breaks, 0u);
    EXPECT_EQ(seams(all, AudioChannel::Others).breaks, 0u);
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
    // (PipeWire presents every source as 32-bit float, whatever is asked for.)
    const std::string module = test::load_module(test::virtual_source_module() + " source_name=" + name +
                                                 " master=micfeed.monitor format=" + format + " rate=44100");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(test::run_command({"pactl", "set-default-source", name}), 0);

    auto [tx, rx] = audio::make_chunk_channel();
    const auto started_at = std::chrono::steady_clock::now();
    auto mic = audio::mic::start_mic_capture(tx, started_at);
    ASSERT_TRUE(mic) << mic.error().text();
    tx.release();
    { Playback play("micfeed", tone_wav); }
    Recording r;
    EXPECT_TRUE(collect_until(rx, r, ms_since(started_at), {AudioChannel::Me}));
    mic = std::unexpected(CaptureError{});
    for (AudioChunk& chunk : drain(rx).chunks) r.chunks.push_back(std::move(chunk));
    ASSERT_FALSE(r.chunks.empty());
    EXPECT_GT(r.loudest(), 0.1f);
    EXPECT_LT(r.loudest(), 0.4f);

    ASSERT_EQ(test::run_command({"pactl", "set-default-source", "mic"}), 0);
    ASSERT_EQ(test::run_command({"pactl", "unload-module", module}), 0);
  }
}

// Devices that come and go during a capture; the test devices are put back after each test.
class DeviceChanges : public AudioSources {
 protected:
  void TearDown() override { test::restore_test_devices(); }

  bool recording_from(const char* stream, const std::string& source) {
    return test::wait_until([&] { return test::recorded_source(stream) == source; }, 10s);
  }
  // Plays the tone into `sink`; the loudest "others"/"me" chunk recorded while it played.
  float play_and_measure(const char* sink, audio::ChunkReceiver& rx, Recording& r, AudioChannel channel,
                         std::chrono::steady_clock::time_point started_at) {
    const std::uint64_t from = ms_since(started_at);
    { Playback play(sink, tone_wav); }
    EXPECT_TRUE(collect_until(rx, r, ms_since(started_at), {channel}));
    return loudest_from(r, channel, from);
  }
};

TEST_F(DeviceChanges, SystemAudioFollowsTheDefaultSinkAndLeavesARemovedOne) {
  const std::string headphones = test::load_module("module-null-sink sink_name=headphones rate=44100 channels=2");
  ASSERT_FALSE(headphones.empty());
  auto [tx, rx] = audio::make_chunk_channel();
  const auto started_at = std::chrono::steady_clock::now();
  auto system = audio::system::start_system_capture(tx, started_at);
  ASSERT_TRUE(system) << system.error().text();
  tx.release();
  const char* stream = audio::system::STREAM_NAME;
  ASSERT_TRUE(recording_from(stream, "speaker.monitor"));
  Recording r;
  EXPECT_GT(play_and_measure("speaker", rx, r, AudioChannel::Others, started_at), 0.1f);

  // The user switches output: the recording goes along.
  ASSERT_EQ(test::run_command({"pactl", "set-default-sink", "headphones"}), 0);
  ASSERT_TRUE(recording_from(stream, "headphones.monitor"));
  EXPECT_GT(play_and_measure("headphones", rx, r, AudioChannel::Others, started_at), 0.1f);

  // The output it records goes away (unloaded, unplugged): on to the new default.
  ASSERT_EQ(test::run_command({"pactl", "unload-module", headphones}), 0);
  ASSERT_TRUE(recording_from(stream, "speaker.monitor"));
  EXPECT_GT(play_and_measure("speaker", rx, r, AudioChannel::Others, started_at), 0.1f);

  EXPECT_TRUE(std::move(*system).stop());
  for (AudioChunk& chunk : drain(rx).chunks) r.chunks.push_back(std::move(chunk));
  const Seams found = seams(r, AudioChannel::Others);
  std::printf("device switches: %zu breaks, %llu ms overlap, %llu ms gap\n", found.breaks,
              static_cast<unsigned long long>(found.overlap_ms), static_cast<unsigned long long>(found.gap_ms));
  EXPECT_EQ(found.overlap_ms, 0u);  // a switch may leave a short gap, never an overlap
}

// The user switches output while the capture starts: after its device was chosen and before
// changes are reported to it. The start looks once more and goes there.
TEST_F(DeviceChanges, SystemAudioFollowsADefaultThatChangedWhileItStarted) {
  const std::string headphones = test::load_module("module-null-sink sink_name=headphones rate=44100 channels=2");
  ASSERT_FALSE(headphones.empty());
  static int switched = 0;
  switched = 0;
  audio::FollowedStream::before_subscribing_for_testing = [] {
    switched += test::run_command({"pactl", "set-default-sink", "headphones"}) == 0;
  };
  auto [tx, rx] = audio::make_chunk_channel();
  const auto started_at = std::chrono::steady_clock::now();
  auto system = audio::system::start_system_capture(tx, started_at);
  audio::FollowedStream::before_subscribing_for_testing = nullptr;
  ASSERT_TRUE(system) << system.error().text();
  tx.release();
  ASSERT_EQ(switched, 1);
  EXPECT_TRUE(recording_from(audio::system::STREAM_NAME, "headphones.monitor"));
  Recording r;
  EXPECT_GT(play_and_measure("headphones", rx, r, AudioChannel::Others, started_at), 0.1f);
  EXPECT_TRUE(std::move(*system).stop());
}

TEST_F(DeviceChanges, MicrophoneFollowsTheDefaultMicrophoneAndLeavesAnUnpluggedOne) {
  const std::string headset =
      test::load_module(test::virtual_source_module() + " source_name=headset master=micfeed.monitor");
  ASSERT_FALSE(headset.empty());
  ASSERT_EQ(test::run_command({"pactl", "set-default-source", "headset"}), 0);
  auto [tx, rx] = audio::make_chunk_channel();
  const auto started_at = std::chrono::steady_clock::now();
  auto mic = audio::mic::start_mic_capture(tx, started_at);
  ASSERT_TRUE(mic) << mic.error().text();
  tx.release();
  const char* stream = audio::mic::STREAM_NAME;
  ASSERT_TRUE(recording_from(stream, "headset"));
  Recording r;
  EXPECT_GT(play_and_measure("micfeed", rx, r, AudioChannel::Me, started_at), 0.1f);

  // The user picks another microphone, and back: the capture goes along.
  ASSERT_EQ(test::run_command({"pactl", "set-default-source", "mic"}), 0);
  ASSERT_TRUE(recording_from(stream, "mic"));
  EXPECT_GT(play_and_measure("micfeed", rx, r, AudioChannel::Me, started_at), 0.1f);
  ASSERT_EQ(test::run_command({"pactl", "set-default-source", "headset"}), 0);
  ASSERT_TRUE(recording_from(stream, "headset"));

  // The headset is unplugged: on to the default microphone, and the recording goes on.
  ASSERT_EQ(test::run_command({"pactl", "unload-module", headset}), 0);
  EXPECT_TRUE(recording_from(stream, "mic"));
  EXPECT_GT(play_and_measure("micfeed", rx, r, AudioChannel::Me, started_at), 0.1f);
  mic = std::unexpected(CaptureError{});
  for (AudioChunk& chunk : drain(rx).chunks) r.chunks.push_back(std::move(chunk));
  EXPECT_EQ(seams(r, AudioChannel::Me).overlap_ms, 0u);
}

// The audio server goes away mid-capture (killed, or restarted after an update or a suspend)
// and comes back on the same socket: both sources record again from the new server's default
// devices, and the time line leaves the outage empty.
TEST_F(DeviceChanges, BothSourcesComeBackWhenTheServerRestarts) {
  auto [tx, rx] = audio::make_chunk_channel();
  const auto started_at = std::chrono::steady_clock::now();
  auto mic = audio::mic::start_mic_capture(tx, started_at);
  ASSERT_TRUE(mic) << mic.error().text();
  auto system = audio::system::start_system_capture(tx, started_at);
  ASSERT_TRUE(system) << system.error().text();
  tx.release();
  ASSERT_TRUE(recording_from(audio::system::STREAM_NAME, "speaker.monitor"));
  ASSERT_TRUE(recording_from(audio::mic::STREAM_NAME, "mic"));
  Recording r;
  ASSERT_TRUE(collect_until(rx, r, ms_since(started_at), {AudioChannel::Me, AudioChannel::Others}));

  ::testing::internal::CaptureStderr();
  test::kill_audio_server();
  const std::uint64_t down_from = ms_since(started_at);
  // A while without a server: the sources keep trying.
  std::this_thread::sleep_for(1500ms);
  const std::uint64_t down_until = ms_since(started_at);
  test::start_audio_server();
  const bool system_back =
      test::wait_until([&] { return test::recorded_source(audio::system::STREAM_NAME) == "speaker.monitor"; }, 30s);
  const bool mic_back = test::wait_until([&] { return test::recorded_source(audio::mic::STREAM_NAME) == "mic"; }, 30s);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(system_back) << "system audio records no more";
  EXPECT_TRUE(mic_back) << "the microphone records no more";
  EXPECT_NE(errors.find("[mic] stream error: "), std::string::npos) << errors;
  if (system_back) {
    EXPECT_GT(play_and_measure("speaker", rx, r, AudioChannel::Others, started_at), 0.1f);
  }
  if (mic_back) {
    EXPECT_GT(play_and_measure("micfeed", rx, r, AudioChannel::Me, started_at), 0.1f);
  }

  mic = std::unexpected(CaptureError{});
  EXPECT_TRUE(std::move(*system).stop());
  for (AudioChunk& chunk : drain(rx).chunks) r.chunks.push_back(std::move(chunk));
  for (AudioChannel channel : {AudioChannel::Me, AudioChannel::Others}) {
    SCOPED_TRACE(channel == AudioChannel::Me ? "me" : "others");
    EXPECT_EQ(seams(r, channel).overlap_ms, 0u);
    // Nothing is placed in the outage (the line may run up to 100 ms ahead of the moment its
    // audio was handed over, so the last audio before the kill may reach a little into it).
    for (const AudioChunk& c : r.chunks) {
      if (c.channel != channel) continue;
      EXPECT_FALSE(c.timestamp_ms > down_from + 150 && c.timestamp_ms < down_until) << c.timestamp_ms;
    }
  }
}

TEST_F(AudioSources, DeliveryStalledForASecondKeepsTheTimeLineEndToEnd) {
  const auto long_tone = test::write_wav16k(dir.path() / "long.wav", test::tone(4.0, 440.0, 0.3f));
  auto [tx, rx] = audio::make_chunk_channel();
  const auto started_at = std::chrono::steady_clock::now();
  auto system = audio::system::start_system_capture(tx, started_at);
  ASSERT_TRUE(system) << system.error().text();
  tx.release();
  Recording r;
  {
    Playback play("speaker", long_tone);
    // Once the tone is coming in, nothing is handled for a second; then the backlog arrives.
    ASSERT_TRUE(test::wait_until(
        [&] {
          auto got = rx.recv_timeout(10ms);
          if (auto* chunk = std::get_if<AudioChunk>(&got)) r.chunks.push_back(std::move(*chunk));
          return loudest_from(r, AudioChannel::Others, 0) > 0.1f;
        },
        20s));
    system->hold_callbacks_for(1000ms);
  }
  EXPECT_TRUE(collect_until(rx, r, ms_since(started_at), {AudioChannel::Others}));
  EXPECT_TRUE(std::move(*system).stop());
  for (AudioChunk& chunk : drain(rx).chunks) r.chunks.push_back(std::move(chunk));
  const Seams found = seams(r, AudioChannel::Others);
  std::printf("1 s stall: %llu ms overlap, %llu ms gap\n", static_cast<unsigned long long>(found.overlap_ms),
              static_cast<unsigned long long>(found.gap_ms));
  EXPECT_EQ(found.overlap_ms, 0u);
  EXPECT_EQ(found.gap_ms, 0u);
  // The whole tone is there: about 4 s of loud audio, none of it summed over or zero-filled. (A
  // second zero-filled would leave 300 loud chunks. A player starved of CPU can break the tone with
  // silence, and each break leaves at most two chunks that are only partly loud.)
  std::size_t loud = 0;
  for (const AudioChunk& c : r.chunks) loud += c.channel == AudioChannel::Others && rms(c.samples) > 0.15f;
  EXPECT_GE(loud, 360u);
  EXPECT_LE(loud, 402u);
}

// Whether a server listens on the socket at `path` (the connection is closed again at once).
bool listens(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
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
  std::ofstream(dir.path() / "server.pa")
      << "load-module module-native-protocol-unix auth-anonymous=0 socket=" << socket.string() << "\n";
  const std::string script = "HOME=" + home.string() + " XDG_RUNTIME_DIR=" + runtime.string() +
                             " exec setpriv --reuid=65534 --regid=65534 --clear-groups pulseaudio --daemonize=no"
                             " --exit-idle-time=-1 -n --system=false --log-target=stderr -F " +
                             (dir.path() / "server.pa").string() + " 2>/dev/null";
  const pid_t server = test::start_command({"sh", "-c", script});
  ASSERT_GT(server, 0);
  // Until the server listens: its socket file exists a moment before, and a connection then is
  // refused as if no server were there (not determined).
  ASSERT_TRUE(test::wait_until([&] { return listens(socket); }, 60s)) << "the server never listened";

  PulseMicrophonePermission platform("unix:" + socket.string());
  EXPECT_EQ(microphone_status(platform), MIC_DENIED);
  EXPECT_FALSE(request_microphone_access(platform));
  test::stop_command(server);
}

}  // namespace
}  // namespace meeting_capture
