// The lock-free chunk channel between the audio callbacks and the ingest thread.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "audio/chunk_sender.hpp"

namespace meeting_capture::audio {
namespace {

using namespace std::chrono_literals;

// The default 160 samples make a 10 ms block, at 16 samples per millisecond.
AudioChunk chunk(std::uint64_t ms, AudioChannel channel, std::size_t n = 160, float value = 0.5f) {
  return AudioChunk{std::vector<float>(n, value), ms, channel};
}

TEST(ChunkChannel, HandsOutTheEarliestBlockOfEitherSourceAndEndsWhenEmptyAndSendersGone) {
  auto [tx, rx] = make_chunk_channel();
  // The copy counts as a sender of its own, so the end shows after both are released and the
  // backlog is used up.
  ChunkSender other = tx;
  // A backlog of both sources, each in its own order: they come out merged by time.
  for (std::uint64_t ms : {0, 10, 20, 30}) EXPECT_TRUE(tx.send(chunk(ms, AudioChannel::Me)));
  // Sent after all blocks of the first source, yet 5 has to come out between 0 and 10: the
  // timestamps decide, not the order of the sends.
  for (std::uint64_t ms : {5, 15, 25}) EXPECT_TRUE(other.send(chunk(ms, AudioChannel::Others)));
  tx.release();
  other.release();
  std::vector<std::uint64_t> order;
  while (auto c = rx.recv()) order.push_back(c->timestamp_ms);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 5, 10, 15, 20, 25, 30}));
  EXPECT_TRUE(std::holds_alternative<RecvDisconnected>(rx.recv_timeout(10ms)));
}

TEST(ChunkChannel, LongAudioIsSplitIntoEndToEndBlocks) {
  auto [tx, rx] = make_chunk_channel();
  // 400 samples split into 160, 160 and 80, so the blocks start at 100, 110 and 120 ms. Sample i
  // holds the value i, so the third block must begin with 2 * 160 = 320.
  std::vector<float> samples(400);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  EXPECT_TRUE(tx.send(samples, 100, AudioChannel::Others));
  tx.release();
  std::vector<AudioChunk> got;
  while (auto c = rx.recv()) got.push_back(std::move(*c));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].timestamp_ms, 100u);
  EXPECT_EQ(got[1].timestamp_ms, 110u);
  EXPECT_EQ(got[2].timestamp_ms, 120u);
  EXPECT_EQ(got[2].samples.size(), 80u);
  EXPECT_EQ(got[2].samples.front(), 320.0f);
  EXPECT_EQ(got[0].channel, AudioChannel::Others);
}

TEST(ChunkChannel, TimesOutWhileASenderLivesAndRefusesOnceTheReceiverIsGone) {
  auto [tx, rx] = make_chunk_channel();
  EXPECT_TRUE(std::holds_alternative<RecvTimeout>(rx.recv_timeout(20ms)));
  EXPECT_TRUE(tx.send(chunk(0, AudioChannel::Me)));
  rx.release();
  EXPECT_FALSE(tx.send(chunk(10, AudioChannel::Me)));
}

