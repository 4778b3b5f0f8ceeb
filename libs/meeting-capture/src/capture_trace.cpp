/*
 * Prints one timing line per hop to standard error when tracing is on.
 */
#include "capture_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace meeting_capture {

bool capture_trace_on() {
  // Read once, on the first call; later changes go unnoticed, and even an empty value counts as
  // set.
  static const bool on = std::getenv("QUILLORA_CAPTURE_TRACE") != nullptr;
  return on;
}

void trace_hop(const char* hop, std::uint64_t start_ms, std::uint64_t end_ms) {
  if (!capture_trace_on()) return;
  // 1234567 microseconds would print as 1234.567.
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::fprintf(stderr, "[capture-trace] %s %llu %llu %.3f\n", hop, static_cast<unsigned long long>(start_ms),
               static_cast<unsigned long long>(end_ms), static_cast<double>(now) / 1000.0);
}

}  // namespace meeting_capture
