/*
 * Carries audio blocks from the senders' threads to one receiver thread through two lock-free
 * queues, one per channel. A send queues its block first and then, if the block ends late enough,
 * claims the wake and signals the semaphore. The receiver takes the earlier of the two queue heads
 * and sleeps only when it finds neither. Both ends share one Shared, whose sender count and
 * receiver flag tell each end when the other has gone.
 */
#include <algorithm>
#include <atomic>

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "audio/chunk_sender.hpp"

namespace meeting_capture::audio {

namespace chunk_channel_detail {

// Blocks reserved per source: 30 s of audio, more than a model load takes on a slow disk.
inline constexpr std::size_t RESERVED_BLOCKS = 3000;

struct Shared {
  // One queue per source channel ("me", "others").
  std::array<moodycamel::ConcurrentQueue<ChunkBlock>, 2> queues{
      moodycamel::ConcurrentQueue<ChunkBlock>(RESERVED_BLOCKS),
      moodycamel::ConcurrentQueue<ChunkBlock>(RESERVED_BLOCKS)};
  // Wakes the receiver at the capture time it named, and when the last sender leaves. The
  // receiver sleeps on it at once rather than spinning: blocks come every few milliseconds, not
  // every few nanoseconds.
  moodycamel::LightweightSemaphore posted{0, 1};
  // The capture time at which a block's end wakes the receiver.
  std::atomic<std::uint64_t> wake_at_ms{WAKE_AFTER_MS};
  // Starts at one for the sender make_chunk_channel builds, whose constructor does not count
  // itself; copies add one each.
  std::atomic<std::size_t> senders{1};
  std::atomic<bool> receiver_alive{true};
};

struct Tokens {
  // A token belongs to the queue it was made from and serves one thread at a time, so each sender
  // has its own pair and must destroy it before letting go of Shared.
  explicit Tokens(Shared& shared) : me(shared.queues[0]), others(shared.queues[1]) {}
  moodycamel::ProducerToken me;
  moodycamel::ProducerToken others;
};

}  // namespace chunk_channel_detail

using chunk_channel_detail::Shared;
using chunk_channel_detail::Tokens;

namespace {

std::size_t lane_of(AudioChannel channel) { return channel == AudioChannel::Me ? 0 : 1; }

}  // namespace

ChunkSender::ChunkSender(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), tokens_(std::make_unique<Tokens>(*shared_)) {}

ChunkSender::ChunkSender(const ChunkSender& other) : shared_(other.shared_) {
  if (shared_) {
    // Relaxed is enough: the sender being copied still holds its own count, so the total cannot
    // reach zero meanwhile.
    shared_->senders.fetch_add(1, std::memory_order_relaxed);
    tokens_ = std::make_unique<Tokens>(*shared_);
  }
}

ChunkSender::ChunkSender(ChunkSender&& other) noexcept
    : shared_(std::move(other.shared_)), tokens_(std::move(other.tokens_)) {}

ChunkSender& ChunkSender::operator=(const ChunkSender& other) {
  // The temporary counts itself before this sender's old count is given up, so assigning between
  // two senders of one channel never looks like the last one leaving.
  if (this != &other) *this = ChunkSender(other);
  return *this;
}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    tokens_ = std::move(other.tokens_);
  }
  return *this;
}

ChunkSender::~ChunkSender() { release(); }

bool ChunkSender::send(const ChunkBlock& block) const {
  if (!shared_ || block.count == 0 || !shared_->receiver_alive.load(std::memory_order_acquire)) return false;
  const std::size_t lane = lane_of(block.channel);
  shared_->queues[lane].enqueue(lane == 0 ? tokens_->me : tokens_->others, block);
  // Each wake costs both threads a system call: one when the receiver asked for it, not one per block.
  const std::uint64_t end_ms = block.timestamp_ms + samples_to_ms(block.count);
  std::uint64_t at = shared_->wake_at_ms.load(std::memory_order_relaxed);
  // With WAKE_AFTER_MS at 51, 10 ms blocks from 0 ms on end at 10 to 50 without a wake; the one
  // ending at 60 signals and sets the next wake to 111. If both sources get here together, the
  // exchange lets one of them signal.
  if (end_ms >= at && shared_->wake_at_ms.compare_exchange_strong(at, end_ms + WAKE_AFTER_MS)) shared_->posted.signal();
  return true;
}

