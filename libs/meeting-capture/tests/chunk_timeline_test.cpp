// A source's audio stays end to end on the time line, whatever sizes and times it arrives with.
#include "audio/chunk_timeline.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace meeting_capture::audio {
namespace {

std::vector<float> ramp(std::size_t n, float from) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(ChunkTimeline, FragmentsOfAnySizeBecomeEndToEndChunksOfWholeMilliseconds) {
  ChunkTimeline timeline(AudioChannel::Others);
  std::vector<AudioChunk> chunks;
  // Fragment sizes the audio server really hands over, several handled at the same moment.
  const std::size_t sizes[] = {1, 7, 3, 160, 12, 200, 5, 5, 5, 90, 333, 1, 64, 16, 480};
  const std::uint64_t handled[] = {40, 40, 40, 41, 52, 52, 53, 60, 60, 61, 75, 80, 80, 90, 95};
  float next = 0.0f;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    auto chunk = timeline.push(handled[i], ramp(sizes[i], next));
    next += static_cast<float>(sizes[i]);
    if (chunk) chunks.push_back(std::move(*chunk));
  }
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front().timestamp_ms, 40u);  // anchored where the first fragment was handled
  float expected = 0.0f;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const AudioChunk& c = chunks[i];
    EXPECT_EQ(c.channel, AudioChannel::Others);
    EXPECT_GE(c.samples.size(), ChunkTimeline::CHUNK_SAMPLES);
    EXPECT_EQ(c.samples.size() % SAMPLES_PER_MS, 0u) << "chunk " << i;
    if (i > 0) {
      const AudioChunk& p = chunks[i - 1];
      EXPECT_EQ(c.timestamp_ms, p.timestamp_ms + samples_to_ms(p.samples.size())) << "chunk " << i;
    }
    for (float s : c.samples) ASSERT_EQ(s, expected++) << "no sample lost, repeated or reordered";
  }
}

TEST(ChunkTimeline, AnchorsAgainAfterAHoleOrWhenTheHandlingTimesDriftAway) {
  struct Case {
    const char* name;
    bool hole;
    std::uint64_t second_handled_ms;
    std::uint64_t second_stamp_ms;
  };
  const Case cases[] = {
      {"steady: continues where the first chunk ended", false, 18, 10},
      {"jitter within the tolerance is ignored", false, 10 + ChunkTimeline::MAX_DRIFT_MS, 10},
      {"audio lost without a hole: anchored anew", false, 500, 500},
      {"a hole: anchored anew", true, 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkTimeline timeline(AudioChannel::Me);
    auto first = timeline.push(0, std::vector<float>(160, 0.1f));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->timestamp_ms, 0u);
    if (c.hole) timeline.break_continuity();
    auto second = timeline.push(c.second_handled_ms, std::vector<float>(160, 0.2f));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->timestamp_ms, c.second_stamp_ms);
  }
}

TEST(ChunkTimeline, SamplesWaitUntilTenMillisecondsHaveGathered) {
  ChunkTimeline timeline(AudioChannel::Me);
  EXPECT_FALSE(timeline.push(5, {}));
  EXPECT_FALSE(timeline.push(5, std::vector<float>(159, 0.5f)));
  auto chunk = timeline.push(6, std::vector<float>(20, 0.5f));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples.size(), 176u);  // 179 rounded down to whole milliseconds
  EXPECT_EQ(chunk->timestamp_ms, 5u);
}

}  // namespace
}  // namespace meeting_capture::audio
