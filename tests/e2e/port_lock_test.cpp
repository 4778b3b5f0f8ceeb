// The e2e fixtures hold the test web application's ports across processes, so two test runs on
// one host take turns.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "web/port_lock.hpp"
#include "web/test_web_app.hpp"

namespace e2e {
namespace {

// Whether another process could take the lock of `port` right now.
bool free_for_another_process(std::uint16_t port) {
  const std::string path = PortLock::path(port).string();
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PortLock, HeldAgainstOtherProcessesUntilReleased) {
  const std::uint16_t port = 9;  // a lock of its own, so a test run beside this one is not held up
  {
    PortLock lock(port);
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(free_for_another_process(port));
  }
  EXPECT_TRUE(free_for_another_process(port));
}

// (Its release is the lock's own, above: another e2e test may take the ports right after it.)
TEST(PortLock, TheTestWebApplicationHoldsItsPortsWhileItLives) {
  TestWebApp web;
  std::string error;
  ASSERT_TRUE(web.start(&error)) << error;
  EXPECT_FALSE(free_for_another_process(kAppPort));
}

}  // namespace
}  // namespace e2e
