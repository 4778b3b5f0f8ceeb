#include <sched.h>

#include <algorithm>
#include <thread>

#include "pipeline.hpp"

namespace meeting_capture {

std::int32_t transcriber_threads() {
  // The CPUs this thread may run on (taskset, cgroups' cpusets), not the machine's.
  int cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp<std::int32_t>(cpus, 1, WHISPER_THREADS);
}

}  // namespace meeting_capture
