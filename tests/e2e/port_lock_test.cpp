// The e2e fixtures hold the test web application's ports across processes: a second run on the
// same ports fails at once instead of waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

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

// A lock another process holds is refused at once: the caller never waits for it.
TEST(PortLock, HeldByAnotherProcessIsRefusedWithoutWaiting) {
  const std::uint16_t port = 11;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    PortLock lock(port);
    char held = lock.held() ? 'y' : 'n';
    (void)!write(ready[1], &held, 1);
    pause();  // holds it until killed
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  auto start = std::chrono::steady_clock::now();
  {
    PortLock second(port);
    EXPECT_FALSE(second.held());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it waited for the lock";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(PortLock(port).held());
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
