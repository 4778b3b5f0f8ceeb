#pragma once

// Runs the fake Slack app (slack/fake_slack.cpp) as an executable named "slack".

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace huddle_detect::testing {

class FakeSlack {
 public:
  // Copies the fake to a fresh temporary folder as "slack", starts it with `args` and waits
  // (bounded) until it reports its windows open.
  static std::expected<FakeSlack, std::string> launch(const std::vector<std::string>& args);

  FakeSlack(FakeSlack&& other) noexcept;
  FakeSlack& operator=(FakeSlack&&) = delete;
  ~FakeSlack();

  pid_t pid() const { return pid_; }
  // Destroys its windows; it keeps running. Done a moment later, as the X server sees it.
  void close_windows();
  // Closes its standard input, which ends it and its helpers, and waits for it.
  void stop();

 private:
  FakeSlack() = default;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string dir_;
};

}  // namespace huddle_detect::testing
