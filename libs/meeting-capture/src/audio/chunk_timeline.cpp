#include "audio/chunk_timeline.hpp"

namespace meeting_capture::audio {

std::optional<AudioChunk> ChunkTimeline::push(std::uint64_t handled_ms, std::vector<float> samples) {
  if (samples.empty()) return std::nullopt;
  const std::uint64_t pending_ms = samples_to_ms(pending_.size());
  if (next_ms_) {
    // Where the new samples start on the time line, against when they were handed over.
    const std::uint64_t continues_at = *next_ms_ + pending_ms;
    const std::uint64_t drift = continues_at > handled_ms ? continues_at - handled_ms : handled_ms - continues_at;
    if (drift > MAX_DRIFT_MS) next_ms_.reset();
  }
  if (!next_ms_) next_ms_ = handled_ms >= pending_ms ? handled_ms - pending_ms : 0;
  pending_.insert(pending_.end(), samples.begin(), samples.end());

  if (pending_.size() < CHUNK_SAMPLES) return std::nullopt;
  // Whole milliseconds only, so the next chunk's stamp is exactly where this one ends.
  const std::size_t take = pending_.size() - pending_.size() % SAMPLES_PER_MS;
  AudioChunk chunk;
  chunk.samples.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  chunk.timestamp_ms = *next_ms_;
  chunk.channel = channel_;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));
  *next_ms_ += samples_to_ms(take);
  return chunk;
}

}  // namespace meeting_capture::audio
