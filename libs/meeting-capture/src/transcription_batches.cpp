/*
 * Feeds the transcriber in batches and gives back one result per segment. Segments move from the
 * channel into a local queue, and a prefix of that queue becomes the batch. The provider gets a
 * batch either as a lone segment or as one packed window, whose timed output is split again by the
 * window's spans.
 */
#include "transcription_batches.hpp"

#include <iterator>
#include <utility>

namespace meeting_capture {

std::vector<Segment> SegmentBacklog::next(bool packing) {
  if (waiting_.empty()) {
    auto first = segments_.recv();
    if (!first) return {};
    waiting_.push_back(std::move(*first));
  }
  // Takes only what has already arrived, so a segment in hand is not held back for later ones.
  if (packing) {
    while (auto more = segments_.try_recv()) waiting_.push_back(std::move(*more));
  }
  // Must stay between 1 and the queue's size: an empty batch would read as the end of the channel.
  const std::size_t count = packing ? segments_in_window(waiting_) : 1;
  std::vector<Segment> batch(std::make_move_iterator(waiting_.begin()),
                             std::make_move_iterator(waiting_.begin() + static_cast<std::ptrdiff_t>(count)));
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
  return batch;
}

void SegmentBacklog::release() {
  segments_.release();
  waiting_.clear();
}

std::vector<std::expected<std::string, CaptureError>> transcribe_batch(TranscriptionProvider& provider,
                                                                       std::span<const Segment> batch,
                                                                       const std::optional<std::string>& language,
                                                                       std::uint64_t gap_ms) {
  std::vector<std::expected<std::string, CaptureError>> texts;
  if (batch.size() == 1) {
    texts.push_back(provider.transcribe(batch.front().samples, language));
    return texts;
  }
  const PackedWindow window = pack_window(batch, gap_ms);
  auto tokens = provider.transcribe_timed(window.samples, language);
  if (!tokens) {
    texts.assign(batch.size(), std::unexpected(tokens.error()));
    return texts;
  }
  for (std::string& text : split_timed_results(*tokens, window.spans)) texts.push_back(std::move(text));
  return texts;
}

}  // namespace meeting_capture