TEST(ChunkChannel, AWaitingReceiverGetsEveryBlockOfBothSourcesEachInItsOrder) {
  auto [tx, rx] = make_chunk_channel();
  constexpr int per_source = 500;
  std::vector<std::thread> sources;
  for (AudioChannel channel : {AudioChannel::Me, AudioChannel::Others}) {
    // The thread owns a copy of the sender and releases it when done. Together with the release of
    // tx below, this is what lets the receiving loop end.
    sources.emplace_back([sender = tx, channel]() mutable {
      for (int i = 0; i < per_source; ++i) sender.send(chunk(static_cast<std::uint64_t>(i) * 10, channel, 160, 0.25f));
      sender.release();
    });
  }
  tx.release();
  std::size_t me = 0, others = 0;
  std::uint64_t last_me = 0, last_others = 0;
  for (;;) {
    // A timeout matches neither check below and goes round again; disconnection ends the loop.
    auto got = rx.recv_timeout(std::chrono::milliseconds(200));
    if (std::holds_alternative<RecvDisconnected>(got)) break;
    if (auto* c = std::get_if<AudioChunk>(&got)) {
      ASSERT_EQ(c->samples.size(), 160u);
      ASSERT_EQ(c->samples.back(), 0.25f);
      auto& last = c->channel == AudioChannel::Me ? last_me : last_others;
      auto& count = c->channel == AudioChannel::Me ? me : others;
      // The first block of a source has no predecessor to compare with. After it, a lost, repeated
      // or swapped block breaks the step of 10 ms.
      if (count > 0) {
        ASSERT_EQ(c->timestamp_ms, last + 10) << "each source in its own order";
      }
      last = c->timestamp_ms;
      ++count;
    }
  }
  for (auto& t : sources) t.join();
  EXPECT_EQ(me, static_cast<std::size_t>(per_source));
  EXPECT_EQ(others, static_cast<std::size_t>(per_source));
}

// Far beyond any wake, far short of the wait's own limit: a receiver that was not woken returns
// only at that limit.
constexpr auto WAIT_LIMIT = 120s;
constexpr auto WOKEN_WITHIN = 60s;

TEST(ChunkChannel, AWaitingReceiverWakesWhenItsAudioHasComeOrTheLastSenderLeaves) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sent_ms;  // blocks of 10 ms
    bool sender_leaves;
    // When empty, wake_at is not called and the receiver's default rule for waking applies.
    std::optional<std::uint64_t> wake_at_ms = std::nullopt;  // named by the receiver
  };
  // 10 ms blocks from `first_ms` until they span a whole wake's worth of audio.
  auto blocks_spanning_a_wake = [](std::uint64_t first_ms) {
    std::vector<std::uint64_t> sent;
    // Steps by block start, so the span is reached or passed: 95 ms would take ten blocks, the
    // last from 90 to 100.
    for (std::uint64_t ms = first_ms; ms < first_ms + WAKE_AFTER_MS; ms += 10) sent.push_back(ms);
    return sent;
  };
  // In the fourth case the last block starts at 190 and ends at 200, the named time. In the fifth
  // the block at 40 already lies past the named 30, so one is enough.
  const Case cases[] = {
      {"a wake's worth of audio", blocks_spanning_a_wake(0), false},
      {"the audio of a backlog", blocks_spanning_a_wake(500), false},
      {"less than that, then the last sender leaves", {0}, true},
      {"audio up to the time the receiver named", {100, 110, 120, 130, 140, 150, 160, 170, 180, 190}, false, 200},
      {"a named time already passed: the next block", {40}, false, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_chunk_channel();
    // Set before the thread starts, so the receiver is not used from two threads at once.
    if (c.wake_at_ms) rx.wake_at(*c.wake_at_ms);
    std::optional<std::chrono::steady_clock::duration> woken_after;
    std::thread receiver([&rx, &woken_after] {
      const auto start = std::chrono::steady_clock::now();
      auto got = rx.recv_timeout(WAIT_LIMIT);
      // Stays empty on a timeout or a disconnection, which the check after the join then reports.
      // The join also makes the value safe to read there.
      if (std::holds_alternative<AudioChunk>(got)) woken_after = std::chrono::steady_clock::now() - start;
    });
    std::this_thread::sleep_for(50ms);  // mostly waiting by now; sent first, it finds the blocks at once
    for (std::uint64_t ms : c.sent_ms) EXPECT_TRUE(tx.send(chunk(ms, AudioChannel::Others)));
    if (c.sender_leaves) tx.release();
    receiver.join();
    ASSERT_TRUE(woken_after.has_value());
    EXPECT_LT(*woken_after, WOKEN_WITHIN);
  }
}

}  // namespace
}  // namespace meeting_capture::audio
