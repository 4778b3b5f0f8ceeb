// The microphone status on a real audio server: read from one long-lived connection, and kept
// current while the server goes away and comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "microphone_permission.hpp"
#include "sound/audio_server.hpp"

namespace meeting_capture {
namespace {

using namespace std::chrono_literals;

// Clients of the test's audio server that call themselves Quillora.
std::size_t quillora_clients() {
  const std::string listed = test::command_output("pactl list clients");
  const std::string ours = "application.name = \"Quillora\"";
  std::size_t count = 0;
  for (auto at = listed.find(ours); at != std::string::npos; at = listed.find(ours, at + 1)) ++count;
  return count;
}

// Polls, bounded, until the platform reports `wanted`; answers the last status seen.
std::uint8_t wait_status(MicrophonePermissionPlatform& platform, std::uint8_t wanted) {
  std::uint8_t seen = microphone_status(platform);
  for (int i = 0; i < 400 && seen != wanted; ++i) {
    std::this_thread::sleep_for(25ms);
    seen = microphone_status(platform);
  }
  return seen;
}

// An audio server of the test's own on a socket in `dir`; it can be stopped and started again.
class OwnServer {
 public:
  explicit OwnServer(const std::filesystem::path& dir) : dir_(dir), socket_(dir / "native") {
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    std::ofstream(dir / "server.pa") << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                                     << socket_.string() << "\n";
  }
  ~OwnServer() { stop(); }
  bool start() {
    const std::string script = "HOME=" + (dir_ / "home").string() + " XDG_RUNTIME_DIR=" + (dir_ / "runtime").string() +
                               " exec pulseaudio --daemonize=no --exit-idle-time=-1 -n --system=false"
                               " --disallow-exit=false --log-target=stderr -F " +
                               (dir_ / "server.pa").string() + " 2>/dev/null";
    pid_ = test::start_command({"sh", "-c", script});
    const std::string probe = "PULSE_SERVER=unix:" + socket_.string() + " pactl info >/dev/null 2>&1 && echo up";
    for (int i = 0; i < 200; ++i) {
      if (test::command_output(probe) == "up\n") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void stop() {
    test::stop_command(pid_);
    pid_ = -1;
  }
  std::string address() const { return "unix:" + socket_.string(); }

 private:
  std::filesystem::path dir_, socket_;
  pid_t pid_ = -1;
};

TEST(MicrophoneStatusOnServer, AnsweredFromOneConnectionKeptOpen) {
  EXPECT_EQ(microphone_status(), MIC_AUTHORIZED);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(microphone_status(), MIC_AUTHORIZED);
  // One client of ours stays connected, however often the status is asked.
  EXPECT_EQ(quillora_clients(), 1u);
  EXPECT_TRUE(request_microphone_access());
  EXPECT_EQ(quillora_clients(), 1u);
}

TEST(MicrophoneStatusOnServer, FollowsTheServerGoingAwayAndComingBack) {
  test::TempDir dir;
  OwnServer server(dir.path());
  ASSERT_TRUE(server.start());
  PulseMicrophonePermission platform(server.address(), 2s, 100ms);
  EXPECT_EQ(microphone_status(platform), MIC_AUTHORIZED);

  server.stop();
  EXPECT_EQ(wait_status(platform, MIC_NOT_DETERMINED), MIC_NOT_DETERMINED);
  EXPECT_FALSE(request_microphone_access(platform));

  ASSERT_TRUE(server.start());
  EXPECT_EQ(wait_status(platform, MIC_AUTHORIZED), MIC_AUTHORIZED);
  EXPECT_TRUE(request_microphone_access(platform));
}

TEST(MicrophoneStatusOnServer, NoServerAtFirstThenOneAppears) {
  test::TempDir dir;
  OwnServer server(dir.path());
  PulseMicrophonePermission platform(server.address(), 2s, 100ms);
  EXPECT_EQ(microphone_status(platform), MIC_NOT_DETERMINED);
  ASSERT_TRUE(server.start());
  EXPECT_EQ(wait_status(platform, MIC_AUTHORIZED), MIC_AUTHORIZED);
}

}  // namespace
}  // namespace meeting_capture
