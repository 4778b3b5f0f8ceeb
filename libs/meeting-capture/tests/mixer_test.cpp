#include "mixer.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace mc = meeting_capture;

namespace {

mc::AudioChunk chunk(std::uint64_t ms, std::vector<float> samples, mc::AudioChannel channel = mc::AudioChannel::Me) {
  return mc::AudioChunk{std::move(samples), ms, channel};
}

mc::AudioChunk constant(std::uint64_t ms, std::size_t n, float value, mc::AudioChannel channel = mc::AudioChannel::Me) {
  return chunk(ms, std::vector<float>(n, value), channel);
}

// Everything the mixer releases until it has nothing more, as one run.
std::vector<float> drain_all(mc::Mixer& m) {
  std::vector<float> out;
  while (auto block = m.drain()) out.insert(out.end(), block->samples.begin(), block->samples.end());
  return out;
}

}  // namespace

TEST(Mixer, EmptyMixerReleasesNothing) {
  mc::Mixer m;
  EXPECT_FALSE(m.drain());
  EXPECT_FALSE(m.flush());
  m.push(chunk(5, {}));  // an empty chunk does not start the time line
  EXPECT_FALSE(m.base());
  EXPECT_EQ(m.end(), 0u);
}

TEST(Mixer, FirstChunkStartsTheTimeLineAndIsHeldBack) {
  mc::Mixer m;
  m.push(constant(20, 320, 0.1f));
  EXPECT_EQ(m.base(), 320u);
  EXPECT_EQ(m.end(), 640u);
  EXPECT_FALSE(m.drain());
  // 4000 + 320 samples after base: end − lag reaches base + 320 exactly.
  m.push(constant(40, 4000, 0.1f));
  EXPECT_EQ(m.end(), 4640u);
  auto block = m.drain();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->start_ms, 20u);
  EXPECT_EQ(block->samples.size(), 320u);
  EXPECT_FALSE(m.drain());  // one call releases all that is ready
}

TEST(Mixer, AudioBeforeBaseIsDropped) {
  mc::Mixer m;
  m.push(constant(20, 320, 0.5f, mc::AudioChannel::Others));
  // The other source, stamped 10 ms earlier: its first 160 samples precede base.
  std::vector<float> early(320);
  for (std::size_t i = 0; i < early.size(); ++i) early[i] = i < 160 ? 0.25f : 0.125f;
  m.push(chunk(10, early));
  EXPECT_EQ(m.end(), 640u);
  // A chunk wholly before base changes nothing.
  m.push(constant(0, 160, 0.9f));
  EXPECT_EQ(m.end(), 640u);
  auto block = m.flush();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->start_ms, 20u);
  ASSERT_EQ(block->samples.size(), 320u);
  for (std::size_t i = 0; i < 160; ++i) EXPECT_EQ(block->samples[i], 0.625f) << i;
  for (std::size_t i = 160; i < 320; ++i) EXPECT_EQ(block->samples[i], 0.5f) << i;
}

TEST(Mixer, ChunksArePlacedByTimestampSummedWhereTheyOverlapAndZeroInGaps) {
  mc::Mixer m;
  m.push(constant(0, 320, 0.25f));   // positions 0..319
  m.push(constant(10, 320, 0.25f));  // same source, overlaps 160..319
  m.push(constant(40, 160, 0.5f));   // gap 480..639, then 640..799
  auto block = m.flush();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->start_ms, 0u);
  ASSERT_EQ(block->samples.size(), 800u);
  for (std::size_t i = 0; i < 800; ++i) {
    const float expected = i < 160 ? 0.25f : i < 320 ? 0.5f : i < 480 ? 0.25f : i < 640 ? 0.0f : 0.5f;
    ASSERT_EQ(block->samples[i], expected) << i;
  }
  EXPECT_FALSE(m.flush());
}

TEST(Mixer, ReleasedSamplesAreClampedButTheSumIsNot) {
  mc::Mixer m;
  m.push(constant(0, 16, 0.8f));
  m.push(constant(0, 16, 0.8f));
  m.push(constant(0, 16, -0.9f));  // 0.7: the unclamped 1.6 still counted
  m.push(constant(1, 16, -0.8f));
  m.push(constant(1, 16, -0.8f));
  auto block = m.flush();
  ASSERT_TRUE(block);
  ASSERT_EQ(block->samples.size(), 32u);
  EXPECT_FLOAT_EQ(block->samples[0], 0.7f);
  EXPECT_EQ(block->samples[16], -1.0f);

  mc::Mixer loud;
  loud.push(constant(0, 8, 3.0f));
  loud.push(constant(0, 8, -3.0f));
  loud.push(constant(0, 4, 2.0f));
  block = loud.flush();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->samples, (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}));

  // Any application's output is mixed in: not-a-number comes out as silence, infinities clamped.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  mc::Mixer odd;
  odd.push(chunk(0, {nan, inf, -inf, 0.5f}));
  odd.push(chunk(0, {0.1f, 0.1f, 0.1f, nan}, mc::AudioChannel::Others));
  block = odd.flush();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->samples, (std::vector<float>{0.0f, 1.0f, -1.0f, 0.0f}));
}

// Two sources of 10 ms chunks with jittered timestamps: blocks follow each other without gap or
// overlap, each drain stops MIX_LAG_SAMPLES before the newest audio, and flush gives the rest.
TEST(Mixer, SteadyStreamIsReleasedContinuouslyALagBehind) {
  mc::Mixer m;
  std::uint64_t next_position = 0;
  std::size_t released = 0;
  for (std::uint64_t i = 0; i < 300; ++i) {
    m.push(constant(i * 10, 160, 0.01f, mc::AudioChannel::Me));
    m.push(constant(i * 10 + (i % 3), 160, 0.02f, mc::AudioChannel::Others));
    bool any = false;
    while (auto block = m.drain()) {
      any = true;
      EXPECT_EQ(block->start_ms, next_position / 16);
      next_position += block->samples.size();
      released += block->samples.size();
      EXPECT_EQ(next_position, m.end() - mc::MIX_LAG_SAMPLES);
    }
    if (any) {
      EXPECT_EQ(*m.base(), next_position);
    }
  }
  const auto end = m.end();
  auto rest = m.flush();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->start_ms, next_position / 16);
  EXPECT_EQ(rest->samples.size(), mc::MIX_LAG_SAMPLES);
  EXPECT_EQ(released + rest->samples.size(), end);
  EXPECT_FALSE(m.flush());
  EXPECT_FALSE(m.drain());
}

TEST(Mixer, LateChunkWithinTheLagIsAddedInFull) {
  mc::Mixer m;
  for (std::uint64_t i = 0; i < 50; ++i) m.push(constant(i * 10, 160, 0.1f));
  const auto before = drain_all(m);
  EXPECT_EQ(before.size(), 500u * 16 - mc::MIX_LAG_SAMPLES);
  // 240 ms late, still inside the 250 ms lag: nothing of it was released yet.
  m.push(constant(260, 160, 0.3f, mc::AudioChannel::Others));
  m.push(constant(500, 4000, 0.0f));
  const auto after = drain_all(m);
  const std::size_t offset = 260 * 16 - before.size();
  for (std::size_t k = 0; k < 160; ++k) ASSERT_FLOAT_EQ(after[offset + k], 0.4f) << k;
}
