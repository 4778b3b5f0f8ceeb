// What the transcriber transcribes next: one segment while it keeps up, a window of several when
// segments wait (segment_packing.hpp).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "channel.hpp"
#include "meeting_capture/types.hpp"
#include "provider.hpp"
#include "segment_packing.hpp"
#include "vad.hpp"

namespace meeting_capture {

// The segments not yet transcribed: the segment channel and those already taken out of it.
class SegmentBacklog {
 public:
  explicit SegmentBacklog(Receiver<Segment> segments) : segments_(std::move(segments)) {}

  // Waits without a time limit for the next segment. With `packing`, when two or more segments
  // wait, also the ones after it that one window holds. Empty once the channel has ended and
  // every segment has been handed out.
  std::vector<Segment> next(bool packing);

  // Drops the receiver and whatever still waits.
  void release();

 private:
  Receiver<Segment> segments_;
  std::deque<Segment> waiting_;
};

// One text or error per segment of a batch from SegmentBacklog::next, in order: a single segment
// is transcribed on its own; several are packed into one window and transcribed in one call, whose
// failure fails each of them. (`gap_ms`: see segment_packing.hpp.)
std::vector<std::expected<std::string, CaptureError>> transcribe_batch(TranscriptionProvider& provider,
                                                                       std::span<const Segment> batch,
                                                                       const std::optional<std::string>& language,
                                                                       std::uint64_t gap_ms = PACKING_GAP_MS);

}  // namespace meeting_capture
