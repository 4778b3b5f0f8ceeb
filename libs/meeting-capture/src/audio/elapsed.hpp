// Chunk time stamps: whole milliseconds since the capture's start instant.
#pragma once

#include <chrono>
#include <cstdint>

namespace meeting_capture::audio {

inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started_at) {
  const auto elapsed = std::chrono::steady_clock::now() - started_at;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace meeting_capture::audio
