#pragma once

// Finding an application's main process among /proc entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace huddle_detect {

struct ProcStat {
  std::int32_t pid = 0;
  std::string comm;
  char state = '?';
  std::int32_t ppid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot
};

// Parses the text of /proc/<pid>/stat. The command name sits in parentheses and may itself
// contain blanks and parentheses, so the fields after it are found from the last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The main process of the program named `comm` under the proc file system at `proc_root`:
// a live process with that name whose parent has another name; the earliest started one (then
// the lowest pid) when there are several.
std::optional<std::int32_t> find_main_process(std::string_view comm, const char* proc_root);

}  // namespace huddle_detect
