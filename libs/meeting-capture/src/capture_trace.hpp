// Timing of each segment's way through the engine, for the latency benchmark: with the
// environment variable QUILLORA_CAPTURE_TRACE set, one line per hop goes to standard error,
// "[capture-trace] <hop> <segment start_ms> <segment end_ms> <wall clock, ms since 1970>".
// Without it nothing is written and each hop costs one load of a flag.
#pragma once

#include <cstdint>

namespace meeting_capture {

bool capture_trace_on();

// The hop of the segment [start_ms, end_ms) on the capture's time line happens now.
void trace_hop(const char* hop, std::uint64_t start_ms, std::uint64_t end_ms);

}  // namespace meeting_capture
