/*
 * Checks how a microphone status becomes a yes or no, and when the user is prompted on the way. A
 * scripted platform supplies the status and plays the user, answering from another thread, so the
 * blocking request is exercised without a desktop. The PulseAudio platform is then pointed at a
 * missing socket and at a mute one, where its query must still come back as not determined.
 */
#include "microphone_permission.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

namespace meeting_capture {
namespace {

using namespace std::chrono_literals;

// The system prompt stands in for a user: it answers as told, from its own thread.
class FakePlatform final : public MicrophonePermissionPlatform {
 public:
  enum class Prompt { AnswerYes, AnswerNo, DropWithoutAnswer, CannotOpen, Hold };

  FakePlatform(std::optional<std::uint8_t> status, Prompt prompt) : status_(status), prompt_(prompt) {}
  // Destroying a thread that is still joinable would terminate the process; Hold and CannotOpen
  // never start one.
  ~FakePlatform() override {
    if (user_.joinable()) user_.join();
  }
  std::optional<std::uint8_t> authorization_status() override { return status_; }
  bool request_access(std::function<void(bool)> on_answer) override {
    // Counted before the outcome is chosen, so a prompt that cannot open still counts as one.
    ++prompts;
    switch (prompt_) {
      case Prompt::CannotOpen: return false;
      case Prompt::DropWithoutAnswer:
        // Destroys the handler uncalled; the waiting request must then end as not granted instead
        // of blocking forever.
        user_ = std::thread([handler = std::move(on_answer)]() mutable { handler = nullptr; });
        return true;
      case Prompt::Hold:
        held = std::move(on_answer);
        // Signalled only after the handler is stored, so a test woken by this can use it from its
        // own thread.
        opened.set_value();
        return true;
      default:
        user_ = std::thread([handler = std::move(on_answer), yes = prompt_ == Prompt::AnswerYes] {
          std::this_thread::sleep_for(20ms);
          handler(yes);
        });
        return true;
    }
  }
  int prompts = 0;
  std::function<void(bool)> held;
  std::promise<void> opened;

 private:
  std::optional<std::uint8_t> status_;
  Prompt prompt_;
  std::thread user_;
};

TEST(MicrophonePermission, StatusDecidesWhetherTheUserIsAsked) {
  using P = FakePlatform::Prompt;
  struct Case {
    std::optional<std::uint8_t> status;
    P prompt;
    std::uint8_t reported;
    bool granted;
    int prompts;
  };
  const Case cases[] = {
      {MIC_RESTRICTED, P::AnswerYes, 1, false, 0},
      {MIC_DENIED, P::AnswerYes, 2, false, 0},
      {MIC_AUTHORIZED, P::AnswerNo, 3, true, 0},
      {7, P::AnswerNo, 7, true, 0},  // above 3 counts as granted
      {MIC_NOT_DETERMINED, P::AnswerYes, 0, true, 1},
      {MIC_NOT_DETERMINED, P::AnswerNo, 0, false, 1},
      {MIC_NOT_DETERMINED, P::DropWithoutAnswer, 0, false, 1},
      {MIC_NOT_DETERMINED, P::CannotOpen, 0, false, 1},
      {std::nullopt, P::AnswerYes, 0, true, 1},  // a failed query reads as not determined
  };
  for (const Case& c : cases) {
    // A fresh platform for each case starts the prompt count at zero.
    FakePlatform platform(c.status, c.prompt);
    EXPECT_EQ(microphone_status(platform), c.reported);
    EXPECT_EQ(request_microphone_access(platform), c.granted) << int(c.status.value_or(255));
    EXPECT_EQ(platform.prompts, c.prompts) << int(c.status.value_or(255));
  }
}

TEST(MicrophonePermission, WaitsForTheUsersAnswer) {
  FakePlatform platform(MIC_NOT_DETERMINED, FakePlatform::Prompt::Hold);
  // The request blocks until it is answered, so it needs a thread of its own while the test plays
  // the user.
  auto asked = std::async(std::launch::async, [&] { return request_microphone_access(platform); });
  platform.opened.get_future().wait();
  EXPECT_EQ(asked.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(platform.held);
  platform.held(true);
  platform.held = nullptr;
  EXPECT_TRUE(asked.get());
}

TEST(PulseMicrophonePermission, NoServerReadsAsNotDeterminedAndIsNotGranted) {
  PulseMicrophonePermission platform("unix:/nonexistent/quillora/native");
  EXPECT_EQ(microphone_status(platform), MIC_NOT_DETERMINED);
  EXPECT_FALSE(request_microphone_access(platform));
}

TEST(PulseMicrophonePermission, ASilentServerDoesNotHangTheQuery) {
  // Accepts the connection and never answers.
  const auto dir = std::filesystem::temp_directory_path() / ("quillora-silent-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "native").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed struct supplies the terminator.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing calls accept: the kernel completes connections into the backlog, so the client
  // connects but gets no reply, and the 300ms limit has to end the query.
  ASSERT_EQ(listen(listener, 4), 0);

  PulseMicrophonePermission platform("unix:" + path, 300ms);
  EXPECT_EQ(microphone_status(platform), MIC_NOT_DETERMINED);
  close(listener);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace meeting_capture
