/*
 * Reserves a port for one process by holding an exclusive flock on a file named after it.
 */
#include "web/port_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace e2e {

PortLock::PortLock(std::uint16_t port) {
  // O_CLOEXEC keeps programs started from this process from inheriting the descriptor and holding
  // the lock on.
  fd_ = open(path(port).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  // LOCK_NB makes a lock held elsewhere fail at once; only an interrupted call is repeated.
  while (flock(fd_, LOCK_EX | LOCK_NB) < 0) {
    if (errno != EINTR) {
      close(fd_);
      fd_ = -1;
      return;
    }
  }
}

PortLock::~PortLock() {
  if (fd_ >= 0) close(fd_);  // closing the only descriptor releases the lock
}

std::filesystem::path PortLock::path(std::uint16_t port) {
  return std::filesystem::temp_directory_path() / ("quillora-e2e-port-" + std::to_string(port) + ".lock");
}

}  // namespace e2e
