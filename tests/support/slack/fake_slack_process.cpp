/*
 * Starts a copy of the fake app as a child process and talks to it over two pipes: its standard
 * output brings the readiness line, and its standard input takes commands and, by closing, the
 * order to quit. The object owns the child, the write end of the input pipe and the temporary
 * folder, with -1 or an empty string for what it does not hold. The launch fills these in step by
 * step, so on an early error return the destructor cleans up what the object holds by then.
 */
#include "slack/fake_slack_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

extern char** environ;

namespace huddle_detect::testing {
namespace fs = std::filesystem;

std::expected<FakeSlack, std::string> FakeSlack::launch(const std::vector<std::string>& args) {
  FakeSlack fake;
  std::string dir_template = (fs::temp_directory_path() / "huddle-fake-slack.XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) return std::unexpected("mkdtemp failed");
  fake.dir_ = dir_template;
  const std::string exe = fake.dir_ + "/slack";
  std::error_code ec;
  fs::copy_file(HUDDLE_FAKE_SLACK, exe, ec);
  if (ec) return std::unexpected("copy failed: " + ec.message());

  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, while the copies made by dup2
  // stay open there. Otherwise the child would hold the write end of its own input and never see
  // it close.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&fake.pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  fake.stdin_fd_ = in[1];
  if (rc != 0) {
    fake.pid_ = -1;
    close(out[0]);
    return std::unexpected("spawn failed");
  }

  std::string line;
  // Bounds a hang only: on a loaded machine mapping and iconifying its windows can take long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      // Its helpers hold the pipe open, so a stand-in that gave up shows as an exit, not as EOF.
      int status = 0;
      if (waitpid(fake.pid_, &status, WNOHANG) == fake.pid_) {
        // The child is already reaped, so stop() must not wait for or signal this pid, which the
        // system may give to another process.
        fake.pid_ = -1;
        close(out[0]);
        return std::unexpected("fake slack exited before it got ready: '" + line + "'");
      }
      continue;
    }
    char buf[64];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (line != "ready\n") return std::unexpected("fake slack did not get ready: '" + line + "'");
  return fake;
}

// Leaves the source with nothing to own, so its destructor neither ends the child nor deletes the
// folder.
FakeSlack::FakeSlack(FakeSlack&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      dir_(std::exchange(other.dir_, {})) {}

void FakeSlack::close_windows() {
  static constexpr char kLine[] = "close-windows\n";
  // Leaves out the terminating zero, which the fake would take as the first character of its next
  // command.
  if (stdin_fd_ >= 0) (void)!write(stdin_fd_, kLine, sizeof kLine - 1);
}

// The input must close before the wait, since that is what makes the child exit; after 10 seconds
// it is killed instead. Each field is reset once dealt with, so the destructor can follow an
// explicit stop without harm.
void FakeSlack::stop() {
  if (stdin_fd_ >= 0) close(std::exchange(stdin_fd_, -1));
  if (pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

FakeSlack::~FakeSlack() { stop(); }

}  // namespace huddle_detect::testing
