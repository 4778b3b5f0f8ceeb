// Keeps one source's audio end to end on the capture's time line.
//
// The audio server hands captured audio over in fragments of any size, often several at once and
// sometimes, after the process was busy or suspended, a whole backlog at once. Nothing of that
// audio was lost, so it is placed by the stream's own position: every sample follows the one
// before, and the moment a fragment is handled only anchors the line (the end of the first
// fragment at the moment it was handled). It is anchored anew only where the stream says audio
// is missing or it starts over: a hole, a move to another device, a restart, a resume. A new
// anchor never reaches back before audio already placed, so a restart leaves at most a gap.
//
// The handling times still keep the line honest over long captures:
// - a line that has stayed more than MAX_LAG_MS behind the handling times for a whole
//   LAG_WINDOW_MS lost audio unannounced (or runs on a slower clock): it skips ahead to them,
//   leaving a gap. A backlog is not that: its last fragment catches up within the same window;
// - a line ahead of the handling times by more than MAX_LEAD_MS (audio cannot be handed over
//   before it was recorded: the device clock runs fast) drops that excess of the incoming audio
//   rather than place it over audio already sent.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "audio/chunk_sender.hpp"
#include "audio_chunk.hpp"

namespace meeting_capture::audio {

class ChunkTimeline {
 public:
  // Blocks are sent once 10 ms have gathered.
  static constexpr std::size_t CHUNK_SAMPLES = ChunkBlock::CAPACITY;
  static constexpr std::uint64_t MAX_LAG_MS = 200;
  static constexpr std::uint64_t LAG_WINDOW_MS = 2000;
  static constexpr std::uint64_t MAX_LEAD_MS = 100;

  explicit ChunkTimeline(AudioChannel channel) { block_.channel = channel; }

  // Takes the 16 kHz samples of one fragment handled `handled_ms` after the capture's start and
  // hands every block that completes to `emit` (called with a const ChunkBlock&).
  template <class Emit>
  void push(std::uint64_t handled_ms, std::span<const float> samples, Emit&& emit) {
    if (samples.empty()) return;
    samples = samples.subspan(place(handled_ms, samples.size(), emit));
    while (!samples.empty()) {
      if (block_.count == 0) block_.timestamp_ms = samples_to_ms(*next_pos_);
      const std::size_t n = std::min(samples.size(), CHUNK_SAMPLES - block_.count);
      std::copy_n(samples.begin(), n, block_.samples.begin() + block_.count);
      block_.count += static_cast<std::uint32_t>(n);
      *next_pos_ += n;
      samples = samples.subspan(n);
      if (block_.count == CHUNK_SAMPLES) flush(emit);
    }
  }

  // The stream lost audio here or starts over: the next fragment is anchored at its own
  // handling time. What has gathered so far goes out first.
  template <class Emit>
  void break_continuity(Emit&& emit) {
    flush(emit);
    if (next_pos_) placed_end_ = *next_pos_;
    next_pos_.reset();
  }

  // Samples dropped so far because the line ran ahead of the handling times.
  std::uint64_t dropped() const { return dropped_; }

 private:
  template <class Emit>
  void flush(Emit& emit) {
    if (block_.count == 0) return;
    emit(static_cast<const ChunkBlock&>(block_));
    block_.count = 0;
  }

  // Anchors or checks the line for a fragment of `n` samples; returns how many of its first
  // samples to drop. Sends a partial block before the line jumps.
  template <class Emit>
  std::size_t place(std::uint64_t handled_ms, std::size_t n, Emit& emit) {
    const std::int64_t handled = static_cast<std::int64_t>(ms_to_samples(handled_ms));
    if (!next_pos_) {
      anchor(handled, n);
      return 0;
    }
    if (handled_ms >= window_start_ms_ + LAG_WINDOW_MS) {
      if (window_min_lag_ != NO_LAG && window_min_lag_ > static_cast<std::int64_t>(ms_to_samples(MAX_LAG_MS))) {
        flush(emit);
        *next_pos_ += ms_to_samples(samples_to_ms(static_cast<std::uint64_t>(window_min_lag_)));
      }
      window_start_ms_ = handled_ms;
      window_min_lag_ = NO_LAG;
    }
    const std::int64_t lead = static_cast<std::int64_t>(*next_pos_ + n) - handled;
    std::size_t drop = 0;
    if (lead > static_cast<std::int64_t>(ms_to_samples(MAX_LEAD_MS))) {
      drop = std::min<std::size_t>(
          n, static_cast<std::size_t>(lead - static_cast<std::int64_t>(ms_to_samples(MAX_LEAD_MS))));
      dropped_ += drop;
    }
    window_min_lag_ = std::min(window_min_lag_, handled - static_cast<std::int64_t>(*next_pos_ + (n - drop)));
    return drop;
  }

  void anchor(std::int64_t handled, std::size_t n);

  ChunkBlock block_;                       // the block being gathered
  std::optional<std::uint64_t> next_pos_;  // position (16 kHz samples) of the next sample
  std::uint64_t placed_end_ = 0;           // nothing is placed before this again
  std::uint64_t window_start_ms_ = 0;
  static constexpr std::int64_t NO_LAG = std::numeric_limits<std::int64_t>::max();
  std::int64_t window_min_lag_ = NO_LAG;  // least lag behind the handling times in this window
  std::uint64_t dropped_ = 0;
};

}  // namespace meeting_capture::audio
