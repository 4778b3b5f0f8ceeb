/*
 * Runs the application as a child process and measures the memory of its process tree through
 * /proc. The constructor forks and execs; alive(), terminate() and the destructor all go through
 * wait(), which reaps the child once and keeps its status for later calls. The memory functions
 * share one walk and differ only in the file and field they read.
 */
#include "desktop/app_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace e2e {

AppProcess::AppProcess(const std::string& binary, const std::vector<std::string>& args,
                       const std::vector<std::string>& unset_env, const std::string& stderr_file,
                       const std::string& stdout_file) {
  pid_ = fork();
  if (pid_ == 0) {
    for (auto& name : unset_env) unsetenv(name.c_str());
    if (!stderr_file.empty()) {
      int fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 2);
    }
    if (!stdout_file.empty()) {
      int fd = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
}

AppProcess::~AppProcess() { terminate(); }

bool AppProcess::alive() { return !wait(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> AppProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls must answer from the stored status.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // An exit with code 3 gives 3; death by SIGKILL gives -9.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    // Checked after waitpid, so a zero timeout still polls once, which alive() relies on.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void AppProcess::terminate() {
  // A reaped pid may belong to another process by now, and kill with -1 would signal far more than
  // one.
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGTERM);
  if (!wait(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

long tree_sum_kib(pid_t root, const std::string& file, const std::string& field) {
  std::map<pid_t, pid_t> parent;
  for (auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path().string() + "/stat");
    // The command name stands in parentheses and may hold spaces or parentheses itself, so fields
    // are counted from the last one: "7 (a) b) S 1" leaves "S 1", state and parent.
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  long total = 0;
  for (auto& [pid, ppid] : parent) {
    // Climbs the parent links until root or the top; a pid missing from the snapshot becomes 0 and
    // ends the climb.
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.contains(p) ? parent[p] : 0;
    if (p != root) continue;
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/" + file));
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with(field)) total += std::atol(line.c_str() + field.size());
  }
  return total;
}

}  // namespace

long tree_rss_kib(pid_t root) { return tree_sum_kib(root, "status", "VmRSS:"); }
long tree_pss_kib(pid_t root) { return tree_sum_kib(root, "smaps_rollup", "Pss:"); }

}  // namespace e2e
