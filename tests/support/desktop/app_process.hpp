#pragma once
// Starting and ending the application binary under test.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class AppProcess {
 public:
  // Starts `binary` with `args`; `unset_env` names variables removed for the child. Its standard
  // error and output go to `stderr_file` and `stdout_file` when given.
  AppProcess(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::string>& unset_env = {}, const std::string& stderr_file = {},
             const std::string& stdout_file = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool alive();
  // The exit status once the process has ended within `timeout`; -signal when killed by one.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string read_file(const std::string& path);
// Resident memory in KiB of the process and all its descendants: the sum of their VmRSS, and of
// their proportional set sizes (shared pages split between the processes that map them).
long tree_rss_kib(pid_t root);
long tree_pss_kib(pid_t root);

}  // namespace e2e
