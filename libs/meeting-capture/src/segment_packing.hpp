// Several waiting speech segments in one 30 s window of whisper.cpp, and the window's timed text
// split back into one text per segment. On a CPU the encoder costs the same for a 1 s segment as
// for the full window, so a transcriber that has fallen behind catches up by packing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "audio_chunk.hpp"
#include "provider.hpp"
#include "vad.hpp"

namespace meeting_capture {

// whisper.cpp's encoder window: audio beyond it costs another encoder pass.
inline constexpr std::uint64_t PACKED_WINDOW_MS = 30000;
// Digital silence between two packed segments (bench/whisper_packing_bench chose it).
inline constexpr std::uint64_t PACKING_GAP_MS = 600;
// A result that the model's timestamps place at least this far into two or more segments is cut
// between them where its words pause for at least PAUSE_MS (a gap and the silence around it last
// over 1 s); any other result goes whole to the segment it shares most.
inline constexpr std::uint64_t CROSSING_MS = 500;
inline constexpr std::uint64_t PAUSE_MS = 400;
// What a pause between results without a gap, or a gap without a pause, costs when the model's
// times are matched to the window's (in milliseconds of disagreeing spacing).
inline constexpr double UNPAIRED_MS = 1000.0;

// Where one packed segment lies in its window, in milliseconds from the window's start.
struct WindowSpan {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  bool operator==(const WindowSpan&) const = default;
};

struct PackedWindow {
  std::vector<float> samples;
  std::vector<WindowSpan> spans;  // one per segment, in order
};

// How many segments from the front of `waiting` one window holds with `gap_ms` between them: at
// least one (a segment longer than the window goes alone), none when nothing waits.
std::size_t segments_in_window(const std::deque<Segment>& waiting, std::uint64_t gap_ms = PACKING_GAP_MS);

// The segments one after the other with `gap_ms` of silence between them.
PackedWindow pack_window(std::span<const Segment> segments, std::uint64_t gap_ms = PACKING_GAP_MS);

// One text per span: the results' times are matched to the window's, each result goes to the span
// it shares most or, running across a gap, is cut there (CROSSING_MS); each span's results are then
// joined as the provider joins them (no-speech results dropped, one space between results, invalid
// UTF-8 replaced, white space trimmed). A text that only describes sounds ("[Musik]", "*schreit*")
// and holds no word is left empty.
std::vector<std::string> split_timed_results(std::span<const TimedResult> results, std::span<const WindowSpan> spans);

}  // namespace meeting_capture
