#include "process_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <vector>

namespace huddle_detect {
namespace {

template <typename T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Reads a small /proc file in one go; false when the process has gone meanwhile.
bool read_small_file(int dir_fd, const char* path, std::string& out) {
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  out.clear();
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() >= 4096) break;  // the fields we need come long before this
  }
  ::close(fd);
  return !out.empty();
}

bool is_live(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

  ProcStat st;
  std::string_view pid_text = text.substr(0, open);
  while (!pid_text.empty() && pid_text.back() == ' ') pid_text.remove_suffix(1);
  if (!parse_number(pid_text, st.pid)) return std::nullopt;
  st.comm = std::string(text.substr(open + 1, close - open - 1));

  // Fields after the name, from "state" (field 3) on; start time is field 22.
  std::string_view rest = text.substr(close + 1);
  std::vector<std::string_view> fields;
  while (fields.size() < 20) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    const auto end = std::min(rest.find_first_of(" \n"), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
    if (!rest.empty() && rest.front() == '\n') break;
  }
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  st.state = fields[0][0];
  if (!parse_number(fields[1], st.ppid) || !parse_number(fields[19], st.start_time)) return std::nullopt;
  return st;
}

std::optional<std::int32_t> find_main_process(std::string_view comm, const char* proc_root) {
  const int root_fd = ::open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(root_fd);
  if (dir == nullptr) {
    ::close(root_fd);
    return std::nullopt;
  }

  // The short comm file is far cheaper for the kernel to produce than stat, so stat is read only
  // for processes with the right name.
  std::vector<ProcStat> named;
  std::unordered_set<std::int32_t> named_pids;
  std::string text;
  std::string path;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() < '1' || name.front() > '9') continue;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    path.assign(name);
    path += "/comm";
    if (!read_small_file(root_fd, path.c_str(), text)) continue;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text != comm) continue;
    path.assign(name);
    path += "/stat";
    if (!read_small_file(root_fd, path.c_str(), text)) continue;
    auto st = parse_proc_stat(text);
    if (!st || st->comm != comm) continue;
    named_pids.insert(st->pid);  // a dead parent still makes its children helpers
    if (is_live(st->state)) named.push_back(std::move(*st));
  }
  ::closedir(dir);  // also closes root_fd

  std::optional<ProcStat> first;
  for (const auto& st : named) {
    if (named_pids.contains(st.ppid)) continue;  // a helper of another instance
    if (!first || st.start_time < first->start_time || (st.start_time == first->start_time && st.pid < first->pid))
      first = st;
  }
  if (!first) return std::nullopt;
  return first->pid;
}

}  // namespace huddle_detect
