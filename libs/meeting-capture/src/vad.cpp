#include "vad.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "audio_chunk.hpp"

namespace meeting_capture {

namespace {
constexpr std::uint64_t MAX_SEGMENT_SAMPLES = MAX_SEGMENT_MS * SAMPLES_PER_MS;
// A silence cut needs at least this many frames in the buffer: the first whose end is at least
// MIN_SEGMENT_MS from its start.
constexpr std::uint64_t MIN_CUT_FRAMES = (MIN_SEGMENT_MS * SAMPLES_PER_MS + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
static_assert(MIN_CUT_FRAMES == 63);

void erase_front(std::vector<float>& v, std::size_t count) {
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count));
}
}  // namespace

SegmentAccumulator::SegmentAccumulator(std::unique_ptr<VoiceActivityDetector> detector)
    : detector_(std::move(detector)) {
  // The detector's state settles on silence before the first real frame.
  static constexpr std::array<float, FRAME_SAMPLES> zeros{};
  for (std::size_t i = 0; i < PRIMING_FRAMES; ++i) (void)detector_->probability(zeros);
}

std::vector<Segment> SegmentAccumulator::push(std::uint64_t start_ms, std::span<const float> block) {
  if (buffer_.empty()) start_ms_ = start_ms;
  buffer_.insert(buffer_.end(), block.begin(), block.end());
  pending_ends_.push_back(buffer_.size());
  if (samples_before_cut() > 0) return {};
  return settle();
}

std::size_t SegmentAccumulator::samples_before_cut() const {
  // A deferred idle trim only leaves the buffer longer than it would be: a cut that cannot come
  // in this buffer could not have come at any deferred push either.
  if (buffer_.size() >= MAX_SEGMENT_SAMPLES) return 0;
  std::uint64_t needed = HANGOVER_FRAMES + 1;  // a speech frame, then the hangover
  if (in_speech_) needed = silence_frames_ < HANGOVER_FRAMES ? HANGOVER_FRAMES - silence_frames_ : 1;
  const std::uint64_t frames = std::max(frames_done_ + needed, MIN_CUT_FRAMES);
  const std::uint64_t silence_cut =
      frames * FRAME_SAMPLES - std::min<std::uint64_t>(frames * FRAME_SAMPLES, buffer_.size());
  return static_cast<std::size_t>(std::min<std::uint64_t>(silence_cut, MAX_SEGMENT_SAMPLES - buffer_.size()));
}

std::vector<Segment> SegmentAccumulator::settle() {
  std::vector<Segment> out;
  for (std::size_t k = 0; k < pending_ends_.size(); ++k) {
    // Only the last push can cut: the earlier ones were deferred because none of their frames could.
    out = classify_push(pending_ends_[k]);
    if (!out.empty()) break;
  }
  pending_ends_.clear();
  return out;
}

std::vector<Segment> SegmentAccumulator::classify_push(std::size_t end) {
  const std::uint64_t total = end / FRAME_SAMPLES;
  for (std::uint64_t i = frames_done_; i < total; ++i) {
    const std::span<const float, FRAME_SAMPLES> frame(buffer_.data() + i * FRAME_SAMPLES, FRAME_SAMPLES);
    const float p = detector_->probability(frame);
    bool cut_allowed = false;
    if (p >= SPEECH_THRESHOLD) {  // false for NaN: not speech
      in_speech_ = true;
      silence_frames_ = 0;
    } else {
      ++silence_frames_;
      cut_allowed = in_speech_ && silence_frames_ >= HANGOVER_FRAMES;
    }
    const std::uint64_t cut_ms = samples_to_ms((i + 1) * FRAME_SAMPLES);
    if (!cut_allowed || cut_ms < MIN_SEGMENT_MS) continue;
    // Later frames of this push are classified by the next one, from the kept buffer's start.
    std::vector<Segment> out;
    if (auto segment = cut(cut_ms)) out.push_back(std::move(*segment));
    return out;
  }
  frames_done_ = total;

  if (!in_speech_) {
    if (total > PRE_ROLL_FRAMES) {
      const std::size_t drop = static_cast<std::size_t>((total - PRE_ROLL_FRAMES) * FRAME_SAMPLES);
      erase_front(buffer_, drop);
      start_ms_ += samples_to_ms(drop);
      frames_done_ = PRE_ROLL_FRAMES;
      // The deferred pushes' ends move with the buffer's start (those already replayed are not read).
      for (std::size_t& deferred : pending_ends_) deferred -= std::min(deferred, drop);
    }
    return {};
  }
  if (end >= MAX_SEGMENT_SAMPLES) {
    std::vector<Segment> out;
    if (auto segment = cut(samples_to_ms(end))) out.push_back(std::move(*segment));
    return out;
  }
  return {};
}

std::optional<Segment> SegmentAccumulator::cut_segment(std::uint64_t cut_ms) {
  settle();
  return cut(cut_ms);
}

std::optional<Segment> SegmentAccumulator::cut(std::uint64_t cut_ms) {
  if (buffer_.empty()) return std::nullopt;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), ms_to_samples(cut_ms)));

  Segment segment;
  segment.samples.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
  segment.start_ms = start_ms_;
  segment.end_ms = start_ms_ + samples_to_ms(take);

  // The end of the segment also starts the next buffer, so a word cut here is heard again.
  const std::size_t keep = take >= OVERLAP_SAMPLES ? take - OVERLAP_SAMPLES : 0;
  erase_front(buffer_, keep);
  start_ms_ += samples_to_ms(keep);
  frames_done_ = 0;
  silence_frames_ = 0;
  in_speech_ = false;
  return segment;
}

std::optional<Segment> SegmentAccumulator::finish() {
  settle();  // cannot cut: the last push would have
  std::optional<Segment> segment;
  if (!buffer_.empty() && in_speech_) {
    segment.emplace();
    segment->start_ms = start_ms_;
    segment->end_ms = start_ms_ + samples_to_ms(buffer_.size());
    segment->samples = std::move(buffer_);
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  frames_done_ = 0;
  silence_frames_ = 0;
  in_speech_ = false;
  return segment;
}

}  // namespace meeting_capture
