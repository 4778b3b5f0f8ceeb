// What the system audio source does with one block the server hands it.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "audio/chunk_sender.hpp"
#include "audio/chunk_timeline.hpp"
#include "resample.hpp"

namespace meeting_capture::audio::system {

// The read callback's state; touched only on the server connection's loop thread.
struct Ctx {
  ChunkSender tx;
  std::chrono::steady_clock::time_point started_at;
  Resampler resampler;
  std::vector<float> unaligned;    // copy of a block whose bytes are not float-aligned
  std::vector<float> resampled{};  // the block at 16 kHz mono, reused from block to block
  ChunkTimeline timeline{AudioChannel::Others};

  void send(const ChunkBlock& block) const { (void)tx.send(block); }  // a closed channel drops it
};

// Converts one block of interleaved 32-bit floats and adds it to the "others" time line, sending
// each chunk that completes. A missing block (a hole: audio was lost) restarts the time line;
// one of fewer than 4 bytes or one that converts to nothing adds nothing; a closed channel drops
// the chunk.
void deliver_block(Ctx& ctx, const void* data, std::size_t bytes);
// The audio that comes next does not follow on (the stream moved or was made again).
void break_continuity(Ctx& ctx);

}  // namespace meeting_capture::audio::system
