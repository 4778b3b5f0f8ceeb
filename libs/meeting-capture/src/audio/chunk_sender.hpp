// The chunk channel between the two audio sources and the ingest thread.
//
// The sources send from the audio server's callback threads, which must neither lock nor wait:
// a send copies one fixed-size block into a lock-free queue whose blocks are allocated up front
// (only a backlog beyond that reserve, e.g. while a slow disk loads the model, makes it allocate
// more; nothing is dropped) and, once enough new audio has gathered, wakes the receiver
// through a semaphore that never blocks the poster. Each source channel has its own queue; the
// receiver hands out the earliest queued block of either, so a backlog of both sources reaches
// the mixer in time order.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "audio_chunk.hpp"
#include "channel.hpp"

namespace meeting_capture::audio {

// One block as it travels through the queue: at most 10 ms of 16 kHz audio.
struct ChunkBlock {
  static constexpr std::size_t CAPACITY = 160;
  std::array<float, CAPACITY> samples;
  std::uint32_t count = 0;
  std::uint64_t timestamp_ms = 0;
  AudioChannel channel = AudioChannel::Me;
};

// The receiver is woken by the first block that ends at or after the capture time it names
// (ChunkReceiver::wake_at), so it runs only when it has something to do. Each wake costs the
// receiver a trip through the scheduler and brings its working set back from memory. Until the
// receiver names a time, and after each wake until it names the next, a wake comes once the
// audio sent since the last one spans this much capture time. A receiver waiting with a time
// limit still finds, once it ends, what was sent in between.
inline constexpr std::uint64_t WAKE_AFTER_MS = 51;

namespace chunk_channel_detail {
struct Shared;
struct Tokens;
}  // namespace chunk_channel_detail

class ChunkReceiver;

// Sending end, one per source (copies are further senders). The channel ends once every sender
// is gone and everything queued has been taken.
class ChunkSender {
 public:
  ChunkSender(const ChunkSender& other);
  ChunkSender(ChunkSender&& other) noexcept;
  ChunkSender& operator=(const ChunkSender& other);
  ChunkSender& operator=(ChunkSender&& other) noexcept;
  ~ChunkSender();

  // Lock-free. False (and the audio dropped) when the receiver is gone. `samples` longer than a
  // block are split into consecutive blocks of whole 10 ms, stamped end to end.
  bool send(std::span<const float> samples, std::uint64_t timestamp_ms, AudioChannel channel) const;
  bool send(const ChunkBlock& block) const;
  bool send(const AudioChunk& chunk) const { return send(chunk.samples, chunk.timestamp_ms, chunk.channel); }

  // Drops this sender now (as its destructor would).
  void release();

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_chunk_channel();
  explicit ChunkSender(std::shared_ptr<chunk_channel_detail::Shared> shared);

  std::shared_ptr<chunk_channel_detail::Shared> shared_;
  std::unique_ptr<chunk_channel_detail::Tokens> tokens_;  // this sender's place in each queue
};

// Receiving end (one per channel), used by one thread. Dropping it makes further sends fail.
class ChunkReceiver {
 public:
  using Result = std::variant<AudioChunk, RecvTimeout, RecvDisconnected>;

  ChunkReceiver(ChunkReceiver&&) noexcept;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver();

  // Waits without a time limit; nothing once every sender is gone and the queues are empty.
  std::optional<AudioChunk> recv();
  // The next wait ends with the first block sent that ends at `end_ms` (capture time) or later.
  // A time already reached wakes with the next block.
  void wake_at(std::uint64_t end_ms);
  // Waits at most `timeout`. Blocks queued before the last sender left are still handed out.
  Result recv_timeout(std::chrono::milliseconds timeout);

  void release();

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_chunk_channel();
  explicit ChunkReceiver(std::shared_ptr<chunk_channel_detail::Shared> shared);
  std::optional<AudioChunk> take();

  std::shared_ptr<chunk_channel_detail::Shared> shared_;
  std::array<std::optional<ChunkBlock>, 2> heads_;  // the next block of each source, taken ahead
};

std::pair<ChunkSender, ChunkReceiver> make_chunk_channel();

}  // namespace meeting_capture::audio