bool ChunkSender::send(std::span<const float> samples, std::uint64_t timestamp_ms, AudioChannel channel) const {
  bool sent = true;
  ChunkBlock block;
  block.channel = channel;
  block.timestamp_ms = timestamp_ms;
  // 400 samples at 1000 ms go out as 160, 160 and 80, stamped 1000, 1010 and 1020. Empty input
  // sends nothing and returns true; a refused block ends the loop.
  while (!samples.empty() && sent) {
    const std::size_t n = std::min(samples.size(), ChunkBlock::CAPACITY);
    std::copy_n(samples.begin(), n, block.samples.begin());
    block.count = static_cast<std::uint32_t>(n);
    sent = send(block);
    samples = samples.subspan(n);
    block.timestamp_ms += samples_to_ms(n);
  }
  return sent;
}

void ChunkSender::release() {
  if (!shared_) return;
  // The tokens refer to the queues, so they go while shared_ still keeps those alive.
  tokens_.reset();
  // The last sender wakes the receiver, which then finds the channel ended.
  if (shared_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) shared_->posted.signal();
  shared_.reset();
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
ChunkReceiver::ChunkReceiver(ChunkReceiver&&) noexcept = default;
ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    heads_ = std::move(other.heads_);
  }
  return *this;
}
ChunkReceiver::~ChunkReceiver() { release(); }

std::optional<AudioChunk> ChunkReceiver::take() {
  for (std::size_t lane = 0; lane < heads_.size(); ++lane) {
    if (!heads_[lane]) {
      ChunkBlock block;
      if (shared_->queues[lane].try_dequeue(block)) heads_[lane] = block;
    }
  }
  std::optional<ChunkBlock>* first = nullptr;
  for (auto& head : heads_) {
    // On equal stamps the first lane, Me, wins.
    if (head && (first == nullptr || head->timestamp_ms < (*first)->timestamp_ms)) first = &head;
  }
  if (first == nullptr) return std::nullopt;
  const ChunkBlock& block = **first;
  AudioChunk chunk{std::vector<float>(block.samples.begin(), block.samples.begin() + block.count), block.timestamp_ms,
                   block.channel};
  first->reset();
  return chunk;
}

ChunkReceiver::Result ChunkReceiver::recv_timeout(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Queued audio is looked for before the deadline is checked, so a zero timeout still returns a
    // waiting block.
    if (auto chunk = take()) return Result(std::in_place_index<0>, std::move(*chunk));
    if (shared_->senders.load(std::memory_order_acquire) == 0) {
      // A block sent just before the last sender left is visible now.
      if (auto chunk = take()) return Result(std::in_place_index<0>, std::move(*chunk));
      return RecvDisconnected{};
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // The semaphore takes a negative time as no limit, so an expired deadline has to return here.
    if (left.count() <= 0) return RecvTimeout{};
    (void)shared_->posted.wait(left.count());
  }
}

std::optional<AudioChunk> ChunkReceiver::recv() {
  for (;;) {
    auto result = recv_timeout(std::chrono::hours(1));
    if (auto* chunk = std::get_if<AudioChunk>(&result)) return std::move(*chunk);
    if (std::holds_alternative<RecvDisconnected>(result)) return std::nullopt;
  }
}

void ChunkReceiver::wake_at(std::uint64_t end_ms) {
  if (shared_) shared_->wake_at_ms.store(end_ms, std::memory_order_relaxed);
}

void ChunkReceiver::release() {
  if (!shared_) return;
  // The flag goes down before the queues are emptied, so sends that see it add nothing more.
  shared_->receiver_alive.store(false, std::memory_order_release);
  for (auto& queue : shared_->queues) {
    ChunkBlock block;
    while (queue.try_dequeue(block)) {
    }
  }
  heads_ = {};
  shared_.reset();
}

std::pair<ChunkSender, ChunkReceiver> make_chunk_channel() {
  auto shared = std::make_shared<Shared>();
  return {ChunkSender(shared), ChunkReceiver(shared)};
}

}  // namespace meeting_capture::audio
