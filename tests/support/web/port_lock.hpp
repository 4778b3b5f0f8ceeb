#pragma once
// The test web application's ports for one process at a time on this host: two test runs that
// would use the same ports take turns instead of answering each other's pages.
#include <cstdint>
#include <filesystem>

namespace e2e {

class PortLock {
 public:
  // Waits until no other process holds `port`, then holds it until destroyed (or the process ends).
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
