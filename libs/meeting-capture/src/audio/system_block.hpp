// What the system audio source does with one block the server hands it.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "meeting_capture/audio/chunk_sender.hpp"
#include "meeting_capture/resample.hpp"

namespace meeting_capture::audio::system {

// The read callback's state; touched only on the server connection's loop thread.
struct Ctx {
  ChunkSender tx;
  std::chrono::steady_clock::time_point started_at;
  Resampler resampler;
  std::vector<float> unaligned;  // copy of a block whose bytes are not float-aligned
};

// Converts one block of interleaved 32-bit floats and sends it as a chunk on "others". A missing
// block, one of fewer than 4 bytes or one that converts to nothing sends nothing; a closed
// channel drops the chunk.
void deliver_block(Ctx& ctx, const void* data, std::size_t bytes);

}  // namespace meeting_capture::audio::system
