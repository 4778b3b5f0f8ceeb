#include "vad.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "audio_chunk.hpp"

namespace meeting_capture {

namespace {
constexpr std::uint64_t MAX_SEGMENT_SAMPLES = MAX_SEGMENT_MS * SAMPLES_PER_MS;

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
  const std::uint64_t total = buffer_.size() / FRAME_SAMPLES;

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
    // Later frames of this block are classified by the next push, from the kept buffer's start.
    std::vector<Segment> out;
    if (auto segment = cut_segment(cut_ms)) out.push_back(std::move(*segment));
    return out;
  }
  frames_done_ = total;

  if (!in_speech_) {
    if (total > PRE_ROLL_FRAMES) {
      const std::size_t drop = static_cast<std::size_t>((total - PRE_ROLL_FRAMES) * FRAME_SAMPLES);
      erase_front(buffer_, drop);
      start_ms_ += samples_to_ms(drop);
      frames_done_ = PRE_ROLL_FRAMES;
    }
    return {};
  }
  if (buffer_.size() >= MAX_SEGMENT_SAMPLES) {
    std::vector<Segment> out;
    if (auto segment = cut_segment(samples_to_ms(buffer_.size()))) out.push_back(std::move(*segment));
    return out;
  }
  return {};
}

std::optional<Segment> SegmentAccumulator::cut_segment(std::uint64_t cut_ms) {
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
