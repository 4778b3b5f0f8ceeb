#pragma once
// The test web application's ports for one process at a time on this host. Each build tree has
// ports of its own (cmake/E2EPort.cmake); a process that finds its ports held by another (two
// runs in one tree, or trees given the same port) fails at once instead of answering the other's
// pages, and never waits, so no test's time limit counts a wait.
#include <cstdint>
#include <filesystem>

namespace e2e {

class PortLock {
 public:
  // Holds `port` until destroyed (or the process ends), unless another process holds it now.
  explicit PortLock(std::uint16_t port);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // The lock file every process that uses `port` locks (in the system's temporary folder).
  static std::filesystem::path path(std::uint16_t port);

 private:
  int fd_ = -1;
};

}  // namespace e2e
