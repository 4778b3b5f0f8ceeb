// When the ingest thread next has work. Between its wakes the chunks wait in the channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "mixer.hpp"

namespace meeting_capture {

// Added to the time until a level event is due, so that a block arriving a little early does
// not wake the thread once before the event and again for it.
inline constexpr std::chrono::milliseconds LEVEL_WAKE_MARGIN_MS{5};

// One source's level events: when the last one was sent, and how far the source's audio has come.
struct LevelTimer {
  std::chrono::steady_clock::time_point last;
  std::uint64_t audio_end_ms = 0;
  bool sending = false;  // set by its first chunk
};

// The capture time (ms) the newest audio must reach before the ingest thread has work again:
// when a level event of a source that is sending may be due, or when the mixer would release
// the audio from which the segmenter may cut (`samples_before_cut` more samples). A source whose
// audio lags the newest by more than the mixer waits for no longer counts as sending.
std::uint64_t next_wake_ms(const Mixer& mixer, std::size_t samples_before_cut, std::span<const LevelTimer> levels,
                           std::chrono::steady_clock::time_point now);

}  // namespace meeting_capture
